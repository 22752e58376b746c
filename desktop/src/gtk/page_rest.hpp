#pragma once
// Shared by the program and the module its web processes load
// (web_extension.cpp), which include different WebKit headers: only the
// name of the message that passes between them.

namespace kavelo::desktop::gtk {

// Sent to a page once its window is hidden and the page laid out: its web
// process lets go of what only a shown page needs at hand. The reply
// carries a boolean: whether WebKit's own memory pressure handler did it
// (false: only a collection hint and malloc's free pages).
inline constexpr const char* kRestMessage = "kavelo-repos";

// Sent to a shown page once its start is over: its web process gives back
// the GL stack's code it loaded and never runs (graphics_code.hpp), and
// keeps everything else at hand.
inline constexpr const char* kCodeMessage = "kavelo-code";

// That handler's exported names in JavaScriptCore's library (WTF), which
// WebKitGTK 4.1 offers no public call for: MemoryPressureHandler::singleton()
// and its releaseMemory(Critical, Synchronous).
inline constexpr const char* kPressureHandlerSingleton = "_ZN3WTF21MemoryPressureHandler9singletonEv";
inline constexpr const char* kPressureHandlerRelease =
    "_ZN3WTF21MemoryPressureHandler13releaseMemoryENS_8CriticalENS_11SynchronousE";

}  // namespace kavelo::desktop::gtk
