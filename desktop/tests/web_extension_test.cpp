// The module the web processes load, as built, against this system's
// WebKit: it loads, offers WebKit its entry point, and finds the memory
// pressure handler it calls by name. A WebKit that renamed the handler would
// otherwise leave every hidden page heavier without a word.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "page_rest.hpp"

namespace kavelo::desktop::gtk {
namespace {

TEST(WebExtension, LoadsAndFindsWebKitsMemoryPressureHandler) {
  void* module = dlopen(KAVELO_WEB_EXTENSION, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  EXPECT_NE(dlsym(module, "webkit_web_extension_initialize"), nullptr);
  // Looked up from the module, as in the web process: through the libraries it brings.
  EXPECT_NE(dlsym(module, kPressureHandlerSingleton), nullptr) << kPressureHandlerSingleton;
  EXPECT_NE(dlsym(module, kPressureHandlerRelease), nullptr) << kPressureHandlerRelease;
}

}  // namespace
}  // namespace kavelo::desktop::gtk
