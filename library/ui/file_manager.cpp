/*
 * Puts a media browser panel on screen: a toolbar, several collapsible bars and a grid that lists
 * one folder source at a time. Choosing a place ends in LoadSource, which builds query parameters,
 * replaces folderData and binds its source to the grid; the grid then asks for controls phase by
 * phase, and the realised and visible ranges are reported back to the source. Folders entered from
 * there go on folderStack, and mediaLibId remembers which place the path started from. Background
 * work returns through the dispatcher taken in the constructor and checks the alive_ token before
 * touching the panel.
 */
#include "library/ui/file_manager.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>

#include "controls/common/backdrop.h"
#include "library/ui/folder_launch.h"
#include "platform/core/appfolders.h"
#include "platform/core/hresult.h"
#include "platform/core/text.h"
#include "platform/core/threadpool.h"
#include "platform/core/trace.h"
#include "platform/storage/pickers.h"
#include "platform/ui/resources.h"
#include "platform/ui/root.h"
#include "platform/storage/storage_file.h"
#include "platform/upnp/media_servers.h"
#include "services/json_setting.h"
#include "services/ui_services.h"
#include "appshared/localized.h"
#include "appshared/window_data.h"

namespace Quenda {

// Both tables are indexed by itemSizeId: 0 to 2 are square tiles, 3 and 4 are lines. They are not
// constants, because OnGridSizeChanged fits entries 1 to 4 to the grid's width, and being globals
// they are shared by every panel in the process.
int ItemWidths[5] = {64, 128, 256, 512, 512};
int ItemHeights[5] = {64, 128, 256, 26, 50};
// Shared by all panels: ShowItemMenu does nothing while this is 1 or more, and AnswerItemMenu
// lowers it again. A path that opens the menu without reaching AnswerItemMenu would block later
// item menus.
int ItemMenuOpenCount = 0;
// Supplies the modifier keys for OnItemClick, which tests the lowest two bits. When it is empty,
// no key counts as held.
std::function<unsigned()> UcFileManager::AsyncKeyState;

// Restores the start values after OnGridSizeChanged has rewritten them for some grid width.
// Controls already realised keep their size until ApplyItemSize runs.
void ResetItemSizeTables() {
  const int w[5] = {64, 128, 256, 512, 512}, h[5] = {64, 128, 256, 26, 50};
  std::copy(w, w + 5, ItemWidths);
  std::copy(h, h + 5, ItemHeights);
}

namespace {
using namespace vp::ui;
using vp::Ref;
namespace fs = std::filesystem;

// The toolbar's commands draw their own pictures, characters of the installed
// icon font (Material Design Icons): the designed code points of several of
// them (item size 0xE805, sort 0xE952, layout 0xE9A9, close 0xE97E, saved
// folders 0xE197, add a link 0xE1A5, ...) come out of the icon table as an
// eye, a funnel or another command's picture.
constexpr char32_t kIconPlaces = 0xF35C,  // menu
    kIconSaved = 0xF0C3,                  // bookmark-outline: the saved folder links
    kIconUp = 0xF05D,                     // arrow-up
    kIconSearch = 0xF349,                 // magnify
    kIconRefresh = 0xF450,                // refresh
    kIconLayout = 0xF56D,                 // view-column: beside the video or over it
    kIconSize = 0xF573,                   // view-module: the items' size
    kIconSort = 0xF4BA,                   // sort
    kIconOptions = 0xF493,                // settings
    kIconClose = 0xF156,                  // close
    kIconMulti = 0xF139,                  // checkbox-multiple-marked-outline: select several
    kIconSelectAll = 0xF486,              // select-all
    kIconAdd = 0xF412,                    // playlist-plus: add to the playlist
    kIconPrev = 0xF4AE,                   // skip-previous
    kIconNext = 0xF4AD,                   // skip-next
    kIconNotice = 0xF2FD,                 // information-outline
    kIconAddLink = 0xF257,                // folder-plus
    kIconRemove = 0xF258;                 // folder-remove
// Bits of the stored "flagHinted" number. The places bit is set on the first press of the places
// button and ends the pulsing; the graphics bit, when present, keeps ShowGraphicsHint from
// starting the scene.
constexpr std::uint32_t kHintPlaces = 0x100, kHintGraphics = 0x40;
// Narrowest width at which the 200 wide details area may stand beside the grid.
constexpr double kDetailsMinWidth = 500.0;
const Color kMarkColor = Color::FromArgb(80, 128, 128, 128);

// Without a settings store every read yields the default and writes are dropped, so the panel also
// works before or without GlobalSettings.
int SettingInt(const char* key, int def) { return GlobalSettings ? GlobalSettings->GetInt(key, def) : def; }
void WriteSettingInt(const char* key, int v) {
  if (GlobalSettings) GlobalSettings->SetInt(key, v);
}

// A compact toolbar button with its icon-font character.
Ref<Button> MakeButton(char32_t icon, const std::wstring& label) {
  auto b = vp::MakeRef<AppBarButton>();
  b->SetGlyph(icon);
  b->IconFontGlyph = true;
  b->SetLabel(label);
  b->IsCompact = true;
  b->SetWidth(40);
  b->SetHeight(40);
  return b;
}

Ref<ToggleButton> MakeToggle(char32_t iconChar) {
  auto t = vp::MakeRef<ToggleButton>();
  auto icon = vp::MakeRef<TextBlock>();
  // One wchar_t is enough, since the icon code points listed above all lie below 0x10000.
  std::wstring g(1, static_cast<wchar_t>(iconChar));
  icon->SetText(g);
  icon->Style.FontFamily = kIconFontFamily;
  icon->Style.FontSize = 16;
  icon->SetHorizontalAlignment(HorizontalAlignment::Center);
  icon->SetVerticalAlignment(VerticalAlignment::Center);
  t->SetContent(icon);
  t->SetWidth(40);
  t->SetHeight(40);
  return t;
}

// A tag text read as a decimal number: the leading digits, 0 when none.
int TagValue(const std::wstring& tag) { return static_cast<int>(std::wcstol(tag.c_str(), nullptr, 10)); }

}  // namespace

// ---------------- known folders ----------------

namespace KnownFolderSources {
// The libraries are wrapped in a query folder made from their path, so that they can be listed
// with FolderQueryParams like any other folder.
FolderRef VideosLibrary() { return vp::QueryFolder::FromPath(vp::KnownFolders::VideosLibrary()->Path()); }
FolderRef MusicLibrary() { return vp::QueryFolder::FromPath(vp::KnownFolders::MusicLibrary()->Path()); }
FolderRef PicturesLibrary() { return vp::QueryFolder::FromPath(vp::KnownFolders::PicturesLibrary()->Path()); }
// The volume list is collected at each call, so choosing the place again picks up devices attached
// since.
FolderRef RemovableDevices() { return vp::QueryFolder::Virtual(L"Removable Devices", vp::RemovableVolumeFolders()); }
FolderRef MediaServerDevices() { return vp::upnp::MediaServerDevicesFolder(); }
// Always throws; ShowHomeGroup catches this and shows a message in place of a listing.
FolderRef HomeGroup() { throw vp::PlatformError(HR_FILE_NOT_FOUND, "there is no home group on this system"); }
}  // namespace KnownFolderSources

// ---------------- UcFmMenu ----------------

UcFmMenu::UcFmMenu(bool xbox, bool mobile, bool apiContract6) {
  // The order is a contract with OnPlaceChosen, which switches on the row index. Entries that do
  // not apply are hidden and never removed, so the rows after them keep their numbers.
  const wchar_t* libKeys[6] = {L"PML_VideosLibrary", L"PML_MusicLibrary", L"PML_PicturesLibrary",
                               L"PML_RemovableDevices", L"PML_MediaServerDevices", L"PML_HomeGroup"};
  // Of the libraries, only removable devices and media servers are offered on Xbox.
  const bool libXbox[6] = {false, false, false, true, true, false};
  for (int i = 0; i < 6; ++i) libEntries_.push_back({GetLocalizedString(libKeys[i]), !xbox || libXbox[i], true});
  if (apiContract6 || mobile) libEntries_[5].visible = false;
  scanEntries_.push_back({xbox ? std::wstring(L"\U0001F50D Video") : GetLocalizedString(L"PML_ScanV"), true, true});
  scanEntries_.push_back({xbox ? std::wstring(L"\U0001F50D Audio") : GetLocalizedString(L"PML_ScanA"), true, true});
  scanEntries_.push_back({GetLocalizedString(L"PML_ScanF"), !xbox, true});

  auto panel = vp::MakeRef<StackPanel>();
  panel->SetSpacing(6);
  // The content handler keeps a reference to the vector passed in, not a copy. So the argument
  // must be one of the menu's own members, filled before this runs and living as long as the list.
  auto makeList = [this](const std::vector<Entry>& entries, int list) {
    auto lv = vp::MakeRef<ListView>();
    lv->ItemHeight = 36;
    lv->IsItemClickEnabled = true;
    lv->SelectionMode = ListViewSelectionMode::Single;
    // The source holds only row numbers; label, visibility and enabled state are looked up in the
    // entries when a container is filled.
    auto src = vp::MakeRef<ObservableVector<int>>();
    for (std::size_t i = 0; i < entries.size(); ++i) src->Append(int(i));
    lv->SetItemsSource(src);
    lv->ContainerContentChanging.Add([&entries](UIElement*, ContainerContentChangingEventArgs& a) {
      if (a.InRecycleQueue || a.ItemIndex >= entries.size()) return;
      const Entry& e = entries[a.ItemIndex];
      if (auto* tb = dynamic_cast<TextBlock*>(a.ItemContainer->Content())) tb->SetText(e.label);
      a.ItemContainer->SetVisibility(e.visible ? Visibility::Visible : Visibility::Collapsed);
      a.ItemContainer->SetIsEnabled(e.enabled);
      a.Handled = true;
    });
    // The list is captured as a raw pointer because the handler is stored in that same list; a
    // counted reference would keep it alive for ever.
    lv->SelectionChanged.Add([this, list, raw = lv.get()](UIElement*, SelectionChangedEventArgs&) {
      int i = raw->SelectedIndex();
      if (i >= 0) {
        const auto& es = list == 0 ? libEntries_ : scanEntries_;
        // Selection can also land on a hidden or disabled row, for instance by keyboard, so such a
        // row is refused here before it can pick a place.
        if (std::size_t(i) < es.size() && (!es[std::size_t(i)].enabled || !es[std::size_t(i)].visible)) return;
      }
      OnSelectionChanged(list, i);
    });
    // Collapsed entries take no row.
    const auto shown = std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.visible; });
    // Only visible rows count: with two entries shown the height is 2 * 36 + 4 = 76.
    lv->SetHeight(double(shown) * 36 + 4);
    lv->SetWidth(260);
    return lv;
  };
  libraries_ = makeList(libEntries_, 0);
  scans_ = makeList(scanEntries_, 1);
  panel->Children().Append(libraries_);
  panel->Children().Append(scans_);
  SetContent(panel);
  SetVisibility(Visibility::Visible);
}

// An index of -1 is a cleared selection and picks nothing. PlaceChosen runs before the menu
// collapses, and its receiver may already take the menu out of the flyout, so the menu must still
// be referenced elsewhere; the panel's placesMenu_ does that.
void UcFmMenu::OnSelectionChanged(int list, int index) {
  if (index == -1) return;
  if (PlaceChosen) PlaceChosen(list, index);
  SetVisibility(Visibility::Collapsed);
}

// ---------------- construction ----------------

UcFileManager::UcFileManager(IFileManagerPage* owner) : owner_(owner) {
  // Taken from the constructing thread, which therefore has to be the UI thread: all later
  // continuations are sent here.
  ui_ = vp::Dispatcher::ForCurrentThread();
  // Must come first, since the rest of the constructor uses the menus, buttons and storyboards
  // made there. No source is loaded in the constructor, because the query parameters need a shared
  // pointer to the finished panel.
  BuildPanel();

  itemSizeId = SettingInt("MLItemSizeId", 1);
  // The size indexes five-entry tables: anything else reads as the default.
  if (itemSizeId < 0 || itemSizeId > 4) itemSizeId = 1;
  HighlightMenuItem(sizeMenu_, itemSizeId);
  // BuildPanel installed the tile template, so only the two line sizes need a change here.
  if (itemSizeId >= 3) ApplyItemTemplate();

  bool xbox = owner_ && owner_->IsXbox();
  mediaLibId = SettingInt("MediaLibId", xbox ? 4 : 2);
  layoutMode = SettingInt("MediaLibMode", 1);
  sortOrder = SettingInt("MLSort", 0);
  HighlightMenuItem(sortMenu_, sortOrder);
  // Id 9 is a scan of a picked folder. That folder is not among the saved settings, so after a
  // restart there would be nothing to scan and the music library takes its place.
  if (mediaLibId == 9) mediaLibId = 2;
  // On Xbox only removable devices (4), media servers (5) and the two scans (7 and 8) can be
  // restored; a stored id such as 1 becomes 4.
  if (xbox && mediaLibId != 4 && mediaLibId != 5 && mediaLibId != 7 && mediaLibId != 8) mediaLibId = 4;

  // The item menu.
  itemMenu_.Items.push_back({GetLocalizedString(L"fmgrPmAddPL"), 0, false, false, false, true,
                             [this] { AnswerItemMenu(1); }});
  itemMenu_.Items.push_back({GetLocalizedString(L"fmgrPmPlayAll"), 0, false, false, false, true,
                             [this] { AnswerItemMenu(2); }});
  // The command to open the containing folder is left out on Xbox, so the menu has two entries
  // there and three elsewhere.
  if (!xbox)
    itemMenu_.Items.push_back({GetLocalizedString(L"fmgrPmFolder"), 0, false, false, false, true,
                               [this] { AnswerItemMenu(3); }});
  itemMenu_.Closed.Add([this](vp::ui::FlyoutBase*) {
    // Dismissed without a command.
    if (ItemMenuOpenCount > 0 && menuItem_) AnswerItemMenu(0);
  });

  showTitle = SettingInt("mlShowTitle", 1) != 0;
  showAll = SettingInt("mlShowAll", 0) != 0;
  noIndexer = SettingInt("mlNoIndexer", 0) != 0;
  // The three option entries are addressed by position, which must match the order in which
  // BuildPanel adds them.
  optionsMenu_.Items[0].IsChecked = showTitle;
  optionsMenu_.Items[1].IsChecked = showAll;
  optionsMenu_.Items[2].IsChecked = noIndexer;

  searchPanel_->SetVisibility(Visibility::Collapsed);
  savedBar_->SetVisibility(Visibility::Collapsed);
  selectionBar_->SetVisibility(Visibility::Collapsed);
  details_->SetVisibility(Visibility::Collapsed);

  // Entry 7 follows the seven sort orders and was added without a text; choosing it sends tag 99,
  // which shows an explanation and sorts nothing.
  sortMenu_.Items[7].Text = GetLocalizedString(L"a_M_NOTICE");
  if (auto* ab = dynamic_cast<AppBarButton*>(btnSaved_.get())) ab->SetLabel(GetLocalizedString(L"PML_BrwoseFolder"));
  searchBox_->PlaceholderText = GetLocalizedString(L"a_Search");
  if (xbox) btnSaved_->SetVisibility(Visibility::Collapsed);

  hintBits_ = GlobalSettings ? static_cast<std::uint32_t>(GlobalSettings->GetInt("flagHinted", 0)) : 0;
  // The graphics hint is offered from here only while the run count is below three; opening or
  // scanning the music library can bring it up later too.
  if (owner_ && owner_->RoamingRunCount() < 3) ShowGraphicsHint();
  // The pulse on the places button has no end of its own; it runs until OnPlacesButtonClick stops
  // it and stores the bit.
  if (!(hintBits_ & kHintPlaces)) hintBoard_->Begin();
}

UcFileManager::~UcFileManager() {
  // The listing is closed explicitly before its memory goes, the same way SetListing ends a
  // listing it replaces.
  if (folderData) folderData->Close();
}

// The returned pointer shares ownership of the whole panel but points at its IFolderScanOwner
// part. It works only once a shared pointer owns the panel, so nothing that fills query parameters
// may be called from the constructor.
std::shared_ptr<IFolderScanOwner> UcFileManager::SelfOwner() {
  auto self = std::static_pointer_cast<UcFileManager>(shared_from_this());
  return std::shared_ptr<IFolderScanOwner>(self, static_cast<IFolderScanOwner*>(this));
}

void UcFileManager::BuildPanel() {
  rootGrid_ = vp::MakeRef<Grid>();
  rootGrid_->SetBackground(Color::FromArgb(0xE6, 0x1E, 0x22, 0x2A));
  // Rows 0 to 3 are header, search, saved-folder bar and selection bar, each as tall as its
  // content, so a collapsed bar leaves its room to the body in row 4. EnsureBackdrop spans these
  // same five rows and must follow any change in their number.
  rootGrid_->RowDefinitions() = {RowDefinition{GridLength::Auto()}, RowDefinition{GridLength::Auto()},
                                 RowDefinition{GridLength::Auto()}, RowDefinition{GridLength::Auto()},
                                 RowDefinition{GridLength::Star(1)}};

  // Header: places, saved folders, up, title and count, tools, busy ring.
  header_ = vp::MakeRef<Grid>();
  header_->ColumnDefinitions() = {ColumnDefinition{GridLength::Auto()}, ColumnDefinition{GridLength::Star(1)},
                                  ColumnDefinition{GridLength::Auto()}};
  auto left = vp::MakeRef<StackPanel>();
  left->SetOrientation(Orientation::Horizontal);
  btnPlaces_ = MakeButton(kIconPlaces, L"");
  btnSaved_ = MakeButton(kIconSaved, L"");
  btnUp_ = MakeButton(kIconUp, L"");
  for (auto& b : {btnPlaces_, btnSaved_, btnUp_}) left->Children().Append(b);
  auto titleBox = vp::MakeRef<StackPanel>();
  titleBox->SetMargin(Thickness(8, 2, 8, 2));
  title_ = vp::MakeRef<TextBlock>();
  title_->Style.FontSize = 16;
  title_->Style.FontWeight = 600;
  title_->Style.Trimming = TextTrimming::CharacterEllipsis;
  title_->Foreground = Color::Rgb(0xFFFFFF);
  count_ = vp::MakeRef<TextBlock>();
  count_->Style.FontSize = 12;
  count_->Foreground = Color::Rgb(0xC0C0C0);
  titleBox->Children().Append(title_);
  titleBox->Children().Append(count_);
  Grid::SetColumn(titleBox.get(), 1);
  auto tools = vp::MakeRef<StackPanel>();
  tools->SetOrientation(Orientation::Horizontal);
  Grid::SetColumn(tools.get(), 2);
  ring_ = vp::MakeRef<ProgressRing>();
  ring_->SetVisibility(Visibility::Collapsed);
  ring_->SetWidth(24);
  ring_->SetHeight(24);
  btnSearch_ = MakeButton(kIconSearch, L"");
  btnRefresh_ = MakeButton(kIconRefresh, L"");
  btnLayout_ = MakeButton(kIconLayout, L"");
  btnSize_ = MakeButton(kIconSize, L"");
  btnSort_ = MakeButton(kIconSort, L"");
  btnOptions_ = MakeButton(kIconOptions, L"");
  multiSelect_ = MakeToggle(kIconMulti);
  btnClose_ = MakeButton(kIconClose, L"");
  tools->Children().Append(ring_);
  for (auto& b : {btnSearch_, btnRefresh_, btnLayout_, btnSize_, btnSort_, btnOptions_}) tools->Children().Append(b);
  tools->Children().Append(multiSelect_);
  tools->Children().Append(btnClose_);
  header_->Children().Append(left);
  header_->Children().Append(titleBox);
  header_->Children().Append(tools);
  rootGrid_->Children().Append(header_);

  // Search panel.
  searchPanel_ = vp::MakeRef<Grid>();
  Grid::SetRow(searchPanel_.get(), 1);
  searchBox_ = vp::MakeRef<TextBox>();
  searchBox_->SetMargin(Thickness(8, 2, 8, 4));
  searchPanel_->Children().Append(searchBox_);
  rootGrid_->Children().Append(searchPanel_);

  // Saved-folder bar: add a link, remove links.
  savedBar_ = vp::MakeRef<Grid>();
  Grid::SetRow(savedBar_.get(), 2);
  auto savedRow = vp::MakeRef<StackPanel>();
  savedRow->SetOrientation(Orientation::Horizontal);
  btnAddLink_ = MakeButton(kIconAddLink, L"");
  removeLinks_ = MakeToggle(kIconRemove);
  savedRow->Children().Append(btnAddLink_);
  savedRow->Children().Append(removeLinks_);
  savedBar_->Children().Append(savedRow);
  rootGrid_->Children().Append(savedBar_);

  // Selection bar.
  selectionBar_ = vp::MakeRef<Grid>();
  Grid::SetRow(selectionBar_.get(), 3);
  auto selRow = vp::MakeRef<StackPanel>();
  selRow->SetOrientation(Orientation::Horizontal);
  btnSelectAll_ = MakeButton(kIconSelectAll, L"");
  // Enabled by OnLoadProgress when the whole listing has arrived, and disabled again by
  // ClearFolderStack.
  btnSelectAll_->SetIsEnabled(false);
  btnAdd_ = MakeButton(kIconAdd, L"");
  btnPrev_ = MakeButton(kIconPrev, L"");
  btnNext_ = MakeButton(kIconNext, L"");
  btnNotice_ = MakeButton(kIconNotice, L"");
  for (auto& b : {btnSelectAll_, btnAdd_, btnPrev_, btnNext_, btnNotice_}) selRow->Children().Append(b);
  selectionBar_->Children().Append(selRow);
  rootGrid_->Children().Append(selectionBar_);
  if (vp::TraceEnabled()) {
    // The pictures the toolbar's commands draw, in the order of the bars.
    std::string icons;
    // Room for a space, up to eight hex digits and the terminating zero.
    char hex[16];
    for (const auto& b : {btnPlaces_, btnSaved_, btnUp_, btnSearch_, btnRefresh_, btnLayout_, btnSize_, btnSort_,
                          btnOptions_, btnClose_, btnAddLink_, btnSelectAll_, btnAdd_, btnPrev_, btnNext_,
                          btnNotice_}) {
      // The downcast holds because all buttons in this list come from MakeButton, which creates an
      // AppBarButton. The two toggles are of another type, so their characters are added
      // separately below.
      std::snprintf(hex, sizeof hex, " %X", static_cast<unsigned>(static_cast<AppBarButton*>(b.get())->Glyph()));
      icons += hex;
    }
    for (char32_t toggle : {kIconMulti, kIconRemove}) {
      std::snprintf(hex, sizeof hex, " %X", static_cast<unsigned>(toggle));
      icons += hex;
    }
    vp::TraceF("library: toolbar icons%s", icons.c_str());
  }

  // Body: the item grid and the details area.
  body_ = vp::MakeRef<Grid>();
  Grid::SetRow(body_.get(), 4);
  body_->ColumnDefinitions() = {ColumnDefinition{GridLength::Star(1)}, ColumnDefinition{GridLength::Auto()}};
  grid_ = vp::MakeRef<GridView>();
  grid_->SetMargin(Thickness(6, 0, 0, 0));
  grid_->IsItemClickEnabled = true;
  grid_->SelectionMode = ListViewSelectionMode::Extended;
  grid_->CanReorderItems = true;  // drags start here; the listing itself never moves
  grid_->ItemTemplate = [] { return Ref<UIElement>(vp::MakeRef<UcFileItem>()); };
  // The extra 4 is the container's padding of 2 on either side, set in OnContainerContentChanging:
  // a 128 wide tile gets a cell of 132.
  grid_->ItemWidth = ItemWidths[1] + 4;
  grid_->ItemHeight = ItemHeights[1] + 4;
  body_->Children().Append(grid_);
  auto detailsBorder = vp::MakeRef<Border>();
  detailsBorder->SetWidth(200);
  detailsBorder->Padding = Thickness(8);
  detailsText_ = vp::MakeRef<TextBlock>();
  detailsText_->Style.Wrapping = TextWrapping::Wrap;
  detailsText_->Foreground = Color::Rgb(0xE0E0E0);
  detailsBorder->SetChild(detailsText_);
  Grid::SetColumn(detailsBorder.get(), 1);
  details_ = detailsBorder;
  body_->Children().Append(details_);
  rootGrid_->Children().Append(body_);
  SetContent(rootGrid_);

  // Menus.
  for (int i = 0; i < 5; ++i) {
    // The position of a label is the size id, so this order has to match ItemWidths and
    // ItemHeights.
    static const wchar_t* kSizeLabels[5] = {L"S", L"M", L"L", L"List", L"List+"};
    sizeMenu_.Items.push_back({kSizeLabels[i], 0, false, false, false, true, [this, i] { OnSizeTapped(TagValue(std::to_wstring(i))); }});
  }
  static const wchar_t* kSortKeys[7] = {L"msgSortDefault", L"msgSortNameUp", L"msgSortNameDown", L"msgSortDateUp",
                                        L"msgSortDateDown", L"msgSortSizeUp", L"msgSortSizeDown"};
  // The position is the number stored as sortOrder and handed to the folder query, so moving an
  // entry would change the meaning of saved settings.
  for (int i = 0; i < 7; ++i)
    sortMenu_.Items.push_back({GetLocalizedString(kSortKeys[i]), 0, false, false, false, true, [this, i] { OnSortClick(i); }});
  sortMenu_.Items.push_back({L"", 0, false, false, false, true, [this] { OnSortClick(99); }});
  optionsMenu_.Items.push_back({GetLocalizedString(L"mlShowTitle"), 0, false, true, true, true, [this] {
                                  OnOptionClick(OptionEntry::ShowTitle, !showTitle);
                                }});
  optionsMenu_.Items.push_back({GetLocalizedString(L"mlShowAll"), 0, false, true, false, true, [this] {
                                  OnOptionClick(OptionEntry::ShowAll, !showAll);
                                }});
  optionsMenu_.Items.push_back({GetLocalizedString(L"mlNoIndexer"), 0, false, true, false, true, [this] {
                                  OnOptionClick(OptionEntry::NoIndexer, !noIndexer);
                                }});
  optionsMenu_.Items.push_back({GetLocalizedString(L"a_Help"), 0, false, false, false, true, [this] {
                                  OnOptionClick(OptionEntry::Help, false);
                                }});

  // Storyboards: slide-in, source change, places hint.
  showBoard_ = vp::MakeRef<Storyboard>();
  showFrames_ = vp::MakeRef<DoubleAnimationUsingKeyFrames>();
  // The three values are only placeholders; Show sets them from the current width before every
  // start.
  showFrames_->KeyFrames = {{0, 0}, {180, 0}, {300, 0}};
  showFrames_->Target = TargetProperty(rootGrid_, "TranslateX");
  showBoard_->Children.push_back(showFrames_);
  sourceBoard_ = vp::MakeRef<Storyboard>();
  {
    auto fade = vp::MakeRef<DoubleAnimation>();
    fade->From = 0.4;
    fade->To = 1.0;
    fade->Duration = 250;
    fade->Target = TargetProperty(grid_, "Opacity");
    sourceBoard_->Children.push_back(fade);
  }
  hintBoard_ = vp::MakeRef<Storyboard>();
  {
    auto pulse = vp::MakeRef<DoubleAnimation>();
    pulse->From = 0.4;
    pulse->To = 1.0;
    pulse->Duration = 600;
    pulse->AutoReverse = true;
    pulse->RepeatCount = vp::ui::kInf;
    pulse->Target = TargetProperty(btnPlaces_, "Opacity");
    hintBoard_->Children.push_back(pulse);
  }

  // Handlers.
  btnPlaces_->Click.Add([this](UIElement*, RoutedEventArgs&) { OnPlacesButtonClick(); });
  // The menu is the flyout's content before the flyout is measured and shown.
  placesFlyout_.Opening.Add([this](FlyoutBase*) { OpenPlacesMenu(); });
  btnSaved_->Click.Add([this](UIElement*, RoutedEventArgs&) { OnSavedFoldersButtonClick(); });
  btnUp_->Click.Add([this](UIElement*, RoutedEventArgs&) { GoUp(); });
  btnSearch_->Click.Add([this](UIElement*, RoutedEventArgs&) { OnSearchButtonClick(); });
  btnRefresh_->Click.Add([this](UIElement*, RoutedEventArgs&) { OnToolButtonClick(ToolButton::Refresh); });
  btnLayout_->Click.Add([this](UIElement*, RoutedEventArgs&) { CycleLayoutMode(); });
  btnSize_->Click.Add([this](UIElement*, RoutedEventArgs&) { ShowMenu(sizeMenu_, btnSize_.get(), "size"); });
  btnSort_->Click.Add([this](UIElement*, RoutedEventArgs&) { ShowMenu(sortMenu_, btnSort_.get(), "sort"); });
  btnOptions_->Click.Add([this](UIElement*, RoutedEventArgs&) {
    // The marks are copied from the fields at every opening, so the menu shows the state in force
    // whichever way it last changed.
    optionsMenu_.Items[0].IsChecked = showTitle;
    optionsMenu_.Items[1].IsChecked = showAll;
    optionsMenu_.Items[2].IsChecked = noIndexer;
    ShowMenu(optionsMenu_, btnOptions_.get(), "options");
  });
  btnClose_->Click.Add([this](UIElement*, RoutedEventArgs&) {
    SetVisibility(Visibility::Collapsed);
    // The owner is told 0 but layoutMode keeps its value, so closing the panel does not lose the
    // chosen layout. Show and GoBack do the same.
    if (LayoutChanged) LayoutChanged(0);
  });
  btnSelectAll_->Click.Add([this](UIElement*, RoutedEventArgs&) { SelectAllOrNone(); });
  btnAdd_->Click.Add([this](UIElement*, RoutedEventArgs&) { AddSelectedToPlaylist(); });
  btnPrev_->Click.Add([this](UIElement*, RoutedEventArgs&) { OnToolButtonClick(ToolButton::Previous); });
  btnNext_->Click.Add([this](UIElement*, RoutedEventArgs&) { OnToolButtonClick(ToolButton::Next); });
  btnNotice_->Click.Add([this](UIElement*, RoutedEventArgs&) { OnToolButtonClick(ToolButton::Notice); });
  btnAddLink_->Click.Add([this](UIElement*, RoutedEventArgs&) { PickSavedFolder(); });
  multiSelect_->Checked.Add([this](UIElement*, RoutedEventArgs&) { OnMultiSelectChecked(); });
  multiSelect_->Unchecked.Add([this](UIElement*, RoutedEventArgs&) { OnMultiSelectUnchecked(); });
  searchBox_->KeyDown.Add([this](UIElement*, KeyRoutedEventArgs& e) {
    if (e.Key == VirtualKey::Enter) {
      OnSearchKeyDown(13);
      e.Handled = true;
    }
  });
  grid_->ItemClick.Add([this](UIElement*, std::size_t i) { OnItemClick(i); });
  grid_->SelectionChanged.Add([this](UIElement*, SelectionChangedEventArgs& a) { OnSelectionChanged(a); });
  grid_->ContainerContentChanging.Add(
      [this](UIElement*, ContainerContentChangingEventArgs& a) { OnContainerContentChanging(a); });
  grid_->DragItemsStarting.Add([this](UIElement*, std::size_t i) { OnDragItemsStarting(i); });
  grid_->DragItemsCompleted.Add([this](UIElement*, std::size_t, std::size_t) { OnDragItemsCompleted(); });
  grid_->SizeChanged.Add([this](UIElement*, SizeChangedEventArgs&) { OnGridSizeChanged(grid_->ActualWidth()); });
  // Scrolling changes the visible range even when no container is realised or recycled, so it
  // needs a report of its own.
  grid_->GetScrollViewer()->ViewChanged.Add([this](UIElement*) { ScheduleRanges(); });
  SizeChanged.Add([this](UIElement*, SizeChangedEventArgs&) { OnPanelSizeChanged(ActualWidth()); });
}

void UcFileManager::ShowMenu(MenuFlyout& menu, UIElement* button, const char* name) {
  menu.ShowAt(button);
  if (menu.IsOpen()) vp::TraceF("library: %s menu shown, %zu entries", name, menu.Items.size());
}

// ---------------- show, hide, layout ----------------

void UcFileManager::Show(bool show) {
  if (show) {
    SetVisibility(Visibility::Visible);
    // The slide is scaled to the panel's last measured width: at 1000 it starts at -700,
    // overshoots to 20 and settles at 0.
    double w = rootGrid_->ActualWidth();
    showFrames_->KeyFrames[0].Value = -0.7 * w;
    showFrames_->KeyFrames[1].Value = 0.02 * w;
    showFrames_->KeyFrames[2].Value = 0;
    showBoard_->Begin();
  } else {
    SetVisibility(Visibility::Collapsed);
    if (LayoutChanged) LayoutChanged(0);
  }
}

void UcFileManager::CycleLayoutMode() {
  // Steps through 0, 1 and 2 and back to 0. A negative stored value counts as 0, so -1 leads to 1.
  layoutMode = (std::max(layoutMode, 0) + 1) % 3;
  // The owner may answer with another layout than the one asked for. effectiveLayout holds that
  // answer, while layoutMode holds the user's choice, and only the latter is saved.
  if (LayoutChanged) effectiveLayout = LayoutChanged(layoutMode);
}

// Stores only the values that are not written when they change; the three options are stored at
// once by OnOptionClick.
void UcFileManager::SaveSettings() {
  WriteSettingInt("MediaLibId", mediaLibId);
  WriteSettingInt("MediaLibMode", layoutMode);
  WriteSettingInt("MLItemSizeId", itemSizeId);
  WriteSettingInt("MLSort", sortOrder);
}

void UcFileManager::EnsureBackdrop() {
  // Created at most once, and only where the owner reports API contract 3; elsewhere the plain
  // background stays.
  if (!owner_ || !owner_->HasApiContract(3) || backdrop_) return;
  // Blur 8; the other fields keep the control's defaults (no shadow).
  backdrop_ = vp::MakeRef<UcBackDrop>();
  BackDropParams params;
  params.blurAmount = 8.0f;
  backdrop_->Apply(params);
  Grid::SetRowSpan(backdrop_.get(), 5);
  // The first child is drawn beneath its siblings, so the blur lies behind the bars and the grid.
  rootGrid_->Children().InsertAt(0, backdrop_);
}

void UcFileManager::CheckAddToPlaylistToggle() { multiSelect_->SetIsChecked(true); }

// ---------------- sources ----------------

void UcFileManager::FillQueryParams(FolderQueryParams& p) {
  // Starts from a fresh record, so callers must set their own mask, depth and music order after
  // this call, not before it.
  p = FolderQueryParams{};
  p.kindMask = 255;
  // The shorter side decides the thumbnail: the List size of 512 by 26 asks for 26, while a 128
  // tile asks for 128.
  p.thumbnailSize = std::uint32_t(std::min(ItemWidths[itemSizeId], ItemHeights[itemSizeId]));
  p.depth = 0;
  p.sortOrder = std::uint32_t(sortOrder);
  p.musicOrder = 0;
  p.noIndexer = noIndexer ? 1 : 0;
  p.owner = SelfOwner();
}

void UcFileManager::SetListing(std::unique_ptr<LVData::FolderData> data) {
  // The old listing is closed before it is replaced. Callers follow up with BindSource, so that
  // the grid does not stay on the closed one.
  if (folderData) folderData->Close();
  folderData = std::move(data);
}

void UcFileManager::BindSource() {
  // The collected indexes belong to the previous source and would give wrong ranges for the new
  // one.
  realized_.clear();
  grid_->SetItemsSource(folderData ? folderData->source : nullptr);
}

void UcFileManager::LoadSource(int id, FolderRef folder, std::uint32_t mask, std::uint32_t depth, std::uint8_t music,
                               int thumbMode, const wchar_t* titleKey) {
  FolderQueryParams p;
  FillQueryParams(p);
  p.kindMask = mask;
  // Remembered beside the query so that EnterFolder and GoUp apply the same filter in the folders
  // below this source.
  kindMask = mask;
  p.depth = depth;
  p.musicOrder = music;
  SetListing(std::make_unique<LVData::FolderData>(folder, p));
  title_->SetText(GetLocalizedString(titleKey));
  mediaLibId = id;
  sourceBoard_->Begin();
  // A new place begins a new path, so going up can no longer lead into the previous place.
  ClearFolderStack();
  MarkSourceButton(btnPlaces_.get());
  searchPanel_->SetVisibility(Visibility::Collapsed);
  BindSource();
  thumbnailMode = thumbMode;
  // The ring stops when the grid fills the container of entry 0 or when OnLoadProgress reports the
  // end, whichever comes first.
  SetBusy(true);
}

void UcFileManager::ShowVideosLibrary() {
  // The browsing sources pass depth 0 and the scans depth 1. OnOptionClick relies on that
  // difference when it decides whether "show all" applies to the current listing.
  LoadSource(1, KnownFolderSources::VideosLibrary(), WithShowAll(kKindVideo), 0, 0, 3, L"PML_VideosLibrary");
}
void UcFileManager::ShowMusicLibrary() {
  // Music order 1 is carried along by EnterFolder, GoUp and RefreshFolder, so folders below the
  // library are listed the same way.
  LoadSource(2, KnownFolderSources::MusicLibrary(), WithShowAll(kKindAudio), 0, 1, 2, L"PML_MusicLibrary");
  ShowGraphicsHint();
}
void UcFileManager::ShowPicturesLibrary() {
  LoadSource(3, KnownFolderSources::PicturesLibrary(), WithShowAll(kKindImage), 0, 0, 3, L"PML_PicturesLibrary");
}
void UcFileManager::ShowRemovableDevices() {
  LoadSource(4, KnownFolderSources::RemovableDevices(), WithShowAll(kKindAllMedia), 0, 0, 3, L"PML_RemovableDevices");
}
void UcFileManager::ShowMediaServers() {
  if (owner_ && owner_->IsMobile()) {
    ShowMessageDialog(GetLocalizedString(L"msgMSvrNotPhone"));
    return;
  }
  FolderRef folder;
  try {
    // The folder is obtained before LoadSource is entered, so a failure only shows a message and
    // the present listing, title and path stay as they are.
    folder = KnownFolderSources::MediaServerDevices();
  } catch (const std::exception& e) {
    ShowMessageDialog(L"ERR: " + vp::Utf8ToWide(e.what()));
    return;
  }
  LoadSource(5, folder, WithShowAll(kKindAllMedia), 0, 0, 3, L"PML_MediaServerDevices");
}
void UcFileManager::ShowHomeGroup() {
  if (owner_ && owner_->IsMobile()) return;
  FolderRef folder;
  try {
    folder = KnownFolderSources::HomeGroup();
  } catch (const std::exception&) {
    ShowMessageDialog(
        L"Can not open HomeGroup folder, maybe it is not enabled in system settings or not supported by this "
        L"system/platform. ");
    return;
  }
  LoadSource(10, folder, WithShowAll(kKindAllMedia), 0, 0, 3, L"PML_HomeGroup");
}

// Replaces the title that LoadSource has just set, so it must be called after it; on other systems
// the localized title stands.
void UcFileManager::FinishScanTitle(int id) {
  if (owner_ && owner_->IsXbox()) title_->SetText(id == 7 ? L"\U0001F50D Video" : L"\U0001F50D Audio");
}

void UcFileManager::ScanVideos() {
  bool xbox = owner_ && owner_->IsXbox();
  // On Xbox the scan covers the removable devices in place of the library. The mask is passed
  // without WithShowAll, so a scan lists its own kind whatever the option says.
  LoadSource(7, xbox ? KnownFolderSources::RemovableDevices() : KnownFolderSources::VideosLibrary(), kKindVideo, 1, 0,
             3, L"PML_ScanV");
  FinishScanTitle(7);
}
void UcFileManager::ScanMusicLibrary() {
  bool xbox = owner_ && owner_->IsXbox();
  LoadSource(8, xbox ? KnownFolderSources::RemovableDevices() : KnownFolderSources::MusicLibrary(), kKindAudio, 1, 1,
             3, L"PML_ScanA");
  FinishScanTitle(8);
  ShowGraphicsHint();
}
void UcFileManager::ScanFolder() {
  // Without a picked folder the current listing stays untouched.
  if (!scanFolder) return;
  LoadSource(9, scanFolder, kKindAllMedia, 1, 0, 3, L"PML_ScanF");
}

void UcFileManager::ReloadSource() {
  switch (mediaLibId) {
    case 2: ShowMusicLibrary(); break;
    case 3: ShowPicturesLibrary(); break;
    case 4: ShowRemovableDevices(); break;
    case 5: ShowMediaServers(); break;
    case 6:
      // LoadSavedFolders does not set the mask itself, and EnterFolder will need it for the
      // folders opened from the list.
      kindMask = WithShowAll(kKindAllMedia);
      LoadSavedFolders();
      break;
    case 7: ScanVideos(); break;
    case 8: ScanMusicLibrary(); break;
    case 9: ScanFolder(); break;
    case 10: ShowHomeGroup(); break;
    // Id 1 and every unknown number lead to the videos library, so a damaged setting still shows
    // something.
    default: ShowVideosLibrary(); break;
  }
}

// ---------------- navigation ----------------

void UcFileManager::ClearFolderStack() {
  folderStack.clear();
  allLoaded = false;
  btnSelectAll_->SetIsEnabled(false);
}

// Leaves at most one of the two source buttons marked. Moving away from the saved folders also
// hides their bar and ends the remove mode; a null button just clears both marks.
void UcFileManager::MarkSourceButton(Button* button) {
  if (button != btnSaved_.get()) {
    btnSaved_->Background.reset();
    savedBar_->SetVisibility(Visibility::Collapsed);
    removeLinks_->SetIsChecked(false);
  }
  if (button != btnPlaces_.get()) btnPlaces_->Background.reset();
  if (button) button->Background = kMarkColor;
}

void UcFileManager::EnterFolder(const StorageItemRef& item) {
  if (!item) return;
  // The folder being left goes on the stack. With Videos > A > B open, the stack is {Videos, A}
  // and B is the listing itself. A listing without a folder pushes null, which GoUp reads, under
  // id 6, as the list of saved folders.
  folderStack.push_back(folderData ? folderData->folder : nullptr);
  FolderQueryParams p;
  FillQueryParams(p);
  p.kindMask = kindMask;
  // Has to be read before SetListing, which replaces the record it comes from.
  p.musicOrder = folderData ? folderData->params.musicOrder : 0;
  FolderRef f = FolderOfItem(item);
  SetListing(std::make_unique<LVData::FolderData>(f, p));
  BindSource();
  SetBusy(true);
  title_->SetText(item->Name());
  // The bar edits the list of links and has no use inside one of the folders; ending the remove
  // mode lets later clicks open folders again.
  savedBar_->SetVisibility(Visibility::Collapsed);
  removeLinks_->SetIsChecked(false);
}

void UcFileManager::ListFolder(const FolderRef& folder, const FolderQueryParams& record, const std::wstring& title) {
  if (!folder) return;
  folderStack.push_back(folderData ? folderData->folder : nullptr);
  // The given record is used as it stands except for the owner, which must be this panel. Its mask
  // also becomes the one for folders entered from here.
  FolderQueryParams p = record;
  p.owner = SelfOwner();
  kindMask = p.kindMask;
  SetListing(std::make_unique<LVData::FolderData>(folder, p));
  BindSource();
  SetBusy(true);
  title_->SetText(title);
}

bool UcFileManager::GoUp() {
  if (folderStack.empty()) return false;
  // A null entry stands for a listing that had no folder. For the saved folders the list is read
  // again, and the entry is not popped here, because ShowSavedFolders clears the whole stack once
  // the list has arrived.
  if (!folderStack.back()) {
    if (mediaLibId == 6) {
      LoadSavedFolders();
      return true;
    }
    return false;
  }
  FolderRef f = folderStack.back();
  // From Videos > A > B the stack {Videos, A} becomes {Videos}, and A is listed again with the
  // current settings and the mask of the source.
  folderStack.pop_back();
  FolderQueryParams p;
  FillQueryParams(p);
  p.kindMask = kindMask;
  p.musicOrder = folderData ? folderData->params.musicOrder : 0;
  SetListing(std::make_unique<LVData::FolderData>(f, p));
  BindSource();
  title_->SetText(f->Name());
  SetBusy(true);
  return true;
}

// Returns true while there was a folder to go up to. At the top it closes the panel and returns
// false, so the caller can tell that the step was not a move within the listing.
bool UcFileManager::GoBack() {
  if (GoUp()) return true;
  SetVisibility(Visibility::Collapsed);
  if (LayoutChanged) LayoutChanged(0);
  return false;
}

// Without a record the parameters are rebuilt from the current settings and the same listing is
// queried again; with one, a new listing of the same folder is made. A listing without a folder,
// such as the saved folders, is left alone.
void UcFileManager::RefreshFolder(const FolderQueryParams* record) {
  if (!folderData || !folderData->folder) return;
  // The grid is detached and laid out before the query changes, so it lets go of its containers
  // while the old entries are still there.
  grid_->SetItemsSource(nullptr);
  realized_.clear();
  if (auto* r = Root()) r->UpdateLayout();
  FolderQueryParams p;
  if (record)
    p = *record;
  else
    FillQueryParams(p);
  p.musicOrder = folderData->params.musicOrder;
  // The filter counts only while the search panel is open. Hiding the panel does not list anything
  // anew; the next refresh then drops the filter.
  if (searchPanel_->GetVisibility() == Visibility::Visible && !searchBox_->Text().empty())
    p.searchFilter = searchBox_->Text();
  if (!record) {
    folderData->Requery(p);
  } else {
    FolderRef f = folderData->folder;
    SetListing(std::make_unique<LVData::FolderData>(f, p));
  }
  BindSource();
  SetBusy(true);
}

void UcFileManager::SetBusy(bool busy) {
  ring_->SetVisibility(busy ? Visibility::Visible : Visibility::Collapsed);
  ring_->SetIsActive(busy);
}

void UcFileManager::OnLoadProgress(int loaded, int total) {
  // Reports before the end are ignored. An empty folder arrives as 0 of 0, passes this test, shows
  // a count of 0 and stops the ring, which no container would do for it.
  if (loaded < total) return;
  allLoaded = true;
  btnSelectAll_->SetIsEnabled(true);
  count_->SetText(L"\U0001F5CD " + std::to_wstring(total));
  vp::TraceF("library: \"%s\" lists %d items", vp::WideToUtf8(title_->Text()).c_str(), total);
  SetBusy(false);
}

void UcFileManager::ShowGraphicsHint() {
  if (!owner_) return;
  // The scene is started before the feature level is asked for, and the message appears only from
  // level 0xA000 up.
  if (!(hintBits_ & kHintGraphics)) owner_->StartDXScene();
  if (owner_->FeatureLevel() >= 0xA000) owner_->ShowMessage(GetLocalizedString(L"msgSeeFW"), 5.0, 2);
}

void UcFileManager::OnPlacesButtonClick() {
  // One press is enough to end the hint for good: the bit is stored and the pulse stops. The menu
  // itself is built by the flyout's Opening handler.
  hintBits_ |= kHintPlaces;
  if (GlobalSettings) GlobalSettings->SetUInt("flagHinted", hintBits_);
  hintBoard_->Stop();
  placesFlyout_.ShowAt(btnPlaces_.get());
  if (placesFlyout_.IsOpen()) vp::TraceLine("library: places menu shown");
}

void UcFileManager::OnSearchButtonClick() {
  searchPanel_->SetVisibility(searchPanel_->GetVisibility() == Visibility::Visible ? Visibility::Collapsed
                                                                                   : Visibility::Visible);
}

void UcFileManager::OnSearchKeyDown(int virtualKey) {
  if (virtualKey == 13) RefreshFolder(nullptr);
}

// ---------------- items ----------------

StorageItemRef UcFileManager::ItemAt(std::size_t index) const {
  // Null means either no listing or an entry that is counted but not delivered yet. Callers
  // therefore test each result before using it.
  return folderData && folderData->source ? folderData->source->ItemAt(index) : nullptr;
}

std::size_t UcFileManager::ListedCount() const {
  return folderData && folderData->source ? folderData->source->Size() : 0;
}

void UcFileManager::OnItemClick(std::size_t index) {
  unsigned keys = AsyncKeyState ? AsyncKeyState() : 0;
  if (keys & 3) return;  // Shift or Control: the grid's own selection handles it
  StorageItemRef item = ItemAt(index);
  if (!item) return;
  if (IsFolderItem(item)) {
    // A folder click means "remove this link" only at the top of the saved folders with the remove
    // toggle on. Inside a saved folder the stack is not empty, so a click opens the folder as
    // usual.
    if (mediaLibId == 6 && removeLinks_->IsChecked().value_or(false) && folderStack.empty()) {
      for (std::size_t i = 0; i < savedFolders.size(); ++i)
        if (savedFolders[i] == item) {
          // The answer may come after the panel has gone, so the callback looks at a weak token
          // first. It carries the position, which RemoveSavedFolder checks again against the list
          // as it is by then.
          AskYesNo(GetResources1String(L"msgRmFolderLink"), GetLocalizedString(L"a_YES"), GetLocalizedString(L"a_NO"),
                   [this, i, alive = std::weak_ptr<int>(alive_)](bool yes) {
                     if (alive.lock()) RemoveSavedFolder(i, yes);
                   });
          return;
        }
      return;
    }
    EnterFolder(item);
    return;
  }
  // With the multi-select toggle on, a click on a file only selects and nothing is opened.
  if (multiSelect_->IsChecked().value_or(false)) return;
  // An answer of 1 hides the panel if the layout in effect is 0. An answer of 0, also used when
  // nobody listens, moves a panel in layout 0 to layout 1. Other combinations leave it as it is.
  int r = FileChosen ? FileChosen(item) : 0;
  if (effectiveLayout == 0 && r == 1) {
    SetVisibility(Visibility::Collapsed);
  } else if (r == 0 && layoutMode == 0) {
    layoutMode = 1;
    if (LayoutChanged) effectiveLayout = LayoutChanged(1);
  }
}

void UcFileManager::OnMultiSelectChecked() {
  grid_->DeselectAll();
  selectionBar_->SetVisibility(Visibility::Visible);
  grid_->SelectionMode = ListViewSelectionMode::Multiple;
  UpdateSelectionText();
}

void UcFileManager::OnMultiSelectUnchecked() {
  selectionBar_->SetVisibility(Visibility::Collapsed);
  grid_->SelectionMode = ListViewSelectionMode::Extended;
  UpdateSelectionText();
}

void UcFileManager::OnSelectionChanged(const SelectionChangedEventArgs& args) {
  for (auto it = args.AddedItems.rbegin(); it != args.AddedItems.rend(); ++it) {
    // A null entry is a placeholder that has not arrived, and it cannot be played or added. One of
    // them among the new entries is enough to drop the whole selection.
    if (!ItemAt(*it)) {
      ShowMessageDialog(L"Failed to select, maybe too many items.\nPlease wait a moment and try again.");
      grid_->DeselectAll();
      return;
    }
  }
  UpdateSelectionText();
  // The button is only dimmed and still takes clicks; AddSelectedToPlaylist answers an empty
  // selection with a message.
  btnAdd_->SetOpacity(grid_->SelectedItems().empty() ? 0.5 : 1.0);
}

void UcFileManager::UpdateSelectionText() {
  std::size_t selected = grid_->SelectedItems().size();
  bool multi = multiSelect_->IsChecked().value_or(false) || selected > 1;
  std::size_t listed = ListedCount();
  vp::TraceF("library: %zu of %zu selected", selected, listed);
  if (multi)
    count_->SetText(L"\U0001F5F9 " + std::to_wstring(selected) + L"  /  " + std::to_wstring(listed));
  else
    count_->SetText(L"\U0001F5CD " + std::to_wstring(listed));
  // The details area needs exactly one selected entry and a body at least 500 wide, so it
  // disappears as soon as a second entry is selected.
  bool showDetails = selected == 1 && body_->ActualWidth() >= kDetailsMinWidth;
  details_->SetVisibility(showDetails ? Visibility::Visible : Visibility::Collapsed);
  if (showDetails) {
    StorageItemRef it = ItemAt(grid_->SelectedItems().front());
    detailsText_->SetText(it ? it->Name() : std::wstring());
  }
}

void UcFileManager::SelectAllOrNone() {
  std::size_t listed = ListedCount();
  if (grid_->SelectedItems().size() < listed) {
    // The delivered entries; the placeholders cannot be selected yet.
    std::size_t first = 0;
    // Each pass skips placeholders and selects the next unbroken run. If 0 to 2 and 4 to 5 have
    // arrived and 3 has not, the calls are SelectRange(0, 3) and SelectRange(4, 2).
    while (first < listed) {
      while (first < listed && !ItemAt(first)) ++first;
      std::size_t end = first;
      while (end < listed && ItemAt(end)) ++end;
      if (end > first) grid_->SelectRange(first, end - first);
      first = end;
    }
    // Some entries were still missing. Their loading is started, and the user has to press again
    // to select them; once everything is selected, a press clears the selection.
    if (grid_->SelectedItems().size() < listed) {
      if (owner_) owner_->ShowMessage(L"Failed to select all, loading...", 3.0, 0);
      // The rest of this panel's own listing (the newest source of the process
      // may belong to another window or to an older listing).
      if (folderData)
        if (auto s = folderData->FileSource()) s->LoadRemaining();
    }
  } else {
    grid_->DeselectAll();
  }
}

void UcFileManager::AddSelectedToPlaylist() {
  auto sel = grid_->SelectedItems();
  if (sel.empty()) {
    ShowMessageDialog(L"Please select files!");
    return;
  }
  // All selected entries are checked before any is handed over, so a selection that is partly
  // loaded adds nothing rather than a part of it. The message names the position of the first
  // missing one.
  for (std::size_t i = 0; i < sel.size(); ++i) {
    if (!ItemAt(sel[i])) {
      wchar_t buf[256];
      std::swprintf(buf, 256, L"Failed to add, some files not loaded (%d/%d)...\nPlease try again.", int(i),
                    int(sel.size()));
      ShowMessageDialog(buf);
      return;
    }
  }
  std::vector<StorageItemRef> files;
  for (auto i : sel)
    if (auto it = ItemAt(i); it && !IsFolderItem(it)) files.push_back(it);
  // False with no start entry means adding only; PlayAll passes true through the same callback.
  int r = FilesChosen ? FilesChosen(false, files, nullptr) : 0;
  if (layoutMode == 0 && r == 1) {
    SetVisibility(Visibility::Collapsed);
  } else if (r == 0 && layoutMode == 0) {
    layoutMode = 1;
    if (LayoutChanged) effectiveLayout = LayoutChanged(1);
  }
}

void UcFileManager::PlayAll() {
  auto sel = grid_->SelectedItems();
  if (sel.empty()) {
    ShowMessageDialog(L"Please select files!");
    return;
  }
  StorageItemRef start;
  // The selection only names where playback starts; the files are taken from the whole listing. If
  // the first selected entry is a folder or has not arrived, the list is passed without a start.
  if (auto first = ItemAt(sel.front()); first && !IsFolderItem(first)) start = first;
  std::vector<StorageItemRef> files;
  for (std::size_t i = 0, n = ListedCount(); i < n; ++i)
    if (auto it = ItemAt(i); it && !IsFolderItem(it)) files.push_back(it);
  if (FilesChosen) FilesChosen(true, files, start);
}

void UcFileManager::ShowItemMenu(UcBaseFileItem* item, ListViewItem* container, Point at) {
  if (ItemMenuOpenCount >= 1) return;
  // The menu's playlist commands work on the selection, so an entry outside it becomes the
  // selection first. A tap on an entry already selected keeps the others selected too.
  if (container && !container->IsSelected()) {
    grid_->DeselectAll();
    grid_->SetSelectedIndex(int(container->Index()));
    if (grid_->SelectionMode == ListViewSelectionMode::Multiple && !grid_->IsSelected(container->Index()))
      grid_->SelectRange(container->Index(), 1);
  }
  ++ItemMenuOpenCount;
  menuContainer_ = container;
  // A counted reference keeps the control alive until the menu is answered, even if the grid drops
  // its container meanwhile.
  menuItem_ = item ? std::static_pointer_cast<UcBaseFileItem>(item->shared_from_this()) : nullptr;
  if (Root()) {
    // The tap comes in window coordinates, while the menu is placed relative to the panel: a tap
    // at x 500 on a panel that begins at 300 opens at 200.
    Rect b = rootGrid_->BoundsInRoot();
    itemMenu_.ShowAt(rootGrid_.get(), Point{at.X - b.X, at.Y - b.Y});
    if (itemMenu_.IsOpen()) vp::TraceF("library: item menu shown, %zu entries", itemMenu_.Items.size());
  }
}

void UcFileManager::AnswerItemMenu(int command) {
  if (ItemMenuOpenCount <= 0) return;
  auto item = menuItem_;
  // The state is cleared before the menu is hidden. The Closed handler answers 0 while menuItem_
  // is set, so hiding first could add a second answer to the command in hand.
  menuItem_.reset();
  menuContainer_ = nullptr;
  --ItemMenuOpenCount;
  if (itemMenu_.IsOpen()) itemMenu_.Hide();
  switch (command) {
    case 1: AddSelectedToPlaylist(); break;
    case 2: PlayAll(); break;
    case 3: OpenContainingFolder(item.get()); break;
    default: break;
  }
}

void UcFileManager::OpenContainingFolder(UcBaseFileItem* item) {
  if (!item) return;
  // Read before the asynchronous step, because the control may be bound to another entry by the
  // time the parent folder is known.
  StorageItemRef selectItem = item->Item() ? item->Item()->storageItem : nullptr;
  // The pattern of all continuations here: the weak pointer can no longer be locked once the panel
  // has been destroyed, and the continuation then returns without touching it.
  std::weak_ptr<int> alive = alive_;
  item->GetParentFolderAsync().Then(ui_, [alive, selectItem](vp::Task<StorageItemRef> t) {
    if (!alive.lock()) return;
    StorageItemRef folder;
    // A failed lookup and a missing parent both leave the folder null and end in the same message.
    try {
      folder = t.Get();
    } catch (...) {
    }
    if (!folder) {
      ShowMessageDialog(GetLocalizedString(L"msgFolderAccessDenied"));
      return;
    }
    std::vector<fs::path> select;
    if (selectItem) select.push_back(ToFsPath(selectItem->Path()));
    LaunchFolder(ToFsPath(folder->Path()), select);  // the result is not looked at
  });
}

void UcFileManager::OnToolButtonClick(ToolButton which) {
  switch (which) {
    case ToolButton::Refresh:
      RefreshFolder(nullptr);
      break;
    case ToolButton::Notice:
      ShowMessageDialog(GetLocalizedString(L"a_Notice") + L"\n" + GetLocalizedString(L"msgFolderAccessDenied"));
      break;
    case ToolButton::Previous: {
      // Index 0 and no selection (-1) do nothing. A folder in the way is selected but not opened,
      // so another press moves past it.
      int i = grid_->SelectedIndex();
      if (i > 0) {
        grid_->SetSelectedIndex(i - 1);
        if (auto it = ItemAt(std::size_t(i - 1)); it && !IsFolderItem(it) && FileChosen) FileChosen(it);
      }
      break;
    }
    case ToolButton::Next: {
      int i = grid_->SelectedIndex();
      // The test for n above 0 keeps n - 1 from wrapping round on an empty listing. With five
      // entries, index 3 moves to 4 and index 4 stays.
      std::size_t n = ListedCount();
      // No selection (-1 taken as unsigned) is no move.
      if (n > 0 && static_cast<std::size_t>(static_cast<unsigned>(i)) < n - 1) {
        grid_->SetSelectedIndex(i + 1);
        if (auto it = ItemAt(std::size_t(i + 1)); it && !IsFolderItem(it) && FileChosen) FileChosen(it);
      }
      break;
    }
  }
}

void UcFileManager::OnDragItemsStarting(std::size_t index) {
  Common::SendPageCommand(L"FMDrag", 0, 0);
  dragPackage_.clear();
  auto sel = grid_->SelectedItems();
  // Dragging an entry outside the selection takes only that entry; dragging a selected one takes
  // the whole selection. Folders and entries not yet delivered are left out of the package.
  if (std::find(sel.begin(), sel.end(), index) == sel.end()) sel = {index};
  for (auto i : sel)
    if (auto it = ItemAt(i); it && !IsFolderItem(it)) dragPackage_.push_back(it);
}

void UcFileManager::OnDragItemsCompleted() { Common::SendPageCommand(L"FMDrag", 1, 0); }

// ---------------- view ----------------

void UcFileManager::HighlightMenuItem(MenuFlyout& menu, int index) {
  // The chosen entry wears the accent as its background, every other entry none.
  const vp::ui::Color accent = vp::ui::ThemeColors::For(vp::ui::CurrentTheme()).Accent;
  // Rebuilding the whole vector clears the previous mark and fits it to the number of entries. An
  // index outside the menu leaves no entry marked.
  menu.ItemBackgrounds.assign(menu.Items.size(), vp::ui::Brush{});
  if (index >= 0 && std::size_t(index) < menu.Items.size()) menu.ItemBackgrounds[std::size_t(index)] = accent;
}

int UcFileManager::HighlightedEntry(const MenuFlyout& menu) const {
  for (std::size_t i = 0; i < menu.ItemBackgrounds.size(); ++i)
    if (menu.ItemBackgrounds[i]) return int(i);
  return -1;
}

void UcFileManager::ApplyItemTemplate() {
  // Kept so that OnContainerContentChanging can recognise containers which still hold a control of
  // the other form.
  lineTemplate_ = itemSizeId >= 3;
  if (lineTemplate_)
    grid_->ItemTemplate = [] { return Ref<UIElement>(vp::MakeRef<UcFileItemLine>()); };
  else
    grid_->ItemTemplate = [] { return Ref<UIElement>(vp::MakeRef<UcFileItem>()); };
  grid_->ItemWidth = ItemWidths[itemSizeId] + 4;
  grid_->ItemHeight = ItemHeights[itemSizeId] + 4;
}

void UcFileManager::ApplyItemSize() {
  double w = ItemWidths[itemSizeId], h = ItemHeights[itemSizeId];
  grid_->ItemWidth = w + 4;
  grid_->ItemHeight = h + 4;
  // Resizes the controls that exist now, without a new query; entries without a container are
  // skipped and get their size when they are bound.
  for (std::size_t i = 0, n = ListedCount(); i < n; ++i)
    if (auto* c = grid_->ContainerFromIndex(i))
      if (auto* item = dynamic_cast<UcBaseFileItem*>(c->Content())) {
        item->SetWidth(w);
        item->SetHeight(h);
      }
  grid_->InvalidateMeasure();
}

// Fills a container in three phases, cheap work first: phase 0 binds the entry, 1 sets the title,
// 2 requests the thumbnail. Phases 0 and 1 register this method again for the next one, and phase
// 2 registers nothing, which ends the chain.
void UcFileManager::OnContainerContentChanging(ContainerContentChangingEventArgs& args) {
  ListViewItem* c = args.ItemContainer;
  if (!c) return;
  c->Padding = Thickness(2);
  // A container made before the template changed gets the current one.
  auto* control = dynamic_cast<UcBaseFileItem*>(c->Content());
  if (!args.InRecycleQueue && args.Phase == 0 &&
      (!control || (dynamic_cast<UcFileItemLine*>(control) != nullptr) != lineTemplate_)) {
    // The old control is unbound before it is replaced.
    if (control) control->Recycle();
    c->SetContent(grid_->ItemTemplate());
    control = dynamic_cast<UcBaseFileItem*>(c->Content());
  }
  if (!control) return;
  // The container is leaving the view: its control is unbound and its index leaves the realised
  // set, which changes the range to report.
  if (args.InRecycleQueue) {
    control->Recycle();
    realized_.erase(args.ItemIndex);
    args.Handled = true;
    ScheduleRanges();
    return;
  }
  switch (args.Phase) {
    case 0: {
      realized_.insert(args.ItemIndex);
      ScheduleRanges();
      if (args.ItemIndex == 0) SetBusy(false);
      StorageItemRef item = ItemAt(args.ItemIndex);
      // The entry is still a placeholder: the control stays blank at a fixed size, and no further
      // phase is requested, so neither a title nor a thumbnail is asked for.
      if (!item) {
        control->Recycle();
        if (args.ItemIndex == 0) {
          control->SetWidth(128.0);
          control->SetHeight(128.0);
        } else {
          control->SetWidth(ItemWidths[itemSizeId]);
          control->SetHeight(ItemHeights[itemSizeId]);
        }
        args.Handled = true;
        return;
      }
      auto li = vp::MakeRef<LVData::Item>(item);
      control->SetItem(li, ItemWidths[itemSizeId], ItemHeights[itemSizeId]);
      vp::TraceF("library: item %zu: %s", std::size_t(args.ItemIndex), vp::WideToUtf8(item->Name()).c_str());
      std::weak_ptr<int> alive = alive_;
      // Set at each binding, so the handler names the container that holds the control now.
      control->MenuRequested = [this, alive, c](UcBaseFileItem* it, Point at) {
        if (alive.lock()) ShowItemMenu(it, c, at);
      };
      args.RegisterUpdateCallback([this](ContainerContentChangingEventArgs& a) { OnContainerContentChanging(a); });
      args.Handled = true;
      return;
    }
    case 1: {
      StorageItemRef item = ItemAt(args.ItemIndex);
      // Covers an item that was bound without its storage entry; it is supplied before the
      // thumbnail phase.
      if (item && control->Item() && !control->Item()->storageItem) control->SetStorageItem(item);
      control->SetShowTitle(showTitle);
      args.RegisterUpdateCallback([this](ContainerContentChangingEventArgs& a) { OnContainerContentChanging(a); });
      args.Handled = true;
      return;
    }
    case 2:
      control->LoadThumbnail(ItemWidths[itemSizeId], static_cast<vp::ThumbnailMode>(thumbnailMode));
      args.Handled = true;
      return;
    default:
      args.Handled = true;
  }
}

void UcFileManager::ScheduleRanges() {
  // One layout pass can realise and recycle many containers. The flag folds all those calls into a
  // single report, made when the dispatcher gets to it.
  if (rangesPending_ || !ui_) return;
  rangesPending_ = true;
  std::weak_ptr<int> alive = alive_;
  ui_->RunAsync([this, alive] {
    if (!alive.lock()) return;
    // Lowered before the report, so a change caused by the report itself can schedule another one.
    rangesPending_ = false;
    ReportRanges();
  });
}

void UcFileManager::ReportRanges() {
  auto src = folderData ? folderData->FileSource() : nullptr;
  if (!src || realized_.empty()) return;
  std::size_t n = ListedCount();
  if (n == 0) return;
  ScrollViewer* sv = grid_->GetScrollViewer();
  double iw = grid_->ItemWidth, ih = grid_->ItemHeight;
  if (ih <= 0) return;
  double width = sv->ViewportWidth();
  std::size_t cols = iw > 0 ? std::max<std::size_t>(1, std::size_t(width / iw)) : 1;
  double top = sv->VerticalOffset(), bottom = top + sv->ViewportHeight();
  // Turns the scroll offset into indexes. With cells of 132 in a view 800 wide and 400 high,
  // scrolled to 264, there are 6 columns, first is 2 * 6 = 12 and last is 6 * 6 - 1 = 35. Both are
  // capped at the last entry.
  std::size_t first = std::min(n - 1, std::size_t(top / ih) * cols);
  std::size_t last = std::min(n - 1, std::size_t(std::max(0.0, std::ceil(bottom / ih))) * cols - 1);
  if (last < first) last = first;
  LVData::ItemIndexRange visible{int(first), std::uint32_t(last - first + 1)};
  // The set is ordered, so its ends give the tracked span. Indexes missing in between are covered
  // too, since a single range is reported.
  std::size_t tFirst = *realized_.begin(), tLast = *realized_.rbegin();
  std::vector<LVData::ItemIndexRange> tracked{{int(tFirst), std::uint32_t(tLast - tFirst + 1)}};
  src->RangesChanged(visible, tracked);
}

void UcFileManager::OnSizeTapped(int tag) {
  int old = itemSizeId;
  itemSizeId = std::clamp(tag, 0, 4);
  // The template changes only when crossing between tiles and lines: from 1 to 4 it does, from 3
  // to 4 only the size differs.
  if ((old < 3) != (itemSizeId < 3)) ApplyItemTemplate();
  ApplyItemSize();
  // The thumbnail size is part of the query, so a new item size needs a new query as well.
  RefreshFolder(nullptr);
  HighlightMenuItem(sizeMenu_, itemSizeId);
}

void UcFileManager::OnSortClick(int tag) {
  if (tag == 99) {
    ShowMessageDialog(GetLocalizedString(L"msgLibSort"));
    return;
  }
  sortOrder = tag;
  HighlightMenuItem(sortMenu_, tag);
  RefreshFolder(nullptr);
}

void UcFileManager::OnOptionClick(OptionEntry which, bool checked) {
  switch (which) {
    case OptionEntry::ShowAll: {
      showAll = checked;
      optionsMenu_.Items[1].IsChecked = checked;
      WriteSettingInt("mlShowAll", showAll ? 1 : 0);
      if (!folderData) return;
      FolderQueryParams p = folderData->params;
      // Applies to browsing only. A scan, with depth 1, keeps its filter; the option is stored all
      // the same and counts for the next place opened.
      if (p.depth == 0) {
        // The low eight bits, the kinds of the source, stay as they are; everything above them is
        // replaced by the any-file flag or by nothing.
        p.kindMask = (p.kindMask & 0xFF) | (showAll ? kKindAnyFile : 0);
        RefreshFolder(&p);
      }
      return;
    }
    case OptionEntry::NoIndexer: {
      noIndexer = checked;
      optionsMenu_.Items[2].IsChecked = checked;
      WriteSettingInt("mlNoIndexer", noIndexer ? 1 : 0);
      if (!folderData) return;
      FolderQueryParams p = folderData->params;
      p.noIndexer = noIndexer ? 1 : 0;
      RefreshFolder(&p);
      return;
    }
    case OptionEntry::ShowTitle:
      showTitle = checked;
      optionsMenu_.Items[0].IsChecked = checked;
      WriteSettingInt("mlShowTitle", showTitle ? 1 : 0);
      // Changes the realised controls in place with no new query. The others read showTitle in
      // phase 1 when they are bound.
      for (std::size_t i = 0, n = ListedCount(); i < n; ++i)
        if (auto* c = grid_->ContainerFromIndex(i))
          if (auto* item = dynamic_cast<UcBaseFileItem*>(c->Content())) item->SetShowTitle(showTitle);
      return;
    case OptionEntry::Help:
      ShowMessageDialog(GetLocalizedString(L"msgLibHelp"));
      return;
  }
}

void UcFileManager::OnGridSizeChanged(double w) {
  if (itemSizeId <= 2 && w >= 300 && w < 520) {
    // On narrow grids the large tiles are fitted two to a row and the medium ones three. At 400
    // that gives 195 and 126, and with 4 added to each cell the rows take 398 and 390.
    ItemWidths[2] = ItemHeights[2] = static_cast<int>((w - 10) * 0.5);
    ItemWidths[1] = ItemHeights[1] = static_cast<int>((w - 20) / 3.0);
    ApplyItemSize();
  }
  // Never below 0 on a grid narrower than 12 pixels.
  ItemWidths[3] = ItemWidths[4] = std::max(0, static_cast<int>(w - 12));
  // The line widths are updated for tiles as well, so they are right when the user changes to
  // lines; only a visible line layout is resized now.
  if (itemSizeId >= 3) ApplyItemSize();
}

void UcFileManager::OnPanelSizeChanged(double width) {
  // Only hides the area. After the panel grows again, the next selection change brings it back.
  if (width < kDetailsMinWidth) details_->SetVisibility(Visibility::Collapsed);
}

// ---------------- saved folders and places ----------------

void UcFileManager::LoadSavedFolders() {
  savedBar_->SetVisibility(Visibility::Visible);
  count_->SetText(L"");
  std::weak_ptr<int> alive = alive_;
  // The list is read away from the UI thread, and the task captures nothing of the panel, so it
  // may outlive it.
  vp::RunTask([]() {
    SavedFolderList list;
    HRESULT hr = list.Load();
    std::vector<StorageItemRef> folders;
    bool ok = hr == S_OK;  // S_FALSE: no file
    if (ok)
      for (const auto& l : list.List()) folders.push_back(l.folder);
    return std::make_pair(ok, folders);
  }).Then(ui_, [this, alive](vp::Task<std::pair<bool, std::vector<StorageItemRef>>> t) {
    if (!alive.lock()) return;
    std::pair<bool, std::vector<StorageItemRef>> r;
    try {
      r = t.Get();
    } catch (...) {
      r.first = false;
    }
    if (!r.first) {
      // A missing file or a failed read shows an empty grid rather than the entries of the
      // previous source.
      grid_->SetItemsSource(nullptr);
      realized_.clear();
      return;
    }
    ShowSavedFolders(r.second);
  });
}

void UcFileManager::ShowSavedFolders(const std::vector<StorageItemRef>& folders) {
  ClearFolderStack();
  // Rebuilt without null folders and then used as the listing's own entries; OnItemClick finds the
  // clicked link by comparing the two.
  savedFolders.clear();
  for (const auto& f : folders)
    if (f) savedFolders.push_back(f);
  FolderQueryParams p;
  p.kindMask = WithShowAll(kKindAllMedia);
  p.noIndexer = noIndexer ? 1 : 0;
  p.thumbnailSize = std::uint32_t(std::min(ItemWidths[itemSizeId], ItemHeights[itemSizeId]));
  // The links keep the order of the list, whatever sort order is chosen for folders.
  p.sortOrder = 0;
  SetListing(std::make_unique<LVData::FolderData>(savedFolders, p));
  BindSource();
  thumbnailMode = 3;
  // An empty list realises no first container that would stop the ring, so the ring is not
  // started.
  if (!savedFolders.empty()) SetBusy(true);
  title_->SetText(GetLocalizedString(L"PML_BrwoseFolder"));
  mediaLibId = 6;
  sourceBoard_->Begin();
  MarkSourceButton(btnSaved_.get());
  savedBar_->SetVisibility(Visibility::Visible);
}

void UcFileManager::SaveSavedFolders(std::function<void(int)> completed) {
  std::vector<std::wstring> paths;
  // The paths are copied here on the UI thread, because savedFolders may change while the task is
  // writing.
  for (const auto& f : savedFolders) paths.push_back(f->Path());
  std::weak_ptr<int> alive = alive_;
  vp::RunTask([paths]() {
    SavedFolderList list;
    // Rebuilt whole from the links in memory, as the file is written.
    std::wstring text = BuildSavedFoldersText(paths);
    std::error_code ec;
    fs::create_directories(list.File().parent_path(), ec);
    HRESULT hr = S_OK;
    {
      // The text goes to a temporary file that is then renamed over the real one, so a write that
      // breaks off leaves the old list in place.
      fs::path tmp = list.File();
      tmp += ".tmp";
      std::FILE* f = std::fopen(tmp.c_str(), "wb");
      if (!f) return int(vp::HrFromErrno(errno));
      std::string bytes = vp::WideToUtf8(text);
      bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
      // fclose stands first so that the file is closed even after a short write. Its own result
      // matters too, since buffered data may fail only at that point.
      ok = std::fclose(f) == 0 && ok;
      if (!ok || std::rename(tmp.c_str(), list.File().c_str()) != 0) {
        hr = E_FAIL;
        fs::remove(tmp, ec);
      }
    }
    return int(hr);
  }).Then(ui_, [alive, completed](vp::Task<int> t) {
    if (!alive.lock()) return;
    int status = 0;
    try {
      status = t.Get();
    } catch (...) {
      return;
    }
    // A file that could not be made loses the write; the list is not refreshed.
    if (status < 0) return;
    if (completed) completed(status);
  });
}

void UcFileManager::PickSavedFolder() {
  auto provider = vp::GetPickerProvider();
  if (!provider) return;
  vp::FolderPickerOptions o;
  o.suggestedStartLocation = vp::PickerLocationId::MusicLibrary;
  o.fileTypeFilter = {L"*"};
  std::weak_ptr<int> alive = alive_;
  provider->PickSingleFolderAsync(o).Then(ui_, [this, alive](vp::Task<vp::Ref<vp::StorageFolder>> t) {
    if (!alive.lock()) return;
    vp::Ref<vp::StorageFolder> picked;
    try {
      picked = t.Get();
    } catch (...) {
      picked = nullptr;
    }
    if (!picked) return;
    StorageItemRef again = OpenFolderFromPath(vp::Utf8ToWide(picked->Path().string()));
    if (!again) {
      ShowMessageDialog(GetLocalizedString(L"msgFolderAccessDenied"));
      return;
    }
    // The link is added in memory first and then saved. The view is reloaded from the file, and
    // only after the save has succeeded.
    savedFolders.push_back(again);
    SaveSavedFolders([this, alive](int) {
      if (alive.lock()) LoadSavedFolders();
    });
  });
}

void UcFileManager::RemoveSavedFolder(std::size_t index, bool yes) {
  // The position was taken before the question was asked, and the list may have become shorter
  // since, so it is checked again.
  if (!yes || index >= savedFolders.size()) return;
  savedFolders.erase(savedFolders.begin() + long(index));
  std::weak_ptr<int> alive = alive_;
  SaveSavedFolders([this, alive](int) {
    if (alive.lock()) LoadSavedFolders();
  });
}

void UcFileManager::OnSavedFoldersButtonClick() {
  if (owner_ && owner_->IsXbox()) {
    owner_->ShowNotSupportedNotice();
    return;
  }
  kindMask = WithShowAll(kKindAllMedia);
  LoadSavedFolders();
}

void UcFileManager::OpenPlacesMenu() {
  bool xbox = owner_ && owner_->IsXbox(), mobile = owner_ && owner_->IsMobile();
  // A fresh menu for every opening, so no row is selected from last time and the entries follow
  // the owner's current abilities.
  placesMenu_ = vp::MakeRef<UcFmMenu>(xbox, mobile, owner_ && owner_->HasApiContract(6));
  std::weak_ptr<int> alive = alive_;
  placesMenu_->PlaceChosen = [this, alive](int list, int index) {
    if (alive.lock()) OnPlaceChosen(list, index);
  };
  placesFlyout_.SetContent(placesMenu_);
}

void UcFileManager::OnPlaceChosen(int list, int index) {
  if (index == -1) return;
  if (list == 0) {
    switch (index) {
      case 0: ShowVideosLibrary(); break;
      case 1: ShowMusicLibrary(); break;
      case 2: ShowPicturesLibrary(); break;
      case 3: ShowRemovableDevices(); break;
      case 4: ShowMediaServers(); break;
      case 5: ShowHomeGroup(); break;
      default: break;
    }
  } else if (list == 1) {
    switch (index) {
      case 0: ScanVideos(); break;
      case 1: ScanMusicLibrary(); break;
      case 2: PickScanFolder(); break;
      default: break;
    }
  }
  if (placesFlyout_.IsOpen()) placesFlyout_.Hide();
  // Takes the used menu out of the flyout; the next opening builds another. placesMenu_ still
  // holds this one, which is in the middle of its own selection handler.
  placesFlyout_.SetContent(nullptr);
}

void UcFileManager::PickScanFolder() {
  auto provider = vp::GetPickerProvider();
  std::weak_ptr<int> alive = alive_;
  vp::FolderPickerOptions o;
  o.suggestedStartLocation = vp::PickerLocationId::Desktop;
  o.fileTypeFilter = {L"*"};
  auto finish = [this, alive](vp::Ref<vp::StorageFolder> f) {
    if (!alive.lock()) return;
    // A cancelled picker, a failed one and a missing provider all arrive here as null. scanFolder
    // is then cleared and ScanFolder returns at once, leaving the current listing.
    scanFolder = f ? vp::QueryFolder::FromPath(f->Path()) : nullptr;
    ScanFolder();
  };
  if (!provider) {
    finish(nullptr);
    return;
  }
  provider->PickSingleFolderAsync(o).Then(ui_, [finish](vp::Task<vp::Ref<vp::StorageFolder>> t) {
    vp::Ref<vp::StorageFolder> f;
    try {
      f = t.Get();
    } catch (...) {
    }
    finish(f);
  });
}

}  // namespace Quenda
