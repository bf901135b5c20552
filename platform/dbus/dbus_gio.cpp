// GDBus behind dbus.h: one worker thread runs a GLib main loop on its own
// context; every connection, call, subscription and export is set up there so
// that GLib dispatches their callbacks on that thread. Each callback catches
// everything and hands results on by posting to an executor.
#include <gio/gio.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "platform/core/trace.h"
#include "platform/dbus/dbus.h"

namespace vp::dbus {

namespace {

// ---- the worker

class Worker {
 public:
  // Never destroyed: connections may go during exit, after other statics.
  static Worker& Get() {
    static Worker* w = new Worker;
    return *w;
  }
  GMainContext* Context() const { return ctx_; }
  bool OnWorker() const { return std::this_thread::get_id() == id_; }

  // Runs f on the worker, later (or now, when already there).
  void Invoke(std::function<void()> f) {
    // On the worker f runs at once, ahead of work other threads have queued but the loop has not
    // yet reached. From another thread it waits its turn in the loop.
    if (OnWorker()) {
      Run(f);
      return;
    }
    // GLib carries one plain pointer, so the function goes to the heap. G_SOURCE_REMOVE makes the
    // source fire once, and the destroy notify then deletes the function.
    auto* p = new std::function<void()>(std::move(f));
    g_main_context_invoke_full(
        ctx_, G_PRIORITY_DEFAULT,
        [](gpointer d) -> gboolean {
          Run(*static_cast<std::function<void()>*>(d));
          return G_SOURCE_REMOVE;
        },
        p, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
  }
  // Runs f on the worker and waits for it (f must not wait on the bus).
  template <class R>
  R RunSync(std::function<R()> f) {
    if (OnWorker()) return f();
    // The promise and f live on this stack frame and are captured by reference, which works
    // because fut.get() holds the frame until the worker has set a value or an exception. An
    // exception from f is thrown again in the calling thread, so Run does not see it.
    std::promise<R> pr;
    auto fut = pr.get_future();
    Invoke([&] {
      try {
        if constexpr (std::is_void_v<R>) {
          f();
          pr.set_value();
        } else {
          pr.set_value(f());
        }
      } catch (...) {
        pr.set_exception(std::current_exception());
      }
    });
    return fut.get();
  }

 private:
  Worker() {
    ctx_ = g_main_context_new();
    loop_ = g_main_loop_new(ctx_, FALSE);
    std::promise<void> started;
    auto f = started.get_future();
    std::thread t([this, &started] {
      // GIO delivers async results, signals and exported calls to the thread-default context of
      // the thread that set them up. Without this push they would go to the global default
      // context, which this loop does not run.
      g_main_context_push_thread_default(ctx_);
      started.set_value();
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(ctx_);
    });
    // The thread's lambda refers to the local promise, so the constructor waits before leaving.
    f.wait();
    // The id has to be read before detach(), which leaves t with an empty id; OnWorker() would
    // then fail to recognise the worker.
    id_ = t.get_id();
    t.detach();
  }
  // The last stop for exceptions from posted work: they are traced here because they must not
  // unwind through GLib's C frames.
  static void Run(std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      TraceF("dbus: worker task failed: %s", e.what());
    } catch (...) {
      TraceLine("dbus: worker task failed");
    }
  }
  GMainContext* ctx_;
  GMainLoop* loop_;
  std::thread::id id_;
};

// The executor is a borrowed pointer kept in call, signal and export data, so it has to outlive
// whatever may still post through it.
IExecutor& Or(IExecutor* e) { return e ? *e : static_cast<IExecutor&>(ThreadPool::Default()); }

// Turns a GError into an Error. err must be set and stays the caller's to free. For an error sent
// by the peer, the name comes out of the message and the "GDBus.Error:<name>: " prefix is
// stripped, so "GDBus.Error:a.b.C: no luck" gives name "a.b.C" and message "no luck". Local
// failures get a name by their GIO code, and Failed stands for the rest.
std::exception_ptr ErrorFrom(GError* err) {
  std::string name = "org.freedesktop.DBus.Error.Failed";
  if (g_dbus_error_is_remote_error(err)) {
    gchar* n = g_dbus_error_get_remote_error(err);
    if (n) name = n;
    g_free(n);
    g_dbus_error_strip_remote_error(err);
  } else if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    name = "org.freedesktop.DBus.Error.NoReply";
  } else if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    name = "vp.Cancelled";
  } else if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CLOSED)) {
    name = "org.freedesktop.DBus.Error.Disconnected";
  }
  return std::make_exception_ptr(Error(name, err->message ? err->message : name));
}

Variant Wrap(GVariant* v) { return v ? Variant::Take(v) : Variant(); }

// ---- exported objects

class InvocationImpl final : public Invocation {
 public:
  // Sender, method name and parameters are taken now because Return and ReturnError give the
  // invocation away, while the getters may still be used afterwards. A missing sender becomes an
  // empty string.
  explicit InvocationImpl(GDBusMethodInvocation* inv)
      : inv_(static_cast<GDBusMethodInvocation*>(g_object_ref(inv))),
        sender_(g_dbus_method_invocation_get_sender(inv) ? g_dbus_method_invocation_get_sender(inv) : ""),
        method_(g_dbus_method_invocation_get_method_name(inv)),
        params_(Wrap(g_variant_ref(g_dbus_method_invocation_get_parameters(inv)))) {}
  ~InvocationImpl() override {
    // Dropping the last copy without an answer still sends a reply, so the peer does not have to
    // wait for its time-out.
    if (inv_) ReturnError("org.freedesktop.DBus.Error.Failed", "the call was not answered");
  }
  const std::string& Sender() const override { return sender_; }
  const std::string& Method() const override { return method_; }
  const Variant& Parameters() const override { return params_; }
  void Return(Variant result) override {
    // The atomic exchange lets one thread win the right to answer; a later Return or ReturnError
    // finds null and does nothing.
    GDBusMethodInvocation* inv = inv_.exchange(nullptr);
    if (!inv) return;
    // return_value takes over our reference of the invocation.
    g_dbus_method_invocation_return_value(inv, result ? g_variant_ref(result.Get()) : nullptr);
  }
  void ReturnError(const std::string& name, const std::string& message) override {
    GDBusMethodInvocation* inv = inv_.exchange(nullptr);
    if (!inv) return;
    g_dbus_method_invocation_return_dbus_error(inv, name.c_str(), message.c_str());
  }

 private:
  std::atomic<GDBusMethodInvocation*> inv_;
  std::string sender_, method_;
  Variant params_;
};

// Passed to GLib as a raw pointer and shared by the interfaces of one exported object. The
// registration made in ExportObject keeps it alive.
struct ExportData {
  ObjectHandlers handlers;
};

void OnMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                  GDBusMethodInvocation* invocation, gpointer user) {
  try {
    auto* d = static_cast<ExportData*>(user);
    // Wrapped before anything else can fail: if the code below throws, the last copy goes and its
    // destructor answers with Failed.
    auto inv = std::make_shared<InvocationImpl>(invocation);
    if (!d->handlers.methodCall) {
      inv->ReturnError("org.freedesktop.DBus.Error.UnknownMethod", "no such method");
      return;
    }
    // The posted task takes a copy of the handler because it may run after the export, and
    // ExportData with it, has gone.
    auto handler = d->handlers.methodCall;
    Or(d->handlers.executor).Post([handler, inv] {
      try {
        handler(inv);
      } catch (const std::exception& e) {
        // Has no effect if the handler had already answered before it threw, as the first answer
        // took the invocation.
        inv->ReturnError("org.freedesktop.DBus.Error.Failed", e.what());
      }
    });
  } catch (...) {
    TraceLine("dbus: a method call could not be handed on");
  }
}

// Answers a property read directly on the worker, so a slow getProperty holds up the other bus
// traffic. A missing handler, an empty Variant and an exception end alike in the UnknownProperty
// error; GLib needs the error set when null is returned.
GVariant* OnGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* property,
                        GError** error, gpointer user) {
  try {
    auto* d = static_cast<ExportData*>(user);
    if (d->handlers.getProperty) {
      Variant v = d->handlers.getProperty(interface, property);
      if (v) return g_variant_ref(v.Get());
    }
  } catch (...) {
  }
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

gboolean OnSetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* property,
                       GVariant* value, GError** error, gpointer user) {
  // This text stays in place when there is no handler or the handler throws, since the assignment
  // below is then not completed. A refusal "out of range" for property Volume reaches the peer as
  // "Volume: out of range".
  std::string why = "the property cannot be set";
  try {
    auto* d = static_cast<ExportData*>(user);
    if (d->handlers.setProperty) {
      why = d->handlers.setProperty(interface, property, Variant::Take(g_variant_ref(value)));
      if (why.empty()) return TRUE;
    }
  } catch (...) {
  }
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "%s: %s", property, why.c_str());
  return FALSE;
}

// The table holds no state of its own, so the exports share it; the user pointer leads each
// callback to its ExportData.
const GDBusInterfaceVTable kVTable = {OnMethodCall, OnGetProperty, OnSetProperty, {nullptr}};

// ---- the connection

struct SignalData {
  std::function<void(const Signal&)> handler;
  IExecutor* executor;
};

class ConnectionImpl final : public Connection {
 public:
  // Takes over the caller's reference to c without adding one; the destructor gives it back.
  explicit ConnectionImpl(GDBusConnection* c) : c_(c) {}
  ~ConnectionImpl() override {
    // The lambda may run after this object is gone, so it captures the raw pointer and not this.
    // Subscriptions and exports hold references of their own, which keep the GDBusConnection
    // object valid for their clean-up but do not keep the connection open.
    GDBusConnection* c = c_;
    Worker::Get().Invoke([c] {
      // The close is asynchronous and holds its own reference while it runs, so the unref can
      // follow at once. With no callback, its outcome is ignored.
      g_dbus_connection_close(c, nullptr, nullptr, nullptr);
      g_object_unref(c);
    });
  }
  std::string UniqueName() const override {
    const gchar* n = g_dbus_connection_get_unique_name(c_);
    return n ? n : "";
  }
  bool IsClosed() const override { return g_dbus_connection_is_closed(c_); }

  Task<Variant> Call(const std::string& destination, const std::string& path, const std::string& interface,
                     const std::string& method, Variant parameters, std::chrono::milliseconds timeout,
                     CancellationToken cancel, IExecutor* completeOn) override {
    // Belongs to the pending GLib call and is deleted in the completion callback, which GLib runs
    // once whether the call is answered, fails, times out or is cancelled.
    struct CallData {
      TaskCompletionSource<Variant> tcs;
      IExecutor* exec;
      GCancellable* cancellable;
    };
    auto* d = new CallData{{}, completeOn, g_cancellable_new()};
    Task<Variant> task = d->tcs.GetTask();
    GCancellable* gc = static_cast<GCancellable*>(g_object_ref(d->cancellable));
    cancel.OnCancel([gc] { g_cancellable_cancel(gc); });
    // The token may keep its callback; our reference goes once the call is done.
    task.StatePtr()->OnDone([gc] { g_object_unref(gc); });
    // Keeps the connection from being closed before the worker has started the call. Once it has
    // started, dropping the last Connection closes the bus connection under the pending call.
    auto self = std::static_pointer_cast<ConnectionImpl>(shared_from_this());
    // GLib takes an int: -1 means its default time-out and G_MAXINT means none. So 2500 ms passes
    // unchanged, while 1000 hours (3600000000 ms) is cut to 2147483647 and does not time out.
    int ms = int(std::min<long long>(timeout.count(), G_MAXINT));
    Worker::Get().Invoke([self, d, destination, path, interface, method, parameters, ms] {
      g_dbus_connection_call(
          self->c_, destination.empty() ? nullptr : destination.c_str(), path.c_str(), interface.c_str(),
          method.c_str(), parameters ? g_variant_ref(parameters.Get()) : nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, ms,
          d->cancellable,
          [](GObject* src, GAsyncResult* res, gpointer user) {
            auto* d = static_cast<CallData*>(user);
            GError* err = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
            try {
              // A copy of the source completes the same task, and the posted lambda needs one
              // because d is deleted at the end of this callback, perhaps before the lambda runs.
              auto tcs = d->tcs;
              if (reply) {
                Variant v = Variant::Take(reply);
                Or(d->exec).Post([tcs, v] { tcs.SetResult(v); });
              } else {
                auto e = ErrorFrom(err);
                Or(d->exec).Post([tcs, e] { tcs.SetException(e); });
              }
            } catch (...) {
              TraceLine("dbus: a reply could not be handed on");
            }
            if (err) g_error_free(err);
            g_object_unref(d->cancellable);
            delete d;
          },
          d);
    });
    return task;
  }

  Registration Subscribe(const std::string& sender, const std::string& path, const std::string& interface,
                         const std::string& member, std::function<void(const Signal&)> handler,
                         IExecutor* executor) override {
    // GLib owns this from the subscription on and deletes it through the destroy notify passed
    // with the callback, after the subscription has ended.
    auto* d = new SignalData{std::move(handler), executor};
    GDBusConnection* c = c_;
    // GLib takes null, not an empty string, as "match anything". The pointers stay valid because
    // RunSync blocks until the subscribe call has read them.
    auto nz = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
    guint id = Worker::Get().RunSync<guint>([&] {
      return g_dbus_connection_signal_subscribe(
          c, nz(sender), nz(interface), nz(member), nz(path), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const gchar* snd, const gchar* p, const gchar* i, const gchar* m, GVariant* params,
             gpointer user) {
            try {
              auto* d = static_cast<SignalData*>(user);
              Signal s{snd ? snd : "", p ? p : "", i ? i : "", m ? m : "", Wrap(g_variant_ref(params))};
              // The posted call owns copies of the handler and the signal, so it does not depend
              // on SignalData. It also means that a signal posted before Reset can still reach the
              // handler afterwards.
              auto h = d->handler;
              Or(d->executor).Post([h, s] { h(s); });
            } catch (...) {
              TraceLine("dbus: a signal could not be handed on");
            }
          },
          d, [](gpointer user) { delete static_cast<SignalData*>(user); });
    });
    // Lets the unsubscribe below work on a valid object even when the Connection went first.
    g_object_ref(c);
    // The stored pointer is null and the deleter does the work; shared_ptr runs it for a null
    // pointer too, when the last copy goes.
    return Registration(std::shared_ptr<void>(nullptr, [c, id](void*) {
      g_dbus_connection_signal_unsubscribe(c, id);
      g_object_unref(c);
    }));
  }

  // The handler can run more than once: whenever an owner goes away, at the start if there is
  // none, and when the connection closes. No reference to c is added here, as GLib's watcher holds
  // its own until g_bus_unwatch_name.
  Registration WatchNameVanished(const std::string& name, std::function<void()> onVanished,
                                 IExecutor* executor) override {
    struct WatchData {
      std::function<void()> f;
      IExecutor* exec;
    };
    auto* d = new WatchData{std::move(onVanished), executor};
    GDBusConnection* c = c_;
    guint id = Worker::Get().RunSync<guint>([&] {
      return g_bus_watch_name_on_connection_with_closures(
          c, name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
          g_cclosure_new(G_CALLBACK(+[](GDBusConnection*, const gchar*, gpointer user) {
                           try {
                             auto* d = static_cast<WatchData*>(user);
                             Or(d->exec).Post(d->f);
                           } catch (...) {
                           }
                         }),
                         d, [](gpointer user, GClosure*) { delete static_cast<WatchData*>(user); }));
    });
    return Registration(std::shared_ptr<void>(nullptr, [id](void*) { g_bus_unwatch_name(id); }));
  }

  // Runs on the caller's thread, since GDBusConnection can be used from several threads and no
  // callback is involved. True means the message was queued for sending, not that a peer received
  // it. An empty destination broadcasts the signal.
  bool EmitSignal(const std::string& destination, const std::string& path, const std::string& interface,
                  const std::string& member, Variant parameters) override {
    GError* err = nullptr;
    gboolean ok = g_dbus_connection_emit_signal(c_, destination.empty() ? nullptr : destination.c_str(),
                                                path.c_str(), interface.c_str(), member.c_str(),
                                                parameters ? g_variant_ref(parameters.Get()) : nullptr, &err);
    if (err) {
      TraceF("dbus: signal %s not sent: %s", member.c_str(), err->message);
      g_error_free(err);
    }
    return ok;
  }

  Task<NameResult> OwnName(const std::string& name, Registration& ownership) override {
    struct OwnData {
      TaskCompletionSource<NameResult> tcs;
    };
    auto* d = new OwnData{};
    auto task = d->tcs.GetTask();
    GDBusConnection* c = c_;
    guint id = Worker::Get().RunSync<guint>([&] {
      return g_bus_own_name_on_connection_with_closures(
          c, name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
          g_cclosure_new(G_CALLBACK(+[](GDBusConnection*, const gchar*, gpointer user) {
                           auto tcs = static_cast<OwnData*>(user)->tcs;
                           ThreadPool::Default().Post([tcs] { tcs.SetResult(NameResult::Acquired); });
                         }),
                         d, nullptr),
          g_cclosure_new(G_CALLBACK(+[](GDBusConnection*, const gchar*, gpointer user) {
                           auto tcs = static_cast<OwnData*>(user)->tcs;
                           ThreadPool::Default().Post([tcs] { tcs.SetResult(NameResult::Lost); });
                         }),
                         d, [](gpointer user, GClosure*) { delete static_cast<OwnData*>(user); }));
    });
    // Set before the task completes and whatever its result. The caller has to keep it for as long
    // as the name is wanted; a registration already held in ownership is dropped by the
    // assignment.
    ownership = Registration(std::shared_ptr<void>(nullptr, [id](void*) { g_bus_unown_name(id); }));
    return task;
  }

  Registration ExportObject(const std::string& path, const std::string& introspectionXml,
                            ObjectHandlers handlers) override {
    GError* err = nullptr;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspectionXml.c_str(), &err);
    if (!info) {
      // The message is copied into e before err is freed. Errors here are thrown to the caller
      // directly, not through a task.
      Error e("org.freedesktop.DBus.Error.InvalidArgs", std::string("bad introspection: ") + err->message);
      g_error_free(err);
      throw e;
    }
    auto data = std::make_shared<ExportData>(ExportData{std::move(handlers)});
    GDBusConnection* c = c_;
    std::vector<guint> ids;
    std::string failure;
    // Registered on the worker, so GLib dispatches the calls there.
    Worker::Get().RunSync<void>([&] {
      // The interface list ends with a null entry and may itself be null for a node without
      // interfaces, in which case nothing is registered.
      for (GDBusInterfaceInfo** i = info->interfaces; i && *i; ++i) {
        GError* e = nullptr;
        guint id = g_dbus_connection_register_object(c, path.c_str(), *i, &kVTable, data.get(), nullptr, &e);
        if (!id) {
          failure = e ? e->message : "cannot export";
          if (e) g_error_free(e);
          break;
        }
        ids.push_back(id);
      }
    });
    // GLib holds its own reference to the interface description for each registration, so the
    // parsed node can go now.
    g_dbus_node_info_unref(info);
    g_object_ref(c);
    // Built before the failure check so that a partial export is undone: if the second of two
    // interfaces fails, ids holds the first, and the throw below destroys reg, which unregisters
    // it.
    auto reg = std::shared_ptr<void>(nullptr, [c, ids, data](void*) {
      for (guint id : ids) g_dbus_connection_unregister_object(c, id);
      // Calls already dispatched hold no pointer into data past their handler's post.
      Worker::Get().Invoke([c, data] { g_object_unref(c); });
    });
    if (!failure.empty()) throw Error("org.freedesktop.DBus.Error.ObjectPathInUse", failure);
    return Registration(reg);
  }

 private:
  GDBusConnection* c_;
};

}  // namespace

Variant Variant::Take(GVariant* v) {
  Variant r;
  // g_variant_ref_sink claims a floating reference or adds one to a value that is not floating;
  // the deleter drops it when the last copy goes.
  if (v) r.v_ = std::shared_ptr<GVariant>(g_variant_ref_sink(v), [](GVariant* x) { g_variant_unref(x); });
  return r;
}

std::string Variant::Print() const {
  if (!v_) return "()";
  // TRUE adds type annotations, so an unsigned 5 prints as "uint32 5" and not as a bare 5.
  gchar* s = g_variant_print(v_.get(), TRUE);
  std::string r = s ? s : "";
  g_free(s);
  return r;
}

std::optional<std::string> Connection::SessionBusAddress() {
  // A set, non-empty variable is used as it stands, without looking whether anything listens
  // there.
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return std::string(a);
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt == '/') {
    std::string sock = std::string(rt) + "/bus";
    struct stat st {};
    if (::stat(sock.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      // Characters with a meaning in D-Bus addresses, such as the comma, must be escaped. With
      // XDG_RUNTIME_DIR set to "/tmp/my run" the result is "unix:path=/tmp/my%20run/bus".
      gchar* esc = g_dbus_address_escape_value(sock.c_str());
      std::string addr = std::string("unix:path=") + esc;
      g_free(esc);
      return addr;
    }
  }
  return std::nullopt;
}

Task<std::shared_ptr<Connection>> Connection::ConnectAsync(const std::string& address,
                                                           std::chrono::milliseconds timeout) {
  struct ConnectData {
    TaskCompletionSource<std::shared_ptr<Connection>> tcs;
    GCancellable* cancellable;
    GSource* timer = nullptr;
  };
  auto* d = new ConnectData{{}, g_cancellable_new()};
  auto task = d->tcs.GetTask();
  // Kept within 1 to G_MAXINT: 5 s gives 5000, and 0 or less gives 1. A negative count converted
  // straight to guint would become a wait of weeks.
  guint ms = guint(std::max<long long>(1, std::min<long long>(timeout.count(), G_MAXINT)));
  Worker::Get().Invoke([d, address, ms] {
    // The timer is set up before the connect starts so that the callback below finds it. Both run
    // on the worker, so d needs no lock. When the time is up the timer cancels the connect, which
    // then fails as vp.Cancelled.
    d->timer = g_timeout_source_new(ms);
    g_source_set_callback(
        d->timer,
        [](gpointer c) -> gboolean {
          g_cancellable_cancel(static_cast<GCancellable*>(c));
          return G_SOURCE_REMOVE;
        },
        g_object_ref(d->cancellable), g_object_unref);
    g_source_attach(d->timer, Worker::Get().Context());
    g_dbus_connection_new_for_address(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, d->cancellable,
        [](GObject*, GAsyncResult* res, gpointer user) {
          auto* d = static_cast<ConnectData*>(user);
          // Destroying the source stops the timer and takes it off the context; the unref then
          // drops the reference from its creation.
          g_source_destroy(d->timer);
          g_source_unref(d->timer);
          GError* err = nullptr;
          GDBusConnection* c = g_dbus_connection_new_for_address_finish(res, &err);
          auto tcs = d->tcs;
          try {
            if (c) {
              // With TRUE, GLib would end the process by SIGTERM when the bus closes the
              // connection.
              g_dbus_connection_set_exit_on_close(c, FALSE);
              std::shared_ptr<Connection> conn = std::make_shared<ConnectionImpl>(c);
              // Completed on the pool so that code waiting on the task does not run on the worker
              // and hold up the bus.
              ThreadPool::Default().Post([tcs, conn] { tcs.SetResult(conn); });
            } else {
              auto e = ErrorFrom(err);
              ThreadPool::Default().Post([tcs, e] { tcs.SetException(e); });
            }
          } catch (...) {
            TraceLine("dbus: a connection could not be handed on");
          }
          if (err) g_error_free(err);
          g_object_unref(d->cancellable);
          delete d;
        },
        d);
  });
  return task;
}

Task<std::shared_ptr<Connection>> Connection::SessionAsync(std::chrono::milliseconds timeout) {
  auto addr = SessionBusAddress();
  if (!addr) return TaskFromResult(std::shared_ptr<Connection>());
  std::string a = *addr;
  // Runs on success and on failure alike: Get() rethrows a connect error, which is traced and
  // turned into nullptr, so callers test the pointer instead of catching Error.
  return ConnectAsync(a, timeout).Then([a](Task<std::shared_ptr<Connection>> t) {
    try {
      return t.Get();
    } catch (const std::exception& e) {
      TraceF("dbus: no session bus at %s: %s", a.c_str(), e.what());
      return std::shared_ptr<Connection>();
    }
  });
}

}  // namespace vp::dbus
