// The page's playlist: the handle the main page holds on its playlist control
// (PagePlaylist), and the small list without a panel (IPagePlaylist), which
// the page no longer uses. Files are storage files
// (vp::StorageFile), the type the pickers, drops and the open road hand
// around; a file is known by its path.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/core/runtime.h"
#include "platform/core/task.h"
#include "platform/storage/storage_file.h"

namespace vp {
class Dispatcher;
class IClock;
namespace ui {
class UIElement;
}
}  // namespace vp

namespace Quenda {

using PageFile = vp::Ref<vp::StorageFile>;

class IPagePlaylist {
 public:
  virtual ~IPagePlaylist() = default;

  // ---- callbacks the page installs right after it creates the list ----
  // The player's position and duration (100 ns); both are written; true only
  // when the position is worth remembering.
  std::function<bool(std::int64_t& position, std::int64_t& duration)> QueryPlaybackProgress;
  // An item was made current by the list itself: open and play it.
  std::function<void()> ItemChosen;
  // A batch of additions ended (FinishAdding): the item count.
  std::function<void(int count)> FilesAdded;
  // A playlist file was loaded (TryOpenPlaylistFile), on the UI thread. A
  // failed hr: the file could not be read and the list is as it was; else the
  // list was replaced and failedLines entries did not open. The page shows
  // "Playlist loaded!" and, for failed lines, its notice; it closes its player
  // when the loaded list is not played at once.
  std::function<void(HRESULT hr, int failedLines)> PlaylistLoaded;
  // Options (the page binds them to its settings): the playback-position
  // memory ("pplOn"; unset: the process-wide value) and whether a loaded
  // playlist file plays at once through ItemChosen ("uiPLAutoPlay"; unset: it does).
  std::function<bool()> PositionMemoryOn;
  std::function<bool()> AutoPlayLoadedList;

  // ---- the list ----
  // Stores the current item's state, empties the list and its subtitle files;
  // no current item.
  virtual void Clear() = 0;
  // Adds one file: a subtitle type goes to the subtitle files, an already
  // listed path is not listed again. select: mark its row in the panel (the
  // small list has none). Always followed by FinishAdding.
  virtual void AddFile(const PageFile& file, bool select) = 0;
  // Ends a batch: item 0 becomes current when none is, then FilesAdded(count).
  virtual void FinishAdding(bool showHints) = 0;
  // The current item's file (item 0 becomes current when none was); null for an empty list.
  virtual PageFile GetCurrentFile() = 0;
  // The next item (none after the last): its index, or -1.
  virtual int PlayNext(bool endedByItself) = 0;
  // The item before; at the first item the index stays (the page replays it);
  // -1 for an empty list.
  virtual int PlayPrevious() = 0;
  // Makes an item current (out of range: item 0); the item left keeps its state.
  virtual void SetCurrentIndex(int index) = 0;
  // Index of the item with the same path, -1 when none.
  virtual int IndexOfFile(const PageFile& file) const = 0;
  virtual std::uint32_t Count() const = 0;
  // The current index, -1 when none.
  virtual int CurrentIndex() const = 0;

  // ---- subtitles ----
  // The subtitle files whose path starts with the media path up to and
  // including its last dot ("Film.mkv": "Film.srt", "Film.en.ass").
  virtual std::vector<PageFile> FindSubtitlesFor(const PageFile& mediaFile) const = 0;
  // ".ass" ".ssa" ".srt" ".smi" ".scc" ".stl" ".xml" ".lrc" ".sub" ".idx", any case.
  virtual bool IsSubtitleFile(const PageFile& file) const = 0;
  // Adds the subtitle files lying beside the media files added since the last
  // collection; the task completes on the caller's thread.
  virtual vp::Task<void> CollectFolderSubtitles() = 0;

  // ---- playlist files ----
  // For a ".vmppl" file (any case): reads it in the background, replaces the
  // list on the UI thread, reports PlaylistLoaded and plays through ItemChosen;
  // returns true at once. False for any other file.
  virtual bool TryOpenPlaylistFile(const PageFile& file) = 0;

  // ---- playback state ----
  // The item at index (negative or out of range: the current item) takes the
  // player's position from QueryPlaybackProgress; when that answers true and
  // the position memory is on, the position goes into the position store.
  virtual void StoreItemPlaybackState(int index = -1) = 0;
  // Once per open of the current item: when resumeFromList is set it is
  // cleared and, for a saved position above 2 s and more than 5 s before the
  // end, startPosition and startPositionPath are set to it.
  virtual void ApplyResumePosition(bool& resumeFromList, std::int64_t& startPosition,
                                   std::wstring& startPositionPath) = 0;
  // The current item's subtitle delay (100 ns), 0 without an item.
  virtual std::int64_t GetCurrentSubtitleDelay() const = 0;
  virtual void SetCurrentSubtitleDelay(std::int64_t delay) = 0;

  // ---- pickers ----
  // An open-many picker on GetPickerProvider(). One playlist file picked alone
  // is loaded as above and reports false; otherwise (after Clear when
  // clearFirst) the picked files are added, FinishAdding(true), the folder
  // subtitles collected, and done(true). A cancelled or failed pick: done(false).
  // done runs on the UI dispatcher.
  virtual void PickFilesToAdd(bool clearFirst, std::function<void(bool added)> done) = 0;
};

// The small list without a panel. ui: the page's dispatcher (continuations of
// pickers and file reads return to it). Only the main window's page writes
// the position store.
std::shared_ptr<IPagePlaylist> CreateSmallPlaylist(vp::Dispatcher* ui, bool mainWindowPage);

class IPlaylistPage;
class UcPlaylist;

// The page's playlist control (UcPlaylist, library/ui) behind calls that take
// and give storage files. The page's sources see only this handle: the
// control's own header brings the library's file types, whose names the page
// uses for storage files. Made on the page's UI thread after its dispatcher is
// bound. The control keeps its owner for as long as it lives (the window's
// tree may hold it past the handle).
class PagePlaylist {
 public:
  PagePlaylist(std::shared_ptr<IPlaylistPage> owner, vp::IClock* clock);
  ~PagePlaylist();
  PagePlaylist(const PagePlaylist&) = delete;
  PagePlaylist& operator=(const PagePlaylist&) = delete;

  // The control's callables, forwarded: an item was chosen in the panel (open
  // and play it), the item count after a batch, the player's position and
  // duration (true when the position is worth keeping).
  std::function<void()> PlayRequested;
  std::function<void(int count)> ItemCountChanged;
  std::function<bool(std::int64_t& position, std::int64_t& duration)> QueryPlaybackPosition;

  // The panel, to place in the page's tree.
  vp::Ref<vp::ui::UIElement> Element() const;
  UcPlaylist& Control() const { return *control_; }

  void Clear();
  void AddFile(const PageFile& file);
  void FinishAdding(bool showHints);
  PageFile GetCurrentFile();
  int PlayNext(bool endedByItself);
  int PlayPrevious();
  void SetCurrentIndex(int index);
  int IndexOfFile(const PageFile& file) const;
  std::uint32_t GetItemCount() const;
  std::uint32_t Count() const { return GetItemCount(); }
  int CurrentIndex() const;
  // The current item's path (empty without one); reads only, unlike GetCurrentFile.
  std::string CurrentPath() const;

  std::vector<PageFile> FindSubtitlesFor(const PageFile& mediaFile) const;
  // A subtitle file type (IsSubtitleFileType of its type).
  static bool IsSubtitleFile(const PageFile& file);
  vp::Task<void> CollectFolderSubtitles();
  bool TryOpenPlaylistFile(const PageFile& file);
  void StoreItemPlaybackState(int index = -1);
  void ApplyResumePosition();
  std::int64_t GetCurrentSubtitleDelay() const;
  void SetCurrentSubtitleDelay(std::int64_t delay);
  // The number of files added (0: nothing added); completes on the UI thread.
  vp::Task<std::uint64_t> PickFilesToAdd(bool clearFirst);
  // The number of files added from a picked folder (0: nothing); UI thread.
  vp::Task<std::uint32_t> PickFolderToAdd(bool clearFirst);
  // Adds the file to the temp list beside the playlist; the panel stays open.
  void AddToTempList(const PageFile& file);

  void ScrollToCurrent();
  void ShowPanel(bool show, bool animate, bool tempList);
  bool PanelShown() const;
  bool KeepPanelOpen() const;
  // The panel is in its covering layout (it takes the whole page).
  bool CoversPage() const;

 private:
  std::shared_ptr<IPlaylistPage> owner_;
  vp::Ref<UcPlaylist> control_;
};

}  // namespace Quenda
