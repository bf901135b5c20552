// UcFileManager: the media-library browser of a page. It lists the videos,
// music and pictures libraries, the removable devices, the media servers, the
// home group, three deep scans and the saved folder links in a grid of tiles
// or lines; the user walks into folders and back, searches and sorts, plays a
// file at once or hands a selection to the page for the playlist. It never
// plays anything itself: files leave through FileChosen and FilesChosen, and
// the page lays itself out through LayoutChanged. UcFmMenu is the places menu.
// Everything runs on the page's UI thread.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "library/saved_folders.h"
#include "library/ui/file_item.h"
#include "library/ui/folder_scan.h"
#include "platform/ui/animation.h"
#include "platform/ui/controls.h"
#include "platform/ui/listview.h"

namespace Quenda {

class UcBackDrop;

// What the browser asks of the page that owns it (the main page; tests and
// tools use a recording one).
class IFileManagerPage {
 public:
  virtual ~IFileManagerPage() = default;
  virtual bool IsXbox() const { return false; }
  virtual bool IsMobile() const { return false; }
  virtual int RoamingRunCount() const { return 3; }
  // UniversalApiContract n (3: backdrops; 6: no home group).
  virtual bool HasApiContract(int n) const { return n <= 5; }
  // A timed notice on the page.
  virtual void ShowMessage(const std::wstring& text, double seconds, int flag) = 0;
  // Creates the graphics scene once; FeatureLevel is its Direct3D feature level afterwards.
  virtual void StartDXScene() = 0;
  virtual std::uint32_t FeatureLevel() const = 0;
  // The not-supported notice of a game console.
  virtual void ShowNotSupportedNotice() = 0;
};

// Item sizes by itemSizeId, shared by every panel and read by the page's layout.
extern int ItemWidths[5];
extern int ItemHeights[5];
// Puts both tables back to their start values (tests, tools).
void ResetItemSizeTables();
// Item menus shown and not yet answered (UI threads only).
extern int ItemMenuOpenCount;

// The platform's known folders of the browser's sources.
namespace KnownFolderSources {
FolderRef VideosLibrary();
FolderRef MusicLibrary();
FolderRef PicturesLibrary();
// A folder of the mounted removable volumes (empty under VORELPLAYER_HOME).
FolderRef RemovableDevices();
// The folder of the media servers of the home network (platform/upnp); it
// lists nothing while the home network is off (VORELPLAYER_UPNP_IF=none).
FolderRef MediaServerDevices();
// There is no home group on this system: always throws PlatformError.
FolderRef HomeGroup();
}  // namespace KnownFolderSources

// The places menu: libraries and devices, and the scans.
class UcFmMenu : public vp::ui::UserControl {
 public:
  UcFmMenu(bool xbox, bool mobile, bool apiContract6);
  // (list: 0 libraries, 1 scans; index)
  std::function<void(int, int)> PlaceChosen;
  // A list's selection changed to index (-1: none).
  void OnSelectionChanged(int list, int index);

  vp::ui::ListView* Libraries() const { return libraries_.get(); }
  vp::ui::ListView* Scans() const { return scans_.get(); }
  struct Entry {
    std::wstring label;
    bool enabled = true;
    bool visible = true;
  };
  const std::vector<Entry>& LibraryEntries() const { return libEntries_; }
  const std::vector<Entry>& ScanEntries() const { return scanEntries_; }

 private:
  vp::Ref<vp::ui::ListView> libraries_, scans_;
  std::vector<Entry> libEntries_, scanEntries_;
};

class UcFileManager : public vp::ui::UserControl, public IFolderScanOwner {
 public:
  explicit UcFileManager(IFileManagerPage* owner);
  ~UcFileManager() override;

  // ---- set by the page ----
  std::function<int(const StorageItemRef& file)> FileChosen;
  std::function<int(bool replace, const std::vector<StorageItemRef>& files, const StorageItemRef& start)> FilesChosen;
  std::function<int(int mode)> LayoutChanged;

  // ---- called by the page ----
  void Show(bool show);
  void ReloadSource();
  bool GoBack();
  void SaveSettings();
  void EnsureBackdrop();
  void CheckAddToPlaylistToggle();
  void ShowVideosLibrary();
  void ShowMusicLibrary();
  void ShowPicturesLibrary();
  void ShowRemovableDevices();
  void ShowMediaServers();
  void ShowSavedFolders(const std::vector<StorageItemRef>& folders);
  void ScanVideos();
  void ScanMusicLibrary();
  void ScanFolder();
  void ShowHomeGroup();
  void CycleLayoutMode();

  // ---- state the page reads and writes ----
  int mediaLibId = 2;
  int layoutMode = 1;
  int effectiveLayout = 0;
  int itemSizeId = 1;
  int sortOrder = 0;
  bool showTitle = true;
  bool showAll = false;
  bool noIndexer = false;
  std::uint32_t kindMask = 255;
  int thumbnailMode = 3;
  bool allLoaded = false;
  std::deque<FolderRef> folderStack;  // a null entry stands for the saved-folder list
  std::unique_ptr<LVData::FolderData> folderData;
  FolderRef scanFolder;
  std::vector<StorageItemRef> savedFolders;

  // ---- navigation ----
  void FillQueryParams(FolderQueryParams& p);
  void ClearFolderStack();
  void MarkSourceButton(vp::ui::Button* button);
  void RefreshFolder(const FolderQueryParams* record);
  bool GoUp();
  void EnterFolder(const StorageItemRef& folder);
  // Lists a folder as entering one does, with the whole record (tools: a
  // folder given on the command line, shallow or deep).
  void ListFolder(const FolderRef& folder, const FolderQueryParams& record, const std::wstring& title);
  void SetBusy(bool busy);
  void OnLoadProgress(int loaded, int total) override;
  void ShowGraphicsHint();

  // ---- selection and hand-over ----
  void OnItemClick(std::size_t index);
  void OnSelectionChanged(const vp::ui::SelectionChangedEventArgs& args);
  void OnMultiSelectChecked();
  void OnMultiSelectUnchecked();
  void SelectAllOrNone();
  void AddSelectedToPlaylist();
  void PlayAll();
  void UpdateSelectionText();
  void ShowItemMenu(UcBaseFileItem* item, vp::ui::ListViewItem* container, vp::ui::Point at);
  // The item menu's answer: 1 add, 2 play all, 3 open the folder; 0 dismissed.
  void AnswerItemMenu(int command);
  void OpenContainingFolder(UcBaseFileItem* item);
  enum class ToolButton { Refresh, Notice, Previous, Next };
  void OnToolButtonClick(ToolButton which);
  void OnDragItemsStarting(std::size_t index);
  void OnDragItemsCompleted();
  // Shift and Control as they are when asked (bit 1 Shift, bit 2 Control); the
  // window host installs the real one.
  static std::function<unsigned()> AsyncKeyState;

  // ---- view ----
  void OnContainerContentChanging(vp::ui::ContainerContentChangingEventArgs& args);
  void OnSizeTapped(int tag);
  void OnSortClick(int tag);
  enum class OptionEntry { ShowTitle, ShowAll, NoIndexer, Help };
  void OnOptionClick(OptionEntry which, bool checked);
  void OnGridSizeChanged(double width);
  void OnPanelSizeChanged(double width);
  void ApplyItemTemplate();
  void ApplyItemSize();
  void HighlightMenuItem(vp::ui::MenuFlyout& menu, int index);
  // The grid's shown and kept ranges, handed to the listing's source.
  void ReportRanges();

  // ---- saved folders and places ----
  void LoadSavedFolders();
  void SaveSavedFolders(std::function<void(int)> completed);
  void PickSavedFolder();
  void RemoveSavedFolder(std::size_t index, bool yes);
  void OnSavedFoldersButtonClick();
  void OpenPlacesMenu();
  void OnPlaceChosen(int list, int index);
  void PickScanFolder();
  void OnPlacesButtonClick();
  void OnSearchButtonClick();
  void OnSearchKeyDown(int virtualKey);

  // ---- named parts ----
  vp::ui::GridView* ItemGrid() const { return grid_.get(); }
  vp::ui::TextBlock* TitleText() const { return title_.get(); }
  vp::ui::TextBlock* CountText() const { return count_.get(); }
  vp::ui::ProgressRing* Ring() const { return ring_.get(); }
  vp::ui::Grid* RootGrid() const { return rootGrid_.get(); }
  vp::ui::Grid* SearchPanel() const { return searchPanel_.get(); }
  vp::ui::TextBox* SearchBox() const { return searchBox_.get(); }
  vp::ui::Grid* SavedFolderBar() const { return savedBar_.get(); }
  vp::ui::Grid* SelectionBar() const { return selectionBar_.get(); }
  vp::ui::FrameworkElement* DetailsArea() const { return details_.get(); }
  vp::ui::ToggleButton* MultiSelectToggle() const { return multiSelect_.get(); }
  vp::ui::ToggleButton* RemoveLinksToggle() const { return removeLinks_.get(); }
  vp::ui::Button* SelectAllButton() const { return btnSelectAll_.get(); }
  vp::ui::Button* AddButton() const { return btnAdd_.get(); }
  vp::ui::Button* PlacesButton() const { return btnPlaces_.get(); }
  vp::ui::Button* SavedFoldersButton() const { return btnSaved_.get(); }
  vp::ui::MenuFlyout& SizeMenu() { return sizeMenu_; }
  vp::ui::MenuFlyout& SortMenu() { return sortMenu_; }
  vp::ui::MenuFlyout& OptionsMenu() { return optionsMenu_; }
  vp::ui::MenuFlyout& ItemMenu() { return itemMenu_; }
  vp::ui::Flyout& PlacesFlyout() { return placesFlyout_; }
  UcFmMenu* PlacesMenu() const { return placesMenu_.get(); }
  UcBackDrop* Backdrop() const { return backdrop_.get(); }
  bool LineTemplate() const { return lineTemplate_; }
  int HighlightedEntry(const vp::ui::MenuFlyout& menu) const;
  vp::ui::Storyboard* ShowStoryboard() const { return showBoard_.get(); }
  // The item at an index of the listing (null for a placeholder).
  StorageItemRef ItemAt(std::size_t index) const;
  std::size_t ListedCount() const;
  // The files of the last drag.
  const std::vector<StorageItemRef>& DragPackage() const { return dragPackage_; }

 private:
  void BuildPanel();
  // Opens one of the header's menus under its button.
  void ShowMenu(vp::ui::MenuFlyout& menu, vp::ui::UIElement* button, const char* name);
  void LoadSource(int id, FolderRef folder, std::uint32_t mask, std::uint32_t depth, std::uint8_t music, int thumbMode,
                  const wchar_t* titleKey);
  void SetListing(std::unique_ptr<LVData::FolderData> data);
  void BindSource();
  std::uint32_t WithShowAll(std::uint32_t mask) const { return showAll ? mask | kKindAnyFile : mask; }
  std::shared_ptr<IFolderScanOwner> SelfOwner();
  void ScheduleRanges();
  void FinishScanTitle(int id);

  IFileManagerPage* owner_;
  vp::Dispatcher* ui_ = nullptr;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::uint32_t hintBits_ = 0;
  bool lineTemplate_ = false;
  bool rangesPending_ = false;
  std::set<std::size_t> realized_;
  std::vector<StorageItemRef> dragPackage_;
  vp::ui::ListViewItem* menuContainer_ = nullptr;
  vp::Ref<UcBaseFileItem> menuItem_;

  vp::Ref<vp::ui::Grid> rootGrid_, header_, searchPanel_, savedBar_, selectionBar_, body_;
  vp::Ref<vp::ui::GridView> grid_;
  vp::Ref<vp::ui::TextBlock> title_, count_;
  vp::Ref<vp::ui::FrameworkElement> details_;
  vp::Ref<vp::ui::TextBlock> detailsText_;
  vp::Ref<vp::ui::ProgressRing> ring_;
  vp::Ref<vp::ui::TextBox> searchBox_;
  vp::Ref<vp::ui::Button> btnPlaces_, btnSaved_, btnUp_, btnSearch_, btnRefresh_, btnLayout_, btnSize_, btnSort_,
      btnOptions_, btnClose_, btnSelectAll_, btnAdd_, btnPrev_, btnNext_, btnNotice_, btnAddLink_;
  vp::Ref<vp::ui::ToggleButton> multiSelect_, removeLinks_;
  vp::ui::MenuFlyout sizeMenu_, sortMenu_, optionsMenu_, itemMenu_;
  vp::ui::Flyout placesFlyout_;
  vp::Ref<UcFmMenu> placesMenu_;
  vp::Ref<UcBackDrop> backdrop_;
  vp::Ref<vp::ui::Storyboard> showBoard_, sourceBoard_, hintBoard_;
  vp::Ref<vp::ui::DoubleAnimationUsingKeyFrames> showFrames_;
};

}  // namespace Quenda
