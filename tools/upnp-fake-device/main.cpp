// upnp-fake-device: a MediaServer of a folder and a MediaRenderer on the home
// network (a test's private network namespace), printing what they are asked.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <upnp.h>
#include <upnptools.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/upnp/upnp.h"
#include "tools/common/cli.h"

namespace fs = std::filesystem;
using namespace vp::upnp;

namespace {

constexpr const char* kTool = "upnp-fake-device";
constexpr const char* kUsage =
    "usage: upnp-fake-device [--server DIR] [--server-name NAME] [--no-sort] [--renderer] [--renderer-name NAME]\n"
    "                        [--refuse] [--hostile]\n"
    "  --server DIR         publish a MediaServer of DIR (folders as containers, files as items)\n"
    "  --server-name NAME   its friendly name (default \"Fake Server\")\n"
    "  --no-sort            the server offers no sort capabilities\n"
    "  --renderer           publish a MediaRenderer with AVTransport\n"
    "  --renderer-name NAME its friendly name (default \"Fake Renderer\")\n"
    "  --refuse             SetAVTransportURI answers error 714\n"
    "  --hostile            odd items and counts in the server's answers\n"
    "Prints \"ready: server LOCATION\" / \"ready: renderer LOCATION\" once published, then what it is asked;\n"
    "ends on SIGTERM or SIGINT (with byebye notices).\n";

// SIGTERM and SIGINT, blocked in every thread and taken by the main thread's sigwait: a
// handler could run on one of libupnp's threads and leave the main thread waiting.
sigset_t StopSignals() {
  // RunDevice's sigwait needs exactly the signals that main blocks, so both take the set from
  // here.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// Text and newline go out in one fputs call, so lines printed by several library threads at once
// do not mix. The flush lets a test that reads a pipe see each line as soon as it is printed.
void Line(const std::string& s) {
  std::fputs((s + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// With both server and renderer set, main runs two processes, each working on its own copy of
// these values.
struct Options {
  std::string dir, serverName = "Fake Server", rendererName = "Fake Renderer";
  bool server = false, renderer = false, refuse = false, hostile = false, noSort = false;
};

// Takes the text of the first element with this name, wherever it stands in the document. An
// absent element and an empty one both give an empty string, so callers cannot tell them apart.
std::string Arg(IXML_Document* doc, const char* name) {
  std::string out;
  IXML_NodeList* list = ixmlDocument_getElementsByTagName(doc, name);
  if (!list) return out;
  if (IXML_Node* n = ixmlNodeList_item(list, 0))
    if (IXML_Node* t = ixmlNode_getFirstChild(n))
      if (const char* v = ixmlNode_getNodeValue(t)) out = v;
  // Frees the list alone; the nodes belong to the document, which is why the text is copied into
  // out first.
  ixmlNodeList_free(list);
  return out;
}

// Only the friendly name is escaped, since it comes from the command line; type, udn and the
// service ids go in as they are and must be free of XML special characters. The id also makes the
// paths: ContentDirectory gives /ContentDirectory.xml, /ctl/ContentDirectory and
// /evt/ContentDirectory.
std::string Description(const std::string& type, const std::string& name, const std::string& udn,
                        const std::vector<std::pair<std::string, std::string>>& services) {
  std::string s =
      "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major>"
      "<minor>0</minor></specVersion><device><deviceType>" + type + "</deviceType><friendlyName>" + XmlEscape(name) +
      "</friendlyName><manufacturer>vorelplayer tests</manufacturer><modelName>fake</modelName><UDN>" + udn +
      "</UDN><serviceList>";
  for (const auto& [stype, id] : services)
    s += "<service><serviceType>" + stype + "</serviceType><serviceId>urn:upnp-org:serviceId:" + id +
         "</serviceId><SCPDURL>/" + id + ".xml</SCPDURL><controlURL>/ctl/" + id + "</controlURL><eventSubURL>/evt/" +
         id + "</eventSubURL></service>";
  s += "</serviceList></device></root>\n";
  return s;
}

// ---------------- the server ----------------

struct Object {
  // AddHostile fills objects by position, so a change in the order of these fields must be made
  // there too. An id is the parent's id, a slash and the file name, such as 0/Films/a.mp4; path
  // stays empty for folders.
  std::string id, parent, title, path, mime, url, date;
  bool container = false;
  std::uint64_t size = 0;
  std::string extraRes;  // hostile: a resource written as given
  std::string art;       // upnp:albumArtURI: the picture of the same name beside the file
};

// The tree in children is complete before the device is published and is only read from then on. A
// folder's own entry is in its parent's list, while its contents are under its id.
struct Server {
  Options opt;
  HttpFileServer files;
  std::map<std::string, std::vector<Object>> children;  // by container id
  std::mutex m;
};

// The time is UTC in a fixed-width form, year first, so comparing two dates as text also orders
// them by time; sorting in Browse depends on that. A file that cannot be read by stat gives an
// empty date, and Didl then leaves the date element out.
std::string DateOf(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {};
  char buf[32];
  struct tm t {};
  gmtime_r(&st.st_mtime, &t);
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &t);
  return buf;
}

// Goes down the folder tree depth first. The counter is shared by reference through the whole
// recursion, so each published file gets a number of its own even when names repeat in different
// folders.
void Walk(Server& s, const fs::path& dir, const std::string& id, int& counter) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  // The error code forms end the loop instead of throwing, so a folder that cannot be opened
  // appears as an empty container.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  // Directory order is unspecified, so sorting gives the same ids, numbers and listing on each run
  // over the same tree. Folders come first, then names in byte order.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    if (a.is_directory() != b.is_directory()) return a.is_directory();
    return a.path().filename() < b.path().filename();
  });
  // This reference stays good while the recursion adds other folders, because inserting into a
  // std::map moves no existing element. Taking it also creates the entry, so an empty folder is
  // browsed as empty and not refused as unknown.
  auto& list = s.children[id];
  for (const auto& e : entries) {
    Object o;
    o.parent = id;
    o.id = id + "/" + e.path().filename().string();
    o.date = DateOf(e.path());
    if (e.is_directory()) {
      o.container = true;
      o.title = e.path().filename().string();
      list.push_back(o);
      Walk(s, e.path(), o.id, counter);
    } else if (e.is_regular_file()) {
      // Items lose their extension in the title, so clip.mp4 is shown as clip, while folders above
      // keep the whole name. Entries that are neither folder nor regular file are left out.
      o.title = e.path().stem().string();
      o.path = e.path().string();
      o.mime = MimeTypeForName(e.path().filename().string());
      o.size = e.file_size();
      // The counter is raised before use, so the first file is /media/1 with its own extension,
      // for instance /media/1.mp4. The URL thus does not reveal the file's name.
      o.url = s.files.PublishAt("/media/" + std::to_string(++counter) + e.path().extension().string(), o.path, o.mime);
      list.push_back(o);
    }
  }
  // "clip.png" or "clip.jpg" beside "clip.mp4" is the clip's picture.
  for (auto& o : list) {
    // This needs a second pass, since a picture may sort after its clip and has its URL only once
    // the whole folder is listed. Folders and pictures get no art themselves.
    if (o.container || o.mime.rfind("image/", 0) == 0) continue;
    // The search does not stop at the first match, so the last one in name order wins: with both
    // clip.jpg and clip.png present, clip.png is used.
    for (const auto& p : list)
      if (!p.container && p.mime.rfind("image/", 0) == 0 && fs::path(p.path).stem() == fs::path(o.path).stem())
        o.art = p.url;
  }
}

// Needs a started file server for BaseUrl, and runs after Walk so that these entries follow the
// real ones. The titles test how a client makes file names from them: a parent path, a slash, and
// 300 characters where many file systems allow 255 bytes.
void AddHostile(Server& s) {
  auto& root = s.children["0"];
  std::string url = s.files.BaseUrl() + "/media/none.mp4";
  root.push_back({"h1", "0", "../up", "", "video/mp4", url, "", false, 10, "", ""});
  root.push_back({"h2", "0", "a/b", "", "video/mp4", url, "", false, 10, "", ""});
  // The url is left empty here; Didl writes the extraRes text in its place, giving a resource that
  // is no http address.
  root.push_back({"h3", "0", "passwd", "", "video/mp4", "", "", false, 10, "file:///etc/passwd", ""});
  root.push_back({"h4", "0", std::string(300, 'y'), "", "video/mp4", url, "", false, 10, "", ""});
  // A title of 1 MiB makes an answer larger than a client should take: alone in its folder.
  root.push_back({"0/Long", "0", "Long", "", "", "", "", true, 0, "", ""});
  // The list key must equal the id of the container added just before, or browsing that folder
  // would answer 701.
  s.children["0/Long"].push_back({"h5", "0/Long", std::string(1 << 20, 'x'), "", "video/mp4", url, "", false, 10, "", ""});
}

// The choice goes by the start of the MIME type alone; a type that is neither audio nor image
// falls through to the video class.
std::string ClassOf(const Object& o) {
  if (o.container) return "object.container.storageFolder";
  if (o.mime.rfind("audio/", 0) == 0) return "object.item.audioItem.musicTrack";
  if (o.mime.rfind("image/", 0) == 0) return "object.item.imageItem.photo";
  return "object.item.videoItem";
}

// Builds the listing that Browse returns as its Result argument. An empty list still gives a
// well-formed DIDL-Lite element, which is the answer for an empty folder or a page past the end.
std::string Didl(const std::vector<const Object*>& objs) {
  std::string s =
      "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">";
  for (const Object* o : objs) {
    const char* tag = o->container ? "container" : "item";
    s += std::string("<") + tag + " id=\"" + XmlEscape(o->id) + "\" parentID=\"" + XmlEscape(o->parent) +
         "\" restricted=\"1\"><dc:title>" + XmlEscape(o->title) + "</dc:title><upnp:class>" + ClassOf(*o) +
         "</upnp:class>";
    if (!o->date.empty()) s += "<dc:date>" + o->date + "</dc:date>";
    if (!o->art.empty()) s += "<upnp:albumArtURI>" + XmlEscape(o->art) + "</upnp:albumArtURI>";
    if (!o->container) {
      // Only the address is replaced by extraRes; size and protocolInfo are written as for an
      // ordinary item.
      std::string res = o->extraRes.empty() ? o->url : o->extraRes;
      s += "<res protocolInfo=\"http-get:*:" + o->mime + ":*\" size=\"" + std::to_string(o->size) + "\">" +
           XmlEscape(res) + "</res>";
    }
    s += std::string("</") + tag + ">";
  }
  return s + "</DIDL-Lite>";
}

// One control action asked of a device: its names and arguments. Its answer
// goes back as the result; no answer is an invalid action (401), unless the
// device refused the action with an error of its own.
struct Action {
  // The request and its document belong to libupnp and are borrowed for the length of the
  // callback, so a handler must not keep them.
  UpnpActionRequest* req;
  std::string name, service;
  IXML_Document* in;
  bool refused = false;
  // A handler that calls this returns null afterwards. The flag tells Answer that the error is
  // already set.
  void Refuse(int code, const char* text) {
    UpnpActionRequest_set_ErrCode(req, code);
    UpnpActionRequest_strcpy_ErrStr(req, text);
    refused = true;
  }
};

// Shared by both devices: checks the event type, unpacks the request, runs the handler and writes
// its outcome back. Other events, such as subscriptions, are passed over with 0.
int Answer(Upnp_EventType type, const void* event, void* cookie, IXML_Document* (*handle)(Action&, void*)) {
  if (type != UPNP_CONTROL_ACTION_REQUEST) return 0;
  // libupnp hands the event over as const, yet expects the answer to be written into the same
  // object.
  auto* req = const_cast<UpnpActionRequest*>(static_cast<const UpnpActionRequest*>(event));
  Action a{req, UpnpActionRequest_get_ActionName_cstr(req), UpnpActionRequest_get_ServiceID_cstr(req),
           UpnpActionRequest_get_ActionRequest(req)};
  IXML_Document* out = handle(a, cookie);
  // Tested before the null check, because a refusing handler also returns null and its own code,
  // such as 701, would otherwise be replaced by 401.
  if (a.refused) return 0;
  if (!out) {
    a.Refuse(401, "Invalid Action");
    return 0;
  }
  // The library takes over the document and frees it after sending, so it must not be freed or
  // used here afterwards.
  UpnpActionRequest_set_ActionResult(req, out);
  UpnpActionRequest_set_ErrCode(req, UPNP_E_SUCCESS);
  return 0;
}

// Runs on libupnp's threads, possibly several at once. An action that no branch knows leaves out
// null, which Answer turns into error 401.
IXML_Document* ServerAction(Action& a, void* cookie) {
  auto* s = static_cast<Server*>(cookie);
  const std::string& action = a.name;
  const std::string& service = a.service;
  IXML_Document* in = a.in;
  IXML_Document* out = nullptr;
  // The service id arrives in the long form given in the description,
  // urn:upnp-org:serviceId:ContentDirectory, so the short name is searched for inside it.
  if (service.find("ContentDirectory") != std::string::npos) {
    if (action == "GetSortCapabilities") {
      // With no-sort the list is empty, and Browse then ignores any sort criteria it is sent, so
      // the two answers agree.
      out = UpnpMakeActionResponse(action.c_str(), kContentDirectoryType, 1, "SortCaps",
                                   s->opt.noSort ? "" : "dc:title,dc:date");
    } else if (action == "GetSearchCapabilities") {
      out = UpnpMakeActionResponse(action.c_str(), kContentDirectoryType, 1, "SearchCaps", "");
    } else if (action == "GetSystemUpdateID") {
      out = UpnpMakeActionResponse(action.c_str(), kContentDirectoryType, 1, "Id", "1");
    } else if (action == "Browse") {
      std::string id = Arg(in, "ObjectID"), sort = Arg(in, "SortCriteria");
      // An absent or non-numeric argument becomes 0, which means from the first object here and no
      // limit for the count below.
      unsigned long start = std::strtoul(Arg(in, "StartingIndex").c_str(), nullptr, 10);
      unsigned long count = std::strtoul(Arg(in, "RequestedCount").c_str(), nullptr, 10);
      Line("server: Browse " + id + " " + std::to_string(start) + " " + std::to_string(count) +
           (sort.empty() ? "" : " " + sort));
      // Held until the function returns, since the pointers collected below point into the stored
      // list and Didl reads through them.
      std::lock_guard<std::mutex> g(s->m);
      auto it = s->children.find(id);
      if (it == s->children.end()) {
        a.Refuse(701, "No such object");
        return nullptr;
      }
      // Sorting works on pointers, so the stored order stays as Walk left it and each request
      // starts from the same list.
      std::vector<const Object*> all;
      for (const auto& o : it->second) all.push_back(&o);
      if (!s->opt.noSort && !sort.empty()) {
        // One key and one direction serve for the whole list: a leading minus means descending, so
        // -dc:date gives the newest first and +dc:title goes from A to Z.
        bool asc = sort[0] != '-';
        bool byDate = sort.find("dc:date") != std::string::npos;
        // Being stable, the sort keeps objects with equal keys in stored order, so successive
        // pages of one listing fit together. Descending swaps the operands and not the result,
        // because equal keys must compare as false both ways.
        std::stable_sort(all.begin(), all.end(), [&](const Object* a, const Object* b) {
          const std::string &x = byDate ? a->date : a->title, &y = byDate ? b->date : b->title;
          return asc ? x < y : y < x;
        });
      }
      std::vector<const Object*> page;
      // Of 10 objects, start 8 and count 5 give the last two, numbers 8 and 9. A start past the
      // end gives an empty page, while TotalMatches still reports all 10.
      for (unsigned long i = start; i < all.size() && (count == 0 || i < start + count); ++i) page.push_back(all[i]);
      // In hostile mode the count claims five more objects than the page holds: a page of 2
      // reports 7.
      std::string returned = std::to_string(page.size() + (s->opt.hostile ? 5 : 0));
      // The 4 is the number of name and value pairs that follow. They are variable arguments the
      // compiler cannot count, so the number must be changed with them.
      out = UpnpMakeActionResponse(action.c_str(), kContentDirectoryType, 4, "Result", Didl(page).c_str(),
                                   "NumberReturned", returned.c_str(), "TotalMatches",
                                   std::to_string(all.size()).c_str(), "UpdateID", "1");
    }
  } else if (service.find("ConnectionManager") != std::string::npos && action == "GetProtocolInfo") {
    out = UpnpMakeActionResponse(action.c_str(), kConnectionManagerType, 2, "Source", "http-get:*:*:*", "Sink", "");
  }
  return out;
}

// ---------------- the renderer ----------------

struct Renderer {
  // The mutex guards uri and state, as actions may come in on different library threads.
  Options opt;
  std::mutex m;
  std::string uri, state = "NO_MEDIA_PRESENT";
};

IXML_Document* RendererAction(Action& a, void* cookie) {
  auto* r = static_cast<Renderer*>(cookie);
  const std::string& action = a.name;
  const std::string& service = a.service;
  IXML_Document* in = a.in;
  IXML_Document* out = nullptr;
  if (service.find("AVTransport") != std::string::npos) {
    if (action == "SetAVTransportURI") {
      std::string uri = Arg(in, "CurrentURI");
      Line("renderer: SetAVTransportURI " + uri);
      // Tested after the request is printed, so the test sees the attempt, but before the fetch
      // and the state change, neither of which then happens.
      if (r->opt.refuse) {
        a.Refuse(714, "Illegal MIME-type");
        return nullptr;
      }
      HttpRequestOptions o;
      // The body may be up to 1 GiB, and the whole transfer may take up to 60 seconds.
      o.maxBody = std::size_t(1) << 30;
      o.totalTimeout = std::chrono::milliseconds(60000);
      // The fetch runs inside the callback, so the controller gets its answer only when the
      // download has ended. It is done before the lock is taken, so GetTransportInfo can be
      // answered meanwhile. A failed fetch is only printed; the action still succeeds.
      HttpAnswer a = HttpRequest("GET", uri, {}, {}, o);
      if (a.Ok())
        Line("renderer: fetched " + std::to_string(a.body.size()) + " bytes");
      else
        Line("renderer: fetch failed " + std::to_string(a.status) + " " + a.error);
      std::lock_guard<std::mutex> g(r->m);
      r->uri = uri;
      r->state = "STOPPED";
      out = UpnpMakeActionResponse(action.c_str(), kAVTransportType, 0, nullptr);
    } else if (action == "Play" || action == "Stop" || action == "Pause") {
      Line("renderer: " + action);
      std::lock_guard<std::mutex> g(r->m);
      // The new state depends on the action alone, not on the state before it. Nothing is played;
      // GetTransportInfo simply reports the last value set.
      r->state = action == "Play" ? "PLAYING" : action == "Stop" ? "STOPPED" : "PAUSED_PLAYBACK";
      out = UpnpMakeActionResponse(action.c_str(), kAVTransportType, 0, nullptr);
    } else if (action == "GetTransportInfo") {
      std::lock_guard<std::mutex> g(r->m);
      out = UpnpMakeActionResponse(action.c_str(), kAVTransportType, 3, "CurrentTransportState", r->state.c_str(),
                                   "CurrentTransportStatus", "OK", "CurrentSpeed", "1");
    }
  } else if (service.find("ConnectionManager") != std::string::npos && action == "GetProtocolInfo") {
    // A renderer only receives, so Source is empty and Sink lists the accepted types; the server's
    // answer is the other way round.
    out = UpnpMakeActionResponse(action.c_str(), kConnectionManagerType, 2, "Source", "", "Sink",
                                 "http-get:*:video/mp4:*,http-get:*:video/x-matroska:*,http-get:*:audio/mpeg:*,"
                                 "http-get:*:audio/flac:*,http-get:*:audio/wav:*,http-get:*:image/jpeg:*,"
                                 "http-get:*:image/png:*");
  } else if (service.find("RenderingControl") != std::string::npos && action == "GetVolume") {
    out = UpnpMakeActionResponse(action.c_str(), "urn:schemas-upnp-org:service:RenderingControl:1", 1,
                                 "CurrentVolume", "50");
  }
  return out;
}

// Each callback must be registered with the matching object as cookie, since the handler casts it
// back without a check.
int ServerCallback(Upnp_EventType type, const void* event, void* cookie) {
  return Answer(type, event, cookie, ServerAction);
}

int RendererCallback(Upnp_EventType type, const void* event, void* cookie) {
  return Answer(type, event, cookie, RendererAction);
}

// Returns the device handle, or -1 after printing why it failed. Requests can arrive as soon as
// registration succeeds, so the object behind cookie must be completely filled before the call.
int Publish(const std::string& desc, Upnp_FunPtr cb, void* cookie, const char* what) {
  UpnpDevice_Handle h = -1;
  int rc = UpnpRegisterRootDevice2(UPNPREG_BUF_DESC, desc.c_str(), desc.size(), 1, cb, cookie, &h);
  if (rc != UPNP_E_SUCCESS) {
    std::fprintf(stderr, "%s: cannot publish the %s: %s\n", kTool, what, UpnpGetErrorMessage(rc));
    return -1;
  }
  // The advertisement is valid for 1800 seconds.
  UpnpSendAdvertisement(h, 1800);
  // Printed last, so whoever waits for this line can use the address at once.
  Line(std::string("ready: ") + what + " http://" + UpnpGetServerIpAddress() + ":" +
       std::to_string(UpnpGetServerPort()) + "/");
  return h;
}

int RunDevice(const Options& opt, bool asServer) {
  std::string error;
  // Comes first because the file server below needs the address that the library has chosen. Each
  // failure after this point must call UpnpFinish before returning.
  if (StartLibrary(&error) != UPNP_E_SUCCESS) {
    std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
    return 1;
  }
  Server server;
  Renderer renderer;
  int handle = -1;
  if (asServer) {
    server.opt = opt;
    if (FAILED(server.files.Start(UpnpGetServerIpAddress()))) {
      std::fprintf(stderr, "%s: cannot start the file server\n", kTool);
      UpnpFinish();
      return 1;
    }
    server.files.OnServed = [](const std::string& method, const std::string& path, int status, std::uint64_t bytes) {
      Line("server: " + method + " " + path + " " + std::to_string(status) + " " + std::to_string(bytes));
    };
    int counter = 0;
    server.children["0"];
    Walk(server, opt.dir, "0", counter);
    // Has to come between Walk and Publish, so that a client finds the odd entries from its first
    // request.
    if (opt.hostile) AddHostile(server);
    std::string desc = Description(kMediaServerType, opt.serverName, "uuid:" + RandomHex128(),
                                   {{kContentDirectoryType, "ContentDirectory"},
                                    {kConnectionManagerType, "ConnectionManager"}});
    handle = Publish(desc, ServerCallback, &server, "server");
  } else {
    renderer.opt = opt;
    std::string desc = Description(kMediaRendererType, opt.rendererName, "uuid:" + RandomHex128(),
                                   {{kAVTransportType, "AVTransport"},
                                    {kConnectionManagerType, "ConnectionManager"},
                                    {"urn:schemas-upnp-org:service:RenderingControl:1", "RenderingControl"}});
    handle = Publish(desc, RendererCallback, &renderer, "renderer");
  }
  if (handle < 0) {
    UpnpFinish();
    return 1;
  }
  // These signals are already blocked by main; sigwait needs that, or their default action would
  // end the process without the steps below.
  const sigset_t stop = StopSignals();
  int sig = 0;
  while (sigwait(&stop, &sig) != 0) {
  }
  // Unregistering comes first, as it sends the byebye notices and needs the library still running.
  // The server and renderer objects are locals the callbacks point to, so they must outlive all
  // three calls.
  UpnpUnRegisterRootDevice(handle);
  server.files.Stop();
  UpnpFinish();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the following argument by moving i on, so the loop does not see it again as an option.
    // At the end of the line it returns false and leaves v as it was.
    auto next = [&](std::string& v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    if (vp::tool::IsHelp(a)) return vp::tool::Help(kUsage);
    if (a == "--server") {
      if (!next(opt.dir)) return vp::tool::BadUsage(kTool, "--server takes a folder", kUsage);
      opt.server = true;
    } else if (a == "--server-name") {
      if (!next(opt.serverName)) return vp::tool::BadUsage(kTool, "--server-name takes a name", kUsage);
    } else if (a == "--renderer-name") {
      if (!next(opt.rendererName)) return vp::tool::BadUsage(kTool, "--renderer-name takes a name", kUsage);
    } else if (a == "--renderer") {
      opt.renderer = true;
    } else if (a == "--refuse") {
      opt.refuse = true;
    } else if (a == "--hostile") {
      opt.hostile = true;
    } else if (a == "--no-sort") {
      opt.noSort = true;
    } else {
      return vp::tool::UnknownOption(kTool, a, kUsage);
    }
  }
  if (!opt.server && !opt.renderer) return vp::tool::BadUsage(kTool, "give --server DIR or --renderer", kUsage);
  if (opt.server) {
    std::error_code ec;
    // Checked before the fork, so a bad folder ends the program before either device appears. A
    // path that exists but is no folder is reported differently from a missing one.
    if (!fs::is_directory(opt.dir, ec)) {
      vp::tool::PrintFailure(kTool, "publish", opt.dir, fs::exists(opt.dir, ec) ? E_INVALIDARG : HR_PATH_NOT_FOUND);
      return 1;
    }
  }
  // Blocked before libupnp starts its threads, so they inherit the mask.
  const sigset_t stop = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  if (opt.server && opt.renderer) {
    // One libupnp instance per device: the renderer runs in a child process.
    pid_t child = ::fork();
    if (child < 0) {
      std::perror(kTool);
      return 1;
    }
    // Leaves by _exit so the child does not run the exit handlers it inherited from the parent;
    // Line has already flushed its output.
    if (child == 0) _exit(RunDevice(opt, false));
    // Returns on a signal, or at once if the server cannot start; in both cases the child is told
    // to stop next. A SIGTERM that reaches the child before its sigwait stays pending, because the
    // mask is inherited, and is taken there.
    int rc = RunDevice(opt, true);
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The server's failure takes precedence, then the renderer's exit code. A child ended by a
    // signal counts as 1.
    return rc ? rc : (WIFEXITED(status) ? WEXITSTATUS(status) : 1);
  }
  // Just one of the two flags is set here, so opt.server alone tells which device to run.
  return RunDevice(opt, opt.server);
}
