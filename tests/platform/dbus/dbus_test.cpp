// The GDBus layer on a private bus: an exported object answers calls, signals
// reach subscribers, time-outs and cancellation fail the call with their names,
// and a second owner of a name is refused.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/dbus/dbus.h"
#include "platform/dbus/test_bus.h"

using namespace vp;
using namespace vp::dbus;

namespace {

// Runs two connections against one private bus: a_ exports the object described by this XML and
// owns vp.Test, while b_ calls it, subscribes to it and watches its name. SetUp builds all of this
// anew for each test and exports the object before taking the name, so whoever finds the name
// finds the object too. Echo answers at once; Never parks its invocation in held_, which leaves
// the caller's time-out or cancellation to end the call.
const char* kXml = R"(<node><interface name="vp.Test">
  <method name="Echo"><arg type="s" direction="in"/><arg type="s" direction="out"/></method>
  <method name="Never"/>
  <property name="Level" type="u" access="read"/>
  <signal name="Changed"><arg type="u"/></signal>
</interface></node>)";

class DbusLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.Ok());
    a_ = Connection::ConnectAsync(bus_.Address()).Get();
    b_ = Connection::ConnectAsync(bus_.Address()).Get();
    ObjectHandlers h;
    h.methodCall = [this](std::shared_ptr<Invocation> inv) {
      if (inv->Method() == "Echo") {
        const gchar* s = nullptr;
        // The "&s" format borrows the string from the message instead of copying it, so s must not
        // be freed or used after the parameters are gone.
        g_variant_get(inv->Parameters().Get(), "(&s)", &s);
        inv->Return(Variant::Take(g_variant_new("(s)", (std::string("echo: ") + s).c_str())));
      } else {
        held_ = inv;  // never answered
      }
    };
    h.getProperty = [](const std::string&, const std::string&) { return Variant::Take(g_variant_new_uint32(7)); };
    obj_ = a_->ExportObject("/vp/test", kXml, h);
    ASSERT_EQ(a_->OwnName("vp.Test", name_).Get(), NameResult::Acquired);
  }
  Task<Variant> CallB(const char* method, Variant params, std::chrono::milliseconds t, CancellationToken c = {}) {
    return b_->Call("vp.Test", "/vp/test", "vp.Test", method, params, t, c);
  }
  // Waits for the task and turns its outcome into a string, so an unexpected success shows up as a
  // readable mismatch.
  static std::string ErrorName(Task<Variant> t) {
    try {
      t.Get();
    } catch (const Error& e) {
      return e.Name();
    }
    return "(no error)";
  }
  // Members are destroyed in reverse order, so being first keeps the daemon running until the
  // registrations and connections are gone.
  vptest::PrivateBus bus_;
  std::shared_ptr<Connection> a_, b_;
  Registration obj_, name_;
  std::shared_ptr<Invocation> held_;
};

}  // namespace

TEST_F(DbusLayer, CallsPropertiesAndSignals) {
  Variant r = CallB("Echo", Variant::Take(g_variant_new("(s)", "hi")), std::chrono::seconds(5)).Get();
  EXPECT_EQ(r.Print(), "('echo: hi',)");
  Variant p = b_->Call("vp.Test", "/vp/test", "org.freedesktop.DBus.Properties", "Get",
                       Variant::Take(g_variant_new("(ss)", "vp.Test", "Level")), std::chrono::seconds(5))
                  .Get();
  // Properties.Get returns its value wrapped in a variant, hence the angle brackets inside the
  // tuple.
  EXPECT_EQ(p.Print(), "(<uint32 7>,)");

  TaskCompletionSource<std::string> got;
  // The handler captures a copy of got, and setting the result on it completes the task taken from
  // the original below.
  auto sub = b_->Subscribe("", "/vp/test", "vp.Test", "Changed", [got](const Signal& s) {
    got.SetResult(s.member + " " + s.parameters.Print());
  });
  // The subscription's match rule goes to the bus without a reply; a call on
  // the same connection answered after it means the bus has it, before the
  // other connection's signal can race past it.
  b_->Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer", "Ping", Variant(),
           std::chrono::seconds(5))
      .Get();
  ASSERT_TRUE(a_->EmitSignal("", "/vp/test", "vp.Test", "Changed", Variant::Take(g_variant_new("(u)", 3u))));
  auto t = got.GetTask();
  ASSERT_TRUE(t.WaitFor(std::chrono::seconds(5)));
  EXPECT_EQ(t.Get(), "Changed (uint32 3,)");
}

TEST_F(DbusLayer, FailuresCarryTheirNames) {
  EXPECT_EQ(ErrorName(CallB("Never", Variant(), std::chrono::milliseconds(200))), "org.freedesktop.DBus.Error.NoReply");
  CancellationTokenSource cts;
  // The 30 second limit is far away, so the cancellation is what ends this call.
  auto t = CallB("Never", Variant(), std::chrono::seconds(30), cts.Token());
  cts.Cancel();
  EXPECT_EQ(ErrorName(t), "vp.Cancelled");
  EXPECT_EQ(ErrorName(b_->Call("vp.Nobody", "/", "vp.Test", "Echo", Variant(), std::chrono::seconds(5))),
            "org.freedesktop.DBus.Error.ServiceUnknown");
  Registration second;
  // a_ has held the name since SetUp, so this request can't get it.
  EXPECT_EQ(b_->OwnName("vp.Test", second).Get(), NameResult::Lost);
  EXPECT_THROW(a_->ExportObject("/vp/test2", "<node><bad", {}), Error);
  EXPECT_THROW(Connection::ConnectAsync("unix:path=/nonexistent/socket").Get(), Error);
}

TEST_F(DbusLayer, AVanishedNameIsToldAndTheLastOwnerLeavingTellsToo) {
  std::atomic<int> vanished{0};
  // Nobody owns this name, so the callback is expected once without any owner having left.
  auto none = b_->WatchNameVanished("vp.Nobody", [&] { ++vanished; });
  TaskCompletionSource<void> gone;
  auto w = b_->WatchNameVanished("vp.Test", [gone] { gone.SetResult(); });
  // Polls for about a second at most, and the counter is atomic because the callback may run on
  // another thread.
  for (int i = 0; i < 500 && vanished == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(vanished, 1);
  // Only the name is given up; a_ stays connected, so the notice can't come from a dropped
  // connection.
  name_.Reset();
  EXPECT_TRUE(gone.GetTask().WaitFor(std::chrono::seconds(5)));
}
