/*
 * Runs scripts sent on standard input in the page and prints their outcomes. A GLib watch hands
 * each line to run_line, which starts the script and returns; the reply is printed later, from
 * WebKit's completion callback. Replies can therefore come out of order and are matched by ID, and
 * nothing moves unless the main loop runs.
 */
#include "test_driver.hpp"

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "gobject_ptr.hpp"

namespace kavelo::desktop::gtk {

struct TestDriver::State {
  std::function<WebKitWebView*()> page;
  GUnique<GIOChannel, g_io_channel_unref> input{g_io_channel_unix_new(0)};
  guint watch = 0;
};

namespace {

// Freed by the script's completion callback, which touches nothing of State and so does not need
// the driver to be alive still.
struct Call {
  std::string id;
};

void reply(const std::string& id, std::string_view text) {
  std::cout << id << '\t' << text << std::endl;
}

void run_line(TestDriver::State& state, std::string_view line) {
  const auto tab = line.find('\t');
  // Without a tab there is no ID to answer to, so the line is dropped.
  if (tab == std::string_view::npos) return;
  auto* call = new Call{std::string(line.substr(0, tab))};
  WebKitWebView* view = state.page();
  if (!view) {
    reply(call->id, "!pas de fenêtre principale");
    delete call;
    return;
  }
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  const std::string source(line.substr(tab + 1));
  // Passed as an argument, still JSON, so it needs no escaping into the script text.
  g_variant_dict_insert(&arguments, "source", "s", source.c_str());
  webkit_web_view_call_async_javascript_function(
      view,
      "const run = new (async () => {}).constructor(JSON.parse(source));\n"
      "const value = await run();\n"
      "return JSON.stringify(value === undefined ? null : value);",
      -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> done(static_cast<Call*>(data));
        ErrorSlot error;
        GObjectPtr<JSCValue> value = GObjectPtr<JSCValue>::adopt(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, error.out()));
        if (!value) {
          std::string message = error.message();
          // A reply must stay on one line: "a\nb" goes out as "!a b".
          for (auto& c : message) if (c == '\n' || c == '\t') c = ' ';
          reply(done->id, "!" + message);
          return;
        }
        GCharPtr text(jsc_value_to_string(value.get()));
        reply(done->id, text ? text.get() : "null");
      },
      call);
}

}  // namespace

std::unique_ptr<TestDriver> TestDriver::from_environment(std::function<WebKitWebView*()> page) {
  const char* wanted = std::getenv("KAVELO_TEST_DRIVER");
  if (!wanted || std::string_view(wanted) != "1") return nullptr;
  auto state = std::make_unique<State>();
  state->page = std::move(page);
  // The watch keeps a bare pointer to the State, which stays valid below: moving the unique_ptr
  // does not move the object.
  state->watch = g_io_add_watch(
      state->input.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](GIOChannel* channel, GIOCondition, gpointer data) -> gboolean {
        auto& self = *static_cast<State*>(data);
        gchar* raw = nullptr;
        gsize length = 0;
        const GIOStatus status = g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr);
        GCharPtr line(raw);
        if (status == G_IO_STATUS_NORMAL && line) {
          std::string_view text(line.get(), length);
          while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
          run_line(self, text);
          return G_SOURCE_CONTINUE;
        }
        if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
        // End of input or an error: GLib drops the source on return, so its number is cleared to
        // keep the destructor from removing it again.
        self.watch = 0;
        return G_SOURCE_REMOVE;
      },
      state.get());
  return std::unique_ptr<TestDriver>(new TestDriver(std::move(state)));
}

TestDriver::TestDriver(std::unique_ptr<State> state) : state_(std::move(state)) {}

TestDriver::~TestDriver() {
  if (state_->watch) g_source_remove(state_->watch);
}

}  // namespace kavelo::desktop::gtk
