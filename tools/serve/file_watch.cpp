/*
 * Turns inotify events into one callback per burst of changes. start() sets a watch on each folder
 * it can reach under the root, then hands the state to a thread that sleeps in poll() until events
 * or a stop request arrive. Reading events also keeps the map from watch descriptor to path
 * current, since an event carries just the descriptor and a bare name. The destructor ends the
 * thread through an eventfd and joins it.
 */
#include "file_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "unique_fd.hpp"

namespace kavelo::serve {
namespace fs = std::filesystem;

namespace detail {

// The last two flags are conditions on adding the watch, not events: a path that is not a folder,
// or is a symbolic link, gets none.
constexpr std::uint32_t kEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                  IN_CREATE | IN_DELETE | IN_DELETE_SELF |
                                  IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR |
                                  IN_DONT_FOLLOW;

// How long the folder must stay quiet before a burst counts as finished, and
// the longest a continuous stream of writes can postpone the announcement.
constexpr auto kQuiet = std::chrono::milliseconds(120);
constexpr auto kLongestBurst = std::chrono::milliseconds(1000);

}  // namespace detail

struct FileWatch::State {
  UniqueFd inotify;
  UniqueFd stop;  // an eventfd: written once to end the thread
  std::unordered_map<int, fs::path> folders;
  Callback on_change;
  std::thread thread;

  void watch_tree(const fs::path& top) {
    watch_folder(top);
    std::error_code ec;
    // Each folder is watched before its contents are listed, so a subfolder created meanwhile is
    // either listed here or reported as an event. If both happen, inotify returns the same
    // descriptor and the map entry is just rewritten.
    for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end;
         it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) watch_folder(it->path());
    }
  }

  void watch_folder(const fs::path& folder) {
    const int wd =
        inotify_add_watch(inotify.get(), folder.c_str(), detail::kEvents);
    if (wd >= 0) folders[wd] = folder;
  }

  // Reads what is pending; true when something under the root changed.
  bool drain() {
    alignas(inotify_event) std::array<char, 16 * 1024> buffer{};
    bool changed = false;
    for (;;) {
      // The descriptor is non-blocking: once the queue is empty, read() fails and the loop ends
      // instead of hanging.
      const auto n = ::read(inotify.get(), buffer.data(), buffer.size());
      if (n <= 0) break;
      for (char* p = buffer.data(); p < buffer.data() + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        p += sizeof(inotify_event) + event->len;
        // The kernel has dropped this watch, for instance because its folder was deleted; that
        // alone does not count as a change.
        if (event->mask & IN_IGNORED) {
          folders.erase(event->wd);
          continue;
        }
        changed = true;
        if ((event->mask & IN_ISDIR) &&
            (event->mask & (IN_CREATE | IN_MOVED_TO)) && event->len > 0) {
          // A new or moved-in folder may already have contents, so its whole tree is watched, not
          // just its top.
          const auto parent = folders.find(event->wd);
          if (parent != folders.end()) watch_tree(parent->second / event->name);
        }
      }
    }
    return changed;
  }

  // Waits for the inotify descriptor or the stop request; false on stop.
  bool wait(int timeout_ms, bool& readable) {
    std::array<pollfd, 2> fds{{{inotify.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}}};
    int rc;
    do {
      rc = ::poll(fds.data(), fds.size(), timeout_ms);
    } while (rc < 0 && errno == EINTR);
    // Stop is looked at first, so it wins over file events that are pending at the same time.
    if (rc < 0 || (fds[1].revents & POLLIN)) return false;
    readable = (fds[0].revents & POLLIN) != 0;
    return true;
  }

  void run() {
    using clock = std::chrono::steady_clock;
    for (;;) {
      bool readable = false;
      if (!wait(-1, readable)) return;
      if (!readable || !drain()) continue;
      const auto first = clock::now();
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            first + detail::kLongestBurst - clock::now());
        // Writes at 0, 100 and 200 ms give a callback at about 320 ms. If they never pause, then
        // at 950 ms only 50 ms are left, and the burst is cut at about 1000.
        const auto timeout = std::min(detail::kQuiet, left);
        if (timeout.count() <= 0) break;
        if (!wait(static_cast<int>(timeout.count()), readable)) return;
        if (!readable) break;
        drain();
      }
      on_change();
    }
  }
};

Result<std::unique_ptr<FileWatch>> FileWatch::start(const fs::path& root,
                                                    Callback on_change) {
  auto state = std::make_unique<State>();
  state->inotify = UniqueFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  state->stop = UniqueFd(eventfd(0, EFD_CLOEXEC));
  if (!state->inotify || !state->stop) {
    return Failure{std::string("surveillance des fichiers impossible : ") +
                   std::system_category().message(errno)};
  }
  state->watch_tree(root);
  if (state->folders.empty()) {
    return Failure{"surveillance du dossier « " + root.string() +
                   " » impossible : " + std::system_category().message(errno)};
  }
  state->on_change = std::move(on_change);
  // Started last: the thread uses the folders and the callback without a lock. The raw pointer
  // stays valid because moving the unique_ptr leaves the state where it is.
  state->thread = std::thread([raw = state.get()] { raw->run(); });
  return std::unique_ptr<FileWatch>(new FileWatch(std::move(state)));
}

FileWatch::FileWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

FileWatch::~FileWatch() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(state_->stop.get(), &one, sizeof one);
  // Waits for a callback in progress, so the callback must not destroy this object: a thread
  // cannot join itself.
  if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace kavelo::serve
