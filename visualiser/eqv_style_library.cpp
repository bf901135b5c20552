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
#include "shell/common/page_options.h"
#include "shell/common/window_data.h"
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

// Copies source over destination through a temporary file in the destination's
// folder; false (destination unchanged) when the source cannot be read.
bool CopyOver(const std::wstring& source, const std::wstring& destination) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path from = vp::PathFromWide(source), to = vp::PathFromWide(destination);
  if (!fs::is_regular_file(from, ec)) return false;
  fs::path temp = to;
  temp += ".part";
  if (!fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec)) return false;
  fs::rename(temp, to, ec);
  if (ec) {
    fs::remove(temp, ec);
    return false;
  }
  return true;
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
  webAgent->Download(url.c_str(), kSourceName, [this](int status) { OnDownloaded(status); });
}

void EqvStyleLibrary::OnDownloaded(int status) {
  if (status != 0) return;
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
  Post(L"EqvDownloaded", ok ? 1 : 0);
  if (ok) Post(L"EqvUpdated", 0);
}

bool EqvStyleLibrary::InstallStyle(const std::wstring& source) {
  IFileAgent* files = GetFileAgent();
  installedPath = files->LocalPath(kInstalledName);
  sourcePath = source.size() >= 3 ? source : files->LocalPath(kSourceName);
  irr::io::IFileSystem* fs = FileSystem();
  if (mountedArchive && fs) fs->removeFileArchive(mountedArchive);
  mountedArchive = nullptr;
  if (!fs) return false;
  if (!CopyOver(sourcePath, installedPath)) return false;
  irr::io::IFileArchive* archive = nullptr;
  const std::string path = vp::WideToUtf8(installedPath);
  if (!fs->addFileArchive(irr::io::path(path.c_str()), true, false, irr::io::EFAT_ZIP, "", &archive) || !archive) {
    vp::TraceLine("EqvStyleLibrary: DlStyle.eqvdat is not a ZIP archive");
    return false;
  }
  std::string text;
  if (!ReadArchiveStyle(archive, &text)) {
    // An archive without a readable style is no style: it is not kept mounted.
    vp::TraceLine("EqvStyleLibrary: DlStyle.eqvdat holds no readable style.eqvdef");
    fs->removeFileArchive(archive);
    return false;
  }
  mountedArchive = archive;
  if (owner) owner->styleText = std::move(text);
  return true;
}

}  // namespace EQVisual
