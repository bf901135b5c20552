/*
 * Builds one list row from code and keeps its title, picture, progress button and shuffle label in
 * step with the item bound to it. SetItem binds the item and refreshes only the title style, so
 * the caller asks for progress and picture separately with UpdateProgress and LoadThumbnail. The
 * playing flag lives in the item itself, while the row remembers which style its title shows.
 * Pictures arrive asynchronously and are dropped once a newer request, Recycle or the destructor
 * cancels theirs. Recycle detaches the item so that the row can be bound again.
 */
#include "library/ui/uc_playlist_item.h"

#include <cstdio>
#include <filesystem>

#include "library/position_store.h"
#include "library/ui/folder_launch.h"
#include "library/ui/thumbnail_cache.h"
#include "platform/core/trace.h"
#include "platform/storage/storage_file.h"
#include "services/ui_services.h"
#include "appshared/localized.h"

namespace Quenda {
namespace {
using namespace vp::ui;
using vp::Ref;

// Positions are in units of 100 ns, so 50,000,000 of them make 5 seconds.
constexpr std::int64_t kMinProgressPosition = 50'000'000;  // 5 s
constexpr double kHighlightMs = 350;                       // 3,500,000 x 100 ns
constexpr int kShowInFolderCommand = 1;

Ref<DoubleAnimation> MakeAnimation(const Ref<UIElement>& target, const char* property, double from, double to,
                                   double ms) {
  auto a = vp::MakeRef<DoubleAnimation>();
  a->Target = TargetProperty(target, property);
  a->From = from;
  a->To = to;
  a->Duration = ms;
  return a;
}
}  // namespace

UcPlaylistItem::UcPlaylistItem() : ui_(vp::Dispatcher::ForCurrentThread()) {
  SetHeight(kPlaylistRowHeight);
  grid_ = vp::MakeRef<Grid>();
  auto& cols = grid_->ColumnDefinitions();
  cols.push_back({GridLength::Pixel(56)});
  cols.push_back({GridLength::Star()});
  cols.push_back({GridLength::Auto()});
  cols.push_back({GridLength::Auto()});

  thumb_ = vp::MakeRef<Image>();
  thumb_->SetWidth(kRowThumbnailSize);
  // 48 - 8 gives a box 40 high, which leaves 5 above and below in a row of height 50.
  thumb_->SetHeight(kRowThumbnailSize - 8);
  thumb_->SetVerticalAlignment(VerticalAlignment::Center);
  thumb_->SetHorizontalAlignment(HorizontalAlignment::Left);
  thumb_->Stretch = Stretch::Uniform;
  Grid::SetColumn(thumb_.get(), 0);

  title_ = vp::MakeRef<TextBlock>();
  title_->Style.Trimming = TextTrimming::CharacterEllipsis;
  title_->Style.FontSize = 15;
  title_->SetVerticalAlignment(VerticalAlignment::Center);
  Grid::SetColumn(title_.get(), 1);

  order_ = vp::MakeRef<TextBlock>();
  order_->Style.FontSize = 13;
  order_->Foreground = Color::Rgb(0xFFD54F);
  order_->SetVerticalAlignment(VerticalAlignment::Center);
  order_->SetMargin(Thickness(6, 0));
  order_->SetVisibility(Visibility::Collapsed);
  Grid::SetColumn(order_.get(), 2);

  progress_ = vp::MakeRef<TextBlock>();
  progress_->Style.FontSize = 12;
  btnJmp_ = vp::MakeRef<Button>();
  btnJmp_->SetContent(progress_);
  btnJmp_->Padding = Thickness(8, 2);
  btnJmp_->SetVerticalAlignment(VerticalAlignment::Center);
  btnJmp_->SetVisibility(Visibility::Collapsed);
  btnJmp_->Foreground = Color::Rgb(0xFFFFFF);
  jmpTransform_ = vp::MakeRef<CompositeTransform>();
  btnJmp_->SetRenderTransform(jmpTransform_);
  // The origin is the button's centre, so the highlight's scaling shrinks it in place instead of
  // towards a corner.
  btnJmp_->SetRenderTransformOrigin({0.5, 0.5});
  Grid::SetColumn(btnJmp_.get(), 3);
  // The callable is looked up at click time, so the owner may set or replace it after
  // construction, and a recycled row ignores the click.
  btnJmp_->Click.Add([this](UIElement*, RoutedEventArgs&) {
    if (JumpRequested) JumpRequested(this);
  });

  grid_->Children().Append(thumb_);
  grid_->Children().Append(title_);
  grid_->Children().Append(order_);
  grid_->Children().Append(btnJmp_);
  SetContent(grid_);

  // The order label fades in and rises into place.
  orderStoryboard_ = vp::MakeRef<Storyboard>();
  order_->SetRenderTransform(vp::MakeRef<CompositeTransform>());
  orderFade_ = MakeAnimation(order_, "Opacity", 0, 1, 300);
  orderRise_ = MakeAnimation(order_, "TranslateY", 10, 0, 300);
  orderStoryboard_->Children = {orderFade_, orderRise_};

  // An empty entry that OpenContextMenu fills with text and handler; CloseContextMenu invokes it
  // by index 0, so it must stay first.
  menu_.Items.push_back(MenuFlyoutItem{});
  // The count is unsigned and CloseContextMenu can lower it too, so the test keeps it from
  // wrapping below zero.
  menu_.Closed.Add([this](FlyoutBase*) {
    if (openMenus_ > 0) --openMenus_;
  });
  RightTapped.Add([this](UIElement*, TappedRoutedEventArgs& e) {
    OpenContextMenu(e.Position);
    e.Handled = true;
  });
}

UcPlaylistItem::~UcPlaylistItem() {
  thumbCancel_.Cancel();
  if (orderStoryboard_) orderStoryboard_->Stop();
  if (highlight_) highlight_->Stop();
}

// Null is ignored and the old item stays bound; use Recycle to unbind.
void UcPlaylistItem::SetItem(const vp::Ref<LVData::PLItem>& item) {
  if (!item) return;
  if (item_ != item) item_ = item;
  IsPlaying(item_->isCurrent);
}

bool UcPlaylistItem::IsPlaying() const { return item_ && item_->isCurrent; }

void UcPlaylistItem::IsPlaying(bool on) {
  if (!item_) return;
  // Writes into the shared item, not the row. Another row bound to the same item reads the new
  // flag but restyles only when its own UpdatePlayingStyle runs.
  item_->isCurrent = on;
  UpdatePlayingStyle(false);
}

void UcPlaylistItem::UpdatePlayingStyle(bool force) {
  if (!item_) return;
  // Compares the flag alone, not the text. A caller that needs the title rewritten while the flag
  // is unchanged, as for another item, must pass force.
  if (item_->isCurrent == shownPlaying_ && !force) return;
  if (item_->isCurrent) {
    title_->Style.FontWeight = 700;
    title_->SetText(L"\u2728 " + item_->Title());
  } else {
    title_->Style.FontWeight = 400;
    title_->SetText(item_->Title());
  }
  title_->Changed();
  shownPlaying_ = item_->isCurrent;
}

void UcPlaylistItem::UpdateProgress() {
  if (!item_) return;
  const LVData::PLItem& it = *item_;
  // The length test also guards the divisions below against zero.
  bool show = it.hasSavedPosition && it.savedLength > 0 && pplOn.load() == 0;
  float p = 0;
  if (show) {
    // For 10 minutes of 2 hours, 6,000,000,000 * 100 / 72,000,000,000 gives p = 8.33 and q = 8. A
    // position of 5 seconds in the same file passes the minimum but gives p = 0.07, so the button
    // stays hidden.
    p = static_cast<float>(it.savedPosition) * 100.0f / static_cast<float>(it.savedLength);
    const std::int64_t q = it.savedPosition * 100 / it.savedLength;
    // Beyond the end, too early to be worth it, or hardly started: no jump. A
    // recycled row must not keep the previous item's progress.
    if (q > 100 || it.savedPosition < kMinProgressPosition || p < 0.1f) show = false;
  }
  if (!show) {
    btnJmp_->SetVisibility(Visibility::Collapsed);
    return;
  }
  char buf[32];
  // One decimal is kept only below 0.95, where rounding still gives at most 0.9; from there on
  // whole numbers avoid a "1.0%". So 0.83 shows as "0.8%", 0.96 as "1%" and 8.33 as "8%".
  std::snprintf(buf, sizeof buf, p < 0.95f ? "%.1f%%" : "%.0f%%", static_cast<double>(p));
  progress_->SetText(std::wstring(buf, buf + std::char_traits<char>::length(buf)));
  btnJmp_->SetVisibility(Visibility::Visible);
}

void UcPlaylistItem::LoadThumbnail() {
  // Cancels before the checks, so a row without a file also drops its pending picture. The new
  // source gives this request its own token, which a later call cancels without touching the
  // request that follows.
  thumbCancel_.Cancel();
  thumbCancel_ = vp::CancellationTokenSource();
  if (!item_ || !item_->file || !ui_) return;
  vp::MediaReadLimits limits;
  limits.Cancel = thumbCancel_.Token();
  vp::CancellationToken token = thumbCancel_.Token();
  ++thumbRequests_;
  vp::Task<vp::Ref<vp::StorageItemThumbnail>> request;
  try {
    request = ThumbnailCache::Shared().GetAsync(ToFsPath(item_->file->Path()), vp::ThumbnailMode::DocumentsView,
                                                kRowThumbnailSize, limits);
  } catch (...) {
    return;
  }
  // The weak reference lets the row die while the request is pending. The continuation runs on the
  // row's dispatcher, and its token check keeps a late picture of an earlier item out of a rebound
  // row.
  std::weak_ptr<UIElement> weak = weak_from_this();
  request.Then(ui_, [weak, token](vp::Task<vp::Ref<vp::StorageItemThumbnail>> t) {
    auto self = std::static_pointer_cast<UcPlaylistItem>(weak.lock());
    if (!self || token.IsCanceled()) return;
    try {
      self->SetThumbnail(t.Get());
    } catch (...) {
      // No picture: the row keeps what it shows.
    }
  });
}

void UcPlaylistItem::SetThumbnail(const vp::Ref<vp::StorageItemThumbnail>& thumbnail) {
  // A thumbnail without size or pixels counts as none and clears the picture.
  if (thumbnail && thumbnail->Width > 0 && thumbnail->Height > 0 && !thumbnail->Pixels.empty())
    thumb_->SetSource(ImageSource::FromBgra(thumbnail->Pixels.data(), thumbnail->Width, thumbnail->Height,
                                            thumbnail->Stride));
  else
    thumb_->SetSource(nullptr);
}

void UcPlaylistItem::SetJumpHighlight(bool on) {
  if (!btnJmp_) return;
  if (on && !highlight_) {
    highlight_ = vp::MakeRef<Storyboard>();
    highlight_->Children = {MakeAnimation(btnJmp_, "Opacity", 0, 1, kHighlightMs),
                            MakeAnimation(btnJmp_, "ScaleX", 3, 1, kHighlightMs),
                            MakeAnimation(btnJmp_, "ScaleY", 3, 1, kHighlightMs)};
  }
  // Without a storyboard the highlight was never on, so switching it off has nothing to undo.
  if (!highlight_) return;
  if (on) {
    btnJmp_->Background = Color::FromArgb(0xA0, 0xFF, 0xFF, 0xFF);
    btnJmp_->Foreground = Color::FromArgb(0xFF, 0, 0, 0);
    highlight_->Begin();
  } else {
    btnJmp_->Background.reset();
    btnJmp_->Foreground = Color::FromArgb(0xFF, 0xFF, 0xFF, 0xFF);
    highlight_->Stop();
  }
  btnJmp_->InvalidateVisual();
}

void UcPlaylistItem::ShowShuffleOrder(std::uint32_t order, std::int64_t delay) {
  orderStoryboard_->Stop();
  // The order is zero-based and the label starts at 1. Widening before the addition keeps the
  // largest 32-bit value from wrapping to 0.
  order_->SetText(std::to_wstring(static_cast<std::uint64_t>(order) + 1));
  order_->SetVisibility(Visibility::Visible);
  // Keeps the label invisible during the delay, until the fade begins.
  order_->SetOpacity(0);
  // 10,000 units of 100 ns make 1 ms, so a delay of 3,000,000 becomes 300 ms. Both animations get
  // the same start so that fade and rise run together.
  const double ms = static_cast<double>(delay) / 10000.0;
  orderFade_->BeginTime = ms;
  orderRise_->BeginTime = ms;
  orderStoryboard_->Begin();
}

void UcPlaylistItem::Recycle() {
  // Must come with the unbinding, or a picture still loading would land in the emptied row.
  thumbCancel_.Cancel();
  item_.reset();
  title_->SetText(L"");
  thumb_->SetSource(nullptr);
  // The order label belonged to the item that was shown: a rebound row shows
  // no other item's place.
  orderStoryboard_->Stop();
  order_->SetVisibility(Visibility::Collapsed);
  // The owner has to set the callable again when it rebinds the row.
  JumpRequested = nullptr;
}

void UcPlaylistItem::OpenContextMenu(vp::ui::Point at) {
  if (openMenus_ >= 1) return;
  // A game console has no file manager to show.
  if (RowMenusDisabled.load()) return;
  menu_.Items[0].Text = GetLocalizedString(L"fmgrPmFolder");
  std::weak_ptr<UIElement> weak = weak_from_this();
  menu_.Items[0].Click = [weak] {
    if (auto self = std::static_pointer_cast<UcPlaylistItem>(weak.lock())) self->ShowInFolder();
  };
  // Counted even when the row is outside the live tree and no flyout appears; CloseContextMenu
  // then lowers the count itself.
  ++openMenus_;
  if (IsInLiveTree()) {
    try {
      // The tap point is taken as relative to the root, and the inverse transform brings it into
      // the row's coordinates. For a row placed at (0, 150), a tap at (40, 170) becomes (40, 20).
      // Without an inverse the point is used unchanged.
      menu_.ShowAt(this, TransformToRoot().Inverse() ? TransformToRoot().Inverse()->Apply(at) : at);
    } catch (...) {
    }
  }
}

void UcPlaylistItem::CloseContextMenu(int command) {
  if (openMenus_ == 0) return;
  if (menu_.IsOpen() && command == kShowInFolderCommand) {
    // The entry's Click handler runs ShowInFolder, so returning here avoids a second call at the
    // end.
    menu_.Invoke(0);
    return;
  }
  if (menu_.IsOpen()) {
    menu_.Hide();
  } else {
    // No flyout is open, so no Closed event will lower the count.
    --openMenus_;
  }
  if (command == kShowInFolderCommand) ShowInFolder();
}

void UcPlaylistItem::ShowInFolder() {
  if (!item_ || !item_->file) return;
  const std::filesystem::path file = ToFsPath(item_->file->Path());
  // Starts as a failure, so a parent folder that can't be obtained ends in the same message as a
  // failed launch or an exception.
  HRESULT hr = E_FAIL;
  try {
    auto folder = GetParentFolder(file);
    if (folder) hr = LaunchFolder(*folder, {file});
  } catch (...) {
    hr = E_FAIL;
  }
  if (FAILED(hr)) ShowMessageDialog(GetLocalizedString(L"msgFolderAccessDenied"));
}

}  // namespace Quenda
