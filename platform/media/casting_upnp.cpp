// Casting to the renderers of the home network: UPnP MediaRenderer devices with
// an AVTransport service. A local file is served for the cast under a random
// path of its own, read-only, while the connection lasts; a media server's file
// goes to the renderer by its own URL.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/media/transport_controls.h"
#include "platform/upnp/upnp.h"

namespace vp::media {
namespace {

using vp::upnp::ControlPoint;
using vp::upnp::DeviceInfo;

// Casting types from a ConnectionManager Sink list ("http-get:*:video/mp4:*,...").
unsigned TypesOfSink(const std::string& sink) {
  // Matches by substring over the whole list, so one entry of a kind is enough:
  // "http-get:*:audio/mpeg:*" gives Audio alone. A list naming none of the kinds gives 0, which
  // TypesOf takes as no answer.
  unsigned t = 0;
  if (sink.find(":video/") != std::string::npos) t |= unsigned(CastingPlaybackTypes::Video);
  if (sink.find(":audio/") != std::string::npos) t |= unsigned(CastingPlaybackTypes::Audio);
  if (sink.find(":image/") != std::string::npos) t |= unsigned(CastingPlaybackTypes::Picture);
  // A wildcard content type, as in "http-get:*:*:*", takes everything, so it replaces the bits
  // found so far with all three.
  if (sink.find(":*:*") != std::string::npos || sink.find("http-get:*:*") != std::string::npos)
    t = unsigned(CastingPlaybackTypes::Audio) | unsigned(CastingPlaybackTypes::Video) |
        unsigned(CastingPlaybackTypes::Picture);
  return t;
}

// The UPnP class named in the item's metadata. Both tests are prefix tests; whatever is neither
// sound nor a picture, "application/octet-stream" included, is announced as a video.
std::string ClassOfMime(const std::string& mime) {
  if (mime.rfind("audio/", 0) == 0) return "object.item.audioItem.musicTrack";
  if (mime.rfind("image/", 0) == 0) return "object.item.imageItem.photo";
  return "object.item.videoItem";
}

std::wstring W(const std::string& s) { return Utf8ToWide(s); }

// "H+:MM:SS[.F+]" (AVTransport's time values) as 100-ns ticks; -1 for "NOT_IMPLEMENTED" or other text.
std::int64_t ParseClock(const std::string& s) {
  unsigned long long h = 0, m = 0, sec = 0;
  char tail = 0;
  // The fourth conversion catches what follows the seconds: a plain "0:01:02" gives n == 3, and
  // with n == 4 only a '.' may follow. Empty text converts nothing and ends as -1.
  int n = std::sscanf(s.c_str(), "%llu:%llu:%llu%c", &h, &m, &sec, &tail);
  if (n < 3 || (n == 4 && tail != '.') || m > 59 || sec > 59 || h > 100000) return -1;
  double frac = 0;
  if (auto dot = s.find('.'); dot != std::string::npos) frac = std::atof(s.c_str() + dot);
  // "0:01:02.5" is 62 whole seconds, 620,000,000 ticks, plus 0.5 * 1e7 = 5,000,000, so
  // 625,000,000. The limit on the hours keeps the product far inside 64 bits.
  return static_cast<std::int64_t>(((h * 60 + m) * 60 + sec) * 10000000ull) + static_cast<std::int64_t>(frac * 1e7);
}

// The file server of the casts, one per process, started on the first cast.
std::mutex g_serverMutex;
vp::upnp::HttpFileServer* g_server = nullptr;

// Only the call that starts the server uses the address; later calls get the running server
// whatever they pass. A failed start leaves g_server null, so the next cast tries again.
vp::upnp::HttpFileServer* CastServer(const std::string& address) {
  std::lock_guard<std::mutex> g(g_serverMutex);
  if (!g_server) {
    auto* s = new vp::upnp::HttpFileServer();  // lives for the process
    if (FAILED(s->Start(address))) {
      delete s;
      return nullptr;
    }
    g_server = s;
  }
  return g_server;
}

// One cast to one renderer, working from its own copy of the device description. At most one local
// file is published at a time, and its URL in served_ is what Unserve takes back.
class UpnpSession final : public ICastingSession {
 public:
  explicit UpnpSession(DeviceInfo d) : device_(std::move(d)) {}
  // A session dropped without Stop still withdraws its file, but sends the renderer nothing.
  ~UpnpSession() override { Unserve(); }

  CastingConnectionErrorStatus Start(const CastingSource& source, std::wstring& message) override {
    const auto* av = device_.Service(vp::upnp::kAVTransportType);
    if (!av) {
      message = L"the device has no AV transport";
      return CastingConnectionErrorStatus::DeviceError;
    }
    // served_ has room for one URL, so the file of an earlier Start is withdrawn before the new
    // one can overwrite it.
    Unserve();
    std::string url, mime = source.MimeType;
    if (vp::upnp::IsHttpOrHttps(source.Uri)) {
      url = source.Uri;
    } else {
      // With an error code is_regular_file does not throw: a missing path, a folder or a failing
      // lookup all come out as false and are refused below.
      std::error_code ec;
      std::filesystem::path p(source.Uri);
      if (!std::filesystem::is_regular_file(p, ec)) {
        message = L"the file to cast cannot be read";
        return CastingConnectionErrorStatus::InvalidCastingSource;
      }
      // The caller's type wins; the file name is asked only when none was given.
      if (mime.empty()) mime = vp::upnp::MimeTypeForName(p.filename().string());
      auto* server = CastServer(ControlPoint::Get() ? ControlPoint::Get()->HostAddress() : std::string());
      if (!server) {
        message = L"the file server for casting did not start";
        return CastingConnectionErrorStatus::Unknown;
      }
      url = server->Publish(p.string(), mime, p.filename().string());
      // Set for a local file alone. After a cast by http or https it stays empty, and Unserve has
      // nothing to do.
      served_ = url;
    }
    // The type is a field of the protocol info built below, "http-get:*:<type>:*", so it must not
    // be left empty.
    if (mime.empty()) mime = "application/octet-stream";
    std::string title = WideToUtf8(source.Title);
    std::string meta = vp::upnp::BuildDidlItem(title.empty() ? "Media" : title, url, "http-get:*:" + mime + ":*",
                                               ClassOfMime(mime));
    // The renderer must hold the URI before it can be told to play, so Play is sent only when this
    // succeeded. Either failure leaves its text in message and withdraws the file again.
    auto r = Call(*av, "SetAVTransportURI", {{"InstanceID", "0"}, {"CurrentURI", url}, {"CurrentURIMetaData", meta}},
                  message);
    if (r == CastingConnectionErrorStatus::Succeeded)
      r = Call(*av, "Play", {{"InstanceID", "0"}, {"Speed", "1"}}, message);
    if (r != CastingConnectionErrorStatus::Succeeded) Unserve();
    return r;
  }

  CastingConnectionErrorStatus Play(std::wstring& message) override {
    const auto* av = device_.Service(vp::upnp::kAVTransportType);
    if (!av) return CastingConnectionErrorStatus::DeviceError;
    return Call(*av, "Play", {{"InstanceID", "0"}, {"Speed", "1"}}, message);
  }

  CastingConnectionErrorStatus Pause(std::wstring& message) override {
    const auto* av = device_.Service(vp::upnp::kAVTransportType);
    if (!av) return CastingConnectionErrorStatus::DeviceError;
    return Call(*av, "Pause", {{"InstanceID", "0"}}, message);
  }

  CastingConnectionErrorStatus Seek(std::int64_t position, std::wstring& message) override {
    const auto* av = device_.Service(vp::upnp::kAVTransportType);
    if (!av) return CastingConnectionErrorStatus::DeviceError;
    // Ticks become whole seconds and the fraction is cut off: 37,250,000,000 is 3725 s, sent as
    // "1:02:05".
    const std::int64_t s = position / 10000000;
    char target[32];
    std::snprintf(target, sizeof target, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    return Call(*av, "Seek", {{"InstanceID", "0"}, {"Unit", "REL_TIME"}, {"Target", target}}, message);
  }

  // Asks the state and the position one after the other, with 3 s given to each, so the caller can
  // be held for both. It does not go through Call: a renderer silent here is not forgotten.
  bool Query(CastingRendererStatus* status) override {
    const auto* av = device_.Service(vp::upnp::kAVTransportType);
    if (!av) return false;
    auto t = vp::upnp::SendAction(*av, "GetTransportInfo", {{"InstanceID", "0"}}, std::chrono::seconds(3));
    auto p = vp::upnp::SendAction(*av, "GetPositionInfo", {{"InstanceID", "0"}}, std::chrono::seconds(3));
    // One answer is enough for a status. An empty state matches no name below and gives Unknown,
    // and an empty time gives -1, so callers must expect partly filled results.
    if (!t.Ok() && !p.Ok()) return false;
    const std::string& state = t.out["CurrentTransportState"];
    status->State = state == "PLAYING"           ? CastingRendererState::Playing
                    : state == "PAUSED_PLAYBACK" ? CastingRendererState::Paused
                    : state == "STOPPED" || state == "NO_MEDIA_PRESENT" ? CastingRendererState::Stopped
                    : state == "TRANSITIONING"   ? CastingRendererState::Transitioning
                                                 : CastingRendererState::Unknown;
    status->Position = ParseClock(p.out["RelTime"]);
    status->Duration = ParseClock(p.out["TrackDuration"]);
    return true;
  }

  // The file is withdrawn after the renderer was told to stop, so it is not cut off while still
  // playing, and it is withdrawn even when that request fails.
  void Stop() override {
    if (const auto* av = device_.Service(vp::upnp::kAVTransportType)) {
      std::wstring ignored;
      Call(*av, "Stop", {{"InstanceID", "0"}}, ignored);
    }
    Unserve();
  }

 private:
  // Sends one action and sorts the outcome: done, refused by a device that answered (DeviceError,
  // the device stays listed), or no answer. The message is written on failure only, so a success
  // leaves the caller's text as it was.
  CastingConnectionErrorStatus Call(const vp::upnp::ServiceInfo& s, const std::string& action,
                                    const vp::upnp::SoapArgs& args, std::wstring& message) {
    vp::upnp::SoapResult r = vp::upnp::SendAction(s, action, args);
    if (r.Ok()) {
      TraceLine("cast: " + action + " done by " + device_.friendlyName);
      return CastingConnectionErrorStatus::Succeeded;
    }
    message = W(r.error);
    TraceLine("cast: " + action + " to " + device_.friendlyName + " failed: " + r.error);
    if (!r.answered) {
      // No answer: the renderer is gone and leaves the picker.
      if (auto* cp = ControlPoint::Get()) cp->Forget(device_.udn);
      return CastingConnectionErrorStatus::DeviceDidNotRespond;
    }
    return CastingConnectionErrorStatus::DeviceError;
  }

  // Calling it again does nothing, since served_ is cleared; Start, Stop and the destructor can
  // therefore all call it. It takes g_serverMutex, which is not recursive, so no caller may hold
  // that lock.
  void Unserve() {
    if (served_.empty()) return;
    std::lock_guard<std::mutex> g(g_serverMutex);
    if (g_server) g_server->Unpublish(served_);
    served_.clear();
  }

  DeviceInfo device_;
  std::string served_;
};

class UpnpCastingBackend final : public ICastingBackend {
 public:
  // The devices known now: the control point is started by the first wait
  // (on the pool), never here, where the caller may be a UI thread.
  std::vector<CastingDevice> FindDevices() override {
    ControlPoint* cp = ControlPoint::IfStarted();
    if (!cp) return {};
    std::vector<CastingDevice> out;
    for (const auto& d : cp->Devices(vp::upnp::kMediaRendererType)) {
      if (!d.Service(vp::upnp::kAVTransportType)) continue;
      CastingDevice c;
      c.Id = d.udn;
      c.FriendlyName = W(d.friendlyName);
      // The first sight of a device also sends off the question for its types, so a later
      // FindDevices can report fewer than this one.
      c.SupportedTypes = TypesOf(d);
      out.push_back(std::move(c));
    }
    return out;
  }

  // Sends nothing to the device: it checks that the id is still in the control point's list.
  // Before discovery has started, every id is refused.
  HRESULT Connect(const CastingDevice& device) override { return Find(device.Id) ? S_OK : E_INVALIDARG; }
  void Disconnect() override {}
  bool Discovering() const override { return !ControlPoint::Unavailable(); }
  // Unlike FindDevices this starts the control point when needed and may block for the timeout, so
  // it belongs on a pool thread.
  bool WaitForDevices(std::chrono::milliseconds timeout) override {
    ControlPoint* cp = ControlPoint::Get();
    return cp && cp->WaitForDevice(vp::upnp::kMediaRendererType, timeout);
  }
  std::shared_ptr<ICastingSession> CreateSession(const CastingDevice& device) override {
    auto d = Find(device.Id);
    if (!d) return nullptr;
    return std::make_shared<UpnpSession>(*d);
  }

 private:
  std::optional<DeviceInfo> Find(const std::string& udn) {
    ControlPoint* cp = ControlPoint::IfStarted();
    if (!cp) return std::nullopt;
    for (const auto& d : cp->Devices(vp::upnp::kMediaRendererType))
      if (d.udn == udn) return d;
    return std::nullopt;
  }

  // The types a renderer takes come from its ConnectionManager, asked once on the pool.
  unsigned TypesOf(const DeviceInfo& d) {
    // Held to the end of the method, while the task locks the same mutex. RunTask must therefore
    // not run the task inside this call.
    std::lock_guard<std::mutex> g(state_->m);
    auto it = state_->types.find(d.udn);
    if (it != state_->types.end()) return it->second;
    const auto* cm = d.Service(vp::upnp::kConnectionManagerType);
    unsigned all = unsigned(CastingPlaybackTypes::Audio) | unsigned(CastingPlaybackTypes::Video) |
                   unsigned(CastingPlaybackTypes::Picture);
    // Stored before the question is sent, so later calls find an entry and do not ask again. It
    // also stands for good when the request fails or its list names no known kind.
    state_->types[d.udn] = all;  // until the device says
    if (cm) {
      // The task can outlive both the caller's device and this backend: it gets copies of the
      // service and the id, and a weak pointer that yields nothing once the backend is gone.
      auto svc = *cm;
      std::string udn = d.udn;
      auto weak = std::weak_ptr<State>(state_);
      RunTask([svc, udn, weak] {
        auto r = vp::upnp::SendAction(svc, "GetProtocolInfo", {});
        auto st = weak.lock();
        if (!st || !r.Ok()) return;
        unsigned t = TypesOfSink(r.out["Sink"]);
        std::lock_guard<std::mutex> g(st->m);
        if (t) st->types[udn] = t;
      });
    }
    return all;
  }

  // Kept apart from the backend so that a running task can hold the map and its mutex alive while
  // it writes.
  struct State {
    std::mutex m;
    std::map<std::string, unsigned> types;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

std::shared_ptr<ICastingBackend> CreateLinuxCastingBackend() { return std::make_shared<UpnpCastingBackend>(); }

}  // namespace vp::media
