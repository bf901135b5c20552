/*
 * Finds the GUI library's data files and opens them as streams. Names are matched as masks in the
 * search folders, in the order they were added; getData falls back on the engine's file hooks when
 * no folder has the name, and then reads the file whole into memory. The path and list getters
 * return references to members that a later call overwrites, so callers must copy what they want
 * to keep.
 */
#include "gui/platform/data_manager.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include <MYGUI/MyGUI_DataFileStream.h>

#include "gui/platform/platform_log.h"
#include "platform/system/program_folders.h"

namespace MyGUI {
namespace {

const char* const kSection = "Platform";
const std::string kDm = "DataManager";

GuiEngineFiles& EngineFiles() {
  static GuiEngineFiles files;
  return files;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::vector<std::string> ListFiles(const std::string& searchFolder, const std::string& mask, bool fullPath) {
  std::string folder = searchFolder;
  if (!folder.empty() && !IsSeparator(folder.back())) folder += '/';
  std::vector<std::string> out;
  for (const GuiFolderEntry& e : GuiScanFolder(folder, mask)) {
    if (e.folder) continue;
    out.push_back(fullPath ? folder + e.name : e.name);
  }
  return out;
}

}  // namespace

void SetGuiEngineFiles(GuiEngineFiles files) { EngineFiles() = std::move(files); }

void GuiMemoryStream::readline(std::string& source, Char delim) {
  source.clear();
  // The delimiter is consumed but not stored, and a last line without one ends at the end of the
  // data.
  while (mPos < mSize) {
    const unsigned char c = mData[mPos++];
    if (static_cast<Char>(c) == delim) break;
    source.push_back(static_cast<char>(c));
  }
}

size_t GuiMemoryStream::read(void* buf, size_t count) {
  // The inner min keeps the subtraction from wrapping below zero. With 10 bytes, position 8 and
  // count 4, n is 2; at the end it is 0.
  const size_t n = std::min(count, mSize - std::min(mPos, mSize));
  std::memcpy(buf, mData.get() + mPos, n);
  mPos += n;
  return n;
}

std::string GuiJoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if ((name.size() > 1 && name[1] == ':') || (!name.empty() && IsSeparator(name[0]))) return name;
  if (IsSeparator(folder.back())) return folder + name;
  return folder + '/' + name;
}

std::vector<GuiFolderEntry> GuiScanFolder(const std::string& folder, const std::string& mask) {
  std::string sub;
  std::string pattern = mask;
  const size_t sep = mask.find_last_of("/\\");
  if (sep != std::string::npos) {
    sub = mask.substr(0, sep);
    pattern = mask.substr(sep + 1);
  }
  std::vector<GuiFolderEntry> out;
  const std::string dirPath = GuiJoinPath(folder, sub);
  DIR* dir = ::opendir(dirPath.empty() ? "." : dirPath.c_str());
  if (!dir) return out;
  while (dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    if (name.empty() || name[0] == '.') continue;  // hidden entries, "." and ".."
    if (::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
    struct stat st {};
    const std::string full = GuiJoinPath(dirPath, name);
    // stat follows links, so a link to a folder counts as a folder; an entry that stat cannot read
    // counts as a file.
    const bool isFolder = ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    out.push_back({GuiJoinPath(sub, name), isFolder});
  }
  ::closedir(dir);
  return out;
}

void DirectX11DataManager::initialise() {
  if (mIsInitialise) platform::Fail(kSection, kDm + " initialised twice");
  platform::Log(kSection, LogLevel::Info, "* Initialise: " + kDm);
  platform::Log(kSection, LogLevel::Info, kDm + " successfully initialized");
  mIsInitialise = true;
}

void DirectX11DataManager::shutdown() {
  if (!mIsInitialise) platform::Fail(kSection, kDm + " is not initialised");
  platform::Log(kSection, LogLevel::Info, "* Shutdown: " + kDm);
  platform::Log(kSection, LogLevel::Info, kDm + " successfully shutdown");
  mIsInitialise = false;
}

// A relative folder is one of the package's: the program's files are found
// the same from whatever folder it was started.
void DirectX11DataManager::addResourceLocation(const std::string& folder) {
  mPaths.push_back(GuiJoinPath(vp::sys::PackageFolder(), folder));
}

const std::string& DirectX11DataManager::getDataPath(const std::string& name) const {
  mPath.clear();
  std::vector<std::string> found;
  // The search goes on after a match, so that the other candidates can be logged.
  for (const std::string& folder : mPaths)
    for (std::string& f : ListFiles(folder, name, true)) found.push_back(std::move(f));
  if (found.empty()) return mPath;
  mPath = found.front();
  if (found.size() > 1) {
    platform::Log(kSection, LogLevel::Warning,
                  "There are several files with name '" + name + "'. '" + mPath + "' was used.");
    platform::Log(kSection, LogLevel::Warning, "Other candidater are:");
    for (size_t i = 1; i < found.size(); ++i) platform::Log(kSection, LogLevel::Warning, " - '" + found[i] + "'");
  }
  return mPath;
}

const VectorString& DirectX11DataManager::getDataListNames(const std::string& pattern) const {
  mNames.clear();
  for (const std::string& folder : mPaths)
    for (std::string& f : ListFiles(folder, pattern, false)) mNames.push_back(std::move(f));
  return mNames;
}

bool DirectX11DataManager::isDataExist(const std::string& name) const {
  // This refills mNames, so a list returned earlier by getDataListNames changes too.
  if (!getDataListNames(name).empty()) return true;
  const GuiEngineFiles& files = EngineFiles();
  return files.exists && files.exists(name);
}

IDataStream* DirectX11DataManager::getData(const std::string& name) const {
  // A name holding ':' or starting with '/' is a path of its own.
  const bool isPath = name.find(':') != std::string::npos || (!name.empty() && name[0] == '/');
  const std::string path = isPath ? name : getDataPath(name);
  if (!path.empty()) {
    auto stream = std::make_unique<std::ifstream>(path, std::ios::in | std::ios::binary);
    // A path that was found but cannot be opened ends here; the engine's files are not tried.
    if (!stream->is_open()) return nullptr;
    return new DataFileStream(stream.release());
  }
  const GuiEngineFiles& files = EngineFiles();
  if (!files.size || !files.read) return nullptr;
  const std::int64_t size = files.size(name);
  // Rejects a missing file (-1) and anything above 64 MiB before memory is taken.
  if (size < 0 || static_cast<std::uint64_t>(size) > kGuiMaxMemoryFile) return nullptr;
  // The 16 spare bytes start as zero and leave room for the terminator: a 100-byte file takes 116
  // bytes, byte 100 is 0, and the stream still reports 100.
  const std::uint64_t bytes = static_cast<std::uint64_t>(size) + 16;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[bytes]());
  if (!files.read(name, buffer.get(), static_cast<std::uint64_t>(size))) return nullptr;
  buffer[static_cast<size_t>(size)] = 0;
  // The stream owns the buffer from here; the caller hands the stream back through freeData.
  return new GuiMemoryStream(std::move(buffer), static_cast<size_t>(size));
}

}  // namespace MyGUI
