// Text-style packs: a "vorelafp" activation link names a pack of the online
// art-font library; the pack (a ZIP archive with the style's XML and its
// images) is downloaded into the local folder, checked, mounted in the
// engine's file system after the package's own files and read into a style.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "artfont/common/font_style.h"
#include "engine/irr.h"

namespace ZuEngine {
class IWebAgent;
}

// The most entries and the largest entry (unpacked) a pack may hold.
constexpr std::uint32_t kStylePackMaxEntries = 512;
constexpr long kStylePackMaxEntryBytes = 16l << 20;

// A transfer in flight: its completion (on the web agent's thread) only
// leaves the status here; the render thread takes it at its next poll.
struct StylePackTransfer {
  std::mutex lock;
  bool finished = false;
  int status = -1;
  std::wstring why;  // a failed transfer's cause, in words
};

struct StylePackRecord {
  // Called on the render thread with (0, 0) once a pack was installed and its
  // style read.
  std::function<void(int, int)> onInstalled;
  FontStyle packStyle;
  std::wstring packName;  // the file-name part of the requested path
  std::wstring packPath;  // local folder + "DlStyle.wxtsp"
  std::wstring tempPath;  // local folder + "DlStyleTemp.wxtsp"
  irr::io::IFileArchive* packArchive = nullptr;
  irr::io::IFileSystem* mountedIn = nullptr;  // grabbed while packArchive is mounted
  // Where packs are mounted (grabbed while one is) and who downloads them.
  irr::io::IFileSystem* fileSystem = nullptr;
  std::shared_ptr<ZuEngine::IWebAgent> webAgent;
  std::shared_ptr<StylePackTransfer> transfer;
  std::string failure;  // why the last install refused its file

  StylePackRecord() = default;
  StylePackRecord(const StylePackRecord&) = delete;
  StylePackRecord& operator=(const StylePackRecord&) = delete;
  // Unmounts the pack.
  ~StylePackRecord();
};

// The library's base address: "afPackBase" of the engine's settings when it
// is https (or http on 127.0.0.1), else empty.
std::wstring StylePackBaseAddress();
// base joined with path by exactly one "/".
std::wstring JoinPackAddress(const std::wstring& base, const std::wstring& path);
// Whether an address may be requested: https, or http to 127.0.0.1.
bool IsAllowedPackAddress(const std::wstring& address);

// Render thread, every stage update: first installs a finished transfer
// (OnStylePackFile); then, when the pending activation names a "vorelafp"
// pack and the base address is set, starts its download, clears the pending
// path and returns true (packName, when given, gets the pack's name).
bool DownloadStylePack(StylePackRecord& record, std::wstring* packName = nullptr);
void StartStylePackDownload(StylePackRecord& record, const std::wstring& base, const std::wstring& path);
// A finished transfer: status 0 installs the pack and, when a style was read,
// calls onInstalled; anything else changes nothing. A failed download or a
// refused pack is told to the page (host message "AFPackFailed", its detail
// saying why).
void OnStylePackFile(StylePackRecord& record, int status, const std::wstring& why = {});
// Checks the downloaded archive, replaces the old pack by it and reads its
// style; false (the old pack and style stay when the new file was refused)
// when nothing was installed or no style was read.
bool InstallStylePack(StylePackRecord& record, const std::wstring& name);
// Reads the "CpFsTime" style of a "WXTSP" document into the style; false when
// the file cannot be read or parsed or has another root. styleRead, when
// given, tells whether a style was read (a "WXTSP" without one is no error).
bool LoadStyleFromPack(FontStyle& style, const char* xmlName, bool* styleRead = nullptr);
// The XML name for a pack name: its extension replaced by ".xml"; "" when
// the name is not ASCII or too long.
std::string PackXmlName(const std::wstring& name);
