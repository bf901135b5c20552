// The session bus (or a private bus) through GDBus. Every bus operation runs on
// one worker thread with its own GLib main context; no GLib loop runs on the GUI
// thread. Results leave the worker by posts to an executor (the caller's
// dispatcher, or the thread pool when none is given); no exception crosses a
// GLib callback. Values are GVariants (build them with <glib.h>).
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/core/dispatcher.h"
#include "platform/core/task.h"

typedef struct _GVariant GVariant;

namespace vp::dbus {

// A shared GVariant (a floating one is sunk on taking it).
class Variant {
 public:
  Variant() = default;
  static Variant Take(GVariant* v);  // takes a reference (sinks a floating one)
  GVariant* Get() const { return v_.get(); }
  explicit operator bool() const { return v_ != nullptr; }
  std::string Print() const;  // GVariant text form, for traces

 private:
  std::shared_ptr<GVariant> v_;
};

// A failed call: the D-Bus error name ("org.freedesktop.DBus.Error.ServiceUnknown",
// "org.freedesktop.DBus.Error.NoReply" for a time-out) and its message.
class Error : public std::runtime_error {
 public:
  Error(std::string name, const std::string& message) : std::runtime_error(message), name_(std::move(name)) {}
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
};

struct Signal {
  std::string sender, path, interface, member;
  Variant parameters;
};

// A subscription or export that ends when the last copy goes (or on Reset).
class Registration {
 public:
  Registration() = default;
  explicit Registration(std::shared_ptr<void> h) : h_(std::move(h)) {}
  void Reset() { h_.reset(); }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  std::shared_ptr<void> h_;
};

// A method call on an exported object; Return or ReturnError once, from any thread
// (an invocation dropped unanswered returns org.freedesktop.DBus.Error.Failed).
class Invocation {
 public:
  virtual ~Invocation() = default;
  virtual const std::string& Sender() const = 0;
  virtual const std::string& Method() const = 0;
  virtual const Variant& Parameters() const = 0;
  virtual void Return(Variant result) = 0;  // a tuple, or empty for no values
  virtual void ReturnError(const std::string& name, const std::string& message) = 0;
};

struct ObjectHandlers {
  // Runs on `executor` (the thread pool when null).
  std::function<void(std::shared_ptr<Invocation>)> methodCall;
  // Runs on the bus worker, so it must only read state under its own lock.
  std::function<Variant(const std::string& interface, const std::string& property)> getProperty;
  // A peer's Set of a property the XML declares writable (its type checked by GDBus); runs on
  // the bus worker. An empty error accepts the value; else the error's message (InvalidArgs).
  std::function<std::string(const std::string& interface, const std::string& property, const Variant& value)>
      setProperty;
  IExecutor* executor = nullptr;
};

enum class NameResult { Acquired, Lost };

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // The session bus address from DBUS_SESSION_BUS_ADDRESS, else the socket
  // $XDG_RUNTIME_DIR/bus; none when neither exists (no bus is started).
  static std::optional<std::string> SessionBusAddress();
  // Connects and registers with the bus at the address; fails with Error.
  static Task<std::shared_ptr<Connection>> ConnectAsync(const std::string& address,
                                                        std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The session bus; the task gives nullptr when there is none or it does not answer.
  static Task<std::shared_ptr<Connection>> SessionAsync(std::chrono::milliseconds timeout = std::chrono::seconds(2));

  virtual ~Connection() = default;
  virtual std::string UniqueName() const = 0;
  virtual bool IsClosed() const = 0;

  // A method call; the task gives the reply tuple or fails with Error (a
  // time-out, a cancelled token, a closed connection). Completes on completeOn.
  virtual Task<Variant> Call(const std::string& destination, const std::string& path, const std::string& interface,
                             const std::string& method, Variant parameters, std::chrono::milliseconds timeout,
                             CancellationToken cancel = {}, IExecutor* completeOn = nullptr) = 0;
  // Signals that match (empty strings match anything); the handler runs on `executor`
  // (the thread pool when null). The subscription is in place when this returns.
  virtual Registration Subscribe(const std::string& sender, const std::string& path, const std::string& interface,
                                 const std::string& member, std::function<void(const Signal&)> handler,
                                 IExecutor* executor = nullptr) = 0;
  // Calls onVanished (on `executor`) when the name has no owner any more, or has none now.
  virtual Registration WatchNameVanished(const std::string& name, std::function<void()> onVanished,
                                         IExecutor* executor = nullptr) = 0;
  virtual bool EmitSignal(const std::string& destination, const std::string& path, const std::string& interface,
                          const std::string& member, Variant parameters) = 0;
  // Asks for a well-known name; the task gives Acquired or Lost (someone else has it).
  // The name is released when the registration goes.
  virtual Task<NameResult> OwnName(const std::string& name, Registration& ownership) = 0;
  // Exports an object described by introspection XML (one <node> with its interfaces).
  // Fails with Error for bad XML or a path already taken.
  virtual Registration ExportObject(const std::string& path, const std::string& introspectionXml,
                                    ObjectHandlers handlers) = 0;
};

}  // namespace vp::dbus
