// Loaded by WebKit into each web process of the program, never into the
// program itself: what only the page's own process can do. One thing so
// far: when the program hides its window, the page's process gives back
// the memory a shown page keeps at hand, and the GL stack's code it never
// runs, since the page lives on hidden (its slot watch runs) for hours at a
// time.

#include <JavaScriptCore/JavaScript.h>
#include <dlfcn.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include "graphics_code.hpp"
#include "page_rest.hpp"

namespace {

// WebKitGTK 4.1 has no call that sends a web process a memory pressure
// event (WPE alone has one), and its memory pressure settings apply for the
// context's whole life, the shown window included. The web process's own
// handler, the one WebKit runs when the system runs short, is reached by
// its exported name: caches emptied, compiled code dropped, a full
// collection, the allocators' free pages returned. A WebKit built without
// that name still gets a collection hint and malloc's free pages returned.
using HandlerSingleton = void* (*)();
using ReleaseMemory = void (*)(void* handler, bool critical, bool synchronous);

// Whether WebKit's own handler ran.
bool release_memory(WebKitWebPage* page) {
  static const auto singleton =
      reinterpret_cast<HandlerSingleton>(dlsym(RTLD_DEFAULT, kavelo::desktop::gtk::kPressureHandlerSingleton));
  static const auto release =
      reinterpret_cast<ReleaseMemory>(dlsym(RTLD_DEFAULT, kavelo::desktop::gtk::kPressureHandlerRelease));
  if (singleton && release) {
    release(singleton(), /*critical=*/true, /*synchronous=*/true);
    return true;
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGarbageCollect(webkit_frame_get_javascript_global_context(webkit_web_page_get_main_frame(page)));
  G_GNUC_END_IGNORE_DEPRECATIONS
  malloc_trim(0);
  return false;
}

gboolean message_received(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  using kavelo::desktop::gtk::kCodeMessage;
  using kavelo::desktop::gtk::kRestMessage;
  if (g_strcmp0(webkit_user_message_get_name(message), kCodeMessage) == 0) {
    kavelo::desktop::gtk::release_code();
    return TRUE;
  }
  if (g_strcmp0(webkit_user_message_get_name(message), kRestMessage) != 0) return FALSE;
  const bool whole = release_memory(page);
  kavelo::desktop::gtk::release_code();
  webkit_user_message_send_reply(message, webkit_user_message_new(kRestMessage, g_variant_new_boolean(whole)));
  return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(+[](WebKitWebExtension*, WebKitWebPage* page, gpointer) {
                     g_signal_connect(page, "user-message-received", G_CALLBACK(message_received), nullptr);
                   }),
                   nullptr);
}
