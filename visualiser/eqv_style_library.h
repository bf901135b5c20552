// Visualiser styles travel as ".eqvdat" archives (ZIP, no password, holding
// "style.eqvdef" and the files its resources need). The style library of a
// scene downloads the archive a protocol link ("eqvsp") names, installs it into
// the local folder as "DlStyle.eqvdat", mounts it in the engine's file system
// and hands its "style.eqvdef" text to the scene.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/irr.h"
#include "services/web_agent.h"

namespace vp {
class CriticalSection;
}

namespace EQVisual {

class EQV;

class EqvStyleLibrary {
 public:
  static constexpr std::size_t kMaxStyleText = 1 << 20;  // "style.eqvdef" is read up to 1 MiB

  EqvStyleLibrary();
  ~EqvStyleLibrary();
  EqvStyleLibrary(const EqvStyleLibrary&) = delete;
  EqvStyleLibrary& operator=(const EqvStyleLibrary&) = delete;

  // Starts the download of a pending "eqvsp" request; true when it did.
  bool DownloadPending();
  // Completes the address with the pending name and ".eqvdat", posts
  // "EqvDownloading" and starts the download into "DlStyleTemp.eqvdat".
  void StartDownload(const std::wstring& address);
  // The download's completion (any thread): installs the archive under the
  // render lock and tells the page; a failed download tells it why (the
  // text goes with "EqvDownloaded" 0 as the message's detail).
  void OnDownloaded(int status, const std::wstring& why = {});
  // Checks the source archive (empty or shorter than 3: "DlStyleTemp.eqvdat")
  // in a copy of its own, then puts it in place of "DlStyle.eqvdat", mounts it
  // and reads its "style.eqvdef" into the owner's style text. false when
  // nothing usable was installed: the installed archive, its mount and the
  // style text then stay as they were, and Failure() says why.
  bool InstallStyle(const std::wstring& source);
  const std::wstring& Failure() const { return failure_; }

  EQV* owner = nullptr;
  std::wstring styleName;
  std::wstring installedPath;
  std::wstring sourcePath;
  // The engine's file system (none: the owner's scene manager's).
  irr::io::IFileSystem* fileSystem = nullptr;
  // The engine's render lock (none: the engine library's).
  vp::CriticalSection* renderLock = nullptr;
  // The web agent (made on the first download; tests may give one).
  std::unique_ptr<ZuEngine::IWebAgent> webAgent;
  irr::io::IFileArchive* mountedArchive = nullptr;

 private:
  irr::io::IFileSystem* FileSystem() const;
  std::wstring pendingName_;  // the name of the download in flight
  std::wstring failure_;      // why the last install refused its archive
  // Set while the library goes: a completion waiting for the render lock gives up.
  std::atomic<bool> closing_{false};
};

// The base address of the style library ("eqvLibBaseUrl" of the application's
// settings store; empty when not set).
std::wstring EqvLibraryBaseUrl();

}  // namespace EQVisual
