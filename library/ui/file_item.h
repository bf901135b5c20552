// The browser's item controls: UcBaseFileItem binds a control to an
// LVData::Item and passes right taps to the browser; UcFileItem is a tile (a
// thumbnail with an optional title), UcFileItemLine a line (small thumbnail,
// title, size and date). The browser fills them in phases: SetItem,
// SetShowTitle, LoadThumbnail; Recycle unbinds. FileItemTemplateSelector picks
// a template by the kind of entry. Thumbnails come through the shared
// thumbnail cache.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "library/lvdata.h"
#include "library/ui/folder_scan.h"
#include "library/ui/thumbnail_cache.h"
#include "platform/core/dispatcher.h"
#include "platform/core/task.h"
#include "platform/storage/media_info.h"
#include "platform/ui/animation.h"
#include "platform/ui/controls.h"

namespace Quenda {

// Set at start-up on a phone: folder tiles get a grey rectangle, no thumbnail.
inline std::atomic<bool> FileItemsOnMobile{false};

// The resource brushes the controls use.
inline constexpr vp::ui::Color kThemeBgAFF = vp::ui::Color::FromArgb(0xFF, 0x3A, 0x3F, 0x4A);

class UcBaseFileItem : public vp::ui::UserControl {
 public:
  static constexpr const wchar_t* kDefaultStyleKey = L"Quenda.UcBaseFileItem";
  UcBaseFileItem();
  ~UcBaseFileItem() override;

  virtual void SetItem(const vp::Ref<LVData::Item>& item, double width, double height);
  virtual void SetShowTitle(bool show);
  virtual void LoadThumbnail(int size, vp::ThumbnailMode mode);
  virtual void LoadDetails();
  virtual void Recycle();
  virtual void SetStorageItem(const StorageItemRef& item);

  // The parent folder of the bound entry (null without an item or a parent).
  vp::Task<StorageItemRef> GetParentFolderAsync() const;

  // Set by the browser; called on a right tap with the position in the window.
  std::function<void(UcBaseFileItem*, vp::ui::Point)> MenuRequested;

  const vp::Ref<LVData::Item>& Item() const { return item_; }
  bool IsFolder() const { return isFolder_; }
  // A press and hold started (touch or pen): the hold sound.
  void OnHoldingStarted();
  // Thumbnail requests made (tests).
  std::uint32_t ThumbnailRequests() const { return thumbRequests_; }

 protected:
  void StartThumbnail(int size, vp::ThumbnailMode mode, bool tile);
  // The picture of the item at the size into the control's image (tile or line form).
  void LoadThumbnailInto(int size, vp::ThumbnailMode mode, bool tile, vp::ui::Grid* panel, vp::ui::Image* image);
  virtual void OnThumbnail(const vp::Ref<vp::StorageItemThumbnail>& t) = 0;
  void EnsureBackRect(vp::ui::Grid* panel, vp::ui::Color c);

  vp::Ref<LVData::Item> item_;
  bool isFolder_ = false;
  vp::CancellationTokenSource thumbCancel_;
  int thumbSize_ = 0;
  std::uint32_t thumbRequests_ = 0;
  vp::Ref<vp::ui::Rectangle> backRect_;
  vp::Dispatcher* ui_ = nullptr;

 private:
  std::unique_ptr<vp::DispatcherTimer> holdTimer_;
};

class UcFileItem final : public UcBaseFileItem {
 public:
  UcFileItem();
  void SetItem(const vp::Ref<LVData::Item>& item, double width, double height) override;
  void SetShowTitle(bool show) override;
  void LoadThumbnail(int size, vp::ThumbnailMode mode) override;
  void Recycle() override;

  vp::ui::Grid* ThumbPanel() const { return thumbPanel_.get(); }
  vp::ui::Image* Thumbnail() const { return image_.get(); }
  vp::ui::Grid* TitlePanel() const { return titlePanel_.get(); }
  vp::ui::TextBlock* TitleText() const { return title_.get(); }
  vp::ui::Rectangle* BackRect() const { return backRect_.get(); }
  vp::ui::Storyboard* ThumbStoryboard() const { return board_.get(); }

 protected:
  void OnThumbnail(const vp::Ref<vp::StorageItemThumbnail>& t) override;

 private:
  vp::Ref<vp::ui::Grid> root_, thumbPanel_, titlePanel_;
  vp::Ref<vp::ui::Image> image_;
  vp::Ref<vp::ui::TextBlock> title_;
  vp::Ref<vp::ui::Storyboard> board_;
};

class UcFileItemLine final : public UcBaseFileItem {
 public:
  UcFileItemLine();
  void SetItem(const vp::Ref<LVData::Item>& item, double width, double height) override;
  void SetShowTitle(bool show) override;
  void LoadThumbnail(int size, vp::ThumbnailMode mode) override;
  void LoadDetails() override;
  void Recycle() override;

  vp::ui::Grid* ThumbPanel() const { return thumbPanel_.get(); }
  vp::ui::Image* Thumbnail() const { return image_.get(); }
  vp::ui::Grid* TextArea() const { return textArea_.get(); }
  vp::ui::TextBlock* TitleText() const { return title_.get(); }
  // Null until the details area was realised.
  vp::ui::TextBlock* SizeText() const { return sizeText_; }
  vp::ui::TextBlock* DateText() const { return dateText_; }
  vp::ui::Rectangle* BackRect() const { return backRect_.get(); }
  std::uint32_t DetailRequests() const { return detailRequests_; }

 protected:
  void OnThumbnail(const vp::Ref<vp::StorageItemThumbnail>& t) override;

 private:
  vp::Ref<vp::ui::Grid> root_, thumbPanel_, textArea_;
  vp::Ref<vp::ui::Image> image_;
  vp::Ref<vp::ui::TextBlock> title_;
  vp::ui::TextBlock* sizeText_ = nullptr;
  vp::ui::TextBlock* dateText_ = nullptr;
  vp::CancellationTokenSource detailCancel_;
  std::uint32_t detailRequests_ = 0;
};

// " KB" text of a byte count: (bytes / 1024 + 0.5) truncated.
std::wstring FileSizeText(std::uint64_t bytes);
// "%04d-%02d-%02d %02d:%02d:%02d" of a time (100 ns since 1601-01-01 UTC) in the local zone.
std::wstring FileDateText(std::int64_t ticks);

namespace DataSourceAdapter {
// A data template: what builds an item control.
using DataTemplate = std::function<vp::Ref<vp::ui::UIElement>()>;

class FileItemTemplateSelector {
 public:
  DataTemplate FileTemplate;
  DataTemplate FolderTemplate;
  // FolderTemplate for a folder, FileTemplate for anything else (a file, a placeholder).
  const DataTemplate& SelectTemplate(const StorageItemRef& item) const;
};
}  // namespace DataSourceAdapter

}  // namespace Quenda
