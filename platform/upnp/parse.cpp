// URLs, descriptions, SOAP envelopes and DIDL-Lite.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/upnp/upnp.h"
#include "platform/upnp/xml_tree.h"

namespace vp::upnp {
namespace {

// The cast matters: std::tolower is undefined for negative values, which bytes above 0x7F have
// where char is signed.
std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.erase(0, 1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

}  // namespace

// ---------------- URLs ----------------

std::optional<UrlParts> SplitUrl(const std::string& url) {
  auto sep = url.find("://");
  if (sep == std::string::npos) return std::nullopt;
  UrlParts p;
  p.scheme = Lower(url.substr(0, sep));
  std::size_t hostStart = sep + 3;
  std::size_t pathStart = url.find_first_of("/?#", hostStart);
  std::string authority = url.substr(hostStart, pathStart == std::string::npos ? std::string::npos : pathStart - hostStart);
  if (authority.find('@') != std::string::npos) return std::nullopt;  // no user info
  p.path = pathStart == std::string::npos ? "/" : url.substr(pathStart);
  // An IPv6 host contains colons itself, so the port is looked for after the closing bracket. The
  // brackets stay in host, which lets ResolveUrl put the URL together again as it stands.
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    p.host = Lower(authority.substr(0, close + 1));
    if (close + 1 < authority.size() && authority[close + 1] == ':') p.port = authority.substr(close + 2);
  } else {
    auto colon = authority.rfind(':');
    p.host = Lower(authority.substr(0, colon));
    if (colon != std::string::npos) p.port = authority.substr(colon + 1);
  }
  if (p.host.empty()) return std::nullopt;
  for (char c : p.port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  if (p.port.empty()) p.port = p.scheme == "https" ? "443" : p.scheme == "http" ? "80" : "";
  return p;
}

bool IsHttpOrHttps(const std::string& url) {
  auto p = SplitUrl(url);
  return p && (p->scheme == "http" || p->scheme == "https");
}

std::string ResolveUrl(const std::string& base, const std::string& rel) {
  std::string r = Trim(rel);
  if (r.empty()) return {};
  if (r.find("://") != std::string::npos) return r;
  auto b = SplitUrl(base);
  if (!b) return {};
  std::string origin = b->scheme + "://" + b->host + ":" + b->port;
  if (r[0] == '/') return origin + r;
  std::string dir = b->path.substr(0, b->path.find_first_of("?#"));
  dir = dir.substr(0, dir.rfind('/') + 1);
  if (dir.empty()) dir = "/";
  return origin + dir + r;
}

// False when either URL cannot be split, so the empty result of a failed ResolveUrl matches
// nothing, not even itself.
bool SameOrigin(const std::string& a, const std::string& b) {
  auto x = SplitUrl(a), y = SplitUrl(b);
  return x && y && x->scheme == y->scheme && x->host == y->host && x->port == y->port;
}

// ---------------- descriptions ----------------

const ServiceInfo* DeviceInfo::Service(const std::string& typePrefix) const {
  std::string prefix = typePrefix;
  // "urn:...:AVTransport:1" matches any version.
  auto colon = prefix.rfind(':');
  if (colon != std::string::npos && colon + 1 < prefix.size() &&
      std::isdigit(static_cast<unsigned char>(prefix[colon + 1])))
    prefix = prefix.substr(0, colon + 1);
  for (const auto& s : services)
    if (s.serviceType.rfind(prefix, 0) == 0) return &s;
  return nullptr;
}

namespace {

// Searches depth first through the embedded devices and takes the first whose type equals type
// exactly, version included. An empty type accepts the device given. The depth limit keeps a
// deeply nested description from using up the stack. The result points into the caller's tree.
const XmlNode* FindDevice(const XmlNode& device, const std::string& type, int depth) {
  if (type.empty() || device.ChildText("deviceType") == type) return &device;
  if (depth > 8) return nullptr;
  if (const XmlNode* list = device.Child("deviceList"))
    for (const auto& d : list->children)
      if (d.name == "device")
        if (const XmlNode* f = FindDevice(d, type, depth + 1)) return f;
  return nullptr;
}

}  // namespace

std::optional<DeviceInfo> ParseDescription(const std::string& xml, const std::string& location,
                                           const std::string& deviceType) {
  auto root = ParseXml(xml, kMaxAnswerBytes);
  if (!root || root->name != "root") return std::nullopt;
  const XmlNode* device = root->Child("device");
  if (!device) return std::nullopt;
  device = FindDevice(*device, deviceType, 0);
  if (!device) return std::nullopt;
  DeviceInfo d;
  d.location = location;
  d.udn = Trim(device->ChildText("UDN"));
  d.deviceType = Trim(device->ChildText("deviceType"));
  d.friendlyName = SanitizeName(Trim(device->ChildText("friendlyName")));
  // The UDN is the device's identity for remote paths and for the sort capability cache, so a
  // device without one is refused.
  if (d.udn.empty()) return std::nullopt;
  std::string base = Trim(root->ChildText("URLBase"));
  // A URLBase on another scheme, host or port is ignored, and relative URLs then resolve against
  // the address the description came from.
  if (base.empty() || !SameOrigin(base, location)) base = location;
  if (const XmlNode* icons = device->Child("iconList")) {
    long best = 0;
    for (const auto& i : icons->children) {
      if (i.name != "icon") continue;
      const std::string mime = Trim(i.ChildText("mimetype"));
      const long width = std::strtol(Trim(i.ChildText("width")).c_str(), nullptr, 10);
      const std::string url = ResolveUrl(base, Trim(i.ChildText("url")));
      // Picks the widest PNG or JPEG up to 256 pixels: of 48, 120 and 512 it takes 120. A missing
      // width reads as 0 and is passed over, because best starts at 0.
      if ((mime != "image/png" && mime != "image/jpeg") || width <= best || width > 256 || !SameOrigin(url, location))
        continue;
      best = width;
      d.iconUrl = url;
    }
  }
  if (const XmlNode* list = device->Child("serviceList")) {
    for (const auto& s : list->children) {
      if (s.name != "service") continue;
      ServiceInfo si;
      si.serviceType = Trim(s.ChildText("serviceType"));
      si.serviceId = Trim(s.ChildText("serviceId"));
      si.controlUrl = ResolveUrl(base, s.ChildText("controlURL"));
      si.eventUrl = ResolveUrl(base, s.ChildText("eventSubURL"));
      si.scpdUrl = ResolveUrl(base, s.ChildText("SCPDURL"));
      // No request ever goes to another host than the one that described the device.
      if (si.serviceType.empty() || !SameOrigin(si.controlUrl, location)) continue;
      d.services.push_back(std::move(si));
    }
  }
  return d;
}

// ---------------- SOAP ----------------

std::string XmlEscape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// Argument values and the service type are escaped, but action and the argument names are written
// as they are, so they must be valid XML names.
std::string BuildSoapEnvelope(const std::string& serviceType, const std::string& action, const SoapArgs& args) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
      action + " xmlns:u=\"" + XmlEscape(serviceType) + "\">";
  for (const auto& [k, v] : args) s += "<" + k + ">" + XmlEscape(v) + "</" + k + ">";
  s += "</u:" + action + "></s:Body></s:Envelope>\r\n";
  return s;
}

// Element names are compared without a namespace prefix. The result is a success only if there is
// an envelope, a body without a fault, the response element for this very action, and a 2xx
// status.
SoapResult ParseSoapAnswer(const std::string& xml, const std::string& action, long httpStatus) {
  SoapResult r;
  auto root = ParseXml(xml, kMaxAnswerBytes);
  if (!root || root->name != "Envelope") {
    r.hr = E_FAIL;
    r.error = httpStatus ? "the device answered " + std::to_string(httpStatus) + " without a SOAP envelope"
                         : "no answer";
    return r;
  }
  const XmlNode* body = root->Child("Body");
  if (!body) {
    r.error = "the answer has no SOAP body";
    return r;
  }
  // Looked at before the HTTP status, because UPnP sends faults with status 500; testing the
  // status first would lose the device's error code and description.
  if (const XmlNode* fault = body->Child("Fault")) {
    r.hr = E_FAIL;
    const XmlNode* err = fault->Find("UPnPError");
    if (err) {
      r.upnpError = std::atoi(err->ChildText("errorCode").c_str());
      r.error = Trim(err->ChildText("errorDescription"));
    }
    // The texts are tried from the most specific to the most general, so a fault always ends up
    // with some message.
    if (r.error.empty()) r.error = Trim(fault->ChildText("faultstring"));
    if (r.error.empty()) r.error = "the device refused " + action;
    return r;
  }
  const XmlNode* resp = body->Child(action + "Response");
  if (!resp) {
    r.error = "the answer is not one to " + action;
    return r;
  }
  if (httpStatus < 200 || httpStatus >= 300) {
    r.error = "the device answered " + std::to_string(httpStatus);
    return r;
  }
  for (const auto& c : resp->children) r.out[c.name] = c.text;
  r.hr = S_OK;
  return r;
}

// Sends one action and waits for it. answered tells the caller whether the device replied at all,
// even with a refusal; ContainerListing relies on this to decide if a server is gone.
SoapResult SendAction(const ServiceInfo& service, const std::string& action, const SoapArgs& args,
                      std::chrono::milliseconds timeout, const CancellationToken& cancel) {
  SoapResult r;
  if (!IsHttpOrHttps(service.controlUrl)) {
    r.error = "the service has no usable control URL";
    return r;
  }
  HttpRequestOptions o;
  o.totalTimeout = timeout;
  // With a 30 s time-out an unreachable device is given up after 5 s; with 2 s the connection gets
  // no more than those 2.
  o.connectTimeout = std::min(timeout, std::chrono::milliseconds(5000));
  // The empty "Expect:" removes the header that curl may add to a POST, which would make it wait
  // for a 100-continue from devices that may never send one.
  std::vector<std::string> headers = {"Content-Type: text/xml; charset=\"utf-8\"",
                                      "SOAPAction: \"" + service.serviceType + "#" + action + "\"", "Expect:"};
  HttpAnswer a = HttpRequest("POST", service.controlUrl, headers, BuildSoapEnvelope(service.serviceType, action, args),
                             o, cancel);
  if (a.status == 0) {
    r.hr = cancel.IsCanceled() ? E_ABORT : HRESULT(0x800705B4);  // ERROR_TIMEOUT as an HRESULT
    r.error = "the device did not answer " + action + ": " + a.error;
    return r;
  }
  // A status together with an error means the reply arrived but was over the size limit, so the
  // device counts as having answered.
  if (!a.error.empty()) {
    r.answered = true;
    r.error = "the answer to " + action + " was refused: " + a.error;
    return r;
  }
  r = ParseSoapAnswer(a.body, action, a.status);
  // Has to follow the parse, whose result replaces the whole of r.
  r.answered = true;
  return r;
}

// Takes its arguments by value and moves them into the task, so the caller's objects may be gone
// before the action runs.
Task<SoapResult> SendActionAsync(ServiceInfo service, std::string action, SoapArgs args,
                                 std::chrono::milliseconds timeout, CancellationToken cancel) {
  return RunTask([service = std::move(service), action = std::move(action), args = std::move(args), timeout, cancel] {
    return SendAction(service, action, args, timeout, cancel);
  });
}

// ---------------- DIDL-Lite ----------------

std::string SanitizeName(const std::string& title) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < title.size() && chars < kMaxNameChars;) {
    unsigned char c = static_cast<unsigned char>(title[i]);
    // The leading bits of the first byte give the length of the sequence. A stray continuation
    // byte gets length 1 and is dropped below for being 0x80 or more.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + len > title.size()) break;
    bool bad = false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(title[i + k]) & 0xC0) != 0x80) bad = true;
    if (len == 1 && (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c >= 0x80)) bad = true;
    // C1 control characters (U+0080..U+009F).
    if (len == 2 && c == 0xC2 && static_cast<unsigned char>(title[i + 1]) < 0xA0) bad = true;
    if (!bad) {
      out.append(title, i, len);
      // Counts characters, not bytes, so the limit cannot cut a sequence in half.
      ++chars;
    }
    // After a bad sequence only one byte is skipped, so a valid character right behind a broken
    // lead byte is still found.
    i += bad ? 1 : len;
  }
  std::size_t lead = 0;
  while (lead < out.size() && (out[lead] == '.' || out[lead] == ' ')) ++lead;
  out.erase(0, lead);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out.empty() ? std::string("Untitled") : out;
}

std::string ExtensionFor(const std::string& url, const std::string& mimeType) {
  if (auto p = SplitUrl(url)) {
    std::string path = p->path.substr(0, p->path.find_first_of("?#"));
    std::string last = path.substr(path.rfind('/') + 1);
    auto dot = last.rfind('.');
    // Allows the dot and up to five characters, enough for ".flac"; a name that only begins with a
    // dot has no extension.
    if (dot != std::string::npos && dot > 0 && last.size() - dot <= 6) {
      std::string ext = Lower(last.substr(dot));
      bool ok = ext.size() > 1;
      for (std::size_t i = 1; i < ext.size(); ++i) ok &= std::isalnum(static_cast<unsigned char>(ext[i])) != 0;
      if (ok) return ext;
    }
  }
  static const std::pair<const char*, const char*> kTypes[] = {
      {"video/mp4", ".mp4"}, {"video/x-matroska", ".mkv"}, {"audio/mpeg", ".mp3"}, {"audio/flac", ".flac"},
      {"audio/wav", ".wav"}, {"image/jpeg", ".jpg"},        {"image/png", ".png"}};
  // Parameters are cut off first, so "audio/mpeg;rate=44100" is looked up as "audio/mpeg".
  std::string m = Lower(mimeType.substr(0, mimeType.find(';')));
  for (const auto& [type, ext] : kTypes)
    if (m == type) return ext;
  return {};
}

std::string MimeTypeForName(const std::string& name) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".mp4", "video/mp4"},  {".m4v", "video/mp4"},   {".mkv", "video/x-matroska"}, {".webm", "video/webm"},
      {".avi", "video/x-msvideo"}, {".ts", "video/mp2t"}, {".mp3", "audio/mpeg"},      {".flac", "audio/flac"},
      {".wav", "audio/wav"},  {".ogg", "audio/ogg"},   {".m4a", "audio/mp4"},        {".aac", "audio/aac"},
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".png", "image/png"},        {".bmp", "image/bmp"}};
  auto dot = name.rfind('.');
  if (dot != std::string::npos) {
    std::string ext = Lower(name.substr(dot));
    for (const auto& [e, type] : kTypes)
      if (ext == e) return type;
  }
  return "application/octet-stream";
}

// Describes one resource as a DIDL-Lite document. If the result is passed as a SOAP argument,
// BuildSoapEnvelope escapes it a second time, which is right for XML carried as text: an "&" in
// the URL then travels as "&amp;amp;".
std::string BuildDidlItem(const std::string& title, const std::string& url, const std::string& protocolInfo,
                          const std::string& upnpClass) {
  return "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">"
         "<item id=\"0\" parentID=\"-1\" restricted=\"1\"><dc:title>" +
         XmlEscape(title) + "</dc:title><upnp:class>" + XmlEscape(upnpClass) + "</upnp:class><res protocolInfo=\"" +
         XmlEscape(protocolInfo) + "\">" + XmlEscape(url) + "</res></item></DIDL-Lite>";
}

// Returns 100 ns ticks since 1601, with 0 for a date it cannot use. The time part is optional and
// defaults to midnight; a fraction or zone after the seconds is not read, and the time is taken as
// UTC.
std::int64_t ParseDidlDate(const std::string& s) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  int n = std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &se);
  if (n < 3 || y < 1601 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return 0;
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = se;
  std::int64_t secs = static_cast<std::int64_t>(timegm(&t));
  // The constant is the ticks from 1601 to 1970. "2000-01-01" is 946684800 s after 1970 and gives
  // 125911584000000000.
  return 116444736000000000LL + secs * 10'000'000LL;
}

// An item whose resources are all unusable is still returned, with an empty resource list, so that
// it keeps its position in the page; EntryOf turns it into an empty entry.
std::vector<DidlObject> ParseDidl(const std::string& xml) {
  std::vector<DidlObject> out;
  auto root = ParseXml(xml, kMaxAnswerBytes);
  if (!root || root->name != "DIDL-Lite") return out;
  for (const auto& n : root->children) {
    if (n.name != "container" && n.name != "item") continue;
    DidlObject o;
    o.container = n.name == "container";
    o.id = n.Attr("id");
    o.parentId = n.Attr("parentID");
    o.title = Trim(n.ChildText("title"));
    o.upnpClass = Trim(n.ChildText("class"));
    o.date = Trim(n.ChildText("date"));
    std::string art = Trim(n.ChildText("albumArtURI"));
    // Applies the same rule as for resources below: an address with another scheme is treated as
    // no picture.
    if (IsHttpOrHttps(art)) o.albumArtUri = art;
    if (o.id.empty()) continue;
    for (const auto& c : n.children) {
      if (c.name != "res") continue;
      DidlResource r;
      r.url = Trim(c.text);
      if (!IsHttpOrHttps(r.url)) continue;  // file:, rtsp: and the like are never followed
      r.protocolInfo = c.Attr("protocolInfo");
      // protocolInfo: "http-get:*:video/mp4:*"
      std::size_t a = r.protocolInfo.find(':'), b = a == std::string::npos ? a : r.protocolInfo.find(':', a + 1);
      std::size_t e = b == std::string::npos ? b : r.protocolInfo.find(':', b + 1);
      // The type lies between the second and third colon. In the example they are at 10 and 20, so
      // 9 characters from 11 on give "video/mp4". With fewer colons npos is passed along and
      // mimeType stays unset.
      if (e != std::string::npos) r.mimeType = r.protocolInfo.substr(b + 1, e - b - 1);
      std::string size = c.Attr("size");
      // strtoull accepts a minus sign and would turn "-1" into a huge size, hence the test for a
      // leading digit.
      if (!size.empty() && std::isdigit(static_cast<unsigned char>(size[0])))
        r.size = std::strtoull(size.c_str(), nullptr, 10);
      o.resources.push_back(std::move(r));
    }
    out.push_back(std::move(o));
  }
  return out;
}

// ---------------- ContentDirectory ----------------

BrowsePage BrowseChildren(const ServiceInfo& cd, const std::string& objectId, std::uint32_t start, std::uint32_t count,
                          const std::string& sortCriteria, const CancellationToken& cancel) {
  BrowsePage page;
  page.result = SendAction(cd, "Browse",
                           {{"ObjectID", objectId},
                            {"BrowseFlag", "BrowseDirectChildren"},
                            {"Filter", "*"},
                            {"StartingIndex", std::to_string(start)},
                            {"RequestedCount", std::to_string(count)},
                            {"SortCriteria", sortCriteria}},
                           kActionTimeout, cancel);
  if (!page.result.Ok()) return page;
  // Result is an XML document carried as text inside the SOAP answer, so it needs a parse of its
  // own.
  page.objects = ParseDidl(page.result.out["Result"]);
  std::uint32_t returned = static_cast<std::uint32_t>(std::strtoul(page.result.out["NumberReturned"].c_str(), nullptr, 10));
  // Counts are checked against what arrived: never more objects than asked for
  // or than the answer says it holds.
  std::size_t keep = std::min<std::size_t>({page.objects.size(), std::size_t(count), std::size_t(returned)});
  page.objects.resize(keep);
  // The cap is applied before the cast, so a count beyond 32 bits becomes 1000000 and does not
  // wrap to some small number.
  page.totalMatches = static_cast<std::uint32_t>(
      std::min<unsigned long long>(std::strtoull(page.result.out["TotalMatches"].c_str(), nullptr, 10), 1000000ull));
  return page;
}

// A failed call and a server that cannot sort both give an empty string. SortCriteriaFor then
// finds no usable property and the listing keeps the server's order.
std::string GetSortCapabilities(const ServiceInfo& cd, const CancellationToken& cancel) {
  SoapResult r = SendAction(cd, "GetSortCapabilities", {}, kActionTimeout, cancel);
  return r.Ok() ? r.out["SortCaps"] : std::string();
}

}  // namespace vp::upnp
