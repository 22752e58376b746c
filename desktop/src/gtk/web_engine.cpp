#include "web_engine.hpp"

#include <malloc.h>

#include <filesystem>
#include <string>

#include "graphics_code.hpp"
#include "origin.hpp"
#include "page_rest.hpp"
#include "startup_trace.hpp"

namespace kavelo::desktop::gtk {
namespace detail {

Result<std::string> folder_under(const char* base, std::string_view identifier) {
  GCharPtr path(g_build_filename(base, std::string(identifier).c_str(), nullptr));
  if (g_mkdir_with_parents(path.get(), 0700) != 0) {
    return Failure{std::string("dossier de données impossible à créer : ") + path.get()};
  }
  return std::string(path.get());
}

bool has_gpu_render_node() {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

// The folder of web process modules beside the program, where the build and
// the installation both put it; empty when the program's path is unknown.
std::string extensions_folder() {
  GCharPtr program(g_file_read_link("/proc/self/exe", nullptr));
  if (!program) return {};
  GCharPtr folder(g_path_get_dirname(program.get()));
  GCharPtr extensions(g_build_filename(folder.get(), "web-extensions", nullptr));
  return extensions.get();
}

void grant_notifications(WebKitWebContext* context) {
  const std::string origin(kOriginUrl.substr(0, kOriginUrl.size() - 1));
  GUnique<WebKitSecurityOrigin, webkit_security_origin_unref> ours(
      webkit_security_origin_new_for_uri(origin.c_str()));
  GList* allowed = g_list_append(nullptr, ours.get());
  // The slot watch notifies on its own; nobody is there to answer a prompt.
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  g_list_free(allowed);
}

void enable_feature(WebKitSettings* settings, std::string_view identifier, bool enabled) {
  GUnique<WebKitFeatureList, webkit_feature_list_unref> features(webkit_settings_get_all_features());
  for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
    if (identifier == webkit_feature_get_identifier(feature)) {
      webkit_settings_set_feature_enabled(settings, feature, enabled);
    }
  }
}

}  // namespace detail

void WebEngine::prepare_process() {
  // Without a GPU the views paint in software (below), yet WebKit's DMA-BUF
  // renderer still sets up GL in the program as the web context is made,
  // through Mesa's software rasteriser, to hand those paintings over: set
  // aside, they reach the window through shared memory. Measured on a
  // virtual display: about 25 ms sooner on screen, 7 MiB less. A value the
  // person set stays theirs; the web processes inherit it.
  if (!detail::has_gpu_render_node()) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

Result<std::unique_ptr<WebEngine>> WebEngine::create(const AppConfig& config, int proxy_port) {
  auto data_dir = detail::folder_under(g_get_user_data_dir(), config.metadata.identifier);
  if (!data_dir) return Failure{data_dir.error()};
  auto cache_dir = detail::folder_under(g_get_user_cache_dir(), config.metadata.identifier);
  if (!cache_dir) return Failure{cache_dir.error()};

  std::unique_ptr<WebEngine> engine(new WebEngine);
  engine->data_ = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data_dir.value().c_str(),
      "base-cache-directory", cache_dir.value().c_str(), nullptr));

  // Plain http goes through our proxy, which answers only for the origin;
  // https (the backend, framed tools) keeps going straight to the network.
  const std::string proxy = "http://127.0.0.1:" + std::to_string(proxy_port);
  GUnique<WebKitNetworkProxySettings, webkit_network_proxy_settings_free> proxies(
      webkit_network_proxy_settings_new(nullptr, nullptr));
  webkit_network_proxy_settings_add_proxy_for_scheme(proxies.get(), "http", proxy.c_str());
  webkit_website_data_manager_set_network_proxy_settings(
      engine->data_.get(), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxies.get());

  startup_step("data-manager");
  engine->context_ = GObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(engine->data_.get()));
  // With the memory cache on, the modules the page asks for at once (modulepreload) are
  // fetched once and used from there; without it each was fetched a second time, one
  // level of imports after another. Every answer says no-cache: nothing stale is shown.
  webkit_web_context_set_cache_model(engine->context_.get(), WEBKIT_CACHE_MODEL_WEB_BROWSER);
  detail::grant_notifications(engine->context_.get());
  // Without the module there (a program copied alone) the page runs the
  // same; its process only stays heavier while hidden.
  if (const auto extensions = detail::extensions_folder(); !extensions.empty()) {
    webkit_web_context_set_web_extensions_directory(engine->context_.get(), extensions.c_str());
  }

  startup_step("context");
  engine->content_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  const std::string ours = std::string(kOriginUrl) + "*";
  const char* only_ours[] = {ours.c_str(), nullptr};
  webkit_user_content_manager_register_script_message_handler(engine->content_.get(),
                                                              std::string(kWindowChannel).c_str());
  webkit_user_content_manager_register_script_message_handler_with_reply(
      engine->content_.get(), std::string(kSettingsChannel).c_str(), nullptr);
  for (const auto* source :
       {&config.bridge_script, &config.window_names_script, &config.picture_in_picture_script}) {
    GUnique<WebKitUserScript, webkit_user_script_unref> script(webkit_user_script_new(
        source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, only_ours, nullptr));
    webkit_user_content_manager_add_script(engine->content_.get(), script.get());
  }

  startup_step("scripts");
  engine->settings_ = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  // Tools open in windows of their own from the page's automations, which
  // are not always a click away.
  webkit_settings_set_javascript_can_open_windows_automatically(engine->settings_.get(), TRUE);
  // The slot watch passes once a second in a window that is mostly hidden:
  // a hidden page's timers are otherwise aligned on WebKit's own coarser
  // clock, which would let a notification drift from its minute.
  detail::enable_feature(engine->settings_.get(), "HiddenPageDOMTimerThrottling", false);
  detail::enable_feature(engine->settings_.get(), "HiddenPageDOMTimerThrottlingAutoIncreases", false);
  if (!detail::has_gpu_render_node()) {
    // Without a GPU (a virtual display, a bare server) the accelerated path
    // paints nothing at all; the page renders fine in software.
    webkit_settings_set_hardware_acceleration_policy(engine->settings_.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  return engine;
}

void WebEngine::set_resting(bool resting) const {
  // The memory cache that makes a start fast is of no use to a page nobody
  // looks at: hidden, the web process keeps only what the page holds.
  webkit_web_context_set_cache_model(context_.get(),
                                     resting ? WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER : WEBKIT_CACHE_MODEL_WEB_BROWSER);
}

void WebEngine::rest(WebKitWebView* view) {
  webkit_web_view_send_message_to_page(
      view, webkit_user_message_new(kRestMessage, nullptr), nullptr,
      +[](GObject* object, GAsyncResult* result, gpointer) {
        auto reply = GObjectPtr<WebKitUserMessage>::adopt(
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(object), result, nullptr));
        GVariant* whole = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
        // Only the benchmark and the tests read it: the page lives on either way.
        if (whole && g_variant_is_of_type(whole, G_VARIANT_TYPE_BOOLEAN)) {
          startup_step(g_variant_get_boolean(whole) ? "repos" : "repos-partiel");
        }
      },
      nullptr);
  // This process's share: what the shown window's drawing left free in
  // malloc's heap goes back to the system too, and the GL stack's code.
  malloc_trim(0);
  release_code();
}

void WebEngine::release_unused_code(WebKitWebView* view) {
  webkit_web_view_send_message_to_page(view, webkit_user_message_new(kCodeMessage, nullptr), nullptr, nullptr,
                                       nullptr);
  release_code();
  // Only the tests read it.
  startup_step("code");
}

WebKitWebView* WebEngine::new_view() const {
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
                                      "web-context", context_.get(),
                                      "user-content-manager", content_.get(),
                                      "settings", settings_.get(),
                                      nullptr));
}

}  // namespace kavelo::desktop::gtk
