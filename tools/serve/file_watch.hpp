#pragma once
// Watches a folder and everything below it with inotify, and calls back once
// per burst of changes: an editor's save (temporary file, rename, attribute
// change) is one change for whoever is told.

#include <filesystem>
#include <functional>
#include <memory>

#include "kavelo/web/result.hpp"

namespace kavelo::serve {

class FileWatch {
 public:
  using Callback = std::function<void()>;

  // The callback runs on the watcher's own thread.
  static Result<std::unique_ptr<FileWatch>> start(
      const std::filesystem::path& root, Callback on_change);

  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;
  // Stops the watcher thread and waits for it.
  ~FileWatch();

  struct State;

 private:
  explicit FileWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kavelo::serve
