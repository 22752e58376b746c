#pragma once
// The seam between the program and the platform it runs on. Everything above
// it (configuration, embedded files, the origin's answers) is shared; below
// it, one implementation per platform creates the windows and the web views,
// routes the origin's requests to answer() (origin.hpp), injects the bridge
// script, and runs the event loop. See desktop/README.md.

#include "app_config.hpp"
#include "kavelo/web/result.hpp"

namespace kavelo::desktop {

// Runs until the primary window closes. A failure to start or to keep
// running comes back as a value; main() turns it into the message.
Status run_application(const AppConfig& config);

}  // namespace kavelo::desktop
