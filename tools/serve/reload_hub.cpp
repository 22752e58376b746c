/*
 * Waiters compare a shared counter with the number they last saw, so an announcement made between
 * two waits is still noticed.
 */
#include "reload_hub.hpp"

namespace kavelo::serve {

std::uint64_t ReloadHub::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

ReloadHub::Wake ReloadHub::wait(std::uint64_t& seen,
                                std::chrono::milliseconds idle) const {
  std::unique_lock lock(mutex_);
  const bool woken = wake_.wait_for(
      lock, idle, [&] { return closed_ || generation_ != seen; });
  // Closing wins over a change not yet delivered.
  if (closed_) return Wake::Closed;
  if (!woken) return Wake::Idle;
  // Jumps to the current count: with seen at 3 and the generation at 5, two announcements give one
  // Changed.
  seen = generation_;
  return Wake::Changed;
}

void ReloadHub::announce() {
  {
    std::lock_guard lock(mutex_);
    ++generation_;
  }
  wake_.notify_all();
}

void ReloadHub::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wake_.notify_all();
}

}  // namespace kavelo::serve
