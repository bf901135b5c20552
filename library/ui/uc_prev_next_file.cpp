/*
 * Shows the files before and after the current one as two tiles, and raises callbacks when the
 * user opens one or asks for the whole folder. ShowFor hides the control and looks up the parent
 * folder on the pool; OnFolderReady then picks a folder listing, the caller's query or the access
 * hint. ListFiles fills mediaFiles_, and SetNeighbours finds the current file in it, binds the
 * tiles and makes the control visible. Work that comes back from the pool first checks alive_ and
 * then a generation number or cancel token, so stale results are dropped.
 */
#include "library/ui/uc_prev_next_file.h"

#include <algorithm>

#include "library/ui/folder_launch.h"
#include "platform/core/threadpool.h"
#include "platform/core/trace.h"
#include "services/ui_services.h"
#include "appshared/localized.h"
#include "appshared/page_helpers.h"

namespace Quenda {
namespace {
using namespace vp::ui;
using vp::Ref;
namespace fs = std::filesystem;

constexpr std::uint32_t kMediaKinds = 7;  // video, audio, image
constexpr double kHintOpacityOver = 0.5, kHintOpacityOut = 0.3;

// Changes A to Z only, whatever the locale: L".MKV" becomes L".mkv" and other letters stay as they
// are.
std::wstring LowerAscii(std::wstring s) {
  for (auto& c : s)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return s;
}

Ref<Button> GlyphButton(char32_t glyph) {
  auto b = vp::MakeRef<Button>();
  b->SetContent(vp::MakeRef<FontIcon>(glyph, 18));
  b->SetWidth(44);
  b->SetHeight(36);
  b->Padding = Thickness(0);
  b->SetVerticalAlignment(VerticalAlignment::Center);
  return b;
}

}  // namespace

const std::vector<std::wstring>& PrevNextTypeFilter() {
  static const std::vector<std::wstring> types{L".mkv", L".mp4", L".m4v", L".avi", L".ogv", L".wmv",
                                               L".webm", L".flv", L".ts",  L".ogg", L".flac", L".wav",
                                               L".ape", L".aac", L".wma", L".mp3", L".m4a"};
  return types;
}

// ---------------------------------------------------------------- control

UcPrevNextFile::UcPrevNextFile() : ui_(vp::Dispatcher::ForCurrentThread()) {
  PrevNextTypeFilter();
  root_ = vp::MakeRef<Grid>();
  root_->SetBackground(Color::FromArgb(200, 20, 20, 20));
  root_->SetMargin(Thickness(6));

  neighbourArea_ = vp::MakeRef<Grid>();
  // The star column in the middle takes the width left over, which keeps each tile next to its
  // button at the outer edge.
  neighbourArea_->ColumnDefinitions() = {{GridLength::Auto()}, {GridLength::Pixel(kTileSize)}, {GridLength::Star()},
                                         {GridLength::Pixel(kTileSize)}, {GridLength::Auto()}};
  btnPrev_ = GlyphButton(0xE100);
  btnNext_ = GlyphButton(0xE101);
  prevTile_ = vp::MakeRef<UcFileItem>();
  nextTile_ = vp::MakeRef<UcFileItem>();
  ClearTile(*prevTile_);
  ClearTile(*nextTile_);
  btnOpenFolder_ = GlyphButton(0xE197);
  btnAddFolder_ = GlyphButton(0xE173);
  auto middle = vp::MakeRef<StackPanel>();
  middle->SetOrientation(Orientation::Vertical);
  middle->SetHorizontalAlignment(HorizontalAlignment::Center);
  middle->SetVerticalAlignment(VerticalAlignment::Center);
  middle->SetSpacing(6);
  middle->Children().Append(btnOpenFolder_);
  middle->Children().Append(btnAddFolder_);
  Grid::SetColumn(btnPrev_.get(), 0);
  Grid::SetColumn(prevTile_.get(), 1);
  Grid::SetColumn(middle.get(), 2);
  Grid::SetColumn(nextTile_.get(), 3);
  Grid::SetColumn(btnNext_.get(), 4);
  for (Ref<UIElement> e : {Ref<UIElement>(btnPrev_), Ref<UIElement>(prevTile_), Ref<UIElement>(middle),
                           Ref<UIElement>(nextTile_), Ref<UIElement>(btnNext_)})
    neighbourArea_->Children().Append(e);

  accessHint_ = vp::MakeRef<Border>();
  accessHint_->Background = Color::FromArgb(255, 60, 60, 60);
  accessHint_->Padding = Thickness(10, 6);
  auto hintText = vp::MakeRef<TextBlock>(L"\u26A0 " + GetLocalizedString(L"msgFolderAccessDenied"));
  hintText->Style.FontSize = 12;
  hintText->Style.Wrapping = TextWrapping::Wrap;
  accessHint_->SetChild(hintText);
  accessHint_->SetOpacity(kHintOpacityOut);
  accessHint_->SetVisibility(Visibility::Collapsed);
  accessHint_->PointerEntered.Add([this](UIElement*, PointerRoutedEventArgs&) { accessHint_->SetOpacity(kHintOpacityOver); });
  accessHint_->PointerExited.Add([this](UIElement*, PointerRoutedEventArgs&) { accessHint_->SetOpacity(kHintOpacityOut); });
  accessHint_->Tapped.Add([this](UIElement*, TappedRoutedEventArgs& e) {
    OnAccessHintTapped();
    e.Handled = true;
  });

  // Both children share the grid's single cell, so the code that shows one collapses the other.
  root_->Children().Append(neighbourArea_);
  root_->Children().Append(accessHint_);
  SetContent(root_);

  btnPrev_->Click.Add([this](UIElement*, RoutedEventArgs&) { OnPreviousClicked(); });
  btnNext_->Click.Add([this](UIElement*, RoutedEventArgs&) { OnNextClicked(); });
  btnOpenFolder_->Click.Add([this](UIElement*, RoutedEventArgs&) { OnOpenFolderClicked(); });
  btnAddFolder_->Click.Add([this](UIElement*, RoutedEventArgs&) { OnAddFolderClicked(); });

  // The control slides up and fades in when it appears.
  SetRenderTransform(vp::MakeRef<CompositeTransform>());
  Ref<UIElement> self = root_;
  appear_ = vp::MakeRef<Storyboard>();
  auto fade = vp::MakeRef<DoubleAnimation>();
  fade->Target = TargetProperty(self, "Opacity");
  fade->From = 0;
  fade->To = 1;
  fade->Duration = 300;
  auto rise = vp::MakeRef<DoubleAnimation>();
  rise->Target = TargetProperty(self, "TranslateY");
  rise->From = 30;
  rise->To = 0;
  rise->Duration = 300;
  rise->EasingFunction = vp::MakeRef<CubicEase>();
  appear_->Children = {fade, rise};
  // Stays hidden until SetNeighbours finds a neighbour or OnFolderReady shows the hint.
  SetVisibility(Visibility::Collapsed);
}

// A listing may outlive the control. Its continuation holds only a weak reference to alive_, which
// goes away with the members, so it returns before it touches this.
UcPrevNextFile::~UcPrevNextFile() {
  listingCancel_.Cancel();
  appear_->Stop();
}

// Hides the control first, so the old neighbours are not seen while the folder is looked up. A
// null file changes nothing.
void UcPrevNextFile::ShowFor(const StorageFileRef& file, const FileQueryRef& query) {
  if (!file) return;
  currentFile_ = file;
  SetVisibility(Visibility::Collapsed);
  // Two quick calls start two lookups that may finish in either order. If the first captured 1 and
  // the second raised the counter to 2, the first one's answer is dropped.
  const std::uint64_t generation = ++showGeneration_;
  std::weak_ptr<int> alive = alive_;
  const fs::path path = file->Path();
  vp::RunTask([path] { return GetParentFolder(path); })
      .Then(ui_, [this, alive, generation, query](vp::Task<std::optional<fs::path>> t) {
        if (!alive.lock() || generation != showGeneration_) return;  // a newer ShowFor asked again
        std::optional<fs::path> folder;
        // A lookup that throws leaves folder empty and is handled like a folder that cannot be
        // read.
        try {
          folder = t.Get();
        } catch (...) {
        }
        OnFolderReady(folder, query);
      });
}

// Without a folder the query is listed, and without a query the hint is shown. A source that
// matches the one used last keeps mediaFiles_, so stepping through one folder does not list it
// again.
void UcPrevNextFile::OnFolderReady(const std::optional<fs::path>& folder, const FileQueryRef& query) {
  btnOpenFolder_->SetIsEnabled(folder.has_value());
  if (!folder) {
    // Forgetting the folder forces a new listing when a later file lies in it again, because
    // mediaFiles_ will no longer hold its files.
    currentFolder_.reset();
    if (query) {
      if (query == lastQuery_) {
        SetNeighbours();
      } else {
        mediaFiles_.clear();
        ListFiles(query);
        lastQuery_ = query;
      }
      return;
    }
    mediaFiles_.clear();
    SetVisibility(Visibility::Visible);
    Appear();
    neighbourArea_->SetVisibility(Visibility::Collapsed);
    accessHint_->SetVisibility(Visibility::Visible);
    return;
  }
  // mediaFiles_ now belongs to a folder, so the same query coming back later has to be listed
  // again.
  lastQuery_.reset();
  neighbourArea_->SetVisibility(Visibility::Visible);
  accessHint_->SetVisibility(Visibility::Collapsed);
  // If this folder's listing is still running, mediaFiles_ is empty and SetNeighbours does nothing
  // yet; the listing's continuation calls it again with the newer currentFile_.
  if (currentFolder_ && *currentFolder_ == *folder) {
    SetNeighbours();
    return;
  }
  currentFolder_ = folder;
  ClearTile(*prevTile_);
  ClearTile(*nextTile_);
  mediaFiles_.clear();
  ListFiles(MakeFolderQuery(*folder, PrevNextTypeFilter()));
}

// Callers empty mediaFiles_ first, because the results are appended to it.
void UcPrevNextFile::ListFiles(const FileQueryRef& query) {
  // Cancelling does not stop the earlier GetFilesAsync, which never sees the token. It makes that
  // listing's continuation return, so its files do not mix with the new ones.
  listingCancel_.Cancel();
  listingCancel_ = vp::CancellationTokenSource();
  vp::CancellationToken token = listingCancel_.Token();
  ++listings_;
  std::weak_ptr<int> alive = alive_;
  vp::Task<std::vector<StorageFileRef>> listing;
  try {
    listing = query->GetFilesAsync();
  } catch (...) {
    return;
  }
  listing.Then(ui_, [this, alive, token](vp::Task<std::vector<StorageFileRef>> t) {
    if (!alive.lock() || token.IsCanceled()) return;
    std::vector<StorageFileRef> files;
    try {
      files = t.Get();
    } catch (const std::exception& e) {
      vp::TraceF("prev/next: listing failed: %s", e.what());
      return;  // the control stays hidden
    }
    if (files.empty()) return;
    for (const auto& f : files) CollectMediaFile(f);
    SetNeighbours();
  });
}

// Null entries and other file types are skipped. Only the compared extension is lower-cased; the
// file is kept as it is, in listing order.
void UcPrevNextFile::CollectMediaFile(const StorageFileRef& file) {
  if (file && IsMediaFileType(LowerAscii(file->FileType()), kMediaKinds)) mediaFiles_.push_back(file);
}

void UcPrevNextFile::ClearTile(UcFileItem& tile) {
  tile.SetItem(nullptr, kTileSize, kTileSize);
  tile.SetShowTitle(false);
  tile.LoadThumbnail(static_cast<int>(kTileSize), vp::ThumbnailMode::DocumentsView);  // ends a request under way
}

void UcPrevNextFile::BindTile(UcFileItem& tile, const StorageFileRef& file) {
  auto item = vp::MakeRef<LVData::Item>(vp::MakeRef<LibraryFile>(file->PathW()));
  tile.SetItem(item, kTileSize, kTileSize);
  tile.SetShowTitle(true);
  tile.LoadThumbnail(static_cast<int>(kTileSize), vp::ThumbnailMode::DocumentsView);
}

// Finds the current file by its exact path. With a, b and c listed and b current, i is 1, the
// previous tile gets a and the next tile gets c. A file that is not in the list leaves the control
// as it is.
void UcPrevNextFile::SetNeighbours() {
  const std::size_t n = mediaFiles_.size();
  if (n == 0 || !currentFile_) return;
  const std::wstring current = currentFile_->PathW();
  std::size_t i = 0;
  while (i < n && mediaFiles_[i]->PathW() != current) ++i;
  if (i == n) return;
  if (i == 0)
    ClearTile(*prevTile_);
  else
    BindTile(*prevTile_, mediaFiles_[i - 1]);
  if (i == n - 1) {
    ClearTile(*nextTile_);
    if (i == 0) return;  // the only media file of its folder
  } else {
    BindTile(*nextTile_, mediaFiles_[i + 1]);
  }
  SetVisibility(Visibility::Visible);
  neighbourArea_->SetVisibility(Visibility::Visible);
  accessHint_->SetVisibility(Visibility::Collapsed);
  Appear();
}

void UcPrevNextFile::Appear() {
  // Stopping first makes the animation start from its beginning when it is still running.
  appear_->Stop();
  appear_->Begin();
}

void UcPrevNextFile::OnOpenFolderClicked() {
  if (!currentFolder_ || !currentFile_) return;
  // Not awaited: the file manager call may take a moment.
  vp::RunTask([folder = *currentFolder_, file = currentFile_->Path()] {
    const HRESULT hr = LaunchFolder(folder, {file});
    if (FAILED(hr)) vp::TraceF("prev/next: cannot show %s (0x%08X)", folder.c_str(), static_cast<unsigned>(hr));
  });
}

// The answer arrives later, so the callback checks alive_ before it reads a member. Files and
// folder are taken at that moment, not when the button was pressed.
void UcPrevNextFile::OnAddFolderClicked() {
  std::weak_ptr<int> alive = alive_;
  std::wstring question = GetLocalizedString(L"msgAddCurFld");
  if (question.empty()) question = L"Add the files of this folder to the playlist?";
  AskYesNo(question, GetLocalizedString(L"a_OK"), GetLocalizedString(L"a_Cancel"),
           [this, alive](bool yes) {
             if (!alive.lock() || !yes || !currentFile_) return;
             const std::wstring type = currentFile_->FileType();
             std::vector<StorageFileRef> files;
             for (const auto& f : mediaFiles_)
               if (f->FileType() == type) files.push_back(f);
             Ref<vp::StorageFolder> folder =
                 currentFolder_ ? vp::MakeRef<vp::StorageFolder>(*currentFolder_) : nullptr;
             if (AddFolderRequested) AddFolderRequested(folder, files);
           });
}

// A cleared tile has no item, so the click is ignored when no file comes before. The owner gets a
// new StorageFile made from the tile's path, not the entry of mediaFiles_.
void UcPrevNextFile::OnPreviousClicked() {
  if (auto item = prevTile_->Item(); item && item->storageItem && OpenRequested)
    OpenRequested(0, vp::MakeRef<vp::StorageFile>(ToFsPath(item->storageItem->Path())));
}

void UcPrevNextFile::OnNextClicked() {
  if (auto item = nextTile_->Item(); item && item->storageItem && OpenRequested)
    OpenRequested(1, vp::MakeRef<vp::StorageFile>(ToFsPath(item->storageItem->Path())));
}

void UcPrevNextFile::OnAccessHintTapped() { ShowMessageDialog(GetLocalizedString(L"msgFolderAccessDenied")); }

}  // namespace Quenda
