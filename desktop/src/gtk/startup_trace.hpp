#pragma once
// Where the program's start goes, for the benchmark: with KAVELO_TIMINGS=1 in
// the environment, each step writes "kavelo-timing STEP MS" on the error
// output, MS being milliseconds since the Unix epoch (the clock the page's
// performance.timeOrigin uses), so that the two can be put side by side.

#include <string_view>

namespace kavelo::desktop::gtk {

void startup_step(std::string_view step);

}  // namespace kavelo::desktop::gtk
