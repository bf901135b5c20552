// dlna-browse: the media servers of the home network, or one folder of one.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/core/text.h"
#include "platform/storage/remote_storage.h"
#include "platform/upnp/media_servers.h"
#include "platform/upnp/upnp.h"
#include "tools/common/cli.h"

namespace {

constexpr const char* kTool = "dlna-browse";
constexpr const char* kUsage =
    "usage: dlna-browse [--timeout S] [SERVER [PATH]]\n"
    "  without SERVER   prints \"server: NAME\" for each media server that answered\n"
    "  SERVER [PATH]    lists the folder PATH (container titles joined by \"/\") of the server:\n"
    "                   \"folder: NAME\" and \"file: NAME MIME SIZE\"\n"
    "  --timeout S      seconds to wait for servers (default 3)\n";

// The flush sends every line out at once, so a program reading the output through a pipe does not
// wait for a full buffer.
void Line(const std::string& s) {
  std::fputs((s + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Runs the folder's default query and maps every item back to its RemoteEntry through the item's
// path. Null items and paths that RemoteStorage does not find are dropped, so the result can be
// shorter than Count().
std::vector<vp::RemoteEntry> List(const vp::Ref<vp::QueryFolder>& folder) {
  vp::QueryOptions o(vp::CommonFileQuery::DefaultQuery, {});
  auto q = folder->CreateItemQueryWithOptions(o);
  std::uint32_t n = q->Count();
  std::vector<vp::RemoteEntry> out;
  // The count is read once and the items are fetched in pages of 50: 120 items take the starts 0,
  // 50 and 100, and the last request still asks for 50.
  for (std::uint32_t start = 0; start < n; start += 50) {
    for (const auto& e : q->GetItems(start, 50)) {
      if (!e) continue;
      if (auto r = vp::RemoteStorage::Find(std::string_view(e->Path.native()))) out.push_back(*r);
    }
  }
  return out;
}

// The text after the last slash. In a path without a slash, rfind gives npos and npos + 1 wraps to
// 0, so the whole path is returned.
std::string NameOf(const vp::RemoteEntry& e) { return e.path.substr(e.path.rfind('/') + 1); }

}  // namespace

int main(int argc, char** argv) {
  double timeout = 3;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (vp::tool::IsHelp(a)) return vp::tool::Help(kUsage);
    if (a == "--timeout") {
      if (i + 1 >= argc) return vp::tool::BadUsage(kTool, "--timeout takes seconds", kUsage);
      char* end = nullptr;
      timeout = std::strtod(argv[++i], &end);
      // A non-zero *end means text was left after the number, so "3x" is refused.
      if (!end || *end || timeout < 0 || timeout > 600) return vp::tool::BadUsage(kTool, "--timeout takes 0..600", kUsage);
    } else if (vp::tool::IsOption(a)) {
      return vp::tool::UnknownOption(kTool, a, kUsage);
    } else {
      names.push_back(a);
    }
  }
  if (names.size() > 2) return vp::tool::BadUsage(kTool, "give at most a server and a path", kUsage);
  vp::upnp::ControlPoint* cp = vp::upnp::ControlPoint::Get();
  // A null control point means it could not start, and StartError holds the reason.
  if (!cp) {
    std::fprintf(stderr, "%s: %s\n", kTool, vp::upnp::ControlPoint::StartError().c_str());
    return 1;
  }
  // Servers answer a search within its 2 s window; the wait ends early once the
  // named server is known.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(timeout * 1000));
  // Without a server name this stays false, so the wait below runs its full time and collects the
  // servers that answer late.
  auto found = [&] {
    if (names.empty()) return false;
    for (const auto& d : cp->Devices(vp::upnp::kMediaServerType))
      if (d.friendlyName == names[0]) return true;
    return false;
  };
  while (std::chrono::steady_clock::now() < until && !found()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  try {
    std::vector<vp::RemoteEntry> servers;
    for (const auto& d : cp->Devices(vp::upnp::kMediaServerType)) {
      if (!d.Service(vp::upnp::kContentDirectoryType)) continue;
      vp::RemoteEntry e;
      e.path = vp::upnp::RemotePath(d.udn, "0", d.friendlyName);
      e.isFolder = true;
      servers.push_back(e);
      if (names.empty()) Line("server: " + d.friendlyName);
    }
    // A run without SERVER succeeds even when nothing answered; it just prints no lines.
    if (names.empty()) return 0;
    // The folder of the servers lists them as remote folders.
    auto root = vp::upnp::MediaServerDevicesFolder();
    // Stays null when no name matches. The loop does not stop at a match, so of two servers with
    // one name the last listed is used.
    vp::Ref<vp::QueryFolder> folder;
    for (const auto& e : List(root))
      if (NameOf(e) == names[0]) folder = vp::QueryFolder::FromRemotePath(e.path);
    if (!folder) {
      std::fprintf(stderr, "%s: no media server named '%s' answered\n", kTool, names[0].c_str());
      return 1;
    }
    std::string path = names.size() > 1 ? names[1] : "";
    std::size_t pos = 0;
    // Walks PATH one title at a time. For "Music/Albums" the slash is at 5, so part is "Music" and
    // pos becomes 6; then no slash is found, part is "Albums" and pos becomes 12, the end.
    while (pos < path.size()) {
      std::size_t slash = path.find('/', pos);
      std::string part = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
      pos = slash == std::string::npos ? path.size() : slash + 1;
      // Leading, doubled and trailing slashes give empty parts, which are skipped.
      if (part.empty()) continue;
      // Starts null at every level, so a title that is missing, or that belongs to a file, is
      // reported instead of silently listing the parent.
      vp::Ref<vp::QueryFolder> next;
      for (const auto& e : List(folder))
        if (e.isFolder && NameOf(e) == part) next = vp::QueryFolder::FromRemotePath(e.path);
      if (!next) {
        std::fprintf(stderr, "%s: '%s' has no folder '%s'\n", kTool, names[0].c_str(), part.c_str());
        return 1;
      }
      folder = next;
    }
    // Without PATH the loop above did not run, and this lists the top folder of the server.
    for (const auto& e : List(folder)) {
      if (e.isFolder)
        Line("folder: " + NameOf(e));
      else
        Line("file: " + NameOf(e) + " " + e.mimeType + " " + std::to_string(e.size));
    }
  } catch (const std::exception& e) {
    // The try block also covers the run without SERVER, so names may be empty here and names[0]
    // must not be read unchecked.
    std::fprintf(stderr, "%s: cannot list '%s': %s\n", kTool, names.empty() ? "" : names[0].c_str(), e.what());
    return 1;
  }
  return 0;
}
