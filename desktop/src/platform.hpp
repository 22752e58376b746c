#pragma once
// The seam between the program and the platform it runs on. Everything above
// it (configuration, embedded files, the origin's answers, the command line,
// the host's own settings) is shared; below it, one implementation per
// platform creates the windows and the web views, routes the origin's
// requests to answer() (origin.hpp), injects the bridge script, keeps one
// running program per session, and runs the event loop. See desktop/README.md.

#include <string>
#include <vector>

#include "app_config.hpp"
#include "kavelo/web/result.hpp"

namespace kavelo::desktop {

// Runs until the person quits (or, with "keep in background" off, closes the
// primary window). A launch while the program already runs hands
// `arguments` (argv, program name first, already checked by
// parse_arguments) to the running one and ends with its answer. The exit
// status comes back; a failure to start or to keep running comes back as a
// value, which main() turns into the message.
Result<int> run_application(const AppConfig& config, const std::vector<std::string>& arguments);

}  // namespace kavelo::desktop
