#include "visualiser/eqv_style_library.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/runtime/engine_globals.h"
#include "engine/runtime/engine_library.h"
#include "engine/runtime/engine_util.h"
#include "platform/core/path_text.h"
#include "platform/core/sync.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "services/file_agent.h"
#include "services/json_setting.h"
#include "services/web_agent.h"
#include "appshared/page_options.h"
#include "appshared/message_detail.h"
#include "appshared/window_data.h"
#include "visualiser/eqv_scene.h"

namespace EQVisual {

namespace {

constexpr const wchar_t* kInstalledName = L"DlStyle.eqvdat";
constexpr const wchar_t* kSourceName = L"DlStyleTemp.eqvdat";

void Post(const wchar_t* name, std::int64_t a) {
  Quenda::Common::HostMessage(name, a, 0);  // nothing while unbound
}

// The file-name part of a name (after its last '/' or '\').
std::wstring FileNamePart(const std::wstring& name) {
  const std::size_t slash = name.find_last_of(L"/\\");
  return slash == std::wstring::npos ? name : name.substr(slash + 1);
}

// "style.eqvdef" read from the archive itself (not through the file system's
// search order): its text up to the first zero byte, at most 1 MiB. false when
// the archive has none or it cannot be read whole.
bool ReadArchiveStyle(irr::io::IFileArchive* archive, std::string* text) {
  const irr::io::IFileList* list = archive->getFileList();
  if (!list) return false;
  const irr::s32 index = list->findFile("style.eqvdef");
  if (index < 0) return false;
  irr::io::IReadFile* file = archive->createAndOpenFile(irr::u32(index));
  if (!file) return false;
  const long size = file->getSize();
  bool ok = size > 0 && std::size_t(size) <= EqvStyleLibrary::kMaxStyleText;
  if (ok) {
    text->assign(std::size_t(size), '\0');
    ok = file->read(text->data(), irr::u32(size)) == irr::s32(size);
  }
  file->drop();
  if (!ok) return false;
  const std::size_t zero = text->find('\0');
  if (zero != std::string::npos) text->resize(zero);
  return !text->empty();
}

}  // namespace

std::wstring EqvLibraryBaseUrl() {
  if (!GlobalSettings) return {};
  const Json::Value& v = GlobalSettings->root["eqvLibBaseUrl"];
  return v.isString() ? vp::Utf8ToWide(v.asString()) : std::wstring();
}

EqvStyleLibrary::EqvStyleLibrary() = default;

EqvStyleLibrary::~EqvStyleLibrary() {
  // The agent cancels and waits for its transfer before anything else goes; a
  // completion that waits for the render lock (which the destroying thread may
  // hold) gives up instead of waiting forever.
  closing_ = true;
  webAgent.reset();
}

irr::io::IFileSystem* EqvStyleLibrary::FileSystem() const {
  if (fileSystem) return fileSystem;
  if (owner && owner->sceneManager) return owner->sceneManager->getFileSystem();
  return nullptr;
}

bool EqvStyleLibrary::DownloadPending() {
  const ZuEngine::ActivationTexts pending = ZuEngine::PeekActivation();
  if (pending.path.empty()) return false;
  if (pending.scheme != L"eqvsp") return false;  // left for the other handlers
  const ZuEngine::ActivationTexts request = ZuEngine::TakeActivationPath();
  if (request.path.empty() || request.scheme != L"eqvsp") return false;
  IFileAgent* files = GetFileAgent();
  installedPath = files->LocalPath(kInstalledName);
  sourcePath = files->LocalPath(kSourceName);
  const std::wstring base = EqvLibraryBaseUrl();
  if (base.empty()) {
    vp::TraceLine("EqvStyleLibrary: no style library address (eqvLibBaseUrl), request dropped");
    return false;
  }
  try {
    ZuEngine::RemovePath(sourcePath);
  } catch (const std::exception& e) {
    vp::TraceLine(std::string("EqvStyleLibrary: the old DlStyleTemp.eqvdat cannot be removed, request dropped: ") +
                  e.what());
    return false;
  }
  pendingName_ = request.path;
  StartDownload(base);
  pendingName_.clear();
  return true;
}

void EqvStyleLibrary::StartDownload(const std::wstring& address) {
  const std::wstring url = address + pendingName_ + L".eqvdat";
  styleName = FileNamePart(pendingName_);
  Post(L"EqvDownloading", 0);
  if (!webAgent) webAgent = std::make_unique<ZuEngine::WebAgentWinRT>();
  webAgent->DownloadExplained(url.c_str(), kSourceName,
                              [this](int status, const std::wstring& why) { OnDownloaded(status, why); });
}

void EqvStyleLibrary::OnDownloaded(int status, const std::wstring& why) {
  if (status != 0) {
    // The installed style stays; the page says why the new one did not come.
    const std::wstring text = L"The style \"" + styleName + L"\" could not be downloaded: " +
                              (why.empty() ? ZuEngine::DescribeDownloadStatus(status) : why);
    vp::TraceLine("EqvStyleLibrary: " + vp::WideToUtf8(text));
    Quenda::Common::SetMessageDetail(L"EqvDownloaded", text);
    Post(L"EqvDownloaded", 0);
    return;
  }
  vp::CriticalSection* lock = renderLock;
  if (!lock) {
    if (ZuEngine::FP_Lib* lib = ZuEngine::CurrentLib()) lock = lib->renderLock;
  }
  if (lock) {
    while (!lock->TryEnter()) {
      if (closing_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  const bool ok = InstallStyle(std::wstring());
  if (ok) {
    Quenda::EqvOptions.styleScene = 1;
    if (owner) owner->rebuild = 1;
    const auto& services = CurrentEqvStageServices();
    if (services.requestRebuild) services.requestRebuild();
  }
  if (lock) lock->Leave();
  if (!ok)
    Quenda::Common::SetMessageDetail(L"EqvDownloaded", L"The style \"" + styleName + L"\" was not installed: " +
                                                          (failure_.empty() ? L"it cannot be used" : failure_));
  Post(L"EqvDownloaded", ok ? 1 : 0);
  if (ok) Post(L"EqvUpdated", 0);
}

bool EqvStyleLibrary::InstallStyle(const std::wstring& source) {
  IFileAgent* files = GetFileAgent();
  installedPath = files->LocalPath(kInstalledName);
  sourcePath = source.size() >= 3 ? source : files->LocalPath(kSourceName);
  irr::io::IFileSystem* fs = FileSystem();
  if (!fs) return false;
  failure_.clear();
  namespace fsys = std::filesystem;
  std::error_code ec;
  // The new archive is checked in a copy of its own before it replaces the
  // installed one: a refused archive leaves the installed style, its file and
  // its mount as they were.
  if (!fsys::is_regular_file(vp::PathFromWide(sourcePath), ec)) {
    failure_ = L"the style archive is missing";
    return false;
  }
  fsys::path checked = vp::PathFromWide(installedPath + L".new");
  if (!fsys::copy_file(vp::PathFromWide(sourcePath), checked, fsys::copy_options::overwrite_existing, ec)) {
    failure_ = L"the style archive could not be copied: " + vp::Utf8ToWide(ec.message());
    vp::TraceLine("EqvStyleLibrary: " + vp::WideToUtf8(failure_));
    fsys::remove(checked, ec);
    return false;
  }
  irr::io::IFileArchive* probe = nullptr;
  std::string text;
  const std::string checkedPath = checked.string();
  if (!fs->addFileArchive(irr::io::path(checkedPath.c_str()), true, false, irr::io::EFAT_ZIP, "", &probe) || !probe) {
    failure_ = L"the downloaded file is not a style archive (ZIP)";
    probe = nullptr;
  } else if (!ReadArchiveStyle(probe, &text)) {
    failure_ = L"the style archive holds no readable style.eqvdef";
  }
  if (probe) fs->removeFileArchive(probe);
  if (!failure_.empty()) {
    // An archive without a readable style is no style: it is not installed.
    vp::TraceLine("EqvStyleLibrary: " + vp::WideToUtf8(failure_) + "; DlStyle.eqvdat stays as it was");
    fsys::remove(checked, ec);
    return false;
  }
  if (mountedArchive) fs->removeFileArchive(mountedArchive);
  mountedArchive = nullptr;
  fsys::rename(checked, vp::PathFromWide(installedPath), ec);
  if (ec) {
    failure_ = L"DlStyle.eqvdat could not be replaced: " + vp::Utf8ToWide(ec.message());
    vp::TraceLine("EqvStyleLibrary: " + vp::WideToUtf8(failure_));
    fsys::remove(checked, ec);
  }
  // The installed archive is mounted again (the new one, or the old one when
  // it could not be replaced).
  irr::io::IFileArchive* archive = nullptr;
  const std::string path = vp::WideToUtf8(installedPath);
  if (fs->addFileArchive(irr::io::path(path.c_str()), true, false, irr::io::EFAT_ZIP, "", &archive) && archive)
    mountedArchive = archive;
  if (!failure_.empty()) return false;
  if (!mountedArchive) {
    failure_ = L"DlStyle.eqvdat could not be mounted";
    return false;
  }
  if (owner) owner->styleText = std::move(text);
  return true;
}

}  // namespace EQVisual
