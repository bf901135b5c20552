// The process's control point on libupnp: discovery by search and notices,
// the descriptions fetched on the pool.
#include <upnp.h>
#include <upnptools.h>

#include <condition_variable>
#include <cstdlib>
#include <set>

#include "platform/core/threadpool.h"
#include "platform/core/trace.h"
#include "platform/upnp/upnp.h"

namespace vp::upnp {

namespace {
// Guards the three variables below. Get holds it for the whole start, so a second caller waits for
// the outcome instead of starting the library twice.
std::mutex g_startMutex;
bool g_started = false;
std::string g_startError;
ControlPoint* g_cp = nullptr;

constexpr unsigned short kFirstPort = 49152;
constexpr int kPortsTried = 20;
}  // namespace

// Returns a libupnp code; error may be null and is written only on failure. The environment
// variable names the interface, an unset or empty one leaves the choice to the library, and "none"
// refuses to start.
int StartLibrary(std::string* error) {
  const char* env = std::getenv("VORELPLAYER_UPNP_IF");
  std::string ifName = env ? env : "";
  if (ifName == "none") {
    if (error) *error = "the home network is turned off (VORELPLAYER_UPNP_IF=none)";
    return UPNP_E_INIT_FAILED;
  }
  int rc = UPNP_E_INIT_FAILED;
  // libupnp takes the port it is given and looks no further.
  for (int i = 0; i < kPortsTried; ++i) {
    rc = UpnpInit2(ifName.empty() ? nullptr : ifName.c_str(), static_cast<unsigned short>(kFirstPort + i));
    if (rc == UPNP_E_SUCCESS) break;
    // Each failed attempt is torn down before UpnpInit2 is called again with the next port.
    UpnpFinish();
    // Only a port that cannot be bound or listened on is worth another try; other errors would
    // come back on the next port as well.
    if (rc != UPNP_E_SOCKET_BIND && rc != UPNP_E_LISTEN) break;
  }
  if (rc != UPNP_E_SUCCESS && error)
    *error = std::string("the UPnP library did not start on ") + (ifName.empty() ? "any interface" : ifName) + ": " +
             UpnpGetErrorMessage(rc);
  if (rc == UPNP_E_SUCCESS) UpnpSetMaxContentLength(kMaxAnswerBytes);
  return rc;
}

// The mutex guards devices and pendingLocations. The owner and the address are set before the
// client is registered and do not change afterwards, so they are read without it.
struct ControlPoint::Impl {
  ControlPoint* owner = nullptr;
  UpnpClient_Handle handle = -1;
  mutable std::mutex m;
  std::condition_variable cv;
  std::map<std::string, DeviceInfo> devices;      // by udn
  std::set<std::string> pendingLocations;         // descriptions being fetched
  std::string address;

  // Entered from libupnp's own threads. Exceptions must not unwind into the C library, so they are
  // caught and traced here.
  static int Callback(Upnp_EventType type, const void* event, void* cookie) {
    auto* self = static_cast<Impl*>(cookie);
    try {
      switch (type) {
        case UPNP_DISCOVERY_ADVERTISEMENT_ALIVE:
        case UPNP_DISCOVERY_SEARCH_RESULT: {
          const auto* d = static_cast<const UpnpDiscovery*>(event);
          if (UpnpDiscovery_get_ErrCode(d) != UPNP_E_SUCCESS) break;
          std::string type1 = UpnpDiscovery_get_DeviceType_cstr(d);
          // A device announces itself several times, also for its services; only notices that
          // carry one of the two device types go on.
          if (type1 != kMediaServerType && type1 != kMediaRendererType) break;
          self->Heard(UpnpDiscovery_get_DeviceID_cstr(d), type1, UpnpDiscovery_get_Location_cstr(d));
          break;
        }
        case UPNP_DISCOVERY_ADVERTISEMENT_BYEBYE: {
          const auto* d = static_cast<const UpnpDiscovery*>(event);
          std::string id = UpnpDiscovery_get_DeviceID_cstr(d);
          // Goodbyes are not filtered by type, since Forget ignores an id it does not hold.
          self->owner->Forget(id.substr(0, id.find("::")));
          break;
        }
        default:
          break;
      }
    } catch (const std::exception& e) {
      TraceLine(std::string("upnp: ") + e.what());
    }
    return 0;
  }

  void Heard(const std::string& deviceId, const std::string& type, const std::string& location) {
    // Cuts "uuid:ab::urn:x" to "uuid:ab". Without a "::" find gives npos and the whole id is kept.
    std::string udn = deviceId.substr(0, deviceId.find("::"));
    if (!IsHttpOrHttps(location)) return;
    {
      std::lock_guard<std::mutex> g(m);
      auto it = devices.find(udn);
      // A known device at a new location or with another type is fetched again, and the new
      // description replaces the old one.
      if (it != devices.end() && it->second.location == location && it->second.deviceType == type) return;
      // Notices repeat, so a location and type already being fetched is not queued a second time.
      if (!pendingLocations.insert(location + "\n" + type).second) return;
    }
    // The fetch would hold up the library's thread, so it goes to the pool with copies of the
    // strings. The raw this relies on a registered control point never being deleted.
    RunTask([this, udn, type, location] { Describe(udn, type, location); });
  }

  void Describe(const std::string& udn, const std::string& type, const std::string& location) {
    HttpRequestOptions o;
    HttpAnswer a = HttpRequest("GET", location, {}, {}, o);
    std::optional<DeviceInfo> d;
    if (a.Ok()) d = ParseDescription(a.body, location, type);
    bool added = false;
    {
      std::lock_guard<std::mutex> g(m);
      // Erased after a failed fetch too, so a later notice can try again.
      pendingLocations.erase(location + "\n" + type);
      // The description must carry the announced id, because devices are looked up and forgotten
      // by it.
      if (d && d->udn == udn) {
        // Has to be read before the assignment below, which creates the entry.
        added = devices.find(udn) == devices.end();
        devices[udn] = *d;
      }
    }
    cv.notify_all();
    if (!d) TraceLine("upnp: no usable description at " + location + (a.error.empty() ? "" : ": " + a.error));
    // Raised without the lock, so a handler can call Devices, which takes the same mutex. A
    // refreshed description of a known device raises nothing.
    if (added) owner->DeviceAdded(*d);
  }
};

ControlPoint* ControlPoint::Get() {
  std::lock_guard<std::mutex> g(g_startMutex);
  if (g_started) return g_cp;
  // Set before the attempt, so a failed start is final: later calls return null without trying
  // again.
  g_started = true;
  std::string error;
  if (StartLibrary(&error) != UPNP_E_SUCCESS) {
    g_startError = error;
    TraceLine("upnp: " + error);
    return nullptr;
  }
  auto* cp = new ControlPoint();  // lives for the process: libupnp calls back until it ends
  cp->impl_ = std::make_unique<Impl>();
  cp->impl_->owner = cp;
  if (const char* ip = UpnpGetServerIpAddress()) cp->impl_->address = ip;
  // Callbacks can arrive as soon as this call registers the client, so the owner and the address
  // are filled in first.
  int rc = UpnpRegisterClient(&Impl::Callback, cp->impl_.get(), &cp->impl_->handle);
  if (rc != UPNP_E_SUCCESS) {
    g_startError = std::string("the control point did not register: ") + UpnpGetErrorMessage(rc);
    TraceLine("upnp: " + g_startError);
    delete cp;
    return nullptr;
  }
  g_cp = cp;
  cp->Search();
  return g_cp;
}

ControlPoint* ControlPoint::IfStarted() {
  std::lock_guard<std::mutex> g(g_startMutex);
  return g_cp;
}

// Answers without starting anything. Before the first Get only the "none" setting counts as
// unavailable; afterwards the result of the start decides.
bool ControlPoint::Unavailable() {
  std::lock_guard<std::mutex> g(g_startMutex);
  if (g_started) return g_cp == nullptr;
  const char* env = std::getenv("VORELPLAYER_UPNP_IF");
  return env && std::string(env) == "none";
}

std::string ControlPoint::StartError() {
  std::lock_guard<std::mutex> g(g_startMutex);
  return g_startError;
}

// Defined here because destroying impl_ needs the complete Impl type.
ControlPoint::~ControlPoint() = default;

// Returns at once; answers arrive later through Callback as search results, with the Impl as
// cookie.
void ControlPoint::Search() {
  for (const char* t : {kMediaServerType, kMediaRendererType})
    UpnpSearchAsync(impl_->handle, 2, t, impl_.get());
}

// Returns copies, so the caller needs no lock. The udn breaks ties between equal names and keeps
// the order stable.
std::vector<DeviceInfo> ControlPoint::Devices(const std::string& deviceType) const {
  std::lock_guard<std::mutex> g(impl_->m);
  std::vector<DeviceInfo> out;
  for (const auto& [udn, d] : impl_->devices)
    if (d.deviceType == deviceType) out.push_back(d);
  std::sort(out.begin(), out.end(), [](const DeviceInfo& a, const DeviceInfo& b) {
    return a.friendlyName != b.friendlyName ? a.friendlyName < b.friendlyName : a.udn < b.udn;
  });
  return out;
}

// Returns true at once if such a device is already known. The wait releases the mutex so Describe
// can store its result, and the condition is checked again on each wake, since failed fetches
// notify too.
bool ControlPoint::WaitForDevice(const std::string& deviceType, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> g(impl_->m);
  return impl_->cv.wait_for(g, timeout, [&] {
    for (const auto& [udn, d] : impl_->devices)
      if (d.deviceType == deviceType) return true;
    return false;
  });
}

void ControlPoint::Forget(const std::string& udn) {
  bool removed = false;
  {
    std::lock_guard<std::mutex> g(impl_->m);
    removed = impl_->devices.erase(udn) > 0;
  }
  if (removed) DeviceRemoved(udn);
}

std::string ControlPoint::HostAddress() const { return impl_->address; }

}  // namespace vp::upnp
