/*
 * Shows UPnP media servers and their containers as remote folders that are listed on demand.
 * ServersFolder creates a ServersListing, which turns each device known to the control point into
 * an entry with a ContainerFolder for its root. That folder creates a ContainerListing, which
 * browses the server page by page and passes each object through EntryOf, where a container gets a
 * ContainerFolder of its own, so the tree grows only as it is opened. A listing's Count does the
 * discovery or first browsing, and GetItems then serves entries from what Count stored, or fetches
 * a further page. The sort capabilities are shared by all listings under a mutex.
 */
#include "platform/upnp/media_servers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/core/text.h"
#include "platform/upnp/upnp.h"

namespace vp::upnp {
namespace {

constexpr std::chrono::milliseconds kFirstWait{3000};
constexpr std::chrono::milliseconds kSettle{300};
constexpr std::uint32_t kFirstPage = 50;
// Bounds a filtered walk on a huge container: at 50 objects a page, at most 200 full pages are
// requested.
constexpr std::uint32_t kSearchWalkMax = 10000;

// Makes an object id fit to be one path segment whatever characters it holds: "0$1" becomes
// "302431", and an id with a slash cannot split the path.
std::string Hex(const std::string& s) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// Reduces a UDN of any length to 16 hex digits (buf has one more place for the final zero). The
// key is part of each remote path, so changing the arithmetic changes the paths of all listed
// objects.
std::string ServerKey(const std::string& udn) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : udn) h = (h ^ c) * 1099511628211ull;
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

std::string LowerAscii(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The sort capabilities of each server, asked once per run.
std::mutex g_capsMutex;
std::map<std::string, std::string> g_caps;

std::string SortCapsOf(const DeviceInfo& d, const ServiceInfo& cd, const CancellationToken& cancel) {
  {
    std::lock_guard<std::mutex> g(g_capsMutex);
    auto it = g_caps.find(d.udn);
    if (it != g_caps.end()) return it->second;
  }
  // The lock is not held during the network call, so one slow server does not hold up listings of
  // others. Two threads may therefore both ask the same server; the later answer is stored.
  std::string caps = GetSortCapabilities(cd, cancel);
  std::lock_guard<std::mutex> g(g_capsMutex);
  g_caps[d.udn] = caps;
  return caps;
}

// Needed ahead of its definition because the types form a circle: ContainerListing calls EntryOf,
// EntryOf makes a ContainerFolder, and that makes the next ContainerListing.
class ContainerFolder;

RemoteEntry EntryOf(const DeviceInfo& d, const DidlObject& o);

// One query on one container. It works in two ways: with a search text or filesOnly, all_ holds
// every match and total_ is not used; otherwise all_ holds just the first page and total_ the
// server's count.
class ContainerListing final : public IRemoteListing {
 public:
  ContainerListing(DeviceInfo device, std::string objectId, QueryOptions options, bool filesOnly, bool album)
      : device_(std::move(device)), id_(std::move(objectId)), options_(std::move(options)), filesOnly_(filesOnly),
        album_(album) {}

  std::uint32_t Count(const CancellationToken& cancel) override {
    if (counted_) return filtered_ ? std::uint32_t(all_.size()) : total_;
    const ServiceInfo* cd = device_.Service(kContentDirectoryType);
    if (!cd) throw PlatformError(E_FAIL, device_.friendlyName + " has no content directory");
    // Set before the first Browse, since every page must be asked for in the same order to fit
    // together.
    sort_ = SortCriteriaFor(options_, SortCapsOf(device_, *cd, cancel), album_);
    if (!options_.UserSearchFilter.empty() || filesOnly_) {
      // Filtered: the whole container is walked and filtered here.
      filtered_ = true;
      std::uint32_t start = 0;
      for (;;) {
        BrowsePage p = Browse(*cd, start, kFirstPage, cancel);
        for (const auto& o : p.objects) {
          RemoteEntry e = EntryOf(device_, o);
          // An object with nothing to read has an empty path and is dropped here; positions need
          // not match the server's in a filtered list.
          if (e.path.empty() || (filesOnly_ && e.isFolder)) continue;
          // The name is what follows the last slash, as SanitizeName lets no slash into it.
          if (!MatchesSearch(Utf8ToWide(e.path.substr(e.path.rfind('/') + 1)), options_.UserSearchFilter)) continue;
          all_.push_back(std::move(e));
        }
        // Advances by what arrived, not by kFirstPage, since a server may send shorter pages. With
        // 120 objects and full pages, the requests start at 0, 50 and 100. An empty page also ends
        // the loop, which otherwise could ask for the same start again and again.
        start += std::uint32_t(p.objects.size());
        if (p.objects.empty() || start >= p.totalMatches || start >= kSearchWalkMax) break;
      }
      counted_ = true;
      return std::uint32_t(all_.size());
    }
    BrowsePage p = Browse(*cd, 0, kFirstPage, cancel);
    // Unreadable objects stay in as empty entries, so that entry i here is object i on the server
    // and later pages line up.
    for (const auto& o : p.objects) all_.push_back(EntryOf(device_, o));
    // Covers a server that reports fewer matches than it has just sent.
    total_ = std::max<std::uint32_t>(p.totalMatches, std::uint32_t(all_.size()));
    counted_ = true;
    return total_;
  }

  std::vector<RemoteEntry> GetItems(std::uint32_t start, std::uint32_t count, const CancellationToken& cancel) override {
    std::vector<RemoteEntry> out;
    if (!counted_) Count(cancel);
    // With 50 entries held out of 120, a request for 0 to 49 is answered from memory, while 40 to
    // 59 reaches past them and is browsed anew as a whole. The sum is made in std::size_t so that
    // a large start and count do not wrap at 32 bits.
    if (filtered_ || std::size_t(start) + count <= all_.size() || all_.size() >= total_) {
      for (std::size_t i = start; i < all_.size() && i < std::size_t(start) + count; ++i) out.push_back(all_[i]);
      return out;
    }
    const ServiceInfo* cd = device_.Service(kContentDirectoryType);
    if (!cd) return out;
    BrowsePage p = Browse(*cd, start, count, cancel);
    for (const auto& o : p.objects) out.push_back(EntryOf(device_, o));
    return out;
  }

 private:
  BrowsePage Browse(const ServiceInfo& cd, std::uint32_t start, std::uint32_t count, const CancellationToken& cancel) {
    BrowsePage p = BrowseChildren(cd, id_, start, count, sort_, cancel);
    if (!p.result.Ok()) {
      // A refusal or a SOAP fault still counts as an answer and leaves the device known to the
      // control point; a cancel says nothing about the server.
      if (!p.result.answered && !cancel.IsCanceled()) {
        // No answer at all: the server is gone; the listing keeps what it had.
        if (auto* cp = ControlPoint::Get()) cp->Forget(device_.udn);
      }
      throw PlatformError(p.result.hr, device_.friendlyName + ": " + p.result.error);
    }
    return p;
  }

  DeviceInfo device_;
  std::string id_;
  QueryOptions options_;
  bool filesOnly_;
  bool album_;
  std::string sort_;
  bool filtered_ = false, counted_ = false;
  std::uint32_t total_ = 0;
  // Filled by Count; GetItems only reads it.
  std::vector<RemoteEntry> all_;
};

class ContainerFolder final : public IRemoteFolder {
 public:
  ContainerFolder(DeviceInfo device, std::string objectId, std::wstring name, bool album)
      : device_(std::move(device)), id_(std::move(objectId)), name_(std::move(name)), album_(album) {}
  std::wstring Name() const override { return name_; }
  std::shared_ptr<IRemoteListing> CreateListing(const QueryOptions& options, bool filesOnly) override {
    return std::make_shared<ContainerListing>(device_, id_, options, filesOnly, album_);
  }

 private:
  DeviceInfo device_;
  std::string id_;
  std::wstring name_;
  bool album_;
};

// Turns a DIDL object into a list entry. A container gets a folder object and no URL; an item gets
// the URL, type and size of its first resource.
RemoteEntry EntryOf(const DeviceInfo& d, const DidlObject& o) {
  RemoteEntry e;
  if (!o.container && o.resources.empty()) return e;  // nothing that can be read: a hole
  std::string name = EntryName(o);
  e.path = RemotePath(d.udn, o.id, name);
  e.isFolder = o.container;
  e.date = ParseDidlDate(o.date);
  e.thumbnailUrl = o.albumArtUri;
  if (e.thumbnailUrl.empty() && !o.container) {
    // A picture's or video's resized forms: a thumbnail resource (DLNA's *_TN profiles) first,
    // else any other picture beside the content.
    for (std::size_t i = 1; i < o.resources.size(); ++i) {
      const DidlResource& r = o.resources[i];
      if (r.mimeType.rfind("image/", 0) != 0) continue;
      if (e.thumbnailUrl.empty() || r.protocolInfo.find("_TN") != std::string::npos) e.thumbnailUrl = r.url;
      if (r.protocolInfo.find("_TN") != std::string::npos) break;
    }
  }
  if (o.container) {
    e.folder = std::make_shared<ContainerFolder>(d, o.id, Utf8ToWide(name),
                                                 o.upnpClass.rfind("object.container.album", 0) == 0);
  } else {
    const DidlResource& r = o.resources.front();
    e.url = r.url;
    e.mimeType = r.mimeType.empty() ? MimeTypeForName(name) : r.mimeType;
    e.size = r.size;
  }
  return e;
}

class ServersListing final : public IRemoteListing {
 public:
  explicit ServersListing(bool filesOnly, std::wstring search) : filesOnly_(filesOnly), search_(std::move(search)) {}
  std::uint32_t Count(const CancellationToken& cancel) override {
    ControlPoint* cp = ControlPoint::Get();
    if (!cp) {
      // The home network is off (or libupnp could not start): no servers.
      if (!std::getenv("VORELPLAYER_UPNP_IF") || std::string(std::getenv("VORELPLAYER_UPNP_IF")) != "none")
        throw PlatformError(E_FAIL, ControlPoint::StartError());
      return 0;
    }
    static std::atomic<bool> firstDone{false};
    // The exchange lets exactly one listing per run take the waiting branch, even when two start
    // together.
    if (!firstDone.exchange(true)) {
      auto until = std::chrono::steady_clock::now() + kFirstWait;
      // Waits in short steps so a cancelled listing ends soon.
      while (!cancel.IsCanceled() && std::chrono::steady_clock::now() < until &&
             !cp->WaitForDevice(kMediaServerType, std::chrono::milliseconds(100))) {
      }
      if (!cancel.IsCanceled() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kSettle, until - std::chrono::steady_clock::now()));
    } else {
      cp->Search();
    }
    cancel.ThrowIfCanceled();
    // Servers are all folders, so a files-only listing has none.
    if (filesOnly_) return 0;
    for (const auto& d : cp->Devices(kMediaServerType)) {
      if (!d.Service(kContentDirectoryType)) continue;
      std::string name = d.friendlyName.empty() ? std::string("Media Server") : d.friendlyName;
      if (!MatchesSearch(Utf8ToWide(name), search_)) continue;
      RemoteEntry e;
      // "0" is the id that ContentDirectory fixes for the root container.
      e.path = RemotePath(d.udn, "0", name);
      e.isFolder = true;
      e.folder = std::make_shared<ContainerFolder>(d, "0", Utf8ToWide(name), false);
      e.thumbnailUrl = d.iconUrl;  // the server's own icon
      servers_.push_back(std::move(e));
    }
    return std::uint32_t(servers_.size());
  }
  std::vector<RemoteEntry> GetItems(std::uint32_t start, std::uint32_t count, const CancellationToken&) override {
    std::vector<RemoteEntry> out;
    for (std::size_t i = start; i < servers_.size() && i < std::size_t(start) + count; ++i) out.push_back(servers_[i]);
    return out;
  }

 private:
  bool filesOnly_;
  std::wstring search_;
  std::vector<RemoteEntry> servers_;
};

class ServersFolder final : public IRemoteFolder {
 public:
  std::wstring Name() const override { return L"Media Servers"; }
  std::shared_ptr<IRemoteListing> CreateListing(const QueryOptions& options, bool filesOnly) override {
    return std::make_shared<ServersListing>(filesOnly, options.UserSearchFilter);
  }
};

}  // namespace

std::string RemotePath(const std::string& serverUdn, const std::string& objectId, const std::string& name) {
  return std::string(RemoteStorage::kPrefix) + ServerKey(serverUdn) + "/" + Hex(objectId) + "/" + name;
}

// The extension is added only if the title lacks it, ignoring case: "Clip.MP4" with ".mp4" stays
// as it is, "Clip" becomes "Clip.mp4".
std::string EntryName(const DidlObject& o) {
  std::string name = SanitizeName(o.title);
  if (o.container || o.resources.empty()) return name;
  std::string ext = ExtensionFor(o.resources.front().url, o.resources.front().mimeType);
  if (ext.empty()) return name;
  std::string low = LowerAscii(name);
  if (low.size() > ext.size() && low.compare(low.size() - ext.size(), ext.size(), ext) == 0) return name;
  return name + ext;
}

std::string SortCriteriaFor(const QueryOptions& options, const std::string& sortCaps, bool album) {
  // The added commas make the search match whole names, including the first and last; otherwise
  // "upnp:album" would be found inside "upnp:albumArtURI".
  const std::string caps = "," + sortCaps + ",";
  const bool all = sortCaps.find('*') != std::string::npos;
  auto can = [&](const std::string& prop) { return all || caps.find("," + prop + ",") != std::string::npos; };
  // The criteria the server can sort by, in order, up to the first it cannot.
  std::string out;
  // With the capabilities "dc:title,dc:date", a sort by date descending and then name ascending
  // gives "-dc:date,+dc:title". An unsupported key ends the list instead of being skipped, since
  // the keys after it would then rank too high.
  for (const auto& s : options.SortOrder) {
    std::string prop;
    if (s.PropertyName == kPropIsFolder)
      continue;
    else if (s.PropertyName == kPropItemNameDisplay)
      prop = album && s.AscendingOrder && can("upnp:originalTrackNumber") ? "upnp:originalTrackNumber" : "dc:title";
    else if (s.PropertyName == kPropItemDate)
      prop = "dc:date";
    else if (s.PropertyName == kPropMusicAlbumId)
      prop = "upnp:album";
    else if (s.PropertyName == kPropMusicTrackNumber)
      prop = "upnp:originalTrackNumber";
    else
      break;  // size: the server's order
    if (!can(prop)) break;
    out += (out.empty() ? "" : ",") + std::string(s.AscendingOrder ? "+" : "-") + prop;
  }
  return out;
}

Ref<QueryFolder> MediaServerDevicesFolder() {
  // Has the same three segments as RemotePath's results; "servers" is not 16 hex digits, so it
  // cannot equal a server's key.
  static const std::string path = std::string(RemoteStorage::kPrefix) + "servers/0/Media Servers";
  return QueryFolder::Remote(path, std::make_shared<ServersFolder>());
}

Ref<StorageItemThumbnail> ReadRemoteThumbnail(const std::string& url, std::uint32_t size,
                                              const MediaReadLimits& limits) {
  if (size == 0 || !IsHttpOrHttps(url)) return nullptr;
  const HttpAnswer a = HttpRequest("GET", url, {}, {}, {}, limits.Cancel);
  if (!a.Ok() || a.body.empty() || limits.Cancel.IsCanceled()) return nullptr;
  // The picture reader takes files: a private temporary one, gone again at once.
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path picture = fs::temp_directory_path(ec) / ("vp-art-" + RandomHex128());
  if (ec) return nullptr;
  // The x makes fopen fail if the file already exists, so no other file is overwritten.
  std::FILE* f = std::fopen(picture.c_str(), "wbx");
  if (!f) return nullptr;
  const bool written = std::fwrite(a.body.data(), 1, a.body.size(), f) == a.body.size();
  Ref<StorageItemThumbnail> thumbnail;
  // fwrite may only have filled a buffer; a full disk can show up first in fclose, so both results
  // count before the picture is read.
  if (std::fclose(f) == 0 && written) thumbnail = ReadThumbnail(picture, ThumbnailMode::PicturesView, size, limits);
  // Also reached after a failed write, so a partial file does not stay behind.
  fs::remove(picture, ec);
  return thumbnail;
}

}  // namespace vp::upnp
