/*
 * Queues media files for the page in two ways: SmallPlaylist keeps a list without a panel, and
 * PagePlaylist passes calls to a UcPlaylist control and the control's callables back to the page.
 * In SmallPlaylist, files enter through AddFile, which leaves the current item alone; FinishAdding
 * then settles it and reports the count. Moving to another item goes through SetCurrentIndex,
 * which saves the player's position into the item being left, so it has to run while the player
 * still holds that item. Pickers and playlist reads finish later on the dispatcher and reach the
 * list through weak pointers.
 */
#include "shell/page_playlist.h"

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include "library/library_file.h"
#include "library/playlist_content.h"
#include "library/playlist_file.h"
#include "library/position_store.h"
#include "library/ui/uc_playlist.h"
#include "platform/core/dispatcher.h"
#include "platform/core/trace.h"
#include "platform/storage/pickers.h"

namespace Quenda {
namespace {

// A saved position is offered again when it lies above 2 s and more than 5 s before the end.
constexpr std::int64_t kMinResumeTicks = 20'000'000;
// Ticks are 100 ns, so this is 5 s. The comparison is strict: a 60 s item left at 55 s has exactly
// 5 s remaining and is not resumed.
constexpr std::int64_t kResumeEndMarginTicks = 50'000'000;

// Carries a background read to the UI thread. On a failed hr the files stay empty.
struct LoadedPlaylist {
  HRESULT hr = S_OK;
  std::vector<LibraryFileRef> files;  // null for an entry that did not open
};

// Has to be owned by a shared_ptr: the asynchronous calls take weak_from_this, and without a
// shared owner their continuations would find no list and drop the result.
class SmallPlaylist final : public IPagePlaylist, public std::enable_shared_from_this<SmallPlaylist> {
 public:
  SmallPlaylist(vp::Dispatcher* ui, bool mainWindowPage) : ui_(ui), main_(mainWindowPage) {}

  void Clear() override {
    // The state is stored first, while the current item still exists; -1 falls back to current_.
    StoreItemPlaybackState(-1);
    content_.Clear();
    files_.clear();
    current_ = -1;
    TraceIfChanged();
  }

  void AddFile(const PageFile& file, bool /*select: a row of the panel; the small list has none*/) override {
    if (!file) return;
    std::wstring path = file->PathW();
    files_.emplace(path, file);  // the first object given for a path stays its object
    // The path is moved away here, so the map entry above has to be made before this call.
    content_.AddFile(vp::MakeRef<LibraryFile>(std::move(path)));
  }

  // With a current item the index is read again from the isCurrent flags; otherwise item 0 is
  // taken. An empty list skips both but still reports a count of 0.
  void FinishAdding(bool /*showHints*/) override {
    if (Count() > 0) {
      if (current_ >= 0)
        RecomputeCurrentIndex();
      else
        SetCurrentIndex(0);
    }
    content_.lastAddedItem = nullptr;
    TraceIfChanged();
    if (FilesAdded) FilesAdded(static_cast<int>(Count()));
  }

  PageFile GetCurrentFile() override {
    // Not a plain read: a current_ of -1 is out of range for SetCurrentIndex, which turns it into
    // item 0.
    SetCurrentIndex(current_);
    const auto* item = Item(current_);
    return item && (*item)->file ? ToPage((*item)->file) : nullptr;
  }

  // With three items, index 1 moves to 2; a further call returns -1 and leaves current_ at 2, so
  // the last item stays current.
  int PlayNext(bool /*endedByItself: only repeat-one reads it*/) override {
    const int n = static_cast<int>(Count());
    if (current_ < 0 || n == 0) return -1;
    if (current_ >= n - 1) return -1;
    SetCurrentIndex(current_ + 1);
    return current_;
  }

  int PlayPrevious() override {
    const int n = static_cast<int>(Count());
    if (current_ < 0 || n == 0) return -1;
    int target = current_ - 1;
    // At item 0 the target is -1, so 0 is returned without SetCurrentIndex and the item's saved
    // state is not touched.
    if (target < 0) return current_;
    SetCurrentIndex(target);
    return current_;
  }

  // Keeps current_ and the isCurrent flags in step. With five items, an index of 7 or -1 becomes
  // 0.
  void SetCurrentIndex(int index) override {
    const int n = static_cast<int>(Count());
    if (n == 0) {
      current_ = -1;
      TraceIfChanged();
      return;
    }
    if (index < 0 || index >= n) index = 0;
    const auto& items = Items();
    if (!(index == current_ && items[static_cast<std::size_t>(index)]->isCurrent)) {
      // Must come before current_ changes: the player's position still belongs to the item being
      // left. Marking the same item again stores nothing.
      if (current_ >= 0 && current_ != index) StoreItemPlaybackState(current_);
      for (std::size_t i = 0; i < items.size(); ++i) items[i]->isCurrent = static_cast<int>(i) == index;
    }
    current_ = index;
    TraceIfChanged();
  }

  int IndexOfFile(const PageFile& file) const override {
    return file ? content_.IndexOfPath(file->PathW()) : -1;
  }

  std::uint32_t Count() const override { return static_cast<std::uint32_t>(Items().size()); }
  int CurrentIndex() const override { return current_; }

  std::vector<PageFile> FindSubtitlesFor(const PageFile& mediaFile) const override {
    std::vector<PageFile> out;
    if (!mediaFile) return out;
    for (const auto& s : content_.FindSubtitlesFor(vp::MakeRef<LibraryFile>(mediaFile->PathW())))
      out.push_back(ToPage(s));
    return out;
  }

  bool IsSubtitleFile(const PageFile& file) const override {
    return file && IsSubtitleFileType(file->FileType());
  }

  // The folder scan runs inside the call, so the subtitles are already listed when the task is
  // returned and a caller may ignore it.
  vp::Task<void> CollectFolderSubtitles() override {
    try {
      content_.CollectFolderSubtitles();
    } catch (...) {
      // An unreadable folder adds nothing; the open goes on without its subtitles.
    }
    return vp::TaskFromResult();
  }

  bool TryOpenPlaylistFile(const PageFile& file) override {
    if (!file || !IsPlaylistFileType(file->FileType())) return false;
    std::filesystem::path path = file->Path();
    std::weak_ptr<SmallPlaylist> weak = weak_from_this();
    // The worker gets only a copy of the path and touches no member, so the list needs no lock.
    vp::RunTask([path] {
      LoadedPlaylist r;
      std::vector<std::wstring> entries;
      r.hr = ReadPlaylistFile(path, entries);
      if (SUCCEEDED(r.hr)) r.files = OpenPlaylistEntries(entries);
      return r;
    }).Then(ui_, [weak](vp::Task<LoadedPlaylist> t) {
      auto self = weak.lock();
      if (!self) return;
      LoadedPlaylist r;
      try {
        // Get rethrows what the worker threw. Turning it into an hr sends it down the same path as
        // an unreadable file, so PlaylistLoaded still hears of it.
        r = t.Get();
      } catch (...) {
        r.hr = vp::HrFromCurrentException();
      }
      self->OnPlaylistFilesOpened(r);
    });
    return true;
  }

  // The position comes from the player, whatever the index, so the index must name the item the
  // player holds.
  void StoreItemPlaybackState(int index) override {
    const int n = static_cast<int>(Count());
    if (index < 0 || index >= n) index = current_;
    const auto* item = Item(index);
    if (!item) return;
    LVData::PLItem& it = **item;
    std::int64_t position = 0, duration = 0;
    const bool known = QueryPlaybackProgress && QueryPlaybackProgress(position, duration);
    // The item's own fields are written even when the position store is not, so resuming within
    // this list does not depend on the memory option. An answer of false resets an earlier saved
    // position to 0.
    it.hasSavedPosition = known;
    it.savedPosition = known ? position : 0;
    it.savedLength = known ? duration : 0;
    // The store only hears of positions the page itself reports as worth keeping.
    if (!known || !main_ || !it.file) return;
    const bool memoryOn = PositionMemoryOn ? PositionMemoryOn() : pplOn.load() != 0;
    if (!memoryOn) return;
    if (PlaybackPositionStore* store = GetPlaybackPositionStore()) store->Update(it.file->Path(), position, duration);
  }

  void ApplyResumePosition(bool& resumeFromList, std::int64_t& startPosition,
                           std::wstring& startPositionPath) override {
    const auto* item = Item(current_);
    if (!item) return;
    const LVData::PLItem& it = **item;
    if (!resumeFromList) return;
    // Cleared before the position is tested, so the request is used up even when nothing
    // qualifies. Without a current item it stays set.
    resumeFromList = false;
    // An item of 600 s saved at 300 s resumes there; saved at 596 s it has only 4 s left and the
    // outputs stay as they were. A length of 0 fails the test as well.
    if (it.file && it.savedPosition > kMinResumeTicks && it.savedPosition < it.savedLength &&
        it.savedLength - it.savedPosition > kResumeEndMarginTicks) {
      startPosition = it.savedPosition;
      startPositionPath = it.file->Path();
    }
  }

  std::int64_t GetCurrentSubtitleDelay() const override {
    const auto* item = Item(current_);
    return item ? (*item)->subtitleDelay : 0;
  }

  void SetCurrentSubtitleDelay(std::int64_t delay) override {
    if (const auto* item = Item(current_)) (*item)->subtitleDelay = delay;
  }

  void PickFilesToAdd(bool clearFirst, std::function<void(bool)> done) override {
    std::weak_ptr<SmallPlaylist> weak = weak_from_this();
    // Shared by the ways a pick can end; if the list is gone by then, done is not called.
    auto finish = [weak, done](bool added) {
      if (weak.lock() && done) done(added);
    };
    vp::FileOpenPickerOptions options;
    options.viewMode = vp::PickerViewMode::List;
    options.suggestedStartLocation = vp::PickerLocationId::VideosLibrary;
    // Every type: a playlist file or a subtitle file may be picked as well.
    options.fileTypeFilter = {L"*"};
    vp::Task<std::vector<PageFile>> pick;
    try {
      auto provider = vp::GetPickerProvider();
      if (provider) pick = provider->PickMultipleFilesAsync(options);
    } catch (...) {
    }
    // Reached when there is no provider or it threw. The answer goes through the dispatcher
    // instead of being given directly from this call.
    if (!pick.Valid()) {
      ui_->RunAsync([finish] { finish(false); });
      return;
    }
    pick.Then(ui_, [weak, clearFirst, finish](vp::Task<std::vector<PageFile>> t) {
      bool added = false;
      if (auto self = weak.lock()) {
        try {
          added = self->AddPickedFiles(t.Get(), clearFirst);
        } catch (...) {
          added = false;  // a failed pick counts as cancelled
        }
      }
      finish(added);
    });
  }

 private:
  using ItemRef = vp::Ref<LVData::PLItem>;

  const std::vector<ItemRef>& Items() const { return content_.Items()->View(); }
  // The pointer leads into the item vector, so use it only until the list is next changed. An
  // index of -1 gives null.
  const ItemRef* Item(int index) const {
    const auto& items = Items();
    if (index < 0 || static_cast<std::size_t>(index) >= items.size()) return nullptr;
    return &items[static_cast<std::size_t>(index)];
  }

  // No flagged item leaves -1; if several were flagged, the last would win.
  void RecomputeCurrentIndex() {
    current_ = -1;
    const auto& items = Items();
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i]->isCurrent) current_ = static_cast<int>(i);
  }

  // The storage file of a listed file: the object the page gave, or one made
  // for files the list found itself (playlist files, folder subtitles).
  PageFile ToPage(const LibraryFileRef& f) const {
    auto it = files_.find(f->Path());
    if (it != files_.end()) return it->second;
    auto made = vp::MakeRef<vp::StorageFile>(ToFsPath(f->Path()));
    // Remembered so that later calls for this path return the same object.
    files_.emplace(f->Path(), made);
    return made;
  }

  bool AddPickedFiles(const std::vector<PageFile>& picked, bool clearFirst) {
    std::vector<PageFile> files;
    for (const auto& f : picked)
      if (f) files.push_back(f);
    if (files.empty()) return false;
    // False because nothing has been added yet: the load ends later in OnPlaylistFilesOpened. A
    // playlist file picked together with others goes through AddFile like them.
    if (files.size() == 1 && TryOpenPlaylistFile(files.front())) return false;
    // Cleared only once there is something to add, so an empty pick leaves the list as it was.
    if (clearFirst) Clear();
    for (const auto& f : files) AddFile(f, false);
    FinishAdding(true);
    CollectFolderSubtitles();
    return true;
  }

  // Callbacks come in the order FilesAdded, PlaylistLoaded, ItemChosen. With ten entries of which
  // two are null, failed is 2; if none opened, the list ends empty and nothing is played.
  void OnPlaylistFilesOpened(const LoadedPlaylist& r) {
    if (FAILED(r.hr)) {
      // An unreadable playlist file changes nothing.
      if (PlaylistLoaded) PlaylistLoaded(r.hr, 0);
      return;
    }
    Clear();
    int failed = 0;
    for (const auto& f : r.files) {
      if (!f) {
        ++failed;
        continue;
      }
      // These files get no entry in files_; ToPage makes their storage object when one is first
      // asked for.
      content_.AddFile(f);
    }
    FinishAdding(false);
    if (PlaylistLoaded) PlaylistLoaded(S_OK, failed);
    if (Count() > 0 && (!AutoPlayLoadedList || AutoPlayLoadedList()) && ItemChosen) ItemChosen();
  }

  // GetCurrentFile passes through here on each call, so without the comparison the same line would
  // be traced again and again.
  void TraceIfChanged() {
    const std::uint32_t n = Count();
    const ItemRef* item = Item(current_);
    const int index = item ? current_ : -1;
    std::string path = item && (*item)->file ? ToPage((*item)->file)->Path().string() : std::string();
    if (n == tracedCount_ && index == tracedIndex_ && path == tracedPath_) return;
    tracedCount_ = n;
    tracedIndex_ = index;
    tracedPath_ = std::move(path);
    vp::TraceF("playlist: count %u, current %d: %s", n, index, tracedPath_.c_str());
  }

  // Not owned: it has to outlive the list. CreateSmallPlaylist ensures it is not null.
  vp::Dispatcher* ui_;
  bool main_;
  PlaylistContent content_;
  int current_ = -1;
  // Mutable because the const ToPage adds to it. Keys are compared exactly, so two spellings of
  // one path are two entries.
  mutable std::unordered_map<std::wstring, PageFile> files_;
  std::uint32_t tracedCount_ = 0;
  int tracedIndex_ = -1;
  std::string tracedPath_;
};

}  // namespace

// A null dispatcher is replaced by the calling thread's; without one it throws, since the list
// uses the dispatcher unchecked.
std::shared_ptr<IPagePlaylist> CreateSmallPlaylist(vp::Dispatcher* ui, bool mainWindowPage) {
  if (!ui) ui = vp::Dispatcher::ForCurrentThread();
  if (!ui) throw std::invalid_argument("CreateSmallPlaylist: the page's dispatcher is needed");
  return std::make_shared<SmallPlaylist>(ui, mainWindowPage);
}

// ---------------------------------------------------------------- the page's control

PagePlaylist::PagePlaylist(std::shared_ptr<IPlaylistPage> owner, vp::IClock* clock)
    : owner_(std::move(owner)), control_(vp::MakeRef<UcPlaylist>(owner_.get(), clock)) {
  // The lambdas look up the handle's members when called, so the page may install its handlers
  // after construction. They capture this, which is why the destructor has to replace them.
  control_->PlayRequested = [this] {
    if (PlayRequested) PlayRequested();
  };
  control_->ItemCountChanged = [this](int count) {
    if (ItemCountChanged) ItemCountChanged(count);
  };
  control_->QueryPlaybackPosition = [this](std::int64_t& position, std::int64_t& duration) {
    // Zeroed first, so the control reads defined values even when no handler is installed.
    position = 0;
    duration = 0;
    return QueryPlaybackPosition && QueryPlaybackPosition(position, duration);
  };
}

PagePlaylist::~PagePlaylist() {
  // The callables now keep the owner alive with the control and reach no handle.
  auto keep = owner_;
  // The control was given only a raw pointer to the owner; the shared pointer captured here keeps
  // that valid if the window's tree holds the control longer than this handle.
  control_->PlayRequested = [keep] {};
  control_->ItemCountChanged = [keep](int) {};
  control_->QueryPlaybackPosition = [keep](std::int64_t& position, std::int64_t& duration) {
    position = 0;
    duration = 0;
    return false;
  };
}

vp::Ref<vp::ui::UIElement> PagePlaylist::Element() const { return control_; }
void PagePlaylist::Clear() { control_->Clear(); }
void PagePlaylist::AddFile(const PageFile& file) { control_->AddFile(file); }
void PagePlaylist::FinishAdding(bool showHints) { control_->FinishAdding(showHints); }
PageFile PagePlaylist::GetCurrentFile() { return control_->GetCurrentFile(); }
int PagePlaylist::PlayNext(bool endedByItself) { return control_->PlayNext(endedByItself); }
int PagePlaylist::PlayPrevious() { return control_->PlayPrevious(); }
void PagePlaylist::SetCurrentIndex(int index) { control_->SetCurrentIndex(index); }
int PagePlaylist::IndexOfFile(const PageFile& file) const { return control_->IndexOfFile(file); }
std::uint32_t PagePlaylist::GetItemCount() const { return control_->GetItemCount(); }
int PagePlaylist::CurrentIndex() const { return control_->CurrentIndex(); }

// An item without a file also gives an empty path.
std::string PagePlaylist::CurrentPath() const {
  const int i = control_->CurrentIndex();
  const auto& items = control_->Content().Items()->View();
  if (i < 0 || static_cast<std::size_t>(i) >= items.size() || !items[static_cast<std::size_t>(i)]->file) return {};
  return ToFsPath(items[static_cast<std::size_t>(i)]->file->Path()).string();
}

std::vector<PageFile> PagePlaylist::FindSubtitlesFor(const PageFile& mediaFile) const {
  return control_->FindSubtitlesFor(mediaFile);
}
bool PagePlaylist::IsSubtitleFile(const PageFile& file) { return file && IsSubtitleFileType(file->FileType()); }
vp::Task<void> PagePlaylist::CollectFolderSubtitles() { return control_->CollectFolderSubtitles(); }
bool PagePlaylist::TryOpenPlaylistFile(const PageFile& file) { return control_->TryOpenPlaylistFile(file); }
void PagePlaylist::StoreItemPlaybackState(int index) { control_->StoreItemPlaybackState(index); }
void PagePlaylist::ApplyResumePosition() { control_->ApplyResumePosition(); }
std::int64_t PagePlaylist::GetCurrentSubtitleDelay() const { return control_->GetCurrentSubtitleDelay(); }
void PagePlaylist::SetCurrentSubtitleDelay(std::int64_t delay) { control_->SetCurrentSubtitleDelay(delay); }
vp::Task<std::uint64_t> PagePlaylist::PickFilesToAdd(bool clearFirst) { return control_->PickFilesToAdd(clearFirst); }
vp::Task<std::uint32_t> PagePlaylist::PickFolderToAdd(bool clearFirst) { return control_->PickFolderToAdd(clearFirst); }
void PagePlaylist::AddToTempList(const PageFile& file) {
  // Set before the add, so the control already sees it while it takes the file.
  control_->keepPanelOpen = true;
  control_->AddToTempList(file);
}
void PagePlaylist::ScrollToCurrent() { control_->ScrollToCurrent(); }
void PagePlaylist::ShowPanel(bool show, bool animate, bool tempList) { control_->ShowPanel(show, animate, tempList); }
bool PagePlaylist::PanelShown() const { return control_->GetVisibility() == vp::ui::Visibility::Visible; }
bool PagePlaylist::KeepPanelOpen() const { return control_->keepPanelOpen; }
bool PagePlaylist::CoversPage() const { return control_->DialogSizeMode() == 2; }

}  // namespace Quenda
