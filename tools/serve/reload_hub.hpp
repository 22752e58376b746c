#pragma once
// Fans one "something changed" signal out to every open reload stream. Each
// stream waits on the hub from its own server thread; the watcher thread
// announces; shutdown wakes everyone so no thread is left blocked.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kavelo::serve {

class ReloadHub {
 public:
  enum class Wake { Changed, Idle, Closed };

  // The count of announcements so far; a stream remembers it and waits for
  // a larger one.
  std::uint64_t generation() const;

  // Blocks until an announcement newer than `seen` (and then updates it),
  // the hub closes, or `idle` passes.
  Wake wait(std::uint64_t& seen, std::chrono::milliseconds idle) const;

  void announce();
  void close();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;
  std::uint64_t generation_ = 0;
  bool closed_ = false;
};

}  // namespace kavelo::serve
