/*
 * Builds a fixed page of sample controls inside one grid and hands it back with the few controls a
 * caller wants to inspect. Build creates each group of controls in a panel or on its own, and
 * Place puts it into a cell with a common margin. Colours are copied from the current theme while
 * the page is being built, so the theme has to be chosen before Build is called. The list is the
 * one part that works through a callback: its rows get their text from a handler as containers are
 * filled.
 */
#include "tools/ui-gallery/gallery.h"

#include "platform/ui/resources.h"

using namespace vp;
using namespace vp::ui;

namespace gallery {

namespace {
// Sets the cell and margin on the element and appends it to the grid. It leaves the column span
// alone, so an element wider than one column needs its own SetColumnSpan call, as the title has.
template <class T>
Ref<T> Place(Ref<T> e, Grid* g, int row, int col) {
  Grid::SetRow(e.get(), row);
  Grid::SetColumn(e.get(), col);
  e->SetMargin(Thickness(8));
  g->Children().Append(e);
  return e;
}
Ref<TextBlock> Caption(const std::wstring& t) {
  auto tb = MakeRef<TextBlock>(t);
  tb->Style.FontSize = 12;
  tb->Foreground = ThemeColors::For(CurrentTheme()).TextSecondary;
  return tb;
}
}  // namespace

// Rows from the top: title; buttons and app bar; toggles, ranges and inputs; pivot; list and card;
// status line. Moving a group means changing its Place call and keeping its span within the three
// columns.
Page Build() {
  Page p;
  const auto& th = ThemeColors::For(CurrentTheme());
  auto g = MakeRef<Grid>();
  g->SetBackground(th.Background);
  // Row 4 is the only star row, so it takes the height the auto rows leave over. That bounds the
  // list of 200 items, which in an auto row would ask for its full height.
  g->RowDefinitions() = {{GridLength::Auto()}, {GridLength::Auto()}, {GridLength::Auto()}, {GridLength::Auto()},
                         {GridLength::Star()}, {GridLength::Auto()}};
  g->ColumnDefinitions() = {{GridLength::Star()}, {GridLength::Star()}, {GridLength::Star()}};
  // Both references point to the same grid, so everything placed below is also reached through
  // p.root.
  p.root = g;

  auto title = MakeRef<TextBlock>();
  title->Inlines() = {Run{.Text = L"VorelPlayer", .FontWeight = 700}, Run{.Text = L"  UI gallery", .Italic = true}};
  title->Style.FontSize = 22;
  Grid::SetColumnSpan(title.get(), 3);
  Place(title, g.get(), 0, 0);

  auto buttons = MakeRef<StackPanel>();
  buttons->SetOrientation(Orientation::Horizontal);
  buttons->SetSpacing(8);
  buttons->SetVerticalAlignment(VerticalAlignment::Center);
  auto ok = MakeRef<Button>();
  ok->SetContent(L"Open file");
  buttons->Children().Append(ok);
  // Kept in the page so that the caller can read its state before and after a simulated click.
  p.loop = MakeRef<ToggleButton>();
  p.loop->SetContent(L"Loop");
  p.loop->SetName(L"btnLoop");
  buttons->Children().Append(p.loop);
  auto rep = MakeRef<RepeatButton>();
  rep->SetContent(L"Step");
  buttons->Children().Append(rep);
  Place(buttons, g.get(), 1, 0);

  auto bar = MakeRef<StackPanel>();
  bar->SetOrientation(Orientation::Horizontal);
  // The first entry spells out the pair type because the bare braced entries after it give the
  // compiler nothing to deduce from.
  for (auto [glyph, label] : {std::pair<char32_t, const wchar_t*>{0xE102, L"Play"}, {0xE15B, L"Stop"},
                               {0xE100, L"Previous"}, {0xE101, L"Next"}, {0xE1D9, L"Full screen"}}) {
    auto b = MakeRef<AppBarButton>();
    b->SetGlyph(glyph);
    b->SetLabel(label);
    bar->Children().Append(b);
  }
  // Starting at column 1 with a span of 2, the bar fills columns 1 and 2 beside the buttons in
  // column 0.
  Grid::SetColumnSpan(bar.get(), 2);
  Place(bar, g.get(), 1, 1);

  auto toggles = MakeRef<StackPanel>();
  p.check = MakeRef<CheckBox>();
  p.check->SetContent(L"Resume where I left off");
  p.check->SetIsChecked(true);
  toggles->Children().Append(p.check);
  auto three = MakeRef<CheckBox>();
  three->IsThreeState = true;
  // The checked state is optional: nullopt is the third, undecided state, next to true and false.
  three->SetIsChecked(std::nullopt);
  three->SetContent(L"Some subtitles");
  toggles->Children().Append(three);
  auto r1 = MakeRef<RadioButton>(), r2 = MakeRef<RadioButton>();
  r1->SetContent(L"Dark theme");
  r2->SetContent(L"Light theme");
  r1->SetIsChecked(true);
  toggles->Children().Append(r1);
  toggles->Children().Append(r2);
  Place(toggles, g.get(), 2, 0);

  auto ranges = MakeRef<StackPanel>();
  ranges->SetSpacing(6);
  ranges->Children().Append(Caption(L"Volume"));
  auto sl = MakeRef<Slider>();
  sl->SetValue(65);
  ranges->Children().Append(sl);
  ranges->Children().Append(Caption(L"Buffering"));
  auto pb = MakeRef<ProgressBar>();
  pb->SetValue(40);
  ranges->Children().Append(pb);
  auto sw = MakeRef<ToggleSwitch>();
  sw->Header = L"Hardware decoding";
  sw->SetIsOn(true);
  ranges->Children().Append(sw);
  Place(ranges, g.get(), 2, 1);

  auto inputs = MakeRef<StackPanel>();
  inputs->SetSpacing(8);
  auto tb = MakeRef<TextBox>();
  tb->SetText(L"https://example.org/stream.m3u8");
  inputs->Children().Append(tb);
  // Left without text so that the placeholder is what shows, in contrast to the filled box above.
  auto empty = MakeRef<TextBox>();
  empty->PlaceholderText = L"Search the library";
  inputs->Children().Append(empty);
  auto cb = MakeRef<ComboBox>();
  cb->Items() = {L"Fit to window", L"Fill", L"Original size"};
  cb->SetSelectedIndex(0);
  inputs->Children().Append(cb);
  auto ring = MakeRef<ProgressRing>();
  ring->SetIsActive(true);
  ring->SetHorizontalAlignment(HorizontalAlignment::Left);
  inputs->Children().Append(ring);
  Place(inputs, g.get(), 2, 2);

  auto pivot = MakeRef<Pivot>();
  pivot->AddItem(L"Playlist", MakeRef<Grid>());
  pivot->AddItem(L"History", MakeRef<Grid>());
  pivot->AddItem(L"Folders", MakeRef<Grid>());
  Grid::SetColumnSpan(pivot.get(), 3);
  Place(pivot, g.get(), 3, 0);

  auto lv = MakeRef<ListView>();
  auto items = MakeRef<ObservableVector<std::wstring>>();
  // The artist number runs 1 to 6 and then 0: track 7 gets Artist 0 and track 8 gets Artist 1.
  for (int i = 1; i <= 200; ++i) items->Append(L"Track " + std::to_wstring(i) + L" \u2014 Artist " + std::to_wstring(i % 7));
  // The handler captures the reference by value, which keeps the items alive as long as the
  // handler. It is added before the source is set, so that no container is filled without it. A
  // container on its way to the recycle queue is left as it is, and content that is not a
  // TextBlock gets no text.
  lv->ContainerContentChanging.Add([items](UIElement*, ContainerContentChangingEventArgs& a) {
    if (a.InRecycleQueue) return;
    if (auto* t = dynamic_cast<TextBlock*>(a.ItemContainer->Content())) t->SetText(items->GetAt(a.ItemIndex));
    a.Handled = true;
  });
  lv->SetItemsSource(items);
  // Indexes start at 0 while the track numbers start at 1, so this selects "Track 2".
  lv->SetSelectedIndex(1);
  Grid::SetColumnSpan(lv.get(), 2);
  Place(lv, g.get(), 4, 0);

  auto card = MakeRef<Border>();
  card->Background = th.SurfaceRaised;
  card->CornerRadius = 8;
  card->Padding = Thickness(12);
  card->Composition().Shadow = DropShadow{};
  auto cardText = MakeRef<TextBlock>(
      L"A card with a drop shadow. Text wraps inside its box and long words are kept whole where possible.");
  cardText->Style.Wrapping = TextWrapping::WrapWholeWords;
  card->SetChild(cardText);
  // Keeps the card at the height of its text instead of stretching it down the star row.
  card->SetVerticalAlignment(VerticalAlignment::Top);
  Place(card, g.get(), 4, 2);

  auto status = MakeRef<TextBlock>(L"00:01:23 / 00:04:56");
  status->Style.Trimming = TextTrimming::CharacterEllipsis;
  Grid::SetColumnSpan(status.get(), 3);
  Place(status, g.get(), 5, 0);
  return p;
}

}  // namespace gallery
