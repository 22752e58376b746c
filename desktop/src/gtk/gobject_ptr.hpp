#pragma once
// Ownership of GLib, GObject and WebKit handles. adopt() takes over a
// reference we were given (a *_new() result); retain() takes a new one on a
// borrowed pointer. Keeping the two visibly apart is what prevents both
// leaks and double unrefs.

#include <glib-object.h>
#include <gio/gio.h>

#include <memory>
#include <utility>

namespace kavelo::desktop::gtk {

template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
  static GObjectPtr retain(T* object) {
    if (object) g_object_ref(object);
    return GObjectPtr(object);
  }
  GObjectPtr(const GObjectPtr& other) : GObjectPtr(retain(other.get())) {}
  GObjectPtr& operator=(const GObjectPtr& other) {
    if (this != &other) *this = retain(other.get());
    return *this;
  }
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ~GObjectPtr() { reset(); }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() {
    if (object_) g_object_unref(std::exchange(object_, nullptr));
  }

 private:
  explicit GObjectPtr(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// For the plain and boxed types, each freed by its own function.
template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
template <class T, auto Free>
using GUnique = std::unique_ptr<T, FreeWith<Free>>;

using GErrorPtr = GUnique<GError, g_error_free>;
using GCharPtr = GUnique<char, g_free>;

// An out-parameter for GError**: `call(..., error.out())`.
class ErrorSlot {
 public:
  GError** out() { return &raw_; }
  ~ErrorSlot() {
    if (raw_) g_error_free(raw_);
  }
  explicit operator bool() const { return raw_ != nullptr; }
  const char* message() const { return raw_ ? raw_->message : ""; }
  // Ended by its GCancellable, whose owner may be gone.
  bool cancelled() const { return raw_ && g_error_matches(raw_, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

 private:
  GError* raw_ = nullptr;
};

// A signal handler that is disconnected when this goes away, so a callback
// never runs on a C++ object that no longer exists.
class SignalConnection {
 public:
  SignalConnection() = default;
  template <class Object>
  SignalConnection(Object* instance, const char* signal, GCallback callback, gpointer data)
      : instance_(GObjectPtr<GObject>::retain(G_OBJECT(instance))),
        id_(g_signal_connect(instance, signal, callback, data)) {}
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  SignalConnection(SignalConnection&& other) noexcept
      : instance_(std::move(other.instance_)), id_(std::exchange(other.id_, 0)) {}
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      instance_ = std::move(other.instance_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~SignalConnection() { disconnect(); }

  void disconnect() {
    if (instance_ && id_ && g_signal_handler_is_connected(instance_.get(), id_)) {
      g_signal_handler_disconnect(instance_.get(), id_);
    }
    id_ = 0;
    instance_.reset();
  }

 private:
  GObjectPtr<GObject> instance_;
  gulong id_ = 0;
};

}  // namespace kavelo::desktop::gtk
