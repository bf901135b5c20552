/*
 * Shows one library entry as a reusable cell, either a tile with its title laid over the picture
 * or a line with size and date. SetItem binds the entry and resets the cell; SetShowTitle and the
 * Load calls come after it, because they work on the bound item. Pictures and file details are
 * read in the background and return through the dispatcher of the thread that built the cell.
 * Since a cell may show another entry by then, these requests carry a cancellation token and a
 * weak reference, and late answers are dropped.
 */
#include "library/ui/file_item.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/core/threadpool.h"
#include "platform/storage/remote_storage.h"
#include "platform/storage/storage_file.h"
#include "platform/upnp/media_servers.h"
#include "library/ui/folder_scan.h"
#include "platform/ui/root.h"
#include "services/ui_sound.h"

namespace Quenda {
namespace {
using namespace vp::ui;
namespace fs = std::filesystem;

// The 100 ns ticks between 1601-01-01 and 1970-01-01. TicksOf adds it and FileDateText subtracts
// it, so both must use the same value.
constexpr std::int64_t kEpochDelta = 116444736000000000LL;
constexpr double kHoldMs = 600;

// Turns a Unix time into FILETIME ticks: 1 s and 500 ns gives kEpochDelta + 10,000,000 + 5.
std::int64_t TicksOf(const struct timespec& t) {
  return kEpochDelta + std::int64_t(t.tv_sec) * 10'000'000 + t.tv_nsec / 100;
}

// Null stands for "no picture", also for a thumbnail with no size or no pixels; the OnThumbnail
// methods then choose their fallback.
vp::Ref<ImageSource> ToImage(const vp::Ref<vp::StorageItemThumbnail>& t) {
  if (!t || t->Width <= 0 || t->Height <= 0 || t->Pixels.empty()) return nullptr;
  return ImageSource::FromBgra(t->Pixels.data(), t->Width, t->Height, t->Stride);
}

}  // namespace

// ---------------- texts ----------------

std::wstring FileSizeText(std::uint64_t bytes) {
  // Rounds to the nearest KB, halves up: 1536 bytes gives "2 KB", 511 bytes gives "0 KB".
  auto kb = static_cast<std::uint64_t>(double(bytes) / 1024.0 + 0.5);
  return std::to_wstring(kb) + L" KB";
}

std::wstring FileDateText(std::int64_t ticks) {
  // Whole seconds since 1970, with the rest dropped: kEpochDelta + 15,000,000 gives 1. The text
  // below is in local time.
  std::time_t t = static_cast<std::time_t>((ticks - kEpochDelta) / 10'000'000);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return {};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return vp::Utf8ToWide(buf);
}

// ---------------- UcBaseFileItem ----------------

UcBaseFileItem::UcBaseFileItem() {
  // Thumbnail and detail results are posted to this dispatcher, so the cell has to be built on the
  // thread that owns the UI.
  ui_ = vp::Dispatcher::ForCurrentThread();
  RightTapped.Add([this](UIElement*, TappedRoutedEventArgs& e) {
    // Without a handler the event stays unhandled.
    if (!MenuRequested) return;
    e.Handled = true;
    auto cb = MenuRequested;  // the call may replace it
    cb(this, e.Position);
  });
  // Press and hold with touch or pen: the hold sound once the contact stays.
  PointerPressed.Add([this](UIElement*, PointerRoutedEventArgs& e) {
    if (e.Pointer.PointerDeviceType == PointerDeviceType::Mouse || !ui_) return;
    // Each new press replaces the timer, so the 600 ms start afresh.
    holdTimer_ = std::make_unique<vp::DispatcherTimer>(*ui_);
    holdTimer_->SetInterval(std::chrono::milliseconds(static_cast<int>(kHoldMs)));
    holdTimer_->Tick.Add([this] {
      // Stopped at its first tick, so that one press gives one hold sound.
      holdTimer_->Stop();
      OnHoldingStarted();
    });
    holdTimer_->Start();
  });
  // However the contact ends, a hold shorter than 600 ms stays silent. The timer is null until a
  // first touch or pen press.
  auto cancelHold = [this](UIElement*, PointerRoutedEventArgs&) {
    if (holdTimer_) holdTimer_->Stop();
  };
  PointerReleased.Add(cancelHold);
  PointerCanceled.Add(cancelHold);
  PointerCaptureLost.Add(cancelHold);
}

UcBaseFileItem::~UcBaseFileItem() {
  // Lets a read that is still running stop early; its result could not reach the cell anyway, as
  // the weak reference no longer locks.
  thumbCancel_.Cancel();
  MenuRequested = nullptr;
  RightTapped.Clear();
}

void UcBaseFileItem::OnHoldingStarted() { vp::PlayUISound(&vp::TouchSoundFlag, L"aud/bi.wav", 1.2f, 0.0f, 0.5f); }

// item_ is set first because SetStorageItem writes into it and then derives isFolder_, which the
// title and thumbnail code rely on.
void UcBaseFileItem::SetItem(const vp::Ref<LVData::Item>& item, double width, double height) {
  item_ = item;
  SetStorageItem(item ? item->storageItem : nullptr);
  SetWidth(width);
  SetHeight(height);
}

void UcBaseFileItem::SetShowTitle(bool) {}
void UcBaseFileItem::LoadThumbnail(int, vp::ThumbnailMode) {}
// Does nothing here; the line cell overrides it, while the tile shows no details.
void UcBaseFileItem::LoadDetails() {}
// Drops the handler so a reused cell does not call the one set for its former entry.
void UcBaseFileItem::Recycle() { MenuRequested = nullptr; }

void UcBaseFileItem::SetStorageItem(const StorageItemRef& item) {
  if (item_) item_->SetStorageItem(item);
  isFolder_ = IsFolderItem(item);
}

vp::Task<StorageItemRef> UcBaseFileItem::GetParentFolderAsync() const {
  StorageItemRef s = item_ ? item_->storageItem : nullptr;
  if (!s) return vp::TaskFromResult(StorageItemRef());
  // The path is copied, so the task on the worker thread does not touch the cell or its item.
  std::wstring path = s->Path();
  return vp::RunTask([path]() -> StorageItemRef {
    fs::path p = ToFsPath(path);
    fs::path parent = p.parent_path();
    // A bare name has an empty parent and "/" is its own parent; both give null.
    if (parent.empty() || parent == p) return nullptr;
    return OpenFolderFromPath(vp::Utf8ToWide(parent.string()));
  });
}

// Creates the rectangle once; later calls keep it with its first colour. Index 0 puts it behind
// the picture.
void UcBaseFileItem::EnsureBackRect(Grid* panel, Color c) {
  if (backRect_ || !panel) return;
  backRect_ = vp::MakeRef<Rectangle>();
  backRect_->Fill = c;
  panel->Children().InsertAt(0, backRect_);
}

// Cancels the running request and starts one for the current item, also when the cell is bound to
// the same item again. The source is replaced because a cancelled one would make the new request's
// answer be dropped too.
void UcBaseFileItem::StartThumbnail(int size, vp::ThumbnailMode mode, bool tile) {
  thumbCancel_.Cancel();
  thumbCancel_ = vp::CancellationTokenSource();
  thumbSize_ = size;
  if (!item_ || !item_->storageItem) return;
  (void)tile;
  // Folders are asked for as a single item, whatever mode the caller gave.
  vp::ThumbnailMode m = isFolder_ ? vp::ThumbnailMode::SingleItem : mode;
  vp::CancellationToken token = thumbCancel_.Token();
  ++thumbRequests_;
  vp::MediaReadLimits limits;
  limits.Cancel = token;
  // A negative size becomes 0; cast directly, -1 would turn into 4294967295.
  const std::uint32_t side = std::uint32_t(std::max(0, size));
  vp::Task<vp::Ref<vp::StorageItemThumbnail>> request;
  // An entry known to RemoteStorage has its picture read from its thumbnail URL on a worker; other
  // paths go through the shared cache. Both get the same side and the same limits with the token.
  if (auto remote = vp::RemoteStorage::Find(std::wstring_view(item_->storageItem->Path())))
    request = vp::RunTask([url = remote->thumbnailUrl, side, limits] { return vp::upnp::ReadRemoteThumbnail(url, side, limits); });
  else
    request = ThumbnailCache::Shared().GetAsync(ToFsPath(item_->storageItem->Path()), m, side, limits);
  std::weak_ptr<UIElement> weak = weak_from_this();
  // The name is captured now for the trace text, since item_ may be another entry or null when the
  // answer arrives.
  request.Then(ui_, [weak, token, name = item_->storageItem->Name()](vp::Task<vp::Ref<vp::StorageItemThumbnail>> t) {
    auto self = std::static_pointer_cast<UcBaseFileItem>(weak.lock());
    if (!self || token.IsCanceled()) return;  // a late picture of an earlier entry
    vp::Ref<vp::StorageItemThumbnail> thumb;
    // Get rethrows a failure of the read. It counts as "no picture", so OnThumbnail still runs and
    // shows the fallback.
    try {
      thumb = t.Get();
    } catch (...) {
      thumb = nullptr;
    }
    if (thumb && thumb->Width > 0 && thumb->Height > 0)
      vp::TraceF("library: thumbnail of %s: %d x %d", vp::WideToUtf8(name).c_str(), int(thumb->Width), int(thumb->Height));
    else
      vp::TraceF("library: no thumbnail of %s", vp::WideToUtf8(name).c_str());
    self->OnThumbnail(thumb);
  });
}

// ---------------- UcFileItem ----------------

UcFileItem::UcFileItem() {
  root_ = vp::MakeRef<Grid>();
  thumbPanel_ = vp::MakeRef<Grid>();
  image_ = vp::MakeRef<Image>();
  image_->Stretch = Stretch::UniformToFill;
  thumbPanel_->Children().Append(image_);
  titlePanel_ = vp::MakeRef<Grid>();
  titlePanel_->SetBackground(Color::FromArgb(0x99, 0, 0, 0));
  titlePanel_->SetVerticalAlignment(VerticalAlignment::Bottom);
  title_ = vp::MakeRef<TextBlock>();
  title_->Style.FontSize = 12;
  title_->Style.Trimming = TextTrimming::CharacterEllipsis;
  title_->Foreground = Color::Rgb(0xFFFFFF);
  title_->SetMargin(Thickness(4, 2, 4, 2));
  titlePanel_->Children().Append(title_);
  titlePanel_->SetVisibility(Visibility::Collapsed);
  // The title panel is added after the picture panel, so it is drawn over the picture's lower
  // edge. Its black background has alpha 0x99, which is 60 % opaque.
  root_->Children().Append(thumbPanel_);
  root_->Children().Append(titlePanel_);
  SetContent(root_);
  board_ = vp::MakeRef<Storyboard>();
  // Fades the picture in from 0.3 to full opacity; OnThumbnail starts it when a real picture
  // arrives.
  auto fade = vp::MakeRef<DoubleAnimation>();
  fade->From = 0.3;
  fade->To = 1.0;
  fade->Duration = 250;
  fade->Target = TargetProperty(image_, "Opacity");
  board_->Children.push_back(fade);
}

void UcFileItem::SetItem(const vp::Ref<LVData::Item>& item, double width, double height) {
  UcBaseFileItem::SetItem(item, width, height);
  // The title stays hidden until SetShowTitle(true), which therefore has to follow SetItem. The
  // old picture is removed so that it does not stand in for the new entry while its own is
  // loading.
  titlePanel_->SetVisibility(Visibility::Collapsed);
  image_->SetSource(nullptr);
}

void UcFileItem::SetShowTitle(bool show) {
  if (show) {
    title_->SetText(item_ ? item_->Title() : std::wstring());
    titlePanel_->SetVisibility(Visibility::Visible);
  } else {
    titlePanel_->SetVisibility(Visibility::Collapsed);
  }
}

// Common start for both cell kinds: either settles the cell without a request or hands over to
// StartThumbnail, whose answer ends in the cell's own OnThumbnail.
void UcBaseFileItem::LoadThumbnailInto(int size, vp::ThumbnailMode mode, bool tile, vp::ui::Grid* panel,
                                       vp::ui::Image* image) {
  // No item, or a folder on a phone: no picture is asked for (a grey square stands for the folder).
  if (!item_ || (isFolder_ && FileItemsOnMobile)) {
    // Even with nothing to request, the picture still under way for an earlier entry has to be
    // cancelled, or it would land in this cell.
    thumbCancel_.Cancel();
    thumbCancel_ = vp::CancellationTokenSource();
    thumbSize_ = size;
    if (item_) EnsureBackRect(panel, Color::FromArgb(0x80, 0x80, 0x80, 0x80));
    // OnThumbnail is not reached on this path, so the opacity is set here.
    image->SetOpacity(1);
    return;
  }
  StartThumbnail(size, mode, tile);
}

void UcFileItem::LoadThumbnail(int size, vp::ThumbnailMode mode) {
  LoadThumbnailInto(size, mode, true, thumbPanel_.get(), image_.get());
}

// Three outcomes: a picture is shown and faded in, a folder without one gets the theme rectangle,
// and a file without one gets an almost clear black background (alpha 10 of 255).
void UcFileItem::OnThumbnail(const vp::Ref<vp::StorageItemThumbnail>& t) {
  if (auto img = ToImage(t)) {
    image_->SetSource(img);
    board_->Begin();
  } else if (isFolder_) {
    EnsureBackRect(thumbPanel_.get(), kThemeBgAFF);
  } else {
    image_->SetSource(nullptr);
    thumbPanel_->SetBackground(Color::FromArgb(10, 0, 0, 0));
  }
  image_->SetOpacity(1);
}

void UcFileItem::Recycle() {
  UcBaseFileItem::Recycle();
  // Cancelled before the cell is emptied, so a late picture cannot fill it again. StartThumbnail
  // makes a new source for the next entry.
  thumbCancel_.Cancel();
  item_.reset();
  title_->SetText(L"");
  image_->SetSource(nullptr);
}

// ---------------- UcFileItemLine ----------------

UcFileItemLine::UcFileItemLine() {
  root_ = vp::MakeRef<Grid>();
  thumbPanel_ = vp::MakeRef<Grid>();
  thumbPanel_->SetHorizontalAlignment(HorizontalAlignment::Left);
  image_ = vp::MakeRef<Image>();
  image_->Stretch = Stretch::UniformToFill;
  thumbPanel_->Children().Append(image_);
  textArea_ = vp::MakeRef<Grid>();
  // The title row takes the height that the details row, sized to its content, leaves over.
  textArea_->RowDefinitions() = {RowDefinition{GridLength::Star(1)}, RowDefinition{GridLength::Auto()}};
  title_ = vp::MakeRef<TextBlock>();
  title_->Style.FontSize = 14;
  title_->Style.Trimming = TextTrimming::CharacterEllipsis;
  title_->SetVerticalAlignment(VerticalAlignment::Center);
  textArea_->Children().Append(title_);
  // The details area is built when it is first needed.
  auto deferred = vp::MakeRef<DeferredElement>(L"GrDetails", [this]() -> vp::Ref<FrameworkElement> {
    auto g = vp::MakeRef<StackPanel>();
    g->SetOrientation(Orientation::Horizontal);
    g->SetSpacing(16);
    auto size = vp::MakeRef<TextBlock>();
    auto date = vp::MakeRef<TextBlock>();
    for (auto* t : {size.get(), date.get()}) {
      t->Style.FontSize = 11;
      t->Foreground = Color::FromArgb(0xFF, 0xA0, 0xA0, 0xA0);
    }
    g->Children().Append(size);
    g->Children().Append(date);
    // Plain pointers into the panel, which owns the two texts. They stay null until this builder
    // has run, hence the null checks wherever they are used.
    sizeText_ = size.get();
    dateText_ = date.get();
    return g;
  });
  Grid::SetRow(deferred.get(), 1);
  textArea_->Children().Append(deferred);
  root_->Children().Append(thumbPanel_);
  root_->Children().Append(textArea_);
  SetContent(root_);
}

void UcFileItemLine::SetItem(const vp::Ref<LVData::Item>& item, double width, double height) {
  UcBaseFileItem::SetItem(item, width, height);
  // Rows above 32 have a square picture as wide as the row is high: at height 48 the text starts
  // at 55 and leaves 120 free on the right. At 32 or less the picture has no width and the text
  // starts at 2.
  thumbPanel_->SetWidth(height > 32 ? height : 0);
  if (height > 32)
    textArea_->SetMargin(Thickness(height + 7, 0, 120, 0));
  else
    textArea_->SetMargin(Thickness(2, 0, 0, 0));
  if (sizeText_) sizeText_->SetText(L"");
  if (dateText_) dateText_->SetText(L"");
}

// The flag is ignored: a line shows its title either way. The folder mark depends on isFolder_, so
// SetItem comes first.
void UcFileItemLine::SetShowTitle(bool) {
  if (!item_) return;
  title_->SetText((isFolder_ ? L"📁 " : L" ") + item_->Title());
}

// Uses the row's own height in place of the given size, and starts the details as well. Rows of 32
// or less load neither.
void UcFileItemLine::LoadThumbnail(int, vp::ThumbnailMode mode) {
  double h = Height();
  if (IsAuto(h) || h <= 32) return;
  LoadDetails();
  LoadThumbnailInto(static_cast<int>(h), mode, false, thumbPanel_.get(), image_.get());
}

void UcFileItemLine::OnThumbnail(const vp::Ref<vp::StorageItemThumbnail>& t) {
  if (auto img = ToImage(t))
    image_->SetSource(img);
  else if (isFolder_)
    EnsureBackRect(thumbPanel_.get(), kThemeBgAFF);
  else
    image_->SetSource(nullptr);
  image_->SetOpacity(1);
}

// Reads size and date on a worker, because stat can block on a slow drive. Details have their own
// cancellation source, apart from the thumbnail's, and a new call drops the answer of the one
// before.
void UcFileItemLine::LoadDetails() {
  if (!item_ || !item_->storageItem) return;
  detailCancel_.Cancel();
  detailCancel_ = vp::CancellationTokenSource();
  vp::CancellationToken token = detailCancel_.Token();
  ++detailRequests_;
  std::wstring path = item_->storageItem->Path();
  struct Props {
    bool ok = false, folder = false;
    std::uint64_t size = 0;
    std::int64_t date = 0;
  };
  std::weak_ptr<UIElement> weak = weak_from_this();
  vp::RunTask([path]() {
    Props p;
    // Remote entries already carry their size and date, so no file is touched for them.
    if (auto remote = vp::RemoteStorage::Find(std::wstring_view(path))) {
      p.ok = true;
      p.folder = remote->isFolder;
      p.size = remote->size;
      p.date = remote->date;
      return p;
    }
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts as a folder. If it fails, ok stays
    // false and the texts keep what they had.
    if (::stat(ToFsPath(path).c_str(), &st) == 0) {
      p.ok = true;
      p.folder = S_ISDIR(st.st_mode);
      p.size = std::uint64_t(st.st_size);
      p.date = TicksOf(st.st_mtim);
    }
    return p;
  }).Then(ui_, [weak, token](Props p) {
    auto self = std::static_pointer_cast<UcFileItemLine>(weak.lock());
    if (!self || token.IsCanceled() || !p.ok) return;
    // Called for its effect: it builds the deferred panel, which sets sizeText_ and dateText_.
    // Without it both would still be null on a first use.
    self->textArea_->FindName(L"GrDetails");
    if (!self->sizeText_ || !self->dateText_) return;
    // A folder shows its date but no size.
    self->sizeText_->SetText(p.folder ? std::wstring() : FileSizeText(p.size));
    self->dateText_->SetText(FileDateText(p.date));
  });
}

void UcFileItemLine::Recycle() {
  // Both requests are cancelled before the texts are emptied, so neither a late picture nor late
  // details can refill the cell.
  thumbCancel_.Cancel();
  detailCancel_.Cancel();
  item_.reset();
  title_->SetText(L"");
  image_->SetSource(nullptr);
  if (sizeText_) sizeText_->SetText(L"");
  if (dateText_) dateText_->SetText(L"");
}

// ---------------- template selector ----------------

namespace DataSourceAdapter {
// Returns a reference to the selector's own template, so the selector must outlive its use.
const DataTemplate& FileItemTemplateSelector::SelectTemplate(const StorageItemRef& item) const {
  return IsFolderItem(item) ? FolderTemplate : FileTemplate;
}
}  // namespace DataSourceAdapter

}  // namespace Quenda
