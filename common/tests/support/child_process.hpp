#pragma once
// Starting the project's own programs from tests, with their output captured.

#include <sys/types.h>

#include <string>
#include <vector>

namespace kavelo::testing {

// A running child; its output pipes are closed when this goes away, and the
// child, if still running, is killed and reaped.
class Child {
 public:
  // argv[0] is the program's path. `environment` entries ("NAME=value")
  // replace or add to the test's own environment.
  Child(std::vector<std::string> argv, const std::vector<std::string>& environment = {});
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  std::string read_line();        // from stdout, without the newline
  std::string read_all_out();     // until the child closes stdout
  std::string read_all_err();
  int wait();                     // exit code, or 128 + signal

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

struct Finished {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs to the end. Output beyond a pipe's buffer is fine for stdout only;
// keep what the program writes to stderr short.
Finished run_to_end(std::vector<std::string> argv, const std::vector<std::string>& environment = {});

}  // namespace kavelo::testing
