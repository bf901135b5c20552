/*
 * Builds and runs the file picker that lies over a window's UI root. Show adds the page as an
 * overlay and enters it in a map with one page per root; after that, clicks and keys change
 * folder_, and Refill lists that folder into rows_, while the list view holds only indices into
 * rows_. Activate and PressOk turn the selection into a change of folder or a result, with Save
 * and AskReplace between them when saving. Choosing, confirming and cancelling all end in Finish,
 * which removes the overlay and calls onDone_ at most once.
 */
#include "platform/pickers/picker_page.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <system_error>

#include "platform/core/appfolders.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/ui/resources.h"
#include "platform/ui/root.h"

namespace vp::pickers {

void NoteFolderShown(const std::filesystem::path& folder);  // providers.cpp

namespace fs = std::filesystem;
using namespace vp::ui;

namespace {

// An empty resource is treated like a missing one, so the fallback text appears instead of a blank
// control.
std::wstring T(const wchar_t* key, const wchar_t* fallback) {
  auto v = ResourceLoader::GetForCurrentView().Lookup(key);
  return v && !v->empty() ? *v : std::wstring(fallback);
}

std::wstring ShowPath(const fs::path& p) { return Utf8ToWide(p.string()); }

// VORELPLAYER_HOME comes first and may be relative, as it is made absolute here. HOME counts only
// when it begins with "/"; after it come the user database and at last the root folder.
fs::path HomeFolder() {
  if (const char* vh = std::getenv("VORELPLAYER_HOME"); vh && *vh) return fs::absolute(vh);
  if (const char* h = std::getenv("HOME"); h && *h == '/') return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

// With the error_code a missing or unreachable path is simply no folder; the other form would
// throw.
bool IsDir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The pointers do not own their pages: Finish and the destructor take the entries out, which keeps
// OpenOn from returning a page that is gone. There is no lock, so use must stay on one thread.
std::map<UIRoot*, PickerPage*>& OpenPages() {
  static std::map<UIRoot*, PickerPage*> m;
  return m;
}

std::wstring Extensions(const std::vector<std::wstring>& exts) {
  std::wstring s;
  for (auto& e : exts) s += (s.empty() ? L"" : L", ") + e;
  return s;
}

}  // namespace

// Gives the fixed places whose folders exist, in the order below, then the mounted volumes by
// name. The key is what GoToPlace looks up and does not change with the language, unlike the
// label.
std::vector<PickerPlace> PickerPlaces() {
  const AppFolders& f = GetAppFolders();
  std::vector<PickerPlace> all = {
      {"home", T(L"pickerHome", L"Home"), HomeFolder()},
      {"desktop", T(L"pickerDesktop", L"Desktop"), f.desktop},
      {"documents", T(L"pickerDocuments", L"Documents"), f.documents},
      {"downloads", T(L"pickerDownloads", L"Downloads"), f.downloads},
      {"music", T(L"pickerMusic", L"Music"), f.music},
      {"pictures", T(L"pickerPictures", L"Pictures"), f.pictures},
      {"videos", T(L"pickerVideos", L"Videos"), f.videos},
  };
  std::vector<PickerPlace> out;
  for (auto& p : all)
    if (!p.path.empty() && IsDir(p.path)) out.push_back(p);
  const char* vh = std::getenv("VORELPLAYER_HOME");
  if (vh && *vh) return out;  // the test home's folders are the places
  std::string user;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) user = pw->pw_name;
  // With an empty name the bases below would be /media and /run/media themselves, and whatever
  // folders lie there would show up as volumes.
  if (user.empty()) return out;
  std::vector<PickerPlace> volumes;
  for (const fs::path& base : {fs::path("/media") / user, fs::path("/run/media") / user}) {
    std::error_code ec;
    // A base that does not exist sets ec at once, so the loop ends before its first round; an
    // error while stepping on ends it too and keeps the volumes found so far.
    for (auto it = fs::directory_iterator(base, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (!IsDir(it->path())) continue;
      std::string name = it->path().filename().string();
      // The prefix keeps a volume called "music" apart from the fixed place with that key.
      volumes.push_back({"volume:" + name, Utf8ToWide(name), it->path()});
    }
  }
  std::sort(volumes.begin(), volumes.end(),
            [](const PickerPlace& a, const PickerPlace& b) { return NaturalLess(a.key, b.key); });
  out.insert(out.end(), volumes.begin(), volumes.end());
  return out;
}

// Maps the caller's suggested location to a folder; with none suggested, the provider's last
// folder is used.
fs::path StartFolderFor(PickerLocationId location) {
  const AppFolders& f = GetAppFolders();
  fs::path p;
  switch (location) {
    case PickerLocationId::DocumentsLibrary: p = f.documents; break;
    case PickerLocationId::Desktop: p = f.desktop; break;
    case PickerLocationId::Downloads: p = f.downloads; break;
    case PickerLocationId::MusicLibrary: p = f.music; break;
    case PickerLocationId::PicturesLibrary: p = f.pictures; break;
    case PickerLocationId::VideosLibrary: p = f.videos; break;
    case PickerLocationId::ComputerFolder: p = "/"; break;
    case PickerLocationId::Unspecified: p = InAppPickerProvider::LastFolder(); break;
    default: break;
  }
  // Covers a location without a folder, one that was deleted meanwhile, and values the switch does
  // not know.
  if (p.empty() || !IsDir(p)) p = HomeFolder();
  return p;
}

// folder_ and req_ must be set before Build, which shapes the controls by the kind of pick and
// ends by listing the folder.
PickerPage::PickerPage(PickRequest request, fs::path start, std::function<void(PickResult)> onDone)
    : req_(std::move(request)), folder_(std::move(start)), onDone_(std::move(onDone)) {
  Build();
}

// Covers a page that goes away without Finish. The search is by page, not by root, so the entry of
// another page is left alone.
PickerPage::~PickerPage() {
  auto& m = OpenPages();
  for (auto it = m.begin(); it != m.end(); ++it)
    if (it->second == this) {
      m.erase(it);
      break;
    }
}

PickerPage* PickerPage::OpenOn(UIRoot& root) {
  auto it = OpenPages().find(&root);
  return it == OpenPages().end() ? nullptr : it->second;
}

// Creates the controls once, in the constructor. The handlers capture a bare this and hold no
// reference to the page, so the controls must not outlive it.
void PickerPage::Build() {
  const auto& th = ThemeColors::For(CurrentTheme());
  SetBackground(th.Background);
  // Rows from the top: title, path line, places and list, message, replace question, bottom bar.
  // Only the third stretches; the message and the question take no height while collapsed.
  RowDefinitions() = {{GridLength::Auto()}, {GridLength::Auto()}, {GridLength::Star()}, {GridLength::Auto()},
                      {GridLength::Auto()}, {GridLength::Auto()}};
  ColumnDefinitions() = {{GridLength::Pixel(200)}, {GridLength::Star()}};

  auto title = MakeRef<TextBlock>();
  switch (req_.kind) {
    case PickKind::Open: title->SetText(T(L"pickerOpenTitle", L"Open")); break;
    case PickKind::OpenMany: title->SetText(T(L"pickerOpenManyTitle", L"Open files")); break;
    case PickKind::Folder: title->SetText(T(L"pickerFolderTitle", L"Choose a folder")); break;
    case PickKind::Save: title->SetText(T(L"pickerSaveTitle", L"Save as")); break;
  }
  title->Style.FontSize = 20;
  title->Style.FontWeight = 600;
  title->SetMargin(Thickness(16, 12, 16, 8));
  Grid::SetColumnSpan(title.get(), 2);
  Children().Append(title);

  // The path line.
  auto line = MakeRef<Grid>();
  line->ColumnDefinitions() = {{GridLength::Auto()}, {GridLength::Star()}};
  line->SetMargin(Thickness(16, 0, 16, 8));
  up_ = MakeRef<Button>();
  up_->SetContent(L"\u2191 " + T(L"pickerUp", L"Up"));
  up_->Click.Add([this](UIElement*, RoutedEventArgs&) { GoUp(); });
  line->Children().Append(up_);
  auto pathBox = MakeRef<Border>();
  pathBox->Background = th.Surface;
  pathBox->Padding = Thickness(10, 6);
  pathBox->SetMargin(Thickness(8, 0, 0, 0));
  path_ = MakeRef<TextBlock>();
  path_->Style.Trimming = TextTrimming::CharacterEllipsis;
  pathBox->SetChild(path_);
  Grid::SetColumn(pathBox.get(), 1);
  line->Children().Append(pathBox);
  Grid::SetRow(line.get(), 1);
  Grid::SetColumnSpan(line.get(), 2);
  Children().Append(line);

  // The places.
  places_ = PickerPlaces();
  auto placeHost = MakeRef<Border>();
  placeHost->Background = th.Surface;
  placeHost->SetMargin(Thickness(16, 0, 8, 0));
  auto placeList = MakeRef<StackPanel>();
  auto head = MakeRef<TextBlock>(T(L"pickerPlaces", L"Places"));
  head->Style.FontWeight = 600;
  head->Foreground = th.TextSecondary;
  head->SetMargin(Thickness(10, 8, 10, 4));
  placeList->Children().Append(head);
  for (std::size_t i = 0; i < places_.size(); ++i) {
    auto b = MakeRef<Button>();
    b->SetContent(places_[i].label);
    b->HorizontalContentAlignment = HorizontalAlignment::Left;
    b->SetHorizontalAlignment(HorizontalAlignment::Stretch);
    b->Background = Brush();
    b->SetMargin(Thickness(4, 1));
    // Copied into the handler, because the loop's variables are gone when the click comes.
    std::string key = places_[i].key;
    b->Click.Add([this, key](UIElement*, RoutedEventArgs&) { GoToPlace(key); });
    placeList->Children().Append(b);
  }
  placeHost->SetChild(placeList);
  Grid::SetRow(placeHost.get(), 2);
  Children().Append(placeHost);

  // The list.
  source_ = MakeRef<ObservableVector<std::size_t>>();
  list_ = MakeRef<ListView>();
  list_->ItemHeight = 32;
  // The other kinds return a single path, so only OpenMany lets several rows be selected.
  list_->SelectionMode = req_.kind == PickKind::OpenMany ? ListViewSelectionMode::Extended : ListViewSelectionMode::Single;
  // Makes an empty row; ContainerContentChanging fills it later and expects the mark as child 0
  // and the text as child 1, so the order of the two Append calls matters.
  list_->ItemTemplate = [this] {
    auto g = MakeRef<Grid>();
    // The row takes the pointer before its container: a click with Ctrl or
    // Shift held (as the page's key events say; pointer events bring no
    // modifiers) extends the selection here.
    g->SetBackground(Color{0, 0, 0, 0});
    g->PointerPressed.Add([this](UIElement* self, PointerRoutedEventArgs& e) {
      unsigned mods = e.KeyModifiers | heldModifiers_;
      // A plain click is left unhandled and goes on to the container.
      if (!(mods & (VKM_Control | VKM_Shift)) || !e.Point.Properties.IsLeftButtonPressed) return;
      for (UIElement* p = self; p; p = p->Parent())
        if (auto* item = dynamic_cast<ListViewItem*>(p)) {
          list_->ClickItem(item->Index(), mods & VKM_Control, mods & VKM_Shift);
          e.Handled = true;
          return;
        }
    });
    g->ColumnDefinitions() = {{GridLength::Pixel(22)}, {GridLength::Star()}};
    auto mark = MakeRef<Rectangle>();
    mark->SetWidth(12);
    mark->SetHeight(10);
    mark->RadiusX = 2;
    mark->SetHorizontalAlignment(HorizontalAlignment::Left);
    mark->SetVerticalAlignment(VerticalAlignment::Center);
    mark->SetIsHitTestVisible(false);
    g->Children().Append(mark);
    auto tb = MakeRef<TextBlock>();
    tb->SetVerticalAlignment(VerticalAlignment::Center);
    tb->Style.Trimming = TextTrimming::CharacterEllipsis;
    Grid::SetColumn(tb.get(), 1);
    g->Children().Append(tb);
    return Ref<UIElement>(g);
  };
  list_->ContainerContentChanging.Add([this](UIElement*, ContainerContentChangingEventArgs& a) {
    // Refill replaces rows_ before source_, so a container may still carry an index from a longer
    // list; the check keeps it from reading past the end.
    if (a.InRecycleQueue || a.ItemIndex >= rows_.size()) return;
    auto* g = dynamic_cast<Grid*>(a.ItemContainer->Content());
    if (!g || g->Children().Size() < 2) return;
    const auto& th = ThemeColors::For(CurrentTheme());
    const Row& r = rows_[a.ItemIndex];
    if (auto* m = dynamic_cast<Rectangle*>(g->Children().GetAt(0))) {
      m->Fill = r.folder ? th.Accent : th.TextSecondary;
      m->SetOpacity(r.folder ? 1.0 : 0.5);
      m->InvalidateVisual();
    }
    if (auto* tb = dynamic_cast<TextBlock*>(g->Children().GetAt(1))) {
      tb->SetText(r.display);
      // Containers are reused for other rows, so the weight is set for files too; otherwise a file
      // could keep the bold text of a folder.
      tb->Style.FontWeight = r.folder ? 600 : 400;
      tb->Changed();
    }
    a.Handled = true;
  });
  list_->SetItemsSource(source_);
  list_->SelectionChanged.Add([this](UIElement*, SelectionChangedEventArgs&) {
    // When saving, selecting a file copies its name into the box, while selecting a folder leaves
    // the typed name alone. name_ is created further down and only for Save.
    if (req_.kind != PickKind::Save || !name_) return;
    int i = list_->SelectedIndex();
    if (i >= 0 && std::size_t(i) < rows_.size() && !rows_[std::size_t(i)].folder)
      name_->SetText(rows_[std::size_t(i)].display);
  });
  list_->DoubleTapped.Add([this](UIElement*, TappedRoutedEventArgs& e) {
    e.Handled = true;
    Activate();
  });
  auto listHost = MakeRef<Grid>();
  listHost->SetMargin(Thickness(0, 0, 16, 0));
  listHost->Children().Append(list_);
  message_ = MakeRef<TextBlock>();
  message_->Style.Wrapping = TextWrapping::Wrap;
  message_->Foreground = Color::Rgb(0xE04040);
  message_->SetMargin(Thickness(12, 6, 16, 0));
  message_->SetVisibility(Visibility::Collapsed);
  Grid::SetRow(message_.get(), 3);
  Grid::SetColumn(message_.get(), 1);
  Children().Append(message_);
  Grid::SetRow(listHost.get(), 2);
  Grid::SetColumn(listHost.get(), 1);
  Children().Append(listHost);

  // The replace question.
  questionBar_ = MakeRef<Grid>();
  questionBar_->SetBackground(th.SurfaceRaised);
  questionBar_->ColumnDefinitions() = {{GridLength::Star()}, {GridLength::Auto()}, {GridLength::Auto()}};
  questionBar_->SetMargin(Thickness(16, 8, 16, 0));
  question_ = MakeRef<TextBlock>();
  question_->SetVerticalAlignment(VerticalAlignment::Center);
  question_->SetMargin(Thickness(10, 6));
  questionBar_->Children().Append(question_);
  yes_ = MakeRef<Button>();
  yes_->SetContent(T(L"pickerReplaceYes", L"Replace"));
  yes_->SetMargin(Thickness(4));
  // Finish gets the very path the question was about, even if the name box was edited since.
  yes_->Click.Add([this](UIElement*, RoutedEventArgs&) {
    auto p = pendingReplace_;
    pendingReplace_.clear();
    Finish({p});
  });
  Grid::SetColumn(yes_.get(), 1);
  questionBar_->Children().Append(yes_);
  no_ = MakeRef<Button>();
  no_->SetContent(T(L"pickerReplaceNo", L"No"));
  no_->SetMargin(Thickness(4));
  // Only the question goes away: the folder and the typed name stay for another try, and the focus
  // moves from the hidden button back to the page.
  no_->Click.Add([this](UIElement*, RoutedEventArgs&) {
    pendingReplace_.clear();
    questionBar_->SetVisibility(Visibility::Collapsed);
    Focus();
  });
  Grid::SetColumn(no_.get(), 2);
  questionBar_->Children().Append(no_);
  questionBar_->SetVisibility(Visibility::Collapsed);
  Grid::SetRow(questionBar_.get(), 4);
  Grid::SetColumnSpan(questionBar_.get(), 2);
  Children().Append(questionBar_);

  // The bottom bar: name, type, OK, Cancel.
  auto bar = MakeRef<Grid>();
  bar->ColumnDefinitions() = {{GridLength::Star()}, {GridLength::Auto()}, {GridLength::Auto()}, {GridLength::Auto()}};
  bar->SetMargin(Thickness(16, 8, 16, 12));
  bar->ColumnSpacing = 8;
  // For the other kinds name_ stays null, which Show and the selection handler test for.
  if (req_.kind == PickKind::Save) {
    name_ = MakeRef<TextBox>();
    name_->PlaceholderText = T(L"pickerName", L"File name");
    name_->SetText(req_.suggestedName);
    // Takes slashes out as they are typed or pasted: "a/b" becomes "ab" with the caret at 2.
    // Should SetText raise this event again, the cleaned text has no slash and the handler returns
    // at its first test.
    name_->TextChanged.Add([this](UIElement*) {
      const std::wstring& t = name_->Text();
      if (t.find(L'/') == std::wstring::npos) return;
      std::wstring clean;
      for (wchar_t c : t)
        if (c != L'/') clean.push_back(c);
      SetMessage(T(L"pickerNameSlash", L"A file name cannot contain \"/\"."));
      name_->SetText(clean);
      name_->Select(int(clean.size()), 0);
    });
    bar->Children().Append(name_);
  }
  types_ = MakeRef<ComboBox>();
  if (req_.kind == PickKind::Save) {
    // One item for each choice, in the same order, since CurrentFilter uses the selected index to
    // look up req_.choices.
    for (auto& [n, exts] : req_.choices) types_->Items().push_back(n + L" (" + Extensions(exts) + L")");
  } else if (req_.kind == PickKind::Folder) {
    types_->Items().push_back(T(L"pickerFolders", L"Folders"));
  } else {
    bool all = req_.filter.empty() || std::find(req_.filter.begin(), req_.filter.end(), L"*") != req_.filter.end();
    types_->Items().push_back(all ? T(L"pickerAllFiles", L"All files") : Extensions(req_.filter));
  }
  // Selected before the handler below is attached, so this does not start a Refill while the page
  // is still being built.
  if (!types_->Items().empty()) types_->SetSelectedIndex(0);
  types_->SelectionChanged.Add([this](UIElement*, int, int) { Refill(); });
  types_->SetMinWidth(180);
  Grid::SetColumn(types_.get(), 1);
  bar->Children().Append(types_);
  ok_ = MakeRef<Button>();
  ok_->SetContent(req_.kind == PickKind::Save ? T(L"pickerSave", L"Save")
                                              : req_.kind == PickKind::Folder ? T(L"pickerChoose", L"Choose folder")
                                                                              : T(L"pickerOk", L"Open"));
  ok_->SetMinWidth(100);
  ok_->Click.Add([this](UIElement*, RoutedEventArgs&) { PressOk(); });
  Grid::SetColumn(ok_.get(), 2);
  bar->Children().Append(ok_);
  cancel_ = MakeRef<Button>();
  cancel_->SetContent(T(L"pickerCancel", L"Cancel"));
  cancel_->SetMinWidth(100);
  cancel_->Click.Add([this](UIElement*, RoutedEventArgs&) { Cancel(); });
  Grid::SetColumn(cancel_.get(), 3);
  bar->Children().Append(cancel_);
  Grid::SetRow(bar.get(), 5);
  Grid::SetColumnSpan(bar.get(), 2);
  Children().Append(bar);

  // Must stay last: Refill uses the list, its source, the path line, the Up button and the
  // message, and for Save also the type box.
  Refill();
}

// Returns false when the root already has a picker or does not take the overlay; onDone_ is not
// called then, so the caller has to deal with it. The page must be owned by a shared pointer, as
// shared_from_this is used.
bool PickerPage::Show(UIRoot& root) {
  if (OpenOn(root)) return false;
  if (!root.AddOverlay(std::static_pointer_cast<UIElement>(shared_from_this()), {0, 0}, true)) return false;
  root_ = &root;
  OpenPages()[&root] = this;
  root.UpdateLayout();
  if (name_) {
    // The suggested name is selected whole, so that typing replaces it.
    name_->Focus();
    name_->SelectAll();
  } else {
    Focus();
  }
  return true;
}

// For Save the type box decides, and without a valid choice the filter is empty, which lets all
// files through. The other kinds keep the filter of the request.
std::vector<std::wstring> PickerPage::CurrentFilter() const {
  if (req_.kind == PickKind::Save) {
    int i = types_ ? types_->SelectedIndex() : -1;
    if (i >= 0 && std::size_t(i) < req_.choices.size()) return req_.choices[std::size_t(i)].second;
    return {};
  }
  return req_.filter;
}

// Lists folder_ anew and replaces the rows. A folder that cannot be opened leaves an empty list
// and a message; GoTo reads that message to learn that the listing failed.
void PickerPage::Refill() {
  std::vector<Row> rows;
  std::error_code ec;
  fs::directory_iterator it(folder_, ec);
  if (ec) {
    // The folder cannot be listed: say so and stay on it.
    TraceF("picker: cannot list %s: %s", EscapeLineBreaks(folder_.string()).c_str(), ec.message().c_str());
    SetMessage(T(L"pickerCannotList", L"This folder cannot be opened.") + L" " + Utf8ToWide(ec.message()));
  } else {
    // An empty message is the sign of success for the test near the end and for GoTo, so an old
    // one has to be cleared here.
    SetMessage(L"");
    auto filter = CurrentFilter();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& p = it->path();
      std::string name = p.filename().string();
      // Names that begin with a dot are hidden, folders included.
      if (name.empty() || name[0] == '.') continue;
      bool dir = IsDir(p);
      if (!dir) {
        if (req_.kind == PickKind::Folder) continue;
        std::error_code e2;
        // Leaves out pipes, sockets and devices. Links are followed, so a link to a file is listed
        // and a broken one is not.
        if (!fs::is_regular_file(p, e2)) continue;
        if (!PassesFilter(p, filter)) continue;
      }
      rows.push_back({p, Utf8ToWide(name), dir});
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
      // Folders come first; within each group NaturalLess gives a fixed order.
      if (a.folder != b.folder) return a.folder;
      return NaturalLess(a.path.filename().string(), b.path.filename().string());
    });
  }
  rows_ = std::move(rows);
  std::vector<std::size_t> idx(rows_.size());
  // Item k of the list is simply the number k, so selected items and selected indices can both be
  // used on rows_ directly.
  for (std::size_t k = 0; k < idx.size(); ++k) idx[k] = k;
  // The old selection is dropped before the items change, since its indices would now stand for
  // other files.
  list_->DeselectAll();
  source_->ReplaceAll(std::move(idx));
  if (auto* sv = list_->GetScrollViewer()) sv->ChangeView(0.0, 0.0);
  path_->SetText(ShowPath(folder_));
  // Only a folder that could be opened is reported as shown.
  if (Message().empty()) NoteFolderShown(folder_);
  up_->SetIsEnabled(folder_.has_relative_path());
  TraceF("picker: %zu entries listed", rows_.size());
}

void PickerPage::GoTo(const fs::path& folder) {
  fs::path f = folder.lexically_normal();
  // A trailing slash leaves an empty file name: "/home/a/../b/" is normalised to "/home/b/" and
  // becomes "/home/b" here. Otherwise parent_path would give the same folder again and Up would
  // not move. The root folder has no relative part and is kept as it is.
  if (f.has_relative_path() && f.filename().empty()) f = f.parent_path();
  fs::path before = folder_;
  folder_ = f;
  Refill();
  // A real folder that cannot be read stays open with its empty list; only a path that is no
  // folder sends the page back.
  if (!Message().empty() && !IsDir(f)) {
    // Not a folder at all: stay where we were, with the message.
    std::wstring m = Message();
    // Listing the old folder clears the message, hence the copy in m that is set again afterwards.
    folder_ = before;
    Refill();
    SetMessage(m);
  }
}

// Goes to the parent and selects the folder just left, so the user keeps the place. If that folder
// is not listed there, as with a hidden one, nothing is selected.
void PickerPage::GoUp() {
  if (!folder_.has_relative_path()) return;  // "/" has no parent
  fs::path child = folder_;
  GoTo(folder_.parent_path());
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].path == child) {
      list_->SetSelectedIndex(int(i));
      list_->ScrollIntoView(i);
      break;
    }
}

// True says only that the place exists, not that its folder could be listed. The places are those
// found when the page was built.
bool PickerPage::GoToPlace(const std::string& key) {
  for (auto& p : places_)
    if (p.key == key) {
      GoTo(p.path);
      return true;
    }
  return false;
}

std::vector<std::wstring> PickerPage::RowNames() const {
  std::vector<std::wstring> v;
  for (auto& r : rows_) v.push_back(r.display);
  return v;
}

std::vector<std::size_t> PickerPage::SelectedRows() const { return list_->SelectedItems(); }

std::wstring PickerPage::Message() const {
  // The text counts only while it is visible; a collapsed message reads as none.
  return message_->GetVisibility() == Visibility::Visible ? message_->Text() : std::wstring();
}

bool PickerPage::ReplaceQuestionOpen() const { return questionBar_->GetVisibility() == Visibility::Visible; }

void PickerPage::SetMessage(const std::wstring& m) {
  message_->SetText(m);
  message_->SetVisibility(m.empty() ? Visibility::Collapsed : Visibility::Visible);
}

// Selects as a click would, with extend standing for a held Ctrl, and scrolls the row into view.
bool PickerPage::SelectRowNamed(const std::wstring& display, bool extend) {
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].display == display) {
      list_->ClickItem(i, extend, false);
      list_->ScrollIntoView(i);
      return true;
    }
  return false;
}

// With absolute only the sign of delta counts: negative goes to the first row, otherwise to the
// last. A relative step is clamped: from row 18 of 20, a step of 10 ends on row 19. With nothing
// selected, Up takes the last row.
void PickerPage::MoveSelection(long delta, bool absolute) {
  if (rows_.empty()) return;
  long n = long(rows_.size());
  int cur = list_->SelectedIndex();
  long to;
  if (absolute)
    to = delta < 0 ? 0 : n - 1;
  else if (cur < 0)
    to = delta > 0 ? 0 : n - 1;  // Down with nothing selected takes the first row
  else
    to = std::clamp(long(cur) + delta, 0L, n - 1);
  list_->SetSelectedIndex(int(to));
  list_->ScrollIntoView(std::size_t(to));
}

// Enter and a double tap come here. While the replace question is open they answer it with
// Replace. A single selected folder is opened, even when picking a folder, where PressOk would
// return it as the result.
void PickerPage::Activate() {
  if (ReplaceQuestionOpen()) {
    yes_->PerformClick();
    return;
  }
  auto sel = SelectedRows();
  if (sel.size() == 1 && rows_[sel.front()].folder) {
    GoTo(rows_[sel.front()].path);
    return;
  }
  PressOk();
}

void PickerPage::PressOk() {
  if (done_) return;
  auto sel = SelectedRows();
  switch (req_.kind) {
    case PickKind::Folder:
      // With nothing selected, the folder on show is the answer.
      Finish({sel.empty() ? folder_ : rows_[sel.front()].path});
      return;
    case PickKind::Open:
    case PickKind::OpenMany: {
      PickResult r;
      // Folders in a mixed selection are left out. If no file remains, one selected folder is
      // opened, while several folders or no selection do nothing.
      for (auto i : sel)
        if (!rows_[i].folder) r.push_back(rows_[i].path);
      if (r.empty()) {
        if (sel.size() == 1) GoTo(rows_[sel.front()].path);  // a folder: open it
        return;
      }
      // r has at least one path here, so this can only shorten it.
      if (req_.kind == PickKind::Open) r.resize(1);
      Finish(std::move(r));
      return;
    }
    case PickKind::Save:
      Save();
      return;
  }
}

// Works out the target from the name box, then opens it if it is a folder, asks if it exists, and
// finishes otherwise. The page stays open in the first two cases.
void PickerPage::Save() {
  std::wstring name = name_->Text();
  // These cannot name a file, so OK does nothing.
  if (name.empty() || name == L"." || name == L"..") return;
  fs::path target;
  int i = list_->SelectedIndex();
  auto exts = CurrentFilter();
  // A name may not survive the way to wide text and back, so a selected file that still matches
  // the box is taken by its own path. It must also pass the chosen type; otherwise the extension
  // is added as for a typed name.
  if (i >= 0 && !rows_[std::size_t(i)].folder && rows_[std::size_t(i)].display == name &&
      PassesFilter(rows_[std::size_t(i)].path, exts))
    target = rows_[std::size_t(i)].path;  // the row's own bytes
  else
    target = folder_ / WideToUtf8(WithSaveExtension(name, exts));
  std::error_code ec;
  // Follows links, so a link to a folder is opened like a folder. With ec a missing target does
  // not throw and goes on to Finish.
  auto st = fs::status(target, ec);
  if (fs::is_directory(st)) {
    GoTo(target);
    return;
  }
  if (fs::exists(st)) {
    AskReplace(target);
    return;
  }
  Finish({target});
}

// Only asks: the path waits in pendingReplace_ until the Replace button passes it to Finish or No
// clears it.
void PickerPage::AskReplace(const fs::path& target) {
  pendingReplace_ = target;
  question_->SetText(L"\u201C" + ShowPath(target.filename()) + L"\u201D " +
                     T(L"pickerReplaceQuestion", L"already exists. Do you want to replace it?"));
  questionBar_->SetVisibility(Visibility::Visible);
  // With the focus on the page instead of the name box, Enter and Escape reach OnKeyDown, where
  // they answer Replace and No.
  Focus();
}

namespace {
// Left and right keys share one bit. Other keys give 0, which leaves heldModifiers_ unchanged in
// both callers.
unsigned ModifierOf(VirtualKey k) {
  switch (k) {
    case VirtualKey::Control: case VirtualKey::LeftControl: case VirtualKey::RightControl: return VKM_Control;
    case VirtualKey::Shift: case VirtualKey::LeftShift: case VirtualKey::RightShift: return VKM_Shift;
    default: return 0;
  }
}
}  // namespace

void PickerPage::OnKeyUp(KeyRoutedEventArgs& e) { heldModifiers_ &= ~ModifierOf(e.Key); }

void PickerPage::OnKeyDown(KeyRoutedEventArgs& e) {
  // Noted before the early return, so that a Ctrl or Shift press something else has handled still
  // counts for clicks in the list.
  heldModifiers_ |= ModifierOf(e.Key);
  if (e.Handled || done_) return;
  bool ctrl = e.KeyModifiers & VKM_Control;
  long page = 10;
  // One row less than fits, so that a row of the old view stays visible: a height of 320 with rows
  // of 32 gives 10 - 1 = 9. Before the first layout the height is 0 and the default of 10 holds.
  if (list_->ItemHeight > 0 && list_->ActualHeight() > 0) page = std::max(1L, long(list_->ActualHeight() / list_->ItemHeight) - 1);
  // Assumed handled here; the branches that do not use the key set it back so that it goes on to
  // others.
  e.Handled = true;
  switch (e.Key) {
    case VirtualKey::Escape:
      // The first Escape only closes an open question; the next one cancels the pick.
      if (ReplaceQuestionOpen())
        no_->PerformClick();
      else
        Cancel();
      break;
    case VirtualKey::Enter: Activate(); break;
    case VirtualKey::Back: GoUp(); break;
    case VirtualKey::Up: MoveSelection(-1, false); break;
    case VirtualKey::Down: MoveSelection(1, false); break;
    case VirtualKey::PageUp: MoveSelection(-page, false); break;
    case VirtualKey::PageDown: MoveSelection(page, false); break;
    case VirtualKey::Home: MoveSelection(-1, true); break;
    case VirtualKey::End: MoveSelection(1, true); break;
    case VirtualKey::A:
      if (ctrl && req_.kind == PickKind::OpenMany) {
        list_->DeselectAll();
        // File by file instead of one range, so that folders stay unselected.
        for (std::size_t i = 0; i < rows_.size(); ++i)
          if (!rows_[i].folder) list_->SelectRange(i, 1);
      } else {
        e.Handled = false;
      }
      break;
    default: e.Handled = false; break;
  }
}

// The empty result is what the provider turns into a null file or folder, or an empty list.
void PickerPage::Cancel() { Finish({}); }

// done_ is set before anything else happens, so a second click or a call from within the callback
// cannot deliver another result.
void PickerPage::Finish(PickResult r) {
  if (done_) return;
  done_ = true;
  auto keep = shared_from_this();  // the overlay held the last reference
  // The overlay and the map entry go before the callback runs, so the callback can open another
  // picker on the same root.
  if (root_) {
    root_->RemoveOverlay(this);
    OpenPages().erase(root_);
  }
  // Moved out of the page, so that whatever the callback captured is released when this method
  // returns, even if the page itself lives on.
  auto done = std::move(onDone_);
  if (done) done(std::move(r));
}

}  // namespace vp::pickers
