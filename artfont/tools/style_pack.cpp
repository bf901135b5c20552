/*
 * Fetches a text style pack named by an activation link, checks it and mounts it in the engine's
 * file system. DownloadStylePack is meant to be called repeatedly: it first hands a finished
 * transfer to OnStylePackFile, then may start the next one. The web callback touches only a
 * shared, locked transfer object, so the record itself changes on the calling side.
 * InstallStylePack checks the temporary file before it replaces the pack in use, and a style is
 * taken over only at its very end.
 */
#include "artfont/tools/style_pack.h"

#include <filesystem>

#include "artfont/font_style_xml.h"
#include "artfont/tools/notepad_document.h"
#include "engine/runtime/engine_globals.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "services/file_agent.h"
#include "services/json_setting.h"
#include "services/web_agent.h"
#include "appshared/message_detail.h"
#include "appshared/window_data.h"

namespace {

// A download goes to the temporary name and takes the pack's name only after its content has been
// read.
const wchar_t* const kPackFile = L"DlStyle.wxtsp";
const wchar_t* const kTempFile = L"DlStyleTemp.wxtsp";

void Trace(const std::string& text) { vp::TraceLine("StylePack: " + text); }

// A string shorter than the prefix compares unequal, so no length test is needed.
bool StartsWith(const std::wstring& s, const std::wstring& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Names inside a pack stay relative and inside it.
bool SafeEntryName(const std::string& name) {
  // Rules out absolute paths, and with the colon also drive letters.
  if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos) return false;
  size_t start = 0;
  // Compares whole path parts, so "a/../b" is refused while "a..b" passes. The bound includes
  // size() because a name that ends in a slash has an empty last part.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// Mounts the archive and checks its listing; the archive, or none (refused
// archives are not left mounted).
irr::io::IFileArchive* MountChecked(irr::io::IFileSystem* fs, const std::wstring& path) {
  irr::io::IFileArchive* archive = nullptr;
  const std::string p = vp::WideToUtf8(path);
  // The type is given as ZIP because the file's extension does not tell it. Folder names are kept,
  // so entries are found by their full path. The file system owns the archive, which is released
  // through removeFileArchive.
  if (!fs->addFileArchive(irr::io::path(p.c_str()), true, false, irr::io::EFAT_ZIP, "", &archive) || !archive) {
    Trace(p + " is not a ZIP archive");
    return nullptr;
  }
  const irr::io::IFileList* list = archive->getFileList();
  // With no listing or too many entries the loop does not run at all.
  bool ok = list && list->getFileCount() <= kStylePackMaxEntries;
  for (irr::u32 i = 0; ok && i < list->getFileCount(); ++i) {
    const std::string name = list->getFullFileName(i).c_str();
    if (!SafeEntryName(name)) {
      Trace(p + ": the entry '" + name + "' leaves the pack");
      ok = false;
    } else if (!list->isDirectory(i) && (list->getFileSize(i) > irr::u32(kStylePackMaxEntryBytes))) {
      Trace(p + ": the entry '" + name + "' is too large");
      ok = false;
    }
  }
  if (!ok) {
    // A refused entry has already been traced in the loop, so only the listing's own faults are
    // reported here.
    if (!list || list->getFileCount() > kStylePackMaxEntries) Trace(p + ": too many entries");
    fs->removeFileArchive(archive);
    return nullptr;
  }
  return archive;
}

// Drops the file system reference that InstallStylePack took, so the file system lives at least as
// long as the mount. Clearing both fields makes a second call do nothing.
void Unmount(StylePackRecord& record) {
  if (record.packArchive && record.mountedIn) {
    record.mountedIn->removeFileArchive(record.packArchive);
    record.mountedIn->drop();
  }
  record.packArchive = nullptr;
  record.mountedIn = nullptr;
}

}  // namespace

StylePackRecord::~StylePackRecord() { Unmount(*this); }

bool IsAllowedPackAddress(const std::wstring& address) {
  // The scheme alone has 8 characters, so something must follow it.
  if (StartsWith(address, L"https://")) return address.size() > 8;
  if (!StartsWith(address, L"http://127.0.0.1")) return false;
  // The prefix has 16 characters, so this is the first one after it. It must end the address or
  // begin a port or a path; otherwise the host is a longer name that merely starts the same way.
  const wchar_t next = address.size() > 16 ? address[16] : L'\0';
  return next == L'\0' || next == L':' || next == L'/';
}

// An empty result means that there is no library: the setting is absent, empty, not a string or
// refused. DownloadStylePack then leaves the link waiting.
std::wstring StylePackBaseAddress() {
  ZeJsonSetting* settings = ZuEngine::Globals().settings;
  if (!settings || !settings->root.isObject()) return {};
  const Json::Value& v = settings->root["afPackBase"];
  const std::wstring base = v.isString() ? vp::Utf8ToWide(v.asString()) : std::wstring();
  if (base.empty()) return {};
  if (!IsAllowedPackAddress(base)) {
    Trace("afPackBase is neither https nor http on 127.0.0.1; nothing is requested");
    return {};
  }
  return base;
}

// Puts a single slash at the joint: "b/" with "/p" and "b" with "p" both give "b/p".
std::wstring JoinPackAddress(const std::wstring& base, const std::wstring& path) {
  const bool baseSlash = !base.empty() && base.back() == L'/';
  const bool pathSlash = !path.empty() && path.front() == L'/';
  if (baseSlash && pathSlash) return base + path.substr(1);
  if (baseSlash || pathSlash) return base + path;
  return base + L"/" + path;
}

// Only what follows the last dot is replaced, so "Neon.v2" gives "Neon.xml". A name that is too
// long or not printable ASCII gives an empty string, for which InstallStylePack uses
// "DlStyle.xml".
std::string PackXmlName(const std::wstring& name) {
  std::wstring xml = name;
  if (const size_t dot = xml.rfind(L'.'); dot != std::wstring::npos) xml.resize(dot);
  xml += L".xml";
  if (xml.size() > 511) return {};
  std::string out;
  for (wchar_t c : xml) {
    if (c < 0x20 || c > 0x7E) return {};
    out.push_back(char(c));
  }
  return out;
}

// Returns true only when this call starts a download. The outcome of an earlier one is reported
// through OnStylePackFile and not through the result.
bool DownloadStylePack(StylePackRecord& record, std::wstring* packName) {
  if (record.transfer) {
    bool finished = false;
    int status = -1;
    std::wstring why;
    {
      // The values are copied out so that the lock is released before the reset below, which may
      // destroy the transfer together with its mutex.
      std::lock_guard<std::mutex> g(record.transfer->lock);
      finished = record.transfer->finished;
      status = record.transfer->status;
      why = record.transfer->why;
    }
    if (finished) {
      // Cleared before the result is handled, so the record is free for the next download.
      record.transfer.reset();
      OnStylePackFile(record, status, why);
    }
  }
  // Only looks at the link, so one of another scheme, or one that arrives during a transfer, is
  // not used up.
  const ZuEngine::ActivationTexts pending = ZuEngine::PeekActivation();
  if (pending.path.empty() || pending.scheme != L"vorelafp") return false;
  // Without a library address nothing is requested and the link stays.
  const std::wstring base = StylePackBaseAddress();
  if (base.empty() || record.transfer) return false;
  const ZuEngine::ActivationTexts request = ZuEngine::TakeActivationPath();
  // Tested again because looking and taking are two separate calls.
  if (request.path.empty() || request.scheme != L"vorelafp") return false;
  StartStylePackDownload(record, base, request.path);
  if (packName) *packName = record.packName;
  return true;
}

// For the path "fonts/Neon" the address ends in "fonts/Neon.wxtsp" and the pack is called "Neon".
void StartStylePackDownload(StylePackRecord& record, const std::wstring& base, const std::wstring& path) {
  const std::wstring url = JoinPackAddress(base, path) + L".wxtsp";
  const size_t cut = path.find_last_of(L"/\\");
  record.packName = cut == std::wstring::npos ? path : path.substr(cut + 1);
  if (!record.webAgent) record.webAgent = std::make_shared<ZuEngine::WebAgentWinRT>();
  auto transfer = std::make_shared<StylePackTransfer>();
  record.transfer = transfer;
  // The callback holds the transfer and not the record, so it can still write its result after the
  // record has gone. All three fields are set under one lock, so a reader that sees finished also
  // sees the matching status.
  record.webAgent->DownloadExplained(url.c_str(), kTempFile, [transfer](int status, const std::wstring& why) {
    std::lock_guard<std::mutex> g(transfer->lock);
    transfer->status = status;
    transfer->why = why;
    transfer->finished = true;
  });
}

void OnStylePackFile(StylePackRecord& record, int status, const std::wstring& why) {
  auto tell = [&](const std::wstring& text) {
    Trace(vp::WideToUtf8(text));
    // The detail is set before the message is sent, so that it is there when the host handles it.
    Quenda::Common::SetMessageDetail(L"AFPackFailed", text);
    Quenda::Common::HostMessage(L"AFPackFailed", status, 0);
  };
  if (status != 0) {
    tell(L"The text style pack \"" + record.packName + L"\" could not be downloaded: " +
         (why.empty() ? ZuEngine::DescribeDownloadStatus(status) : why));
    return;
  }
  if (InstallStylePack(record, record.packName)) {
    if (record.onInstalled) record.onInstalled(0, 0);
    return;
  }
  // The failure text is empty only when InstallStylePack stopped at once for want of a file system
  // or a name.
  tell(L"The text style pack \"" + record.packName + L"\" was not installed: " +
       vp::Utf8ToWide(record.failure.empty() ? std::string("it holds no text style") : record.failure));
}

bool InstallStylePack(StylePackRecord& record, const std::wstring& name) {
  IFileAgent* files = GetFileAgent();
  record.packPath = files->LocalPath(kPackFile);
  record.tempPath = files->LocalPath(kTempFile);
  irr::io::IFileSystem* fs = record.fileSystem;
  record.failure.clear();
  if (!fs || name.empty()) return false;
  // The old pack goes first, so that names the two share are read from the
  // new one; it comes back whenever the new file is refused.
  const bool hadPack = record.packArchive != nullptr;
  // Taken before Unmount, which drops the reference of the old mount and might otherwise release
  // the last one. On success this reference passes to mountedIn; keepOld gives it back.
  fs->grab();
  Unmount(record);
  auto keepOld = [&](const std::string& why) {
    Trace(why);
    record.failure = why;
    if (hadPack)
      if (irr::io::IFileArchive* old = MountChecked(fs, record.packPath)) {
        // The remounted pack needs a reference of its own, since the one taken at the start is
        // dropped below.
        fs->grab();
        record.packArchive = old;
        record.mountedIn = fs;
      }
    fs->drop();
    return false;
  };
  irr::io::IFileArchive* probe = MountChecked(fs, record.tempPath);
  if (!probe) return keepOld("the downloaded file is not a text style pack (a ZIP archive of safe, small entries)");
  std::string xml = PackXmlName(name);
  if (xml.empty() || !fs->existFile(irr::io::path(xml.c_str()))) xml = "DlStyle.xml";
  // The pack is read into a copy, so a refused one leaves packStyle unchanged.
  FontStyle style = record.packStyle;
  bool read = false;
  const bool parsed = LoadStyleFromPack(style, xml.c_str(), &read);
  // The archive keeps its file open, and Windows does not rename an open file, so it is unmounted
  // before the rename.
  fs->removeFileArchive(probe);
  if (!parsed || !read) return keepOld(xml + " of the pack holds no style");
  std::error_code ec;
  std::filesystem::rename(vp::WideToUtf8(record.tempPath), vp::WideToUtf8(record.packPath), ec);
  if (ec) return keepOld("DlStyle.wxtsp could not be replaced: " + ec.message());
  // The first mount was bound to the temporary path, so the pack is mounted again under its final
  // name.
  irr::io::IFileArchive* archive = MountChecked(fs, record.packPath);
  if (!archive) return keepOld("DlStyle.wxtsp could not be mounted");
  record.packArchive = archive;  // keeps the reference taken above
  record.mountedIn = fs;
  record.packStyle = style;
  return true;
}

// The result tells only that the document is a "WXTSP" one; styleRead tells whether a style came
// out of it. InstallStylePack asks for both, so a root without "type" is refused there.
bool LoadStyleFromPack(FontStyle& style, const char* xmlName, bool* styleRead) {
  if (styleRead) *styleRead = false;
  MyGUI::xml::Document doc;
  if (!xmlName || !OpenGuiXml(doc, xmlName)) return false;
  MyGUI::xml::ElementPtr root = doc.getRoot();
  if (!root || root->getName() != "WXTSP") return false;
  std::string type;
  if (!root->findAttribute("type", type)) return true;
  MyGUI::xml::ElementEnumerator e = root->getElementEnumerator();
  // The loop does not stop at the first match, so a later one is read over it. styleRead is tested
  // last, so the style is read even when the caller passes null for it.
  while (e.next("Resource"))
    if (e->findAttribute("type") == "FontStyle" && e->findAttribute("name") == "CpFsTime" &&
        ReadFontStyle(e.current(), style) == 0 && styleRead)
      *styleRead = true;
  return true;
}
