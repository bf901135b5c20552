// UcPrevNextFile: for a playlist of one file, that file's neighbours in its
// folder as two file tiles (UcFileItem). A tile's button opens the neighbour; one button shows
// the folder in the file manager, one turns the playlist into the folder's
// files of that type. A folder that cannot be read falls back to the
// neighbouring files of a file activation, else to a hint that says why none
// are shown. Everything runs on the UI thread; listings run on the pool.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/lvdata.h"
#include "library/ui/file_item.h"
#include "library/ui/file_query.h"
#include "platform/core/dispatcher.h"
#include "platform/core/task.h"
#include "platform/storage/media_info.h"
#include "platform/storage/storage_file.h"
#include "platform/ui/animation.h"
#include "platform/ui/controls.h"
#include "platform/ui/panels.h"

namespace Quenda {

// The types the folder listing keeps, in this order.
const std::vector<std::wstring>& PrevNextTypeFilter();

class UcPrevNextFile : public vp::ui::UserControl {
 public:
  using StorageFileRef = vp::Ref<vp::StorageFile>;
  static constexpr double kTileSize = 100;

  UcPrevNextFile();
  ~UcPrevNextFile() override;

  // Shows the neighbours of file (query: the activation's neighbouring files, or null).
  void ShowFor(const StorageFileRef& file, const FileQueryRef& query);

  // Set by the owner. direction 0: previous, 1: next.
  std::function<void(int direction, const StorageFileRef& file)> OpenRequested;
  // The folder (null when it came from a query) and the media files of the current file's type.
  std::function<void(const vp::Ref<vp::StorageFolder>& folder, const std::vector<StorageFileRef>& files)>
      AddFolderRequested;

  // Button handlers (public so tools and tests press them as a click does).
  void OnOpenFolderClicked();
  void OnAddFolderClicked();
  void OnPreviousClicked();
  void OnNextClicked();
  void OnAccessHintTapped();

  // Named parts and state read by the owner, tools and tests.
  UcFileItem* PreviousTile() const { return prevTile_.get(); }
  UcFileItem* NextTile() const { return nextTile_.get(); }
  vp::ui::Button* OpenFolderButton() const { return btnOpenFolder_.get(); }
  vp::ui::Button* AddFolderButton() const { return btnAddFolder_.get(); }
  vp::ui::FrameworkElement* NeighbourArea() const { return neighbourArea_.get(); }
  vp::ui::Border* AccessHint() const { return accessHint_.get(); }
  vp::ui::Storyboard* AppearStoryboard() const { return appear_.get(); }
  const std::vector<StorageFileRef>& MediaFiles() const { return mediaFiles_; }
  const StorageFileRef& CurrentFile() const { return currentFile_; }
  // Listings started (folder queries and neighbour queries).
  std::uint32_t Listings() const { return listings_; }
  bool Shown() const { return GetVisibility() == vp::ui::Visibility::Visible; }

 private:
  void OnFolderReady(const std::optional<std::filesystem::path>& folder, const FileQueryRef& query);
  void ListFiles(const FileQueryRef& query);
  void CollectMediaFile(const StorageFileRef& file);
  void SetNeighbours();
  void BindTile(UcFileItem& tile, const StorageFileRef& file);
  static void ClearTile(UcFileItem& tile);
  void Appear();

  vp::Dispatcher* ui_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  StorageFileRef currentFile_;
  std::optional<std::filesystem::path> currentFolder_;
  std::vector<StorageFileRef> mediaFiles_;
  vp::CancellationTokenSource listingCancel_;
  FileQueryRef lastQuery_;
  std::uint64_t showGeneration_ = 0;
  std::uint32_t listings_ = 0;

  vp::Ref<vp::ui::Grid> root_, neighbourArea_;
  vp::Ref<vp::ui::Border> accessHint_;
  vp::Ref<UcFileItem> prevTile_, nextTile_;
  vp::Ref<vp::ui::Button> btnPrev_, btnNext_, btnOpenFolder_, btnAddFolder_;
  vp::Ref<vp::ui::Storyboard> appear_;
};

}  // namespace Quenda
