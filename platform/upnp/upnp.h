// platform/upnp: the home network's media servers and renderers on libupnp.
//   - one control point per process (ControlPoint::Get), started on first use,
//     on the interface named by VORELPLAYER_UPNP_IF ("none": the network side is
//     off) or the library's first suitable one; it keeps the MediaServer and
//     MediaRenderer devices it hears of (search answers, alive and byebye notices)
//     with their descriptions;
//   - SOAP actions with a time-out, over our own HTTP client (every answer is
//     capped at 1 MiB and parsed as XML only; control URLs must share scheme, host
//     and port with the device's location);
//   - DIDL-Lite parsing and the names items get in a listing;
//   - a small read-only HTTP file server that publishes single files under
//     random paths (casting), and nothing else of the disk.
// Everything a device sends is outside input.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/core/runtime.h"
#include "platform/core/task.h"

namespace vp::upnp {

inline constexpr const char* kMediaServerType = "urn:schemas-upnp-org:device:MediaServer:1";
inline constexpr const char* kMediaRendererType = "urn:schemas-upnp-org:device:MediaRenderer:1";
inline constexpr const char* kContentDirectoryType = "urn:schemas-upnp-org:service:ContentDirectory:1";
inline constexpr const char* kAVTransportType = "urn:schemas-upnp-org:service:AVTransport:1";
inline constexpr const char* kConnectionManagerType = "urn:schemas-upnp-org:service:ConnectionManager:1";
// The most a description, SOAP answer or Browse result may hold.
inline constexpr std::size_t kMaxAnswerBytes = 1u << 20;
// The longest name an entry gets (characters).
inline constexpr std::size_t kMaxNameChars = 255;
inline constexpr std::chrono::milliseconds kActionTimeout{10000};

// ---------------------------------------------------------------------------
// HTTP (libcurl): the requests of the UPnP side and the ranged reads of remote files.

struct HttpAnswer {
  long status = 0;              // 0: no answer arrived
  std::string body;
  std::string contentType;
  std::int64_t contentLength = -1;
  std::int64_t rangeTotal = -1;  // the total of a Content-Range header ("bytes a-b/total")
  std::string error;            // transport error in words (then no body)
  bool Ok() const { return error.empty() && status >= 200 && status < 300; }
};

struct HttpRequestOptions {
  std::chrono::milliseconds connectTimeout{5000};
  std::chrono::milliseconds totalTimeout{kActionTimeout};
  std::size_t maxBody = kMaxAnswerBytes;
  // A longer body is cut at maxBody (the transfer ends there, no error) instead of failing.
  bool cutAtMaxBody = false;
};

// Only http and https URLs; a body larger than maxBody ends the transfer with an error
// (or is cut there, with cutAtMaxBody).
HttpAnswer HttpRequest(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
                       const std::string& body, const HttpRequestOptions& options = {},
                       const CancellationToken& cancel = {});

// ---------------------------------------------------------------------------
// URLs

struct UrlParts {
  std::string scheme, host, port, path;  // port as written or the scheme's default
};
std::optional<UrlParts> SplitUrl(const std::string& url);
// rel resolved against base (absolute, host-absolute "/x" or relative "x").
std::string ResolveUrl(const std::string& base, const std::string& rel);
// Same scheme, host and port.
bool SameOrigin(const std::string& a, const std::string& b);
bool IsHttpOrHttps(const std::string& url);

// ---------------------------------------------------------------------------
// Descriptions

struct ServiceInfo {
  std::string serviceType, serviceId, controlUrl, eventUrl, scpdUrl;  // URLs resolved
};

struct DeviceInfo {
  std::string udn, deviceType, friendlyName, location;
  // The largest PNG or JPEG of the device's icon list (at most 256 pixels wide), same origin; empty: none.
  std::string iconUrl;
  std::vector<ServiceInfo> services;
  // The service whose type starts with prefix (the version left out), or null.
  const ServiceInfo* Service(const std::string& typePrefix) const;
};

// The device of the given type (or the root device for an empty type) from a
// description. Control URLs that would reach another origin than the location
// are dropped. Nullopt: not XML, too large, or no such device.
std::optional<DeviceInfo> ParseDescription(const std::string& xml, const std::string& location,
                                           const std::string& deviceType = {});

// ---------------------------------------------------------------------------
// SOAP

struct SoapResult {
  HRESULT hr = E_FAIL;
  int upnpError = 0;            // the fault's errorCode
  std::string error;            // the fault's errorDescription, or what failed
  bool answered = false;        // the device answered (a fault, a bad or too large answer)
  std::map<std::string, std::string> out;
  bool Ok() const { return SUCCEEDED(hr); }
};

using SoapArgs = std::vector<std::pair<std::string, std::string>>;

std::string BuildSoapEnvelope(const std::string& serviceType, const std::string& action, const SoapArgs& args);
// An answer or a fault of the given action.
SoapResult ParseSoapAnswer(const std::string& xml, const std::string& action, long httpStatus);
// The action sent to the service's control URL (blocking; run it on the pool).
SoapResult SendAction(const ServiceInfo& service, const std::string& action, const SoapArgs& args,
                      std::chrono::milliseconds timeout = kActionTimeout, const CancellationToken& cancel = {});
Task<SoapResult> SendActionAsync(ServiceInfo service, std::string action, SoapArgs args,
                                 std::chrono::milliseconds timeout = kActionTimeout, CancellationToken cancel = {});

// ---------------------------------------------------------------------------
// DIDL-Lite

struct DidlResource {
  std::string url, protocolInfo, mimeType;
  std::uint64_t size = 0;
};

struct DidlObject {
  bool container = false;
  std::string id, parentId, title, upnpClass, date, albumArtUri;
  std::vector<DidlResource> resources;  // http and https only
};

// The objects of a DIDL-Lite document; empty when it is not XML or too large.
std::vector<DidlObject> ParseDidl(const std::string& xml);
// A title made a single file name: at most 255 characters, no "/", no control
// characters, no leading dots; "Untitled" when nothing is left.
std::string SanitizeName(const std::string& title);
// ".mp4" from the URL's path, else from the MIME type, else empty.
std::string ExtensionFor(const std::string& url, const std::string& mimeType);
// The MIME type of a file name's extension ("application/octet-stream" when unknown).
std::string MimeTypeForName(const std::string& name);
// An item for SetAVTransportURI's metadata.
std::string BuildDidlItem(const std::string& title, const std::string& url, const std::string& protocolInfo,
                          const std::string& upnpClass);
std::string XmlEscape(const std::string& s);
// "2024-05-01" or "2024-05-01T10:00:00" as 100 ns since 1601 (UTC); 0 when unreadable.
std::int64_t ParseDidlDate(const std::string& s);

// ---------------------------------------------------------------------------
// ContentDirectory

struct BrowsePage {
  SoapResult result;
  std::vector<DidlObject> objects;
  std::uint32_t totalMatches = 0;
};

BrowsePage BrowseChildren(const ServiceInfo& contentDirectory, const std::string& objectId, std::uint32_t start,
                          std::uint32_t count, const std::string& sortCriteria,
                          const CancellationToken& cancel = {});
// The server's sort capabilities ("dc:title,dc:date", "*"); empty on failure.
std::string GetSortCapabilities(const ServiceInfo& contentDirectory, const CancellationToken& cancel = {});

// ---------------------------------------------------------------------------
// The control point

class ControlPoint {
 public:
  // The process's control point, started on the first call; null when the
  // network side is off ("none") or could not start (StartError tells why).
  static ControlPoint* Get();
  static std::string StartError();
  // The control point when it has been started; never starts it (UI threads).
  static ControlPoint* IfStarted();
  // The home network is off ("none") or the control point could not start.
  static bool Unavailable();

  // The devices of a type known now.
  std::vector<DeviceInfo> Devices(const std::string& deviceType) const;
  // Sends a new search for both device types.
  void Search();
  // Blocks until a device of the type is known or the time passes (a listing's
  // first wait; never on a UI thread). True when one is known.
  bool WaitForDevice(const std::string& deviceType, std::chrono::milliseconds timeout);
  // Forgets a device that stopped answering.
  void Forget(const std::string& udn);
  // The address the control point uses (for the file server).
  std::string HostAddress() const;

  // Raised on libupnp's or the pool's threads.
  Event<const DeviceInfo&> DeviceAdded;
  Event<const std::string&> DeviceRemoved;  // udn

  ControlPoint() = default;
  ~ControlPoint();
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  friend struct Impl;
};

// Starts libupnp on the interface VORELPLAYER_UPNP_IF names (or the first
// suitable one), trying 20 ports from 49152. Used by the control point and by
// the test device. Returns the libupnp result; "none" gives UPNP_E_INIT_FAILED.
int StartLibrary(std::string* error);

// ---------------------------------------------------------------------------
// Byte ranges of a GET

struct ByteRange {
  std::uint64_t first = 0, last = 0;  // both inclusive
};
enum class RangeAnswer {
  Whole,          // no usable Range header (absent, another unit, malformed, ranges with gaps): 200, the whole file
  Partial,        // 206 with *range
  Unsatisfiable,  // well formed but nothing of it lies in the file: 416
};
// The answer to a Range header value ("bytes=0-99", "bytes=-500", "bytes=0-9,10-19") for a
// file of size bytes. Several ranges are served as one when they overlap or touch.
RangeAnswer ParseRangeHeader(std::string_view value, std::uint64_t size, ByteRange* range);

// ---------------------------------------------------------------------------
// A read-only file server: GET and HEAD (byte ranges as ParseRangeHeader says) of published
// files only; anything else is 404 (or 405 for other methods).

class HttpFileServer {
 public:
  HttpFileServer() = default;
  ~HttpFileServer();
  HttpFileServer(const HttpFileServer&) = delete;
  HttpFileServer& operator=(const HttpFileServer&) = delete;

  // Listens on address (dotted IPv4) at an ephemeral port.
  HRESULT Start(const std::string& address);
  void Stop();
  // Publishes a file under a random 128-bit path ending in name; the URL.
  std::string Publish(const std::string& filePath, const std::string& mimeType, const std::string& name);
  // Publishes a file under a fixed path (the test device's folders).
  std::string PublishAt(const std::string& urlPath, const std::string& filePath, const std::string& mimeType);
  void Unpublish(const std::string& url);
  std::string BaseUrl() const;
  // Requests served so far (method and path), for traces.
  std::function<void(const std::string& method, const std::string& path, int status, std::uint64_t bytes)> OnServed;

 private:
  void AcceptLoop();
  void Serve(int fd);
  struct Entry {
    std::string filePath, mimeType;
  };
  mutable std::mutex m_;
  std::map<std::string, Entry> files_;
  std::string address_;
  int port_ = 0;
  int listenFd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread accept_;
  std::atomic<int> active_{0};
};

std::string RandomHex128();

}  // namespace vp::upnp
