/*
 * Lets the user edit the rows of command buttons, the side gestures and the pop-up buttons on
 * copies, which reach the shared settings on OK. CbmEditorModel holds the copies;
 * UcCustomButtonManager builds the controls over them. Add and the setter buttons first set the
 * model's target, then one shared flyout opens; a pick in its list goes through OnListSelection to
 * Choose, which files the command by that target. The grid's items mirror the model's working row
 * index by index, so both must change together. Reset all bypasses the copies and resets the
 * settings directly.
 */
#include "controls/commandbar/button_manager.h"

#include <algorithm>

#include "services/ui_services.h"
#include "appshared/localized.h"
#include "appshared/page_commands.h"

namespace Quenda {

using namespace vp::ui;
using vp::Ref;

namespace {
// The order here is the order in the list; OfferList leaves entries out but does not sort them.
const std::vector<std::uint32_t> kOfferList{1,  2,  3,  4,  6,  38, 8,  10, 11, 12, 61, 64, 15, 5,  52,
                                            50, 68, 16, 17, 18, 19, 44, 20, 45, 21, 22, 23, 24, 53, 60,
                                            25, 29, 30, 32, 35, 36, 46, 58, 47, 51, 48, 49, 99999};
constexpr std::uint32_t kEditorHelpBit = 8;
}  // namespace

// ---- model

CbmEditorModel::CbmEditorModel() {
  // Rows 1 and 2 lose the lock flag, so only row 0 can hold buttons that cannot be removed.
  for (int r = 0; r < 3; ++r) {
    rows[static_cast<std::size_t>(r)] = CustomButtonLayout.Editable(r);
    if (r > 0)
      for (auto& c : rows[static_cast<std::size_t>(r)]) c.flags &= ~kCommandLocked;
  }
  gestures = CbGestureSettings;
  ShowRow(0);
}

std::vector<std::uint32_t> CbmEditorModel::OfferList() {
  std::vector<std::uint32_t> out;
  for (std::uint32_t id : kOfferList) {
    if ((id == 4 || id == 19) && IsXboxDevice()) continue;
    if (id == 53 && !(ApiContractPresent(4) && !IsMobileDevice() && !IsXboxDevice())) continue;
    out.push_back(id);
  }
  return out;
}

// grid_ becomes a fresh copy of the row. Edits to the row shown before are kept, as Choose, Remove
// and Move put them into rows through SyncRow.
void CbmEditorModel::ShowRow(int r) {
  row_ = std::clamp(r, 0, 2);
  grid_ = rows[static_cast<std::size_t>(row_)];
}

CbmEditorModel::Chosen CbmEditorModel::Choose(std::uint32_t id) {
  if (target == 0) {
    CustomButtonCommand c = FindCustomButtonCommand(id);
    // An added button can be removed again, even when the command's own record is locked.
    c.flags &= ~kCommandLocked;
    grid_.push_back(c);
    SyncRow();
    return Chosen::Appended;
  }
  // The target carries the slot: 100 to 107 are the gestures, 200 to 208 the pop-up buttons.
  // Target 105 is gesture slot 5, the second arrow of the right side.
  if (target >= 100 && target < 108) {
    gestures.SideGestures[target - 100] = id;
    return Chosen::Gesture;
  }
  if (target >= 200 && target < 209) {
    gestures.PopMenuBtns[target - 200] = id;
    return Chosen::Popup;
  }
  return Chosen::Nothing;
}

// False means only that the button is locked. An index past the end removes nothing and still
// gives true, so the caller must check the range before it mirrors the removal.
bool CbmEditorModel::Remove(std::size_t index) {
  const bool locked = index < grid_.size() && grid_[index].Locked();
  if (index < grid_.size() && !locked) grid_.erase(grid_.begin() + static_cast<long>(index));
  SyncRow();
  return !locked;
}

// The second index is where the button ends up, counted after it was taken out: with A B C D, from
// 0 to 2 gives B C A D. Indexes out of range change nothing.
void CbmEditorModel::Move(std::size_t from, std::size_t to) {
  if (from < grid_.size() && to < grid_.size() && from != to) {
    CustomButtonCommand c = grid_[from];
    grid_.erase(grid_.begin() + static_cast<long>(from));
    grid_.insert(grid_.begin() + static_cast<long>(to), c);
  }
  SyncRow();
}

void CbmEditorModel::SyncRow() {
  // Only this copy is cut to kMaxRowButtons; grid_ keeps the surplus. So its indexes still match
  // the grid on screen, and Grid().back() is still the button just appended. The surplus leaves
  // grid_ when ShowRow next loads the row. A row with more locked buttons than the limit stays
  // over it.
  std::vector<CustomButtonCommand> kept = grid_;
  // Over the limit: the last unlocked buttons go, locked ones always stay.
  for (std::size_t i = kept.size(); i-- > 0 && kept.size() > kMaxRowButtons;)
    if (!kept[i].Locked()) kept.erase(kept.begin() + static_cast<long>(i));
  rows[static_cast<std::size_t>(row_)] = std::move(kept);
}

// Replaces the row in the model only; the shared layout changes at Confirm. ShowRow then reloads
// grid_, which would otherwise still hold the old buttons and write them back at the next SyncRow.
void CbmEditorModel::ResetRow() {
  CommandRow& row = rows[static_cast<std::size_t>(row_)];
  row.clear();
  for (std::uint32_t id : DefaultRow(row_)) {
    CustomButtonCommand c = FindCustomButtonCommand(id);
    if (row_ > 0) c.flags &= ~kCommandLocked;
    row.push_back(c);
  }
  ShowRow(row_);
}

// The shared settings change before the save, so they hold the new values even when the result is
// false.
bool CbmEditorModel::Confirm() {
  for (int r = 0; r < 3; ++r) CustomButtonLayout.Editable(r) = rows[static_cast<std::size_t>(r)];
  CbGestureSettings = gestures;
  return SaveCustomButtonSettings();
}

// ---- setter button and list item

UcCbCmdSetterButton::UcCbCmdSetterButton(int index, const std::wstring& label, double width) : index_(index) {
  auto row = vp::MakeRef<Grid>();
  row->ColumnDefinitions() = {ColumnDefinition{GridLength::Auto()}, ColumnDefinition{GridLength::Star()}};
  row->ColumnSpacing = 8;
  auto text = vp::MakeRef<TextBlock>(label);
  text->Style.FontSize = 20;
  text->SetWidth(width > 0 ? 32 : 20);
  text->SetVerticalAlignment(VerticalAlignment::Center);
  caption_ = vp::MakeRef<TextBlock>();
  caption_->Style.Trimming = TextTrimming::CharacterEllipsis;
  caption_->SetVerticalAlignment(VerticalAlignment::Center);
  button_ = vp::MakeRef<Button>();
  if (width > 0)
    button_->SetWidth(width);
  else
    button_->SetHorizontalAlignment(HorizontalAlignment::Stretch);
  button_->SetHeight(40);
  button_->HorizontalContentAlignment = HorizontalAlignment::Left;
  button_->SetContent(caption_);
  // Pick must run before the flyout opens: it sets the model's target, without which the choice
  // would go to the slot used last.
  button_->Click.Add([this](UIElement*, RoutedEventArgs&) {
    if (Pick) Pick(index_);
    if (flyout_) flyout_->ShowAt(button_.get());
  });
  row->Children().Append(text);
  Grid::SetColumn(button_.get(), 1);
  row->Children().Append(button_);
  SetContent(row);
}

void UcCbCmdSetterButton::SetCommand(std::uint32_t id) {
  id_ = id;
  caption_->SetText(L"  " + GetLocalizedString(FindCustomButtonCommand(id).key));
}

UcCbmListItem::UcCbmListItem() {
  auto row = vp::MakeRef<StackPanel>();
  row->SetOrientation(Orientation::Horizontal);
  glyph_ = vp::MakeRef<TextBlock>();
  glyph_->Style.FontSize = 24;
  glyph_->SetWidth(36);
  glyph_->SetVerticalAlignment(VerticalAlignment::Center);
  caption_ = vp::MakeRef<TextBlock>();
  caption_->SetVerticalAlignment(VerticalAlignment::Center);
  row->Children().Append(glyph_);
  row->Children().Append(caption_);
  SetContent(row);
}

void UcCbmListItem::SetCommand(const CustomButtonCommand& record) {
  // A container may be reused for another command, so glyph, font and caption are all set anew.
  // The padlock shows only while the record still has its lock flag.
  command_ = record;
  glyph_->SetText(GlyphDisplayText(record));
  glyph_->Style.FontFamily = GetGlyphFontFamily(record.glyphKind);
  glyph_->Changed();
  caption_->SetText(L"  " + GetLocalizedString(record.key) + (record.Locked() ? L" \U0001F512" : L""));
}

// ---- the editor

namespace {
Ref<TextBlock> Label(const std::wstring& text) {
  auto t = vp::MakeRef<TextBlock>(text);
  t->SetVerticalAlignment(VerticalAlignment::Center);
  return t;
}
Ref<StackPanel> Row(Orientation o, double spacing = 8) {
  auto p = vp::MakeRef<StackPanel>();
  p->SetOrientation(o);
  p->SetSpacing(spacing);
  return p;
}
}  // namespace

Button* UcCustomButtonManager::ButtonNamed(const std::wstring& name) const {
  for (const auto& b : buttons_)
    if (b->Name() == name) return b.get();
  return nullptr;
}

UcCustomButtonManager::UcCustomButtonManager() {
  Background = Color{240, 24, 24, 24};
  root_ = vp::MakeRef<Grid>();
  root_->RowDefinitions() = {RowDefinition{GridLength::Auto()}, RowDefinition{GridLength::Star()},
                             RowDefinition{GridLength::Auto()}};
  auto button = [this](const std::wstring& name, const std::wstring& text, std::function<void()> run) {
    auto b = vp::MakeRef<Button>();
    b->SetName(name);
    b->SetContent(text);
    b->Click.Add([run](UIElement*, RoutedEventArgs&) { run(); });
    buttons_.push_back(b);
    return b;
  };

  // Top bar: reset all and the two helps.
  auto top = Row(Orientation::Horizontal);
  top->SetMargin(Thickness(12, 8, 12, 0));
  top->SetHorizontalAlignment(HorizontalAlignment::Right);
  top->Children().Append(button(L"btnResetAll", GetLocalizedString(L"cbmResetAll"), [this] { ClickResetAll(); }));
  top->Children().Append(button(L"btnHelpBar", L"?", [this] { ClickHelp(0); }));
  top->Children().Append(button(L"btnHelpEditor", L"i", [this] { ClickHelp(1); }));
  root_->Children().Append(top);

  // The command list in its flyout.
  offers_ = CbmEditorModel::OfferList();
  listItems_ = vp::MakeRef<ObservableVector<std::uint32_t>>();
  // Same order and length as offers_, so a list index is also an index into offers_.
  for (std::uint32_t id : offers_) listItems_->Append(id);
  list_ = vp::MakeRef<ListView>();
  list_->ItemHeight = 50;
  list_->SetWidth(340);
  list_->SetHeight(420);
  list_->ItemTemplate = [] { return vp::MakeRef<UcCbmListItem>(); };
  list_->ContainerContentChanging.Add([this](UIElement*, ContainerContentChangingEventArgs& e) {
    if (e.InRecycleQueue || e.Phase != 0 || !e.ItemContainer || e.ItemIndex >= offers_.size()) return;
    e.ItemContainer->Padding = Thickness(8, 0, 8, 0);
    if (auto* item = dynamic_cast<UcCbmListItem*>(e.ItemContainer->Content())) {
      CustomButtonCommand c = FindCustomButtonCommand(offers_[e.ItemIndex]);
      // Matches Choose, which adds the command unlocked; otherwise the list would show a padlock
      // for a button that can be removed.
      c.flags &= ~kCommandLocked;
      item->SetCommand(c);
    }
    e.Handled = true;
  });
  list_->SetItemsSource(listItems_);
  list_->SelectionChanged.Add([this](UIElement*, SelectionChangedEventArgs&) { OnListSelection(); });
  // One flyout serves Add and all 17 setter buttons; the model's target tells them apart.
  flyout_ = std::make_shared<Flyout>();
  flyout_->SetContent(list_);
  // Without this, picking the same command again after reopening would not change the selection
  // and so would raise no event.
  flyout_->Closed.Add([this](FlyoutBase*) { list_->DeselectAll(); });

  tabs_ = vp::MakeRef<Pivot>();
  Grid::SetRow(tabs_.get(), 1);

  // Tab 0: rows.
  auto bar = vp::MakeRef<Grid>();
  bar->RowDefinitions() = {RowDefinition{GridLength::Auto()}, RowDefinition{GridLength::Star()},
                           RowDefinition{GridLength::Auto()}};
  rowSelector_ = vp::MakeRef<ComboBox>();
  rowSelector_->Items() = {GetLocalizedString(L"cb_MainPanel"), GetLocalizedString(L"cb_SubPanel"),
                           GetLocalizedString(L"cb_TopPanel")};
  // Set before the handler is attached, so no rebuild runs while gridView_ does not exist yet.
  rowSelector_->SetSelectedIndex(0);
  rowSelector_->SetWidth(240);
  rowSelector_->SetHorizontalAlignment(HorizontalAlignment::Left);
  rowSelector_->SetMargin(Thickness(12, 8, 12, 8));
  rowSelector_->SelectionChanged.Add([this](UIElement*, int, int now) {
    if (now >= 0) {
      model_.ShowRow(now);
      RebuildGrid();
    }
  });
  bar->Children().Append(rowSelector_);
  gridView_ = vp::MakeRef<GridView>();
  gridView_->ItemWidth = 200;
  gridView_->ItemHeight = 50;
  gridView_->CanReorderItems = true;
  gridView_->SetMargin(Thickness(12, 0, 12, 0));
  gridView_->ItemTemplate = [] { return vp::MakeRef<UcCbmListItem>(); };
  gridView_->ContainerContentChanging.Add([this](UIElement*, ContainerContentChangingEventArgs& e) {
    if (e.InRecycleQueue || e.Phase != 0 || !e.ItemContainer || !gridItems_ || e.ItemIndex >= gridItems_->Size())
      return;
    if (auto* item = dynamic_cast<UcCbmListItem*>(e.ItemContainer->Content()))
      item->SetCommand(gridItems_->GetAt(e.ItemIndex)->Command);
    e.Handled = true;
  });
  gridView_->DragItemsCompleted.Add([this](UIElement*, std::size_t from, std::size_t to) {
    // The grid has moved its item; the model follows and syncs the row.
    model_.Move(from, to);
  });
  Grid::SetRow(gridView_.get(), 1);
  bar->Children().Append(gridView_);
  auto actions = Row(Orientation::Horizontal);
  actions->SetMargin(Thickness(12, 8, 12, 12));
  auto add = button(L"btnAdd", GetLocalizedString(L"cbmAdd"), [this] { ClickAdd(); });
  actions->Children().Append(add);
  actions->Children().Append(button(L"btnRemove", GetLocalizedString(L"cbmRemove"), [this] { ClickRemove(); }));
  actions->Children().Append(button(L"btnResetRow", GetLocalizedString(L"cbmResetRow"), [this] { ClickResetRow(); }));
  Grid::SetRow(actions.get(), 2);
  bar->Children().Append(actions);
  tabs_->AddItem(GetLocalizedString(L"cbmTabBar"), bar);

  // Tab 1: side gestures.
  auto gest = Row(Orientation::Vertical);
  gest->SetMargin(Thickness(12));
  auto groups = Row(Orientation::Horizontal, 40);
  const wchar_t* arrows[4] = {L"\u2190", L"\u2191", L"\u2192", L"\u2193"};
  for (int side = 0; side < 2; ++side) {
    auto group = Row(Orientation::Vertical);
    group->Children().Append(Label(GetLocalizedString(side == 0 ? L"cbmLeftArea" : L"cbmRightArea")));
    auto width = vp::MakeRef<ComboBox>();
    width->Items() = {L"0", L"10%", L"12.5%", L"16.7%", L"25%"};
    // The settings keep the index, not the percentage: 2 stands for 12.5%.
    width->SetSelectedIndex(side == 0 ? model_.gestures.SAWidth : model_.gestures.SAWidthR);
    width->SetWidth(120);
    width->SetHorizontalAlignment(HorizontalAlignment::Left);
    (side == 0 ? leftWidth_ : rightWidth_) = width;
    group->Children().Append(width);
    for (int d = 0; d < 4; ++d) {
      // Slots 0 to 3 are the left side and 4 to 7 the right, in the order of arrows: right side,
      // down is 1 x 4 + 3 = 7.
      const int i = side * 4 + d;
      auto s = vp::MakeRef<UcCbCmdSetterButton>(i, arrows[d]);
      s->SetFlyout(flyout_);
      s->Pick = [this](int index) { ClickGestureSetter(index); };
      s->SetCommand(model_.gestures.SideGestures[static_cast<std::size_t>(i)]);
      gestureSetters_.push_back(s);
      group->Children().Append(s);
    }
    groups->Children().Append(group);
  }
  gest->Children().Append(groups);
  lowerHalf_ = vp::MakeRef<CheckBox>();
  lowerHalf_->SetContent(GetLocalizedString(L"cbmDisBotHalf"));
  lowerHalf_->SetIsChecked(model_.gestures.SgDisBotHalf == 1);
  gest->Children().Append(lowerHalf_);
  gest->Children().Append(Label(GetLocalizedString(L"cbmMaxSwpDis")));
  maxDistance_ = vp::MakeRef<Slider>();
  // The range is set before the value, so a stored distance such as 500 meets 20 to 1000 and not a
  // new slider's own range.
  maxDistance_->SetMinimum(20);
  maxDistance_->SetMaximum(1000);
  maxDistance_->StepFrequency = 10;
  maxDistance_->SetValue(model_.gestures.SgMaxDis);
  maxDistance_->SetWidth(400);
  maxDistance_->SetHorizontalAlignment(HorizontalAlignment::Left);
  gest->Children().Append(maxDistance_);
  tabs_->AddItem(GetLocalizedString(L"cbmTabGestures"), gest);

  // Tab 2: pop-up buttons, 3 x 3.
  auto pop = vp::MakeRef<Grid>();
  pop->SetMargin(Thickness(12));
  pop->RowDefinitions() = {RowDefinition{GridLength::Auto()}, RowDefinition{GridLength::Auto()},
                           RowDefinition{GridLength::Auto()}};
  // Three equal columns over the editor's width (600 at the most), so all nine fit a small window.
  pop->ColumnDefinitions() = {ColumnDefinition{GridLength::Star()}, ColumnDefinition{GridLength::Star()},
                              ColumnDefinition{GridLength::Star()}};
  pop->RowSpacing = 8;
  pop->ColumnSpacing = 8;
  for (int i = 0; i < 9; ++i) {
    // Width 0 lets the button fill its grid column. Slot 5 is captioned 6 and sits in row 5 / 3 =
    // 1, column 5 % 3 = 2.
    auto s = vp::MakeRef<UcCbCmdSetterButton>(i, std::to_wstring(i + 1), 0);
    s->SetFlyout(flyout_);
    s->Pick = [this](int index) { ClickPopupSetter(index); };
    s->SetCommand(model_.gestures.PopMenuBtns[static_cast<std::size_t>(i)]);
    Grid::SetRow(s.get(), i / 3);
    Grid::SetColumn(s.get(), i % 3);
    popupSetters_.push_back(s);
    pop->Children().Append(s);
  }
  tabs_->AddItem(GetLocalizedString(L"cbmTabPopup"), pop);
  tabs_->SetSelectedIndex(0);
  root_->Children().Append(tabs_);
  // OK and Cancel close the editor from every tab.
  auto close = Row(Orientation::Horizontal);
  close->SetMargin(Thickness(12, 8, 12, 12));
  close->SetHorizontalAlignment(HorizontalAlignment::Right);
  close->Children().Append(button(L"btnOK", GetLocalizedString(L"a_OK"), [this] { ClickOK(); }));
  close->Children().Append(button(L"btnCancel", GetLocalizedString(L"a_Cancel"), [this] { ClickCancel(); }));
  Grid::SetRow(close.get(), 2);
  root_->Children().Append(close);
  SetContent(root_);

  model_.ShowRow(0);
  RebuildGrid();

  const std::uint32_t bits = FirstUseHintBits();
  if ((bits & kEditorHelpBit) == 0) {
    // Stored before the dialog is shown, with the other hints' bits kept, so that the help comes
    // up by itself only once.
    StoreFirstUseHintBits(bits | kEditorHelpBit);
    ShowMessageDialog(GetLocalizedString(L"msgCbmHelp"));
  }
}

void UcCustomButtonManager::SetEditorWidth(double width) { root_->SetWidth(width); }
void UcCustomButtonManager::ShowTab(int tab) { tabs_->SetSelectedIndex(tab); }

// Needed whenever the whole row changes. Single additions and removals edit gridItems_ in place,
// and a drag moves the item in the grid itself.
void UcCustomButtonManager::RebuildGrid() {
  gridItems_ = vp::MakeRef<ObservableVector<Ref<CBRTData>>>();
  for (const auto& c : model_.Grid()) gridItems_->Append(vp::MakeRef<CBRTData>(c));
  gridView_->SetItemsSource(gridItems_);
}

void UcCustomButtonManager::SelectRow(int r) { rowSelector_->SetSelectedIndex(r); }
void UcCustomButtonManager::ClickAdd() {
  model_.target = 0;
  flyout_->ShowAt(ButtonNamed(L"btnAdd"));
}
// Sets only the target; the setter button opens the flyout itself after Pick.
void UcCustomButtonManager::ClickGestureSetter(int slot) { model_.target = 100 + static_cast<std::uint32_t>(slot); }
void UcCustomButtonManager::ClickPopupSetter(int slot) { model_.target = 200 + static_cast<std::uint32_t>(slot); }

// Selecting the item leads to OnListSelection just as a user's pick does, so the target must be
// set first. False when the id is not offered on this device.
bool UcCustomButtonManager::ChooseListCommand(std::uint32_t id) {
  auto it = std::find(offers_.begin(), offers_.end(), id);
  if (it == offers_.end()) return false;
  list_->SetSelectedIndex(static_cast<int>(it - offers_.begin()));
  return true;
}

void UcCustomButtonManager::OnListSelection() {
  const int sel = list_->SelectedIndex();
  // An emptied selection gives -1 and is no pick; DeselectAll leaves the list in that state.
  if (sel < 0 || static_cast<std::size_t>(sel) >= offers_.size()) return;
  const std::uint32_t id = offers_[static_cast<std::size_t>(sel)];
  // The id is read before this because closing the flyout deselects the list.
  flyout_->Hide();
  switch (model_.Choose(id)) {
    case CbmEditorModel::Chosen::Appended:
      gridItems_->Append(vp::MakeRef<CBRTData>(model_.Grid().back()));
      gridView_->ScrollIntoView(gridItems_->Size() - 1);
      break;
    case CbmEditorModel::Chosen::Gesture:
      gestureSetters_[model_.target - 100]->SetCommand(id);
      break;
    case CbmEditorModel::Chosen::Popup:
      popupSetters_[model_.target - 200]->SetCommand(id);
      break;
    case CbmEditorModel::Chosen::Nothing:
      break;
  }
  // Lets the same command be picked again at once, also when the flyout was not open and its
  // Closed handler did not run.
  list_->DeselectAll();
}

void UcCustomButtonManager::ClickRemove() {
  const int sel = gridView_->SelectedIndex();
  if (sel < 0 || static_cast<std::size_t>(sel) >= model_.Grid().size()) return;
  const std::size_t index = static_cast<std::size_t>(sel);
  if (model_.Remove(index)) {
    // The same index leaves the grid's items, so they keep matching the model's working row.
    gridItems_->RemoveAt(index);
  } else {
    ShowMessageDialog(L"\U0001F512 This button can not be removed.");
  }
}

void UcCustomButtonManager::ClickResetRow() {
  model_.ResetRow();
  RebuildGrid();
}

void UcCustomButtonManager::ClickOK() {
  if (closed_) return;
  // With nothing selected the index is -1, which max turns into 0, the entry "0".
  model_.gestures.SAWidth = std::max(0, leftWidth_->SelectedIndex());
  model_.gestures.SAWidthR = std::max(0, rightWidth_->SelectedIndex());
  model_.gestures.SgDisBotHalf = lowerHalf_->IsChecked() == true ? 1 : 0;
  model_.gestures.SgMaxDis = maxDistance_->Value();
  const bool saved = model_.Confirm();
  if (!saved) ShowMessageDialog(GetLocalizedString(L"msgSaveFailed") + L"\n\n" + CbSettingsPath());
  // A failed save still closes the editor, and Closed gets false. The flag is set before the
  // callback, so a second click during it does nothing.
  closed_ = true;
  if (Closed) Closed(saved);
}

// The edits were made on copies, so dropping them needs no undo. Closed gets false, as after a
// failed save.
void UcCustomButtonManager::ClickCancel() {
  if (closed_) return;
  closed_ = true;
  if (Closed) Closed(false);
}

void UcCustomButtonManager::ClickResetAll() {
  AskYesNo(L"Reset all UI settings to default?", GetLocalizedString(L"a_OK"), GetLocalizedString(L"a_Cancel"),
           [self = weak_from_this()](bool yes) {
             // The answer may come after the editor is gone or was closed by OK or Cancel; the
             // weak reference and closed_ cover these cases. On yes the settings are reset past
             // the model, and Confirm is not called, as it would put the edited copies back.
             auto me = std::dynamic_pointer_cast<UcCustomButtonManager>(self.lock());
             if (!yes || !me || me->closed_) return;
             ResetCustomButtonSettings(true);
             me->closed_ = true;
             if (me->Closed) me->Closed(true);
           });
}

// 0 gives the help on the bar, any other value the editor help that is also shown on first use.
void UcCustomButtonManager::ClickHelp(int which) {
  ShowMessageDialog(GetLocalizedString(which == 0 ? L"msgCBHelp" : L"msgCbmHelp"));
}

}  // namespace Quenda
