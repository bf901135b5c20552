/*
 * Works out where the application keeps its own files and where the user's media folders are, and
 * hands out one shared result. Compute takes either a single root from VORELPLAYER_HOME or the XDG
 * locations, then creates the application's own four folders, not the user's. GetAppFolders runs
 * it on first use, ReloadAppFolders runs it again, and one mutex covers both.
 */
#include "platform/core/appfolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>

namespace vp {

namespace fs = std::filesystem;

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable and an empty one look the same to callers.
  return v ? std::string(v) : std::string();
}

fs::path HomeDir() {
  std::string h = Env("HOME");
  if (!h.empty()) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return fs::temp_directory_path();
}

// An XDG base variable: only absolute paths count; otherwise the default.
fs::path XdgBase(const char* var, const fs::path& fallback) {
  std::string v = Env(var);
  if (!v.empty() && v[0] == '/') return v;
  return fallback;
}

// Reads XDG_<KEY>_DIR from user-dirs.dirs: lines of the form XDG_MUSIC_DIR="$HOME/Music"
// (a path relative to $HOME or an absolute path).
fs::path UserDir(const fs::path& configHome, const fs::path& home, const std::string& key, const char* fallback) {
  // If the file cannot be opened the loop does not run and the fallback under home is returned.
  std::ifstream in(configHome / "user-dirs.dirs");
  std::string line;
  const std::string prefix = "XDG_" + key + "_DIR=";
  // Later valid lines overwrite earlier ones, so the last entry for a key wins.
  fs::path found;
  while (std::getline(in, line)) {
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] == '#') continue;
    if (line.compare(i, prefix.size(), prefix) != 0) continue;
    std::string value = line.substr(i + prefix.size());
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    // Unescape \" and \\ .
    std::string v;
    for (std::size_t k = 0; k < value.size(); ++k) {
      // The character after a backslash is taken literally; a lone backslash at the end is kept.
      if (value[k] == '\\' && k + 1 < value.size()) ++k;
      v.push_back(value[k]);
    }
    if (v.rfind("$HOME", 0) == 0) {
      std::string rest = v.substr(5);
      if (!rest.empty() && rest[0] != '/') continue;  // "$HOMEX" is no expansion
      while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
      // The leading slashes had to go first, because joining an absolute path would discard home.
      // "$HOME/Music" leaves "Music", and "$HOME/" gives home itself.
      found = rest.empty() ? home : home / rest;
    } else if (!v.empty() && v[0] == '/') {
      found = v;
    }
  }
  if (!found.empty()) return found;
  return home / fallback;
}

void MakeDir(const fs::path& p, bool privateDir) {
  std::error_code ec;
  // The error_code form reports failure without throwing, and the result is not passed on to the
  // caller.
  fs::create_directories(p, ec);
  // Set explicitly because the umask shapes the mode of a new directory, and an existing one may
  // be more open.
  if (privateDir) ::chmod(p.c_str(), 0700);
}

AppFolders Compute() {
  AppFolders f;
  std::string vh = Env("VORELPLAYER_HOME");
  if (!vh.empty()) {
    // Made absolute now, so a later change of working directory does not move the folders.
    fs::path root = fs::absolute(fs::path(vh));
    f.local = root / "local";
    f.roaming = root / "roaming";
    f.temp = root / "temp";
    f.runtime = root / "run";
    f.pictures = root / "Pictures";
    f.music = root / "Music";
    f.videos = root / "Videos";
    f.documents = root / "Documents";
    f.desktop = root / "Desktop";
    f.downloads = root / "Downloads";
  } else {
    fs::path home = HomeDir();
    fs::path data = XdgBase("XDG_DATA_HOME", home / ".local" / "share");
    fs::path config = XdgBase("XDG_CONFIG_HOME", home / ".config");
    fs::path cache = XdgBase("XDG_CACHE_HOME", home / ".cache");
    f.local = data / "vorelplayer" / "local";
    f.roaming = config / "vorelplayer";
    f.temp = cache / "vorelplayer" / "temp";
    std::string rt = Env("XDG_RUNTIME_DIR");
    if (!rt.empty() && rt[0] == '/')
      f.runtime = fs::path(rt) / "vorelplayer";
    else
      f.runtime = f.temp / "run";
    f.pictures = UserDir(config, home, "PICTURES", "Pictures");
    f.music = UserDir(config, home, "MUSIC", "Music");
    f.videos = UserDir(config, home, "VIDEOS", "Videos");
    f.documents = UserDir(config, home, "DOCUMENTS", "Documents");
    f.desktop = UserDir(config, home, "DESKTOP", "Desktop");
    f.downloads = UserDir(config, home, "DOWNLOAD", "Downloads");
  }
  MakeDir(f.local, false);
  MakeDir(f.roaming, false);
  MakeDir(f.temp, false);
  MakeDir(f.runtime, true);
  return f;
}

std::mutex g_m;
// Never deleted, so references from GetAppFolders stay valid until the process ends.
AppFolders* g_folders = nullptr;

}  // namespace

const AppFolders& GetAppFolders() {
  std::lock_guard<std::mutex> g(g_m);
  if (!g_folders) g_folders = new AppFolders(Compute());
  return *g_folders;
}

void ReloadAppFolders() {
  std::lock_guard<std::mutex> g(g_m);
  // An existing object is overwritten in place: references handed out earlier remain valid and
  // show the new paths.
  if (!g_folders)
    g_folders = new AppFolders(Compute());
  else
    *g_folders = Compute();
}

}  // namespace vp
