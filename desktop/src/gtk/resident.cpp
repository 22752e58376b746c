#include "resident.hpp"

#include <gtk/gtk.h>

#include <string>

#include "startup_trace.hpp"

namespace kavelo::desktop::gtk {

namespace detail {

// How long quitting waits for the page to write what is pending: long
// enough for a five-year record's last pieces, short enough that a page
// that no longer answers never keeps the program from ending.
constexpr guint kFlushBoundMs = 5000;

// The one way the program reaches the page: the function its shell exports
// for the desktop (`hote` in main.js, typed there as DemandeDuBureau), asked
// for one of the requests below by name; the page decides what each does.
// The import resolves once the page's first render is done, so a page still
// reading its record (started hidden) is asked only once it has drawn.
// tests/unit/bureau.test.js holds both halves to the same names.
constexpr const char* kPageScript = R"js(
const { hote } = await import('/app/main.js');
return await hote(demande, garde);
)js";

// Shown again: back on the day, today, unless the page still shows the
// header it was left with (`garde`) on the same local day, when its first
// frame is the page as it was laid out.
constexpr const char* kAskToday = "aujourdhui";
// Hidden: the page goes to today's day view at once and lays it out, so the
// work a five-year record's day costs is done while nobody waits; it
// answers the header it then shows.
constexpr const char* kAskRest = "reposer";
// The tray's "HUD".
constexpr const char* kAskHud = "hud";
// Quitting: what is pending written; the promise ends once stored.
constexpr const char* kAskQuit = "quitter";

// The arguments of kPageScript.
GVariant* page_request(const char* request, const std::string& kept = {}) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "demande", "s", request);
  g_variant_dict_insert(&arguments, "garde", "s", kept.c_str());
  return g_variant_dict_end(&arguments);
}

// How long after the hidden page is laid out its process gives memory back:
// what the day's render set going (timers it chained, code it compiled) is
// over by then. Resting at once left a five-year record's page 6 to 10 MiB
// heavier than a second later.
constexpr guint kRestDelayMs = 1000;

// How long after a shown page's first load its processes give back the GL
// stack's code: the first frames are on screen by then.
constexpr guint kCodeReleaseDelayMs = 2000;

// Today, as the local calendar has it (the page's day is local too).
int local_day() {
  GDateTime* now = g_date_time_new_now_local();
  int year = 0, month = 0, day = 0;
  g_date_time_get_ymd(now, &year, &month, &day);
  g_date_time_unref(now);
  return (year * 100 + month) * 100 + day;
}

// A request whose answer the program does not wait for.
void ask_page(WebKitWebView* view, const char* request, const std::string& kept = {}) {
  webkit_web_view_call_async_javascript_function(view, kPageScript, -1, page_request(request, kept), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

std::filesystem::path config_home() { return std::filesystem::path(g_get_user_config_dir()); }

// What the session should start: the launcher that started this program
// (it says so, once), else this program itself.
std::filesystem::path launcher() {
  static const std::filesystem::path path = [] {
    if (const char* given = g_getenv("KAVELO_LAUNCHER"); given && g_path_is_absolute(given)) {
      std::filesystem::path kept(given);
      // Not handed on to the web processes and browsers this program starts.
      g_unsetenv("KAVELO_LAUNCHER");
      return kept;
    }
    GCharPtr target(g_file_read_link("/proc/self/exe", nullptr));
    return target ? std::filesystem::path(target.get()) : std::filesystem::path();
  }();
  return path;
}

std::string settings_json(const HostSettings& settings) {
  std::string json = "{\"garderEnArrierePlan\":";
  json += settings.keep_in_background ? "true" : "false";
  json += ",\"lancerALOuverture\":";
  json += settings.start_at_login ? "true" : "false";
  json += '}';
  return json;
}

// A boolean field of a message object, or nothing when absent or of another type.
std::optional<bool> flag_of(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object) || !jsc_value_object_has_property(object, name)) return std::nullopt;
  auto field = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
  if (!field || !jsc_value_is_boolean(field.get())) return std::nullopt;
  return jsc_value_to_boolean(field.get()) != FALSE;
}

std::string text_of(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object)) return {};
  auto field = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
  if (!field || !jsc_value_is_string(field.get())) return {};
  GCharPtr text(jsc_value_to_string(field.get()));
  return text ? text.get() : "";
}

}  // namespace detail

// The day view the hidden page was left on: its header, and the local day
// it was; and the rest of its process to come, once laid out.
struct Resident::Settled {
  GObjectPtr<GCancellable> cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  std::string header;
  int day = 0;
  WebKitWebView* view = nullptr;
  guint rest = 0;

  void cancel_rest() {
    if (rest) g_source_remove(rest);
    rest = 0;
  }
  void rest_soon() {
    cancel_rest();
    rest = g_timeout_add(detail::kRestDelayMs, +[](gpointer data) -> gboolean {
      auto* settled = static_cast<Settled*>(data);
      settled->rest = 0;
      WebEngine::rest(settled->view);
      return G_SOURCE_REMOVE;
    }, this);
  }
};

struct Resident::Flush {
  GObjectPtr<GCancellable> cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  guint bound = 0;
};

Resident::Resident(const AppConfig& config, GApplication* application)
    : config_(config),
      application_(application),
      settings_file_(settings_path(detail::config_home(), config.metadata)),
      autostart_file_(autostart_path(detail::config_home(), config.metadata)),
      settled_(std::make_unique<Settled>()) {}

Resident::~Resident() {
  if (code_release_) g_source_remove(code_release_);
  g_cancellable_cancel(settled_->cancellable.get());
  settled_->cancel_rest();
  if (flush_) {
    if (flush_->bound) g_source_remove(flush_->bound);
    g_cancellable_cancel(flush_->cancellable.get());
  }
}

Status Resident::start(bool shown) {
  (void)detail::launcher();
  settings_ = load_settings(settings_file_);
  // The entry is what the session reads: the person may have removed it
  // with the desktop's own tools, and the program may have moved since.
  std::error_code ec;
  settings_.start_at_login = std::filesystem::exists(autostart_file_, ec);
  if (settings_.start_at_login) (void)change_start_at_login(true);

  auto proxy = ProxyServer::start();
  if (!proxy) return Failure{proxy.error()};
  proxy_ = std::move(proxy.value());
  startup_step("proxy");
  auto engine = WebEngine::create(config_, proxy_->port());
  if (!engine) return Failure{engine.error()};
  engine_ = std::move(engine.value());
  startup_step("engine");

  const std::string channel = "script-message-with-reply-received::" + std::string(kSettingsChannel);
  settings_channel_ = SignalConnection(
      engine_->content(), channel.c_str(),
      G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                     gpointer self) -> gboolean {
        static_cast<Resident*>(self)->answer_settings(message, reply);
        return TRUE;
      }),
      this);

  windows_ = std::make_unique<Windows>(*engine_, Windows::Hooks{
                                                     .finished = [this](Status status) { end(std::move(status)); },
                                                     .close_requested = [this] { close_requested(); },
                                                     .notification_activated = [this] { show_day(); },
                                                 });
  for (const auto& wanted : config_.windows) windows_->open(wanted, shown);
  if (shown) {
    if (WebKitWebView* view = windows_->primary_view()) {
      shown_load_ = SignalConnection(
          view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
            if (event != WEBKIT_LOAD_FINISHED) return;
            auto* resident = static_cast<Resident*>(self);
            resident->shown_load_.disconnect();
            resident->code_release_ = g_timeout_add(detail::kCodeReleaseDelayMs, +[](gpointer self) -> gboolean {
              auto* resident = static_cast<Resident*>(self);
              resident->code_release_ = 0;
              if (WebKitWebView* view = resident->windows_->primary_view()) WebEngine::release_unused_code(view);
              return G_SOURCE_REMOVE;
            }, resident);
          }),
          this);
    }
  } else {
    engine_->set_resting(true);
    if (WebKitWebView* view = windows_->primary_view()) {
      hidden_load_ = SignalConnection(
          view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
            if (event != WEBKIT_LOAD_FINISHED) return;
            auto* resident = static_cast<Resident*>(self);
            resident->hidden_load_.disconnect();
            if (!gtk_widget_get_visible(gtk_widget_get_toplevel(GTK_WIDGET(view)))) resident->settle_on_today();
          }),
          this);
    }
  }
  if (GtkWindow* window = windows_->primary_window()) {
    // Ctrl+Q quits from the window, before the page sees the keys.
    auto accels = GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
    gtk_accel_group_connect(accels.get(), GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE,
                            g_cclosure_new(G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType,
                                                          gpointer self) -> gboolean {
                                             static_cast<Resident*>(self)->quit(nullptr);
                                             return TRUE;
                                           }),
                                           this, nullptr));
    gtk_window_add_accel_group(window, accels.get());
  }
  startup_step("windows");
  driver_ = TestDriver::from_environment([this] { return windows_ ? windows_->primary_view() : nullptr; });

  GCharPtr icons(g_build_filename(g_get_user_cache_dir(), std::string(config_.metadata.identifier).c_str(),
                                  "tray", nullptr));
  tray_ = Tray::create(config_.metadata, icons.get(),
                       Tray::Actions{
                           .open = [this] { show_day(); },
                           .hud =
                               [this] {
                                 if (auto* view = windows_->primary_view()) detail::ask_page(view, detail::kAskHud);
                               },
                           .quit = [this] { quit(nullptr); },
                       });
  // Alive without a window shown, until the person quits.
  g_application_hold(application_);
  held_ = true;
  return ok();
}

void Resident::launched(Launch launch, GApplicationCommandLine* caller) {
  if (!started_) {
    // Asked to quit a program that was not running: nothing to do.
    if (launch == Launch::Quit || launch == Launch::Help) return;
    started_ = true;
    auto started = start(launch == Launch::Show);
    if (!started) end(std::move(started));
    return;
  }
  if (launch == Launch::Show) show_day();
  if (launch == Launch::Quit) quit(caller);
}

void Resident::terminate() {
  if (started_) quit(nullptr);
  else end(ok());
}

void Resident::show_day() {
  GtkWindow* window = windows_ ? windows_->primary_window() : nullptr;
  if (!window) return;
  // Sent before the window maps: the page changes its view, when it must,
  // before its first frame on screen.
  const bool same_day = settled_->day == detail::local_day();
  detail::ask_page(windows_->primary_view(), detail::kAskToday, same_day ? settled_->header : std::string());
  settled_->header.clear();
  // Shown again before its process rested: it keeps what it has at hand.
  settled_->cancel_rest();
  engine_->set_resting(false);
  gtk_window_present(window);
}

void Resident::close_requested() {
  if (!settings_.keep_in_background) {
    quit(nullptr);
    return;
  }
  // Hidden, even where no tray shows an icon: a launch of the program or a
  // notification brings the window back, and "Quitter" stays in reach with
  // Ctrl+Q and kavelo --quit.
  if (GtkWindow* window = windows_->primary_window()) gtk_widget_hide(GTK_WIDGET(window));
  engine_->set_resting(true);
  settle_on_today();
}

void Resident::settle_on_today() {
  WebKitWebView* view = windows_->primary_view();
  if (!view) return;
  settled_->header.clear();
  settled_->day = detail::local_day();
  settled_->view = view;
  settled_->cancel_rest();
  webkit_web_view_call_async_javascript_function(
      view, detail::kPageScript, -1, detail::page_request(detail::kAskRest), nullptr, nullptr,
      settled_->cancellable.get(),
      +[](GObject* object, GAsyncResult* result, gpointer data) {
        ErrorSlot error;
        auto* view = WEBKIT_WEB_VIEW(object);
        auto value = GObjectPtr<JSCValue>::adopt(
            webkit_web_view_call_async_javascript_function_finish(view, result, error.out()));
        // Cancelled, `data` may be gone with the program.
        if (error.cancelled()) return;
        auto* settled = static_cast<Settled*>(data);
        // Laid out, the page can let go; unless a launch showed it meanwhile.
        if (!gtk_widget_get_visible(gtk_widget_get_toplevel(GTK_WIDGET(view)))) settled->rest_soon();
        // Any other failure leaves the header unknown, and the next show
        // redraws the day.
        if (error || !value || !jsc_value_is_string(value.get())) return;
        GCharPtr header(jsc_value_to_string(value.get()));
        settled->header = header ? header.get() : "";
      },
      settled_.get());
}

void Resident::quit(GApplicationCommandLine* caller) {
  if (caller) waiting_.push_back(GObjectPtr<GApplicationCommandLine>::retain(caller));
  if (flush_) return;  // already on its way out
  WebKitWebView* view = windows_ ? windows_->primary_view() : nullptr;
  flush_ = std::make_unique<Flush>();
  if (!view) {
    finish_quit();
    return;
  }
  flush_->bound = g_timeout_add(detail::kFlushBoundMs, +[](gpointer self) -> gboolean {
    auto* resident = static_cast<Resident*>(self);
    resident->flush_->bound = 0;
    g_cancellable_cancel(resident->flush_->cancellable.get());
    return G_SOURCE_REMOVE;
  }, this);
  webkit_web_view_call_async_javascript_function(
      view, detail::kPageScript, -1, detail::page_request(detail::kAskQuit), nullptr, nullptr,
      flush_->cancellable.get(),
      +[](GObject* object, GAsyncResult* result, gpointer self) {
        // Whatever came back (written, refused, cancelled at the bound), the
        // program ends: the store has told the person of any refusal.
        ErrorSlot error;
        GObjectPtr<JSCValue>::adopt(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, error.out()));
        static_cast<Resident*>(self)->finish_quit();
      },
      this);
}

void Resident::finish_quit() {
  if (flush_ && flush_->bound) {
    g_source_remove(flush_->bound);
    flush_->bound = 0;
  }
  for (auto& caller : waiting_) g_application_command_line_set_exit_status(caller.get(), 0);
  end(ok());
}

void Resident::end(Status status) {
  if (!status && !failure_) failure_ = Failure{status.error()};
  // Answered now: a --quit that waits learns that the program has ended.
  waiting_.clear();
  if (held_) {
    g_application_release(application_);
    held_ = false;
  }
  g_application_quit(application_);
}

Status Resident::change_start_at_login(bool wanted) {
  if (!wanted) return write_autostart(autostart_file_, nullptr);
  auto entry = autostart_entry(config_.metadata, detail::launcher());
  if (!entry) return Failure{entry.error()};
  return write_autostart(autostart_file_, &entry.value());
}

void Resident::answer_settings(JSCValue* message, WebKitScriptMessageReply* reply) {
  // Only the program's own pages hold the token (the bridge script, injected
  // nowhere else); a tool's site in a window of the program cannot change
  // what the session starts.
  if (detail::text_of(message, "jeton") != config_.bridge_token) {
    webkit_script_message_reply_return_error_message(reply, "réservé aux pages de KAVELO");
    return;
  }
  // The entry is the truth: the desktop's own tools may have removed it.
  std::error_code ec;
  settings_.start_at_login = std::filesystem::exists(autostart_file_, ec);
  std::string problem;
  if (jsc_value_is_object(message) && jsc_value_object_has_property(message, "ecrire")) {
    auto changes = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(message, "ecrire"));
    auto wanted = settings_;
    if (const auto keep = detail::flag_of(changes.get(), "garderEnArrierePlan")) wanted.keep_in_background = *keep;
    if (const auto login = detail::flag_of(changes.get(), "lancerALOuverture")) {
      const auto changed = change_start_at_login(*login);
      if (changed) wanted.start_at_login = *login;
      else problem = "Le lancement à l'ouverture de session n'a pas pu être changé : " + changed.error();
    }
    settings_ = wanted;
    const auto saved = save_settings(settings_file_, settings_);
    if (!saved && problem.empty()) problem = "Le réglage n'a pas pu être enregistré : " + saved.error();
  }
  if (!problem.empty()) {
    webkit_script_message_reply_return_error_message(reply, problem.c_str());
    return;
  }
  const std::string json = detail::settings_json(settings_);
  auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_from_json(jsc_value_get_context(message), json.c_str()));
  webkit_script_message_reply_return_value(reply, value.get());
}

}  // namespace kavelo::desktop::gtk
