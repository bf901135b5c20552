// The GUI library's data manager: names resolved against ordered search
// folders on disk, then the engine's file system (which also reaches the
// archives the engine mounted).
#pragma once
#include <MYGUI/MyGUI_DataManager.h>
#include <MYGUI/MyGUI_IDataStream.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace MyGUI {

// What the data manager needs of the engine's file system. `open` fills the
// whole file or answers false; `size` tells a file's size without reading it
// (-1 when it does not exist).
struct GuiEngineFiles {
  std::function<bool(const std::string& name)> exists;
  std::function<std::int64_t(const std::string& name)> size;
  std::function<bool(const std::string& name, void* buffer, std::uint64_t size)> read;
};
void SetGuiEngineFiles(GuiEngineFiles files);

// A file read whole into memory, followed by a 0 byte; its size leaves the 0 out.
class GuiMemoryStream final : public IDataStream {
 public:
  GuiMemoryStream(std::unique_ptr<unsigned char[]> data, size_t size) : mData(std::move(data)), mSize(size) {}
  bool eof() override { return mPos >= mSize; }
  size_t size() override { return mSize; }
  void readline(std::string& source, Char delim) override;
  size_t read(void* buf, size_t count) override;
  const unsigned char* data() const { return mData.get(); }

 private:
  std::unique_ptr<unsigned char[]> mData;
  size_t mSize;
  size_t mPos = 0;
};

// The largest file the engine fallback reads into memory.
constexpr std::uint64_t kGuiMaxMemoryFile = 64ull << 20;

class DirectX11DataManager final : public DataManager {
 public:
  void initialise();
  void shutdown();
  // Appends a search folder; a relative one is taken inside the package folder
  // (vp::sys::PackageFolder), never the working folder.
  void addResourceLocation(const std::string& folder);

  IDataStream* getData(const std::string& name) const override;
  void freeData(IDataStream* data) override { delete data; }
  bool isDataExist(const std::string& name) const override;
  const VectorString& getDataListNames(const std::string& pattern) const override;
  const std::string& getDataPath(const std::string& name) const override;

 private:
  std::vector<std::string> mPaths;
  bool mIsInitialise = false;
  mutable std::string mPath;
  mutable VectorString mNames;
};

// Folder and name joined with '/'; a name starting with '/' or holding ':' as
// its second character is a path and stays as it is.
std::string GuiJoinPath(const std::string& folder, const std::string& name);

// The entries of one folder matching a mask (the mask may carry a subfolder
// part before its last '/'): case-insensitive wildcards, hidden entries left
// out, in the order the folder lists them.
struct GuiFolderEntry {
  std::string name;  // subfolder part joined with the entry's name
  bool folder = false;
};
std::vector<GuiFolderEntry> GuiScanFolder(const std::string& folder, const std::string& mask);

}  // namespace MyGUI
