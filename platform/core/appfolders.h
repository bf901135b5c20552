// Application folders. By default from the XDG base-directory and user-dirs
// rules; VORELPLAYER_HOME=<dir> puts every one of them under <dir>
// (local, roaming, temp, Pictures, Music, Videos, Documents, Desktop, Downloads).
#pragma once
#include <filesystem>

namespace vp {

struct AppFolders {
  std::filesystem::path local;      // the app's local data folder
  std::filesystem::path roaming;    // settings that would follow the user
  std::filesystem::path temp;       // cleared at will
  std::filesystem::path pictures;   // the user's folders
  std::filesystem::path music;
  std::filesystem::path videos;
  std::filesystem::path documents;
  std::filesystem::path desktop;
  std::filesystem::path downloads;
  std::filesystem::path runtime;    // lock files and the activation socket
};

// Computed on first use; local, roaming, temp and runtime are created.
const AppFolders& GetAppFolders();
// Recomputes from the environment (tests that change VORELPLAYER_HOME).
void ReloadAppFolders();

}  // namespace vp
