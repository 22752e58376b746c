#pragma once
// For the end-to-end tests only, and only when KAVELO_TEST_DRIVER=1 is in
// the environment: each line read on the standard input, "ID<TAB>SOURCE"
// with SOURCE a JSON string holding the body of an async function, runs in
// the primary window's page; the line "ID<TAB>RESULT" (the JSON of what it
// returned) or "ID<TAB>!MESSAGE" (what it threw) comes back on the standard
// output. Without the variable nothing here exists and nothing is read.

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

namespace kavelo::desktop::gtk {

class TestDriver {
 public:
  static std::unique_ptr<TestDriver> from_environment(std::function<WebKitWebView*()> page);
  TestDriver(const TestDriver&) = delete;
  TestDriver& operator=(const TestDriver&) = delete;
  ~TestDriver();

  struct State;

 private:
  explicit TestDriver(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kavelo::desktop::gtk
