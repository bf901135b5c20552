// The page's side of the media library and the history list: the library
// panel made on first use with its choice and docking callbacks, the history
// panel in the list host, and the temp list beside the playlist.
#include "library/ui/file_manager.h"
#include "library/ui/uc_history_list.h"
#include "platform/core/path_text.h"
#include "platform/core/trace.h"
#include "services/app_runtime_info.h"
#include "controls/dialogs/small_prompts.h"
#include "shell/directx_page.h"
#include "appshared/localized.h"
#include "appshared/page_helpers.h"
#include "appshared/page_options.h"
#include "appshared/window_data.h"

namespace Quenda {

namespace {

// The page as the library panel's owner.
class PageLibraryOwner final : public IFileManagerPage {
 public:
  // Keeps a plain reference, so the page has to outlive this object; the page itself holds it in
  // libraryOwner_.
  explicit PageLibraryOwner(DirectXPage& page) : page_(page) {}
  bool IsXbox() const override { return AppEnvironment.IsXbox; }
  bool IsMobile() const override { return AppEnvironment.IsMobile; }
  int RoamingRunCount() const override { return g_AppRuntimeInfo.RoamingRunCount; }
  bool HasApiContract(int n) const override { return ApiContractPresent(n); }
  void ShowMessage(const std::wstring& text, double seconds, int flag) override {
    page_.ShowMessage(text, static_cast<float>(seconds), flag);
  }
  void StartDXScene() override { page_.StartDXScene(); }
  std::uint32_t FeatureLevel() const override { return page_.DeviceFeatureLevel(); }
  // The full qualification is needed: the bare name would find this method and call itself without
  // end.
  void ShowNotSupportedNotice() override { ::Quenda::ShowNotSupportedNotice(); }

 private:
  DirectXPage& page_;
};

// Turns the library's item into the file type the page and playlist use, by path. A null item
// gives null, which the callers test for.
FileRef ToPageFile(const StorageItemRef& item) {
  if (!item) return nullptr;
  return vp::MakeRef<vp::StorageFile>(vp::PathFromWide(item->Path()));
}

}  // namespace

// --- media library ---------------------------------------------------------------------------

void DirectXPage::ShowMediaLibrary() {
  if (IsCompactOverlay()) return;
  if (AppEnvironment.IsMobile) player_->Pause();
  // The library and the large cover share the left of the window.
  if (largeCover_) {
    // The visibility is read before it is changed. OnLargeCoverClosed resets the content's margin,
    // so it may run only if the cover really was showing.
    const bool shown = largeCover_->GetVisibility() == vp::ui::Visibility::Visible;
    largeCover_->SetVisibility(vp::ui::Visibility::Collapsed);
    if (shown) OnLargeCoverClosed();
  }
  // The command works as a toggle: a visible library is closed, and docking mode 0 gives the
  // content its width back.
  if (fileManager_ && fileManager_->GetVisibility() == vp::ui::Visibility::Visible) {
    fileManager_->SetVisibility(vp::ui::Visibility::Collapsed);
    DockMediaLibrary(0);
    return;
  }
  if (!fileManager_) {
    // The panel receives only a raw pointer, so the page stores the owner first and must keep it
    // as long as the panel lives.
    libraryOwner_ = std::make_shared<PageLibraryOwner>(*this);
    fileManager_ = vp::MakeRef<UcFileManager>(libraryOwner_.get());
    fileManager_->FileChosen = [this](const StorageItemRef& file) { return OnLibraryFileChosen(file); };
    fileManager_->FilesChosen = [this](bool replace, const std::vector<StorageItemRef>& files,
                                       const StorageItemRef& start) {
      return OnLibraryFilesChosen(replace, files, start);
    };
    fileManager_->LayoutChanged = [this](int mode) { return DockMediaLibrary(mode); };
    SetLayer(*fileManager_, RootLayer::Panels);
    el_.grRoot->Children().Append(fileManager_);
    // The source is loaded once, when the panel is made; reopening shows the same panel again.
    fileManager_->ReloadSource();
  }
  // Docking sets the panel's width and alignment, so it comes before the panel is shown.
  fileManager_->effectiveLayout = DockMediaLibrary(fileManager_->layoutMode);
  fileManager_->Show(true);
  RefreshCursorLight();
  vp::TraceLine("page: media library shown");
}

int DirectXPage::OnLibraryFileChosen(const StorageItemRef& file) {
  // Read before the file is opened, since opening may close the playlist. It is brought back only
  // beside a docked library, where effectiveLayout is at least 1.
  const bool playlistShown = playlist_ && playlist_->PanelShown();
  if (auto f = ToPageFile(file)) OpenFileList({f}, false);
  if (fileManager_ && fileManager_->effectiveLayout >= 1 && playlistShown) playlist_->ShowPanel(true, false, false);
  return 1;
}

int DirectXPage::OnLibraryFilesChosen(bool replace, const std::vector<StorageItemRef>& files,
                                      const StorageItemRef& start) {
  if (!playlist_) return 0;
  // Without replace the chosen files are added to the end of the present list. Items that give no
  // file are skipped.
  if (replace) playlist_->Clear();
  for (const auto& item : files)
    if (auto f = ToPageFile(item)) playlist_->AddFile(f);
  playlist_->FinishAdding(true);
  auto startFile = ToPageFile(start);
  auto cancel = cancel_;
  // Playback waits until the folder's subtitles are collected. The playlist is tested again
  // inside, because the page may have changed in the meantime.
  playlist_->CollectFolderSubtitles().Then(uiExecutor_.get(), [this, cancel, startFile](vp::Task<void>) {
    if (*cancel || !playlist_) return;
    if (startFile) {
      const int index = playlist_->IndexOfFile(startFile);
      // A start file that is not in the list has a negative index; the current index then stays
      // and playback starts from there.
      if (index >= 0) playlist_->SetCurrentIndex(index);
      OpenAndPlay(nullptr, 0, false);
    } else {
      // With no start file nothing is played and the list is simply shown.
      playlist_->ShowPanel(true, true, false);
    }
  });
  return 0;
}

// --- history list --------------------------------------------------------------------------

void DirectXPage::ShowHistoryList(bool show) {
  if (!show) {
    if (history_) history_->SetVisibility(vp::ui::Visibility::Collapsed);
    return;
  }
  // Compact overlay and switched-off list saving both stop the history from opening; hiding it
  // above works in either case.
  if (IsCompactOverlay() || g_options.DisablePLAutoSL) return;
  ShowSubPanel(false);
  if (!history_) {
    // Made on first use and kept in the list host; later calls only show it.
    history_ = vp::MakeRef<UcHistoryList>(playlistOwner_.get(), clock_);
    history_->OpenRequested = [this](const FileRef& file, std::int64_t position, std::int64_t) {
      OnHistoryItemChosen(file, position);
    };
    el_.grListHost->Children().Append(history_);
  }
  history_->Show(true);
}

void DirectXPage::OnHistoryItemChosen(const FileRef& file, std::int64_t position) {
  if (history_) history_->SetVisibility(vp::ui::Visibility::Collapsed);
  if (!playlist_ || !file) return;
  // The chosen entry replaces the whole playlist. It is then opened at its saved position once the
  // subtitles are collected.
  playlist_->Clear();
  playlist_->AddFile(file);
  playlist_->FinishAdding(true);
  auto cancel = cancel_;
  playlist_->CollectFolderSubtitles().Then(uiExecutor_.get(), [this, cancel, position](vp::Task<void>) {
    if (*cancel) return;
    // Cleared before opening, because the user chose this file; it was not reached by the playlist
    // moving on.
    AutoAdvanced = false;
    OpenAndPlay(nullptr, position, false);
  });
}

void DirectXPage::ShowHistoryCommand() {
  if (g_options.DisablePLAutoSL) {
    ShowMessageDialog(L"ERR: No history list. List auto save/load is disabled in settings.");
    return;
  }
  // Acts only when the area is collapsed, so repeating the command while it is open changes
  // nothing.
  if (el_.grHistoryArea->GetVisibility() == vp::ui::Visibility::Collapsed) {
    // The history takes the place of the usage hints.
    if (hints_) hints_->SetVisibility(vp::ui::Visibility::Collapsed);
    if (hintsBackdrop_) hintsBackdrop_->SetVisibility(vp::ui::Visibility::Collapsed);
    el_.grHistoryArea->SetVisibility(vp::ui::Visibility::Visible);
    // The history panel lives inside the list host, which lies in this flow beside the area, so
    // both are made visible before the panel.
    el_.grListHost->SetVisibility(vp::ui::Visibility::Visible);
    ShowHistoryList(true);
    Common::SendPageCommand(L"PlaylistLoaded", 0, 0);
  }
}

// --- temp list -----------------------------------------------------------------------------

void DirectXPage::AddCurrentToTempList() {
  if (IsCompactOverlay() || !CurrentFile || !playlist_) return;
  // The other panels are closed only when the playlist is not up yet. CloseAllPanels hides the
  // playlist as well, so it must come before ShowPanel.
  if (!playlist_->PanelShown()) CloseAllPanels();
  playlist_->ShowPanel(true, false, true);
  // Where the playlist covers the page, and on mobile, the controls are hidden at once without a
  // fade.
  if (playlist_->CoversPage() || AppEnvironment.IsMobile) UpdateOverlayVisibility(false, false, true, false);
  playlist_->AddToTempList(CurrentFile);
}

}  // namespace Quenda
