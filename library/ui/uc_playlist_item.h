// One row of the playlist, the temp list and the history: the item's title (a
// distinct style for the one playing), a small thumbnail, a jump button with
// the saved progress and the item's place in the shuffled order. A right tap
// offers to show the file in the file manager. The row keeps no list logic:
// its owner binds it to an item and hears of the jump button through one callable.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "library/lvdata.h"
#include "platform/core/dispatcher.h"
#include "platform/core/task.h"
#include "platform/storage/media_info.h"
#include "platform/ui/animation.h"
#include "platform/ui/controls.h"

namespace Quenda {

// Height of a row in the list views.
inline constexpr double kPlaylistRowHeight = 50;
// The thumbnail's requested size.
inline constexpr std::uint32_t kRowThumbnailSize = 48;
// Set on a game console: rows open no menu there (no file manager to show).
inline std::atomic<bool> RowMenusDisabled{false};

class UcPlaylistItem : public vp::ui::UserControl {
 public:
  UcPlaylistItem();
  ~UcPlaylistItem() override;

  // Binds the row to an item (the old one released), then IsPlaying(item's isCurrent).
  void SetItem(const vp::Ref<LVData::PLItem>& item);
  const vp::Ref<LVData::PLItem>& Item() const { return item_; }
  // The bound item's isCurrent (false without one); the setter writes it and restyles the title.
  bool IsPlaying() const;
  void IsPlaying(bool on);
  // Title text and weight: "✨ " and bold for the current item.
  void UpdatePlayingStyle(bool force);
  // Shows the saved progress on the jump button, or hides the button.
  void UpdateProgress();
  // Asks for the file's thumbnail (documents view, 48); the last request wins.
  void LoadThumbnail();
  // Sets the picture (null clears it).
  void SetThumbnail(const vp::Ref<vp::StorageItemThumbnail>& thumbnail);
  void SetJumpHighlight(bool on);
  // Shows order + 1 in the order label, fading in after delay (100 ns).
  void ShowShuffleOrder(std::uint32_t order, std::int64_t delay);
  // Unbinds the row.
  void Recycle();

  // Set by the owner; called when the jump button is clicked.
  std::function<void(UcPlaylistItem*)> JumpRequested;

  // The right-tap menu (tests and tools press its command).
  void OpenContextMenu(vp::ui::Point at);
  // The chosen command of the open menu (1: show in folder); 0 closes it without one.
  void CloseContextMenu(int command);
  std::uint32_t OpenMenus() const { return openMenus_; }

  // Named parts.
  vp::ui::TextBlock* TitleText() const { return title_.get(); }
  vp::ui::Image* Thumbnail() const { return thumb_.get(); }
  vp::ui::Button* BtnJmp() const { return btnJmp_.get(); }
  vp::ui::TextBlock* ProgressText() const { return progress_.get(); }
  vp::ui::TextBlock* LbShfOrder() const { return order_.get(); }
  vp::ui::Storyboard* OrderStoryboard() const { return orderStoryboard_.get(); }
  vp::ui::Storyboard* HighlightStoryboard() const { return highlight_.get(); }
  bool ShownPlaying() const { return shownPlaying_; }
  // Thumbnail requests started (for tests of cancellation).
  std::uint32_t ThumbnailRequests() const { return thumbRequests_; }

 private:
  void ShowInFolder();

  vp::Ref<LVData::PLItem> item_;
  bool shownPlaying_ = false;
  vp::Ref<vp::ui::Grid> grid_;
  vp::Ref<vp::ui::TextBlock> title_, progress_, order_;
  vp::Ref<vp::ui::Image> thumb_;
  vp::Ref<vp::ui::Button> btnJmp_;
  vp::Ref<vp::ui::CompositeTransform> jmpTransform_;
  vp::Ref<vp::ui::Storyboard> orderStoryboard_, highlight_;
  vp::Ref<vp::ui::DoubleAnimation> orderFade_, orderRise_;
  vp::CancellationTokenSource thumbCancel_;
  std::uint32_t thumbRequests_ = 0;
  std::uint32_t openMenus_ = 0;
  vp::ui::MenuFlyout menu_;
  int menuChoice_ = 0;
  vp::Dispatcher* ui_ = nullptr;
  std::shared_ptr<bool> alive_;
};

}  // namespace Quenda
