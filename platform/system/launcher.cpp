/*
 * Opens web and mail addresses and regular files by handing them to xdg-open. Both launch
 * functions check their input first and then go through Spawn, which calls the spawner set by
 * SetSpawner or, without one, starts a process of its own. S_OK from that process start does not
 * tell whether xdg-open managed to open anything.
 */
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <mutex>
#include <thread>

#include "platform/system/system.h"

extern char** environ;

namespace vp::sys {
namespace {

std::mutex g_m;
Spawner g_spawner;

HRESULT SpawnDetached(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return E_FAIL;
  // Reap the child when it ends so no zombie is left.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return S_OK;
}

HRESULT Spawn(const std::vector<std::string>& argv) {
  // Copied under the lock and called after its release, so a spawner may itself call SetSpawner
  // without a deadlock.
  Spawner s;
  {
    std::lock_guard<std::mutex> l(g_m);
    s = g_spawner;
  }
  return s ? s(argv) : SpawnDetached(argv);
}

// Only the URI is lowered, so the scheme must be passed in lower case. A URI that is the scheme
// alone does not match.
bool HasScheme(const std::string& uri, const char* scheme) {
  const std::size_t n = std::char_traits<char>::length(scheme);
  if (uri.size() <= n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(uri[i])) != scheme[i]) return false;
  return true;
}

}  // namespace

void SetSpawner(Spawner spawner) {
  std::lock_guard<std::mutex> l(g_m);
  g_spawner = std::move(spawner);
}

HRESULT LaunchUri(const std::string& uri) {
  if (uri.empty() || uri.size() > 8192) return E_INVALIDARG;
  for (unsigned char c : uri)
    if (c < 0x20 || c == 0x7F) return E_INVALIDARG;
  const bool web = HasScheme(uri, "http://") || HasScheme(uri, "https://");
  if (web) {
    const std::size_t host = uri.find("://") + 3;
    if (host >= uri.size() || uri[host] == '/') return E_INVALIDARG;
  } else if (!HasScheme(uri, "mailto:")) {
    return E_INVALIDARG;
  }
  if (uri.find(' ') != std::string::npos) return E_INVALIDARG;
  // The URI is one argument: it cannot start with "-" (it starts with its scheme).
  return Spawn({"xdg-open", uri});
}

HRESULT LaunchFile(const std::string& path) {
  struct stat st {};
  if (path.empty() || path[0] != '/' || stat(path.c_str(), &st) != 0) return HR_FILE_NOT_FOUND;
  if (!S_ISREG(st.st_mode)) return E_INVALIDARG;
  return Spawn({"xdg-open", path});
}

}  // namespace vp::sys
