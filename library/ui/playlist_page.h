// What the playlist control asks of the page that owns it. The main page
// implements it (tests and tools use a recording one). Every call comes on the
// page's UI thread.
#pragma once
#include <cstdint>
#include <string>

#include "platform/core/runtime.h"
#include "platform/storage/storage_file.h"

namespace Quenda {

class IPlaylistPage {
 public:
  virtual ~IPlaylistPage() = default;

  // ---- page fields ----
  // The position (100 ns) the next open starts at, and the file it belongs to.
  virtual std::int64_t ResumePosition() const = 0;
  virtual void SetResumePosition(std::int64_t position) = 0;
  virtual void SetResumePath(const std::wstring& path) = 0;
  // Set by a row's jump button: the next open resumes at the item's saved position.
  virtual bool ResumeFromList() const = 0;
  virtual void SetResumeFromList(bool on) = 0;
  // The file the page has open (null when none).
  virtual vp::Ref<vp::StorageFile> CurrentFile() const = 0;
  // Only the main window's playlist is saved, restored and put in the recent list.
  virtual bool IsMainWindowPage() const = 0;
  virtual double PageWidth() const = 0;
  // Media files opened in this run.
  virtual int OpenedMediaCount() const = 0;
  // Device facts: a game console, a phone; the roaming run count.
  virtual bool IsXbox() const { return false; }
  virtual bool IsMobile() const { return false; }
  virtual int RoamingRunCount() const = 0;

  // ---- page operations ----
  // A timed hint on the page.
  virtual void ShowMessage(const std::wstring& text, double seconds) = 0;
  virtual bool IsPlaying() const = 0;
  // Opens and plays the playlist's current file.
  virtual void OpenAndPlay() = 0;
  // Pauses the player at once (the too-many notice).
  virtual void PauseOnUiThread() = 0;
  // Load progress of a source (1: the auto-saved list); above 1.0001 ends it.
  virtual void PostLoadProgress(int source, float fraction) = 0;
  // Seek and progress bars while a playlist file loads (value, maximum, set maximum, flag).
  virtual void SetSeekBarValues(double value, double maximum, bool setMaximum, bool flag) = 0;
  // The progress storyboard the page begins when a load ends.
  virtual void BeginProgressStoryboard() = 0;
  virtual void UpdateOverlayVisibility(bool show, bool a, bool b, bool c) = 0;
  // A command of the command table (5: the playlist command).
  virtual void ExecuteCommand(int id) = 0;

  // ---- the page's player ----
  virtual void SetPlayerLeftMargin(double margin) = 0;
  virtual void ResetPlayerLeftMargin() = 0;
  virtual void ClosePlayer() = 0;
};

}  // namespace Quenda
