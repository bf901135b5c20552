// Controls and input: routed pointer events with capture, taps, slider changes,
// toggles, text box editing, list realisation/recycling and selection events,
// one content dialog per view, flyout light dismiss.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/ui/animation.h"
#include "platform/ui/controls.h"
#include "platform/ui/listview.h"
#include "platform/ui/root.h"

using namespace vp;
using namespace vp::ui;

namespace {

// Times are in microseconds: 200000 is 200 ms. The left button counts as pressed unless told
// otherwise, so releases and plain hovering have to pass false.
PointerPoint At(double x, double y, std::uint64_t t = 0, bool left = true) {
  PointerPoint p;
  p.Position = {x, y};
  p.Timestamp = t;
  p.Properties.IsLeftButtonPressed = left;
  return p;
}

// One view with a grid of a single cell as its content. Tests place elements at exact coordinates
// with Add and then send input through the root, as a window would.
struct Page {
  UIRoot root;
  Ref<Grid> grid = MakeRef<Grid>();
  Page(double w = 400, double h = 300) {
    // As in XAML, a transparent background still takes pointer hits, while no background at all
    // would let them through.
    grid->SetBackground(kTransparent);
    root.SetContent(grid);
    root.SetSize({w, h});
  }
  template <class T>
  Ref<T> Add(Ref<T> e, Rect r) {
    // Left and top alignment turn the margin into a position, so the rectangle passed in is where
    // the element ends up in the cell.
    e->SetHorizontalAlignment(HorizontalAlignment::Left);
    e->SetVerticalAlignment(VerticalAlignment::Top);
    e->SetMargin(Thickness(r.X, r.Y, 0, 0));
    e->SetWidth(r.Width);
    e->SetHeight(r.Height);
    grid->Children().Append(e);
    // Pointer input is matched against laid-out bounds, so the element has to be arranged before a
    // test can click it.
    root.UpdateLayout();
    return e;
  }
  // Press and release come 1 ms apart at the same point. Tests that click twice pass times far
  // apart when the clicks must not join into a double tap.
  void Click(double x, double y, std::uint64_t t = 0) {
    root.PointerDown(At(x, y, t));
    root.PointerUp(At(x, y, t + 1000, false));
  }
};

TEST(RoutedPointer, BubblesUntilHandledAndCaptureRedirects) {
  Page pg;
  auto outer = pg.Add(MakeRef<Border>(), {10, 10, 200, 200});
  outer->Background = kTransparent;
  auto inner = MakeRef<Border>();
  inner->Background = Color::Rgb(0x808080);
  inner->SetWidth(50);
  inner->SetHeight(50);
  inner->SetHorizontalAlignment(HorizontalAlignment::Left);
  inner->SetVerticalAlignment(VerticalAlignment::Top);
  outer->SetChild(inner);
  // The inner border was added after Add had laid out the page, so it has no bounds until this
  // pass.
  pg.root.UpdateLayout();
  std::vector<std::string> log;
  // The handlers take the name by value, because the parameter is gone when hook returns, and
  // share the one log by reference so that the order across both elements can be compared.
  auto hook = [&](UIElement* e, const char* n) {
    e->PointerPressed.Add([&log, n](UIElement*, PointerRoutedEventArgs& a) {
      log.push_back(std::string("pressed ") + n);
      EXPECT_NE(a.OriginalSource, nullptr);
    });
    e->PointerMoved.Add([&log, n](UIElement*, PointerRoutedEventArgs&) { log.push_back(std::string("moved ") + n); });
    e->PointerReleased.Add([&log, n](UIElement*, PointerRoutedEventArgs&) { log.push_back(std::string("released ") + n); });
    e->PointerEntered.Add([&log, n](UIElement*, PointerRoutedEventArgs&) { log.push_back(std::string("entered ") + n); });
    e->PointerExited.Add([&log, n](UIElement*, PointerRoutedEventArgs&) { log.push_back(std::string("exited ") + n); });
    e->PointerCaptureLost.Add([&log, n](UIElement*, PointerRoutedEventArgs&) { log.push_back(std::string("lost ") + n); });
  };
  hook(outer.get(), "outer");
  hook(inner.get(), "inner");
  pg.root.PointerMove(At(20, 20, 0, false));
  // Entering is reported from the outside in, while the move itself bubbles from the inside out.
  EXPECT_EQ(log, (std::vector<std::string>{"entered outer", "entered inner", "moved inner", "moved outer"}));
  log.clear();
  // Added after the logging handler, so the press is logged first and then captured. It does not
  // set Handled, so the press still reaches the outer border.
  inner->PointerPressed.Add([&](UIElement*, PointerRoutedEventArgs& a) {
    EXPECT_TRUE(inner->CapturePointer(a.Pointer));
  });
  pg.root.PointerDown(At(20, 20));
  EXPECT_EQ(log, (std::vector<std::string>{"pressed inner", "pressed outer"}));
  log.clear();
  // Outside both: captured moves still go to inner (and bubble), with no exit while captured.
  pg.root.PointerMove(At(300, 250));
  EXPECT_EQ(log, (std::vector<std::string>{"moved inner", "moved outer"}));
  log.clear();
  pg.root.PointerUp(At(300, 250, 0, false));
  // The release goes to the captured element first and bubbles, and the capture ends after that.
  // The loss is reported to the inner element alone and does not bubble.
  EXPECT_EQ(log, (std::vector<std::string>{"released inner", "released outer", "lost inner"}));
  log.clear();
  pg.root.PointerMove(At(300, 250, 0, false));  // capture gone: the pointer leaves both
  EXPECT_EQ(log, (std::vector<std::string>{"exited inner", "exited outer"}));
  EXPECT_EQ(pg.root.PointerCaptureOf(1), nullptr);
  log.clear();
  // Handled stops the bubble.
  inner->PointerWheelChanged.Add([](UIElement*, PointerRoutedEventArgs& a) { a.Handled = true; });
  bool outerWheel = false;
  outer->PointerWheelChanged.Add([&](UIElement*, PointerRoutedEventArgs&) { outerWheel = true; });
  auto w = At(20, 20, 0, false);
  w.Properties.MouseWheelDelta = 120;
  // The point is over the inner border, whose handler sets Handled, so the outer handler must not
  // run.
  pg.root.PointerWheel(w);
  EXPECT_FALSE(outerWheel);
  // Capture without a pressed pointer is refused.
  EXPECT_FALSE(inner->CapturePointer(Pointer{7}));
}

TEST(RoutedPointer, TapsDoubleTapsAndRightTaps) {
  Page pg;
  auto b = pg.Add(MakeRef<Border>(), {0, 0, 100, 100});
  b->Background = kTransparent;
  int taps = 0, doubles = 0, rights = 0;
  b->Tapped.Add([&](UIElement*, TappedRoutedEventArgs&) { ++taps; });
  b->DoubleTapped.Add([&](UIElement*, TappedRoutedEventArgs&) { ++doubles; });
  b->RightTapped.Add([&](UIElement*, TappedRoutedEventArgs&) { ++rights; });
  pg.Click(10, 10, 0);
  // The second click raises Tapped as well as DoubleTapped, hence two taps and one double tap.
  pg.Click(12, 11, 200000);  // within 500 ms and a few pixels
  EXPECT_EQ(taps, 2);
  EXPECT_EQ(doubles, 1);
  // Nearly five seconds later the click stands alone: a third tap, but no second double tap.
  pg.Click(10, 10, 5000000);
  EXPECT_EQ(doubles, 1);
  // Moving far between press and release is no tap.
  pg.root.PointerDown(At(10, 10, 9000000));
  // The release is still inside the 100 by 100 border, so it is the distance moved that rules out
  // the tap, not leaving the element.
  pg.root.PointerUp(At(60, 60, 9001000, false));
  EXPECT_EQ(taps, 3);
  // Only the right button is down, so the release must raise RightTapped and leave the tap count
  // at three.
  auto r = At(10, 10, 20000000, false);
  r.Properties.IsRightButtonPressed = true;
  pg.root.PointerDown(r);
  pg.root.PointerUp(At(10, 10, 20001000, false));
  EXPECT_EQ(rights, 1);
  EXPECT_EQ(taps, 3);
}

TEST(Controls, ButtonClicksOnlyWhenReleasedOverIt) {
  Page pg;
  auto btn = pg.Add(MakeRef<Button>(), {10, 10, 80, 30});
  btn->SetContent(L"OK");
  int clicks = 0;
  btn->Click.Add([&](UIElement*, RoutedEventArgs&) { ++clicks; });
  pg.Click(20, 20);
  EXPECT_EQ(clicks, 1);
  // The button shows as pressed between the two events, but the click is decided on release, by
  // where the pointer is then.
  pg.root.PointerDown(At(20, 20));
  EXPECT_TRUE(btn->IsPressed());
  pg.root.PointerUp(At(200, 200, 0, false));  // dragged off
  EXPECT_EQ(clicks, 1);
  btn->SetIsEnabled(false);
  pg.Click(20, 20);
  EXPECT_EQ(clicks, 1);
  btn->SetIsEnabled(true);
  // Keys go to the focused element, so without the focus Enter would not reach the button.
  btn->Focus();
  pg.root.KeyDown(VirtualKey::Enter);
  EXPECT_EQ(clicks, 2);
}

TEST(Controls, ToggleCheckRadioAndSwitch) {
  Page pg;
  auto tb = pg.Add(MakeRef<ToggleButton>(), {0, 0, 60, 30});
  auto cb = pg.Add(MakeRef<CheckBox>(), {0, 40, 120, 30});
  cb->IsThreeState = true;
  auto sp = MakeRef<StackPanel>();
  // The radio buttons share a panel and are given no group name, so having the same parent is what
  // makes them exclude each other.
  auto r1 = MakeRef<RadioButton>(), r2 = MakeRef<RadioButton>();
  sp->Children().Append(r1);
  sp->Children().Append(r2);
  pg.Add(sp, {0, 100, 120, 80});
  auto sw = pg.Add(MakeRef<ToggleSwitch>(), {200, 0, 120, 40});
  std::vector<std::string> log;
  tb->Checked.Add([&](UIElement*, RoutedEventArgs&) { log.push_back("checked"); });
  tb->Unchecked.Add([&](UIElement*, RoutedEventArgs&) { log.push_back("unchecked"); });
  pg.Click(10, 10);
  // Ten seconds after the first click, so it is a plain second click that toggles the button back.
  pg.Click(10, 10, 10000000);
  EXPECT_EQ(log, (std::vector<std::string>{"checked", "unchecked"}));
  tb->SetIsChecked(false);  // no change, no event
  EXPECT_EQ(log.size(), 2u);
  // Three states cycle false -> true -> indeterminate -> false.
  cb->PerformClick();
  EXPECT_EQ(cb->IsChecked(), std::optional<bool>(true));
  cb->PerformClick();
  // An empty optional stands for the indeterminate state, which the cycle reaches because
  // IsThreeState is set.
  EXPECT_EQ(cb->IsChecked(), std::nullopt);
  cb->PerformClick();
  EXPECT_EQ(cb->IsChecked(), std::optional<bool>(false));
  r1->PerformClick();
  r2->PerformClick();
  EXPECT_EQ(r1->IsChecked(), std::optional<bool>(false));
  EXPECT_EQ(r2->IsChecked(), std::optional<bool>(true));
  r2->PerformClick();  // clicking a checked radio keeps it
  EXPECT_EQ(r2->IsChecked(), std::optional<bool>(true));
  int toggled = 0;
  sw->Toggled.Add([&](UIElement*, RoutedEventArgs&) { ++toggled; });
  pg.Click(210, 10, 30000000);
  EXPECT_TRUE(sw->IsOn());
  // The switch is already on from the click, so this raises nothing and the count stays at one.
  sw->SetIsOn(true);
  EXPECT_EQ(toggled, 1);
}

TEST(Controls, SliderClampsAndRaisesOnlyRealChanges) {
  Page pg;
  auto s = pg.Add(MakeRef<Slider>(), {0, 0, 216, 32});
  s->SetMaximum(200);
  std::vector<std::pair<double, double>> changes;
  s->ValueChanged.Add([&](UIElement*, RangeBaseValueChangedEventArgs& a) { changes.push_back({a.OldValue, a.NewValue}); });
  struct Step {
    double set;
    double expect;
    bool raised;
  };
  // The change is judged after clamping: 500 becomes 200 and is raised, while 999 becomes 200
  // again and is not. NaN is ignored and leaves the 0 from the step before.
  const Step steps[] = {{50, 50, true}, {50, 50, false}, {500, 200, true}, {999, 200, false}, {-5, 0, true},
                        {std::nan(""), 0, false}};
  std::size_t n = 0;
  for (auto& st : steps) {
    s->SetValue(st.set);
    EXPECT_DOUBLE_EQ(s->Value(), st.expect);
    if (st.raised) ++n;
    EXPECT_EQ(changes.size(), n);
  }
  // The value was 0 and would now lie below the range, so it moves to 10.
  s->SetMinimum(10);  // a new minimum pulls the value in
  EXPECT_DOUBLE_EQ(s->Value(), 10);
  // Dragging with capture: track is 8..208 px for 10..200.
  s->StepFrequency = 1;
  pg.root.PointerDown(At(108, 16));
  EXPECT_TRUE(s->IsDragging());
  // The press lands halfway along the track: (108 - 8) / 200 = 0.5, and 10 + 0.5 * 190 = 105.
  EXPECT_DOUBLE_EQ(s->Value(), 105);
  pg.root.PointerMove(At(400, 100));  // far outside: clamps to max, still captured
  EXPECT_DOUBLE_EQ(s->Value(), 200);
  // The value already sits at the maximum, so moving further out must add no change event.
  std::size_t before = changes.size();
  pg.root.PointerMove(At(500, 100));
  EXPECT_EQ(changes.size(), before);
  pg.root.PointerUp(At(500, 100, 0, false));
  EXPECT_FALSE(s->IsDragging());
}

// A converter that shows the value as a percentage of 200.
struct Percent final : IValueConverter {
  // The cast drops the fraction, and a value of 150 becomes "75%".
  std::wstring Convert(double v) const override { return std::to_wstring(int(v / 2)) + L"%"; }
};

TEST(Controls, SliderThumbToolTipFollowsTheDragWithItsConverter) {
  Page pg;
  auto s = pg.Add(MakeRef<Slider>(), {100, 150, 216, 32});  // track 108..308 for 0..200
  s->SetMaximum(200);
  s->StepFrequency = 1;
  EXPECT_EQ(s->ThumbToolTipText(1.5), L"1.5") << "without a converter: the value's default text";
  // The sum is slightly more than 0.15 as a double, so the default text has to round the stray
  // digits away.
  EXPECT_EQ(s->ThumbToolTipText(0.1 + 0.05), L"0.15");
  s->ThumbToolTipValueConverter = std::make_shared<Percent>();
  EXPECT_EQ(s->ThumbToolTip(), nullptr) << "shown only while dragging";
  // 208 is 100 px into the 200 px track, which gives the value 100 and, through the converter,
  // "50%".
  pg.root.PointerDown(At(208, 166));
  ToolTip* tip = s->ThumbToolTip();
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->ContentText(), L"50%");
  // The tool tip has no bounds to check until it has been laid out.
  pg.root.UpdateLayout();
  Rect r = tip->BoundsInRoot();
  EXPECT_NEAR(r.X + r.Width / 2, 208, 1) << "centred over the thumb";
  EXPECT_LT(r.Bottom(), 150) << "above the slider";
  // 50 px further along is the value 150. The same tool tip object is read again, so its text must
  // be updated in place.
  pg.root.PointerMove(At(258, 166));
  EXPECT_EQ(tip->ContentText(), L"75%");
  pg.root.UpdateLayout();
  EXPECT_NEAR(tip->BoundsInRoot().X + tip->BoundsInRoot().Width / 2, 258, 1) << "moved with the thumb";
  pg.root.PointerUp(At(258, 166, 0, false));
  EXPECT_EQ(s->ThumbToolTip(), nullptr) << "closed with the drag";

  // Turning the tool tip off must leave the dragging itself working.
  s->IsThumbToolTipEnabled = false;
  pg.root.PointerDown(At(208, 166));
  EXPECT_TRUE(s->IsDragging());
  EXPECT_EQ(s->ThumbToolTip(), nullptr);
  pg.root.PointerUp(At(208, 166, 0, false));

  // A vertical slider shows it left of the thumb.
  auto v = pg.Add(MakeRef<Slider>(), {340, 20, 32, 216});
  v->Orientation = Orientation::Vertical;
  v->SetMaximum(200);
  // The middle of the track gives 100 whichever end holds the maximum. This slider has no
  // converter, so the plain number is shown.
  pg.root.PointerDown(At(356, 128));  // 100 of 200
  ASSERT_NE(v->ThumbToolTip(), nullptr);
  EXPECT_EQ(v->ThumbToolTip()->ContentText(), L"100");
  pg.root.UpdateLayout();
  r = v->ThumbToolTip()->BoundsInRoot();
  // The slider starts at x 340, so the tool tip has to end before that, level with the thumb.
  EXPECT_LT(r.Right(), 340);
  EXPECT_NEAR(r.Y + r.Height / 2, 128, 1);
  // Holds a reference of its own, so the tool tip is still a live object when the root is asked
  // about it after the slider has been removed.
  Ref<ToolTip> open = std::static_pointer_cast<ToolTip>(v->ThumbToolTip()->shared_from_this());
  // The vertical slider was added last, so it is the last child. It leaves without a release, and
  // the drag has to be cleaned up by the removal.
  pg.grid->Children().RemoveAt(pg.grid->Children().Size() - 1);  // taken away mid-drag
  EXPECT_FALSE(pg.root.HasOverlay(open.get())) << "the tool tip leaves with it";
}

TEST(Controls, TextBoxEditingSelectionClipboardAndEnter) {
  Page pg;
  auto tbx = pg.Add(MakeRef<TextBox>(), {0, 0, 200, 32});
  tbx->MaxLength = 10;
  // Text and keys are sent to the root and go to the focused element, so the rest of the test
  // depends on this.
  ASSERT_TRUE(tbx->Focus());
  pg.root.TextInput(L"hello");
  // The caret stands after "hello"; two steps left with Shift held extend the selection back over
  // "lo".
  pg.root.KeyDown(VirtualKey::Left, VKM_Shift);
  pg.root.KeyDown(VirtualKey::Left, VKM_Shift);
  EXPECT_EQ(tbx->SelectedText(), L"lo");
  pg.root.KeyDown(VirtualKey::X, VKM_Control);
  EXPECT_EQ(tbx->Text(), L"hel");
  EXPECT_EQ(Clipboard().GetText(), L"lo");
  // Home puts the caret at 0, so the paste goes in front of "hel" and leaves the caret behind the
  // two pasted letters.
  pg.root.KeyDown(VirtualKey::Home);
  pg.root.KeyDown(VirtualKey::V, VKM_Control);
  EXPECT_EQ(tbx->Text(), L"lohel");
  EXPECT_EQ(tbx->CaretIndex(), 2);
  // Five characters are already there, so five of these ten fit.
  pg.root.TextInput(L"0123456789");  // cut to MaxLength
  EXPECT_EQ(tbx->Text().size(), 10u);
  pg.root.KeyDown(VirtualKey::A, VKM_Control);
  pg.root.KeyDown(VirtualKey::Back);
  EXPECT_EQ(tbx->Text(), L"");
  bool enter = false;
  // The handler sits on the grid, not on the text box, so it runs only if the box lets Enter go
  // on.
  pg.grid->KeyDown.Add([&](UIElement*, KeyRoutedEventArgs& a) { enter = a.Key == VirtualKey::Enter; });
  pg.root.KeyDown(VirtualKey::Enter);
  EXPECT_TRUE(enter);  // Enter bubbles to the page
}

// Rows filled in while the list is arranged ask for a new measure of everything
// above them; grids that measure the list twice (open, then in their cell) must
// still arrange it again, or a later scroll is never laid out.
TEST(ListViewTest, ScrollInsideNestedGridsRealisesTheNewWindow) {
  UIRoot root;
  auto outer = MakeRef<Grid>();
  auto inner = MakeRef<Grid>();
  auto lv = MakeRef<ListView>();
  lv->ItemHeight = 40;
  // With no cache, the number of realised rows is exactly what the viewport shows.
  lv->CacheLength = 0;
  auto src = MakeRef<ObservableVector<std::wstring>>();
  for (int i = 0; i < 1000; ++i) src->Append(L"Item " + std::to_wstring(i));
  lv->ContainerContentChanging.Add([&](UIElement*, ContainerContentChangingEventArgs& a) {
    // A container on its way to the recycle queue is being emptied, so there is no text to fill
    // in.
    if (a.InRecycleQueue) return;
    if (auto* tb = dynamic_cast<TextBlock*>(a.ItemContainer->Content())) tb->SetText(src->GetAt(a.ItemIndex));
    a.Handled = true;
  });
  lv->SetItemsSource(src);
  inner->Children().Append(lv);
  outer->Children().Append(inner);
  root.SetContent(outer);
  root.SetSize({300, 480});
  root.UpdateLayout();
  ASSERT_NE(lv->ContainerFromIndex(0), nullptr);
  // Far down, back up near the start, then the last item, so both directions and the end of the
  // range are covered.
  for (std::size_t target : {500u, 20u, 999u}) {
    SCOPED_TRACE(target);
    // The scroll changes which rows are wanted; their containers exist only after the layout pass
    // that follows.
    lv->ScrollIntoView(target);
    root.UpdateLayout();
    ASSERT_NE(lv->ContainerFromIndex(target), nullptr);
    auto* tb = dynamic_cast<TextBlock*>(lv->ContainerFromIndex(target)->Content());
    ASSERT_NE(tb, nullptr);
    EXPECT_EQ(tb->Text(), L"Item " + std::to_wstring(target));
    // 480 / 40 = 12 rows. A view that stopped between two rows would show 13.
    EXPECT_EQ(lv->RealizedCount(), 12u);
  }
}

TEST(ListViewTest, ThousandItemsRealiseAWindowAndRecycle) {
  UIRoot root;
  auto lv = MakeRef<ListView>();
  lv->ItemHeight = 40;
  lv->CacheLength = 0;
  auto src = MakeRef<ObservableVector<std::wstring>>();
  for (int i = 0; i < 1000; ++i) src->Append(L"Item " + std::to_wstring(i));
  int phase0 = 0, phase1 = 0, recycledEvents = 0;
  lv->ContainerContentChanging.Add([&](UIElement*, ContainerContentChangingEventArgs& a) {
    if (a.InRecycleQueue) {
      ++recycledEvents;
      return;
    }
    ++phase0;
    if (auto* tb = dynamic_cast<TextBlock*>(a.ItemContainer->Content())) tb->SetText(src->GetAt(a.ItemIndex));
    a.Handled = true;
    // Asks to be called again for the same container in the next phase. The count of 12 after one
    // UpdateLayout shows that those calls are made before it returns.
    a.RegisterUpdateCallback([&](ContainerContentChangingEventArgs& b) {
      EXPECT_EQ(b.Phase, 1);
      ++phase1;
    });
  });
  lv->SetItemsSource(src);
  root.SetContent(lv);
  root.SetSize({300, 480});  // 12 rows visible
  root.UpdateLayout();
  EXPECT_EQ(lv->RealizedCount(), 12u);
  EXPECT_EQ(lv->ContainersCreated(), 12u);
  EXPECT_EQ(phase0, 12);
  EXPECT_EQ(phase1, 12);
  // The extent covers the whole source, 1000 * 40, although only twelve rows have containers.
  EXPECT_DOUBLE_EQ(lv->GetScrollViewer()->ExtentHeight(), 40000);
  // Jump far: the same containers are reused.
  lv->ScrollIntoView(500);
  root.UpdateLayout();
  EXPECT_NE(lv->ContainerFromIndex(500), nullptr);
  EXPECT_EQ(lv->ContainersCreated(), 12u);
  // None of the old rows is still in view, so the twelve containers pass through the queue and
  // come back without a new one being made.
  EXPECT_EQ(lv->RecycleCount(), 12u);
  EXPECT_EQ(recycledEvents, 12);
  EXPECT_EQ(lv->ContainerFromIndex(0), nullptr);
  auto* tb = dynamic_cast<TextBlock*>(lv->ContainerFromIndex(500)->Content());
  // The container showed another item before, so its text proves that it was filled again after
  // the jump.
  ASSERT_NE(tb, nullptr);
  EXPECT_EQ(tb->Text(), L"Item 500");
  // Scroll by half a row: one more row shows, at most one container is added.
  lv->GetScrollViewer()->ChangeView(std::nullopt, lv->GetScrollViewer()->VerticalOffset() + 20);
  root.UpdateLayout();
  EXPECT_EQ(lv->RealizedCount(), 13u);
  EXPECT_LE(lv->ContainersCreated(), 13u);
  // With a cache half a viewport each side.
  lv->CacheLength = 0.5;
  // CacheLength is a plain field, so setting it starts no layout; the measure has to be asked for.
  lv->InvalidateMeasure();
  root.UpdateLayout();
  // Half a viewport is 240 px or 6 rows, so the window spans 24 rows plus one for the half-row
  // offset. The range leaves room for rounding at the edges.
  EXPECT_LE(lv->RealizedCount(), 26u);
  EXPECT_GE(lv->RealizedCount(), 24u);
}

TEST(ListViewTest, SelectionEventsWhenClearedRefilledAndRemoved) {
  UIRoot root;
  auto lv = MakeRef<ListView>();
  auto src = MakeRef<ObservableVector<int>>();
  for (int i = 0; i < 5; ++i) src->Append(i);
  lv->SetItemsSource(src);
  root.SetContent(lv);
  root.SetSize({200, 400});
  root.UpdateLayout();
  std::vector<std::string> log;
  // Writes the added and removed indexes as one line, so "+ -2" means that nothing was added and
  // index 2 went.
  lv->SelectionChanged.Add([&](UIElement*, SelectionChangedEventArgs& a) {
    std::string s = "+";
    for (auto i : a.AddedItems) s += std::to_string(i);
    s += " -";
    for (auto i : a.RemovedItems) s += std::to_string(i);
    log.push_back(s);
  });
  lv->SetSelectedIndex(2);
  // Selecting the same index again must not add an entry to the log.
  lv->SetSelectedIndex(2);
  // The selected item moves from index 2 to 3 but stays the same item, so no event is due.
  src->InsertAt(0, 99);  // shifts the selection silently
  EXPECT_EQ(lv->SelectedIndex(), 3);
  src->RemoveAt(0);
  EXPECT_EQ(lv->SelectedIndex(), 2);
  src->Clear();
  EXPECT_EQ(lv->SelectedIndex(), -1);
  // New items do not bring the old selection back, even though index 2 exists again.
  for (int i = 0; i < 3; ++i) src->Append(i);
  root.UpdateLayout();
  EXPECT_EQ(lv->SelectedIndex(), -1);
  lv->SetSelectedIndex(1);
  src->RemoveAt(1);  // removing the selected item deselects it
  // Four events in order: select 2, Clear, select 1, remove it. The second call with 2, the
  // insert, the removal above the selection and the refill left no trace.
  EXPECT_EQ(log, (std::vector<std::string>{"+2 -", "+ -2", "+1 -", "+ -1"}));
  // Clicking a container selects it.
  root.UpdateLayout();
  PointerPoint p;
  // With the default row height this point has to fall in the second of the two rows left.
  p.Position = {50, 45};
  p.Properties.IsLeftButtonPressed = true;
  root.PointerDown(p);
  p.Properties.IsLeftButtonPressed = false;
  root.PointerUp(p);
  EXPECT_EQ(lv->SelectedIndex(), 1);
}

TEST(ListViewTest, DragToReorderMovesTheItem) {
  UIRoot root;
  auto lv = MakeRef<ListView>();
  lv->CanReorderItems = true;
  auto src = MakeRef<ObservableVector<int>>();
  for (int i = 0; i < 5; ++i) src->Append(i);
  lv->SetItemsSource(src);
  root.SetContent(lv);
  root.SetSize({200, 400});
  root.UpdateLayout();
  // 99 is no index in a list of five, so the checks below fail if the event does not come.
  std::size_t from = 99, to = 99;
  lv->DragItemsCompleted.Add([&](UIElement*, std::size_t f, std::size_t t) { from = f, to = t; });
  root.PointerDown(At(50, 10));
  // The drag takes several moves: the first leaves the pressed row and the next reaches the drop
  // place.
  root.PointerMove(At(50, 60));
  root.PointerMove(At(50, 130));
  root.PointerUp(At(50, 130, 0, false));
  EXPECT_EQ(from, 0u);
  // The target is the index after the move: 1, 2 and 3 end up before the item, so it lands at 3.
  EXPECT_EQ(to, 3u);
  EXPECT_EQ(src->Items(), (std::vector<int>{1, 2, 3, 0, 4}));
}

TEST(ListViewTest, RightClickRaisesTheItemsRightTapNotItsClick) {
  UIRoot root;
  auto lv = MakeRef<ListView>();
  lv->IsItemClickEnabled = true;
  lv->SelectionMode = ListViewSelectionMode::Single;
  auto src = MakeRef<ObservableVector<int>>();
  for (int i = 0; i < 3; ++i) src->Append(i);
  lv->SetItemsSource(src);
  int rightTaps = 0;
  lv->ContainerContentChanging.Add([&](UIElement*, ContainerContentChangingEventArgs& a) {
    // A handler is added each time this item is filled in, so the count of one also relies on the
    // row being filled once; three items need no recycling.
    if (a.ItemIndex == 1) a.ItemContainer->RightTapped.Add([&](UIElement*, TappedRoutedEventArgs&) { ++rightTaps; });
  });
  root.SetContent(lv);
  root.SetSize({200, 400});
  root.UpdateLayout();
  std::vector<std::size_t> clicked;
  lv->ItemClick.Add([&](UIElement*, std::size_t i) { clicked.push_back(i); });
  // One and a half row heights is the middle of the second row, whatever the default height is.
  const double y = lv->ItemHeight * 1.5;  // the second item
  PointerPoint down = At(50, y, 0, false);
  down.Properties.IsRightButtonPressed = true;
  root.PointerDown(down);
  root.PointerUp(At(50, y, 1000, false));
  EXPECT_EQ(rightTaps, 1);
  EXPECT_TRUE(clicked.empty());
  // The right button must not select the row either, although the list allows single selection.
  EXPECT_EQ(lv->SelectedIndex(), -1);
  root.PointerDown(At(50, y, 2000));  // the left button still clicks it
  root.PointerUp(At(50, y, 3000, false));
  EXPECT_EQ(clicked, std::vector<std::size_t>{1});
  EXPECT_EQ(rightTaps, 1);
}

TEST(Dialogs, OneContentDialogPerViewAndButtonsCompleteTheTask) {
  UIRoot root, other;
  root.SetSize({800, 600});
  other.SetSize({800, 600});
  root.SetContent(MakeRef<Grid>());
  auto d1 = MakeRef<ContentDialog>();
  d1->Title = L"Delete";
  d1->PrimaryButtonText = L"Yes";
  d1->CloseButtonText = L"No";
  auto d2 = MakeRef<ContentDialog>();
  auto t1 = d1->ShowAsync(root);
  EXPECT_EQ(root.OpenDialog(), d1.get());
  try {
    // The second request fails at once with an exception instead of waiting for the first dialog
    // to close.
    d2->ShowAsync(root);
    FAIL() << "second dialog opened";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.Code(), kE_AsyncOperationNotStarted);
  }
  // The refused request left the dialog usable, so it can still be shown in the other view.
  auto t2 = d2->ShowAsync(other);  // another view has its own slot
  EXPECT_FALSE(t1.IsDone());
  int cancels = 0;
  // Cancel keeps the dialog open and its task pending. The counter lets the second press through.
  d1->PrimaryButtonClick.Add([&](ContentDialog*, ContentDialogButtonClickEventArgs& a) {
    if (cancels++ == 0) a.Cancel = true;  // the first press is refused
  });
  d1->PressButton(ContentDialogResult::Primary);
  EXPECT_FALSE(t1.IsDone());
  // Clicking the drawn button.
  root.UpdateLayout();
  auto buttons = d1->Buttons();
  // No secondary text was set, so two buttons are drawn, with the primary one first.
  ASSERT_EQ(buttons.size(), 2u);
  Point c{buttons[0].Box.X + 5, buttons[0].Box.Y + 5};
  root.PointerDown(At(c.X, c.Y));
  root.PointerUp(At(c.X, c.Y, 0, false));
  ASSERT_TRUE(t1.IsDone());
  EXPECT_EQ(t1.Get(), ContentDialogResult::Primary);
  EXPECT_EQ(root.OpenDialog(), nullptr);
  // Shows the same dialog a second time: closing it has freed the view's slot and the dialog
  // itself. Escape then ends the task with None, as Hide does below.
  auto t3 = d1->ShowAsync(root);  // free again
  root.KeyDown(VirtualKey::Escape);
  EXPECT_EQ(t3.Get(), ContentDialogResult::None);
  d2->Hide();
  EXPECT_EQ(t2.Get(), ContentDialogResult::None);
}

TEST(Dialogs, ContentLiesInsideThePanelFromTheFirstLayout) {
  UIRoot root;
  root.SetSize({800, 600});
  root.SetContent(MakeRef<Grid>());
  auto d = MakeRef<ContentDialog>();
  d->Title = L"Options";
  d->PrimaryButtonText = L"OK";
  auto body = MakeRef<Border>();
  // The fixed height gives the body an extent, so a wrong place would push one of its edges out of
  // the panel.
  body->SetHeight(80);
  d->SetContent(body);
  (void)d->ShowAsync(root);
  root.UpdateLayout();  // one pass: the dialog had no size before it
  const Rect panel = d->PanelRect();
  const Rect content = body->BoundsInRoot();
  EXPECT_GE(content.X, panel.X);
  EXPECT_GE(content.Y, panel.Y);
  EXPECT_LE(content.Right(), panel.Right());
  EXPECT_LE(content.Bottom(), panel.Bottom());
  d->Hide();
}

TEST(Flyouts, LightDismissAndMenuInvoke) {
  Page pg;
  auto btn = pg.Add(MakeRef<Button>(), {10, 10, 80, 30});
  MenuFlyout menu;
  int ran = 0;
  menu.Items.push_back({L"Open", 0, false, false, false, true, [&] { ++ran; }});
  menu.Items.push_back({.Text = L"", .IsSeparator = true});
  // The item is a toggle with no action of its own, so invoking it changes its check mark and has
  // nothing to call.
  menu.Items.push_back({L"Loop", 0, false, true, false, true, nullptr});
  menu.ShowAt(btn.get());
  ASSERT_TRUE(menu.IsOpen());
  pg.root.UpdateLayout();
  Rect b = menu.Presenter()->BoundsInRoot();
  // The button covers y 10 to 40, so 40 is the highest place that does not hide it.
  EXPECT_GE(b.Y, 40);  // below the button
  int clicks = 0;
  btn->Click.Add([&](UIElement*, RoutedEventArgs&) { ++clicks; });
  pg.Click(300, 250);  // outside: closes, and the press goes no further
  EXPECT_FALSE(menu.IsOpen());
  menu.ShowAt(btn.get());
  // Invoking an item by index takes the path of a click: the check mark flips and the menu closes.
  menu.Invoke(2);
  EXPECT_TRUE(menu.Items[2].IsChecked);
  EXPECT_FALSE(menu.IsOpen());
  menu.ShowAt(btn.get());
  pg.root.UpdateLayout();
  // Click the first item.
  Rect first = menu.Presenter()->BoundsInRoot();
  // The late time keeps this from pairing with the earlier click, and 12 px down lies within the
  // first item.
  pg.Click(first.X + 20, first.Y + 12, 90000000);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(clicks, 0);
}

TEST(Flyouts, ContentGivenWhileOpenIsShownAndPlacedForItsSize) {
  // The content is made when the flyout has opened, as a menu built afresh at each opening.
  Page pg;
  auto btn = pg.Add(MakeRef<Button>(), {200, 10, 40, 30});
  Flyout flyout;
  Ref<Border> body;
  // Runs while ShowAt is opening the flyout, so the presenter exists before it has any content and
  // must take it afterwards.
  flyout.Opened.Add([&](FlyoutBase*) {
    body = MakeRef<Border>();
    body->SetWidth(160);
    body->SetHeight(90);
    flyout.SetContent(body);
  });
  flyout.ShowAt(btn.get());
  ASSERT_TRUE(flyout.IsOpen());
  pg.root.UpdateLayout();
  ASSERT_EQ(body->Parent(), flyout.Presenter());
  const Rect content = body->BoundsInRoot(), presenter = flyout.Presenter()->BoundsInRoot();
  EXPECT_DOUBLE_EQ(content.Width, 160);
  EXPECT_DOUBLE_EQ(content.Height, 90);
  EXPECT_GE(presenter.Y, 40);  // below the button
  // The button spans 200 to 240, so its middle is 220. A place worked out before the content
  // arrived would be centred for the wrong width.
  EXPECT_NEAR(presenter.X + presenter.Width / 2, 220, 1);  // centred under it for its new size
  // Cleared while open: the presenter holds nothing; reopened: a new content again.
  flyout.SetContent(nullptr);
  // The local reference keeps the old body alive, so it can be asked for its parent after the
  // flyout has let go of it.
  EXPECT_EQ(body->Parent(), nullptr);
  flyout.Hide();
  flyout.ShowAt(btn.get());
  pg.root.UpdateLayout();
  // Reopening ran the Opened handler again, so body is now a new border and not the one cleared
  // above.
  EXPECT_EQ(body->Parent(), flyout.Presenter());
  flyout.Hide();
}

}  // namespace

// ----- implicit offset animations -----
namespace {
// Installs a virtual clock as the process default for a test (storyboards that
// have no clock of their own read it).
struct DefaultVirtualClock {
  VirtualClock clock;
  DefaultVirtualClock() { SetDefaultClock(&clock); }
  // Puts the usual clock back before the member it points to is destroyed.
  ~DefaultVirtualClock() { SetDefaultClock(nullptr); }
  void At(int ms) {
    clock.Set(std::chrono::milliseconds(ms));
    Storyboard::TickAll();
  }
};
}  // namespace

// An element with an "Offset" implicit animation that layout puts elsewhere
// slides there in the animation's time, its bounds (what is drawn and hit)
// with it; without the record it jumps.
TEST(ImplicitAnimations, AMovedElementSlidesToItsNewPlace) {
  // Declared first and so destroyed last: the elements and their animations go before the clock
  // they read.
  DefaultVirtualClock t;
  UIRoot root;
  auto canvas = MakeRef<Canvas>();
  auto slides = MakeRef<Rectangle>(), jumps = MakeRef<Rectangle>();
  // The loop holds plain pointers, so shared_from_this is used to get back the reference that the
  // children list takes.
  for (auto* r : {slides.get(), jumps.get()}) {
    r->SetWidth(20);
    r->SetHeight(10);
    r->Fill = Color::Rgb(0xff0000);
    canvas->Children().Append(r->shared_from_this());
  }
  // The number is the time of the slide in milliseconds.
  slides->Composition().ImplicitAnimations["Offset"] = 400;
  root.SetContent(canvas);
  root.SetSize({300, 300});
  t.At(0);
  root.UpdateLayout();
  EXPECT_FALSE(slides->ImplicitOffsetRunning()) << "the first place is taken at once";
  for (auto* r : {slides.get(), jumps.get()}) Canvas::SetTop(r, 200);
  root.UpdateLayout();
  // VisualOffset is where layout puts the element and ShownOffset where it is drawn. They agree
  // without an animation and differ while a slide runs.
  EXPECT_EQ(jumps->VisualOffset(), (Point{0, 200}));
  EXPECT_EQ(jumps->ShownOffset(), (Point{0, 200}));
  EXPECT_TRUE(slides->ImplicitOffsetRunning());
  EXPECT_EQ(slides->VisualOffset(), (Point{0, 200}));
  EXPECT_EQ(slides->ShownOffset(), (Point{0, 0}));
  t.At(100);
  // The slide is linear: a quarter of 400 ms covers a quarter of the 200 px.
  EXPECT_EQ(slides->ShownOffset(), (Point{0, 50}));
  EXPECT_EQ(slides->BoundsInRoot(), (Rect{0, 50, 20, 10}));
  // The point lies inside the drawn rectangle at y 50 to 60, not at the layout place of 200.
  EXPECT_EQ(root.HitTest({5, 55}), slides.get());
  t.At(200);
  EXPECT_EQ(slides->ShownOffset(), (Point{0, 100}));
  // Moved again mid-way: from where it is shown now.
  Canvas::SetTop(slides.get(), 0);
  root.UpdateLayout();
  EXPECT_EQ(slides->ShownOffset(), (Point{0, 100}));
  // The second slide runs from 100 to 0 with its full 400 ms counted from 200, so 400 is half of
  // it and 600 the end.
  t.At(400);
  EXPECT_EQ(slides->ShownOffset(), (Point{0, 50}));
  t.At(600);
  EXPECT_EQ(slides->ShownOffset(), (Point{0, 0}));
  EXPECT_FALSE(slides->ImplicitOffsetRunning());
  EXPECT_EQ(Storyboard::RunningCount(), 0u) << "a finished slide asks for no more frames";
  // Collapsed and shown again somewhere else: no slide (its content is new there).
  slides->SetVisibility(Visibility::Collapsed);
  // This pass sees the element while it is hidden, which is what makes the next one count as a
  // first placing.
  root.UpdateLayout();
  Canvas::SetTop(slides.get(), 100);
  slides->SetVisibility(Visibility::Visible);
  root.UpdateLayout();
  EXPECT_FALSE(slides->ImplicitOffsetRunning());
  EXPECT_EQ(slides->ShownOffset(), (Point{0, 100}));
}

// The playlist's rows: when an item moves, the rows of the items it passes and
// its own row slide from where each item was shown to its new place (whichever
// container shows it now), turning once about their horizontal centre line;
// rows that scroll into view do not slide.
TEST(ImplicitAnimations, ListRowsSlideToTheirItemsNewPlaces) {
  DefaultVirtualClock t;
  UIRoot root;
  auto lv = MakeRef<ListView>();
  lv->ItemHeight = 40;
  lv->CacheLength = 0;
  lv->CanReorderItems = true;
  auto src = MakeRef<ObservableVector<std::wstring>>();
  for (wchar_t c = L'A'; c <= L'T'; ++c) src->Append(std::wstring(1, c));
  lv->ContainerContentChanging.Add([&](UIElement*, ContainerContentChangingEventArgs& a) {
    if (a.InRecycleQueue) return;
    auto& comp = a.ItemContainer->Composition();
    comp.ImplicitAnimations["Offset"] = 500;
    comp.ImplicitAnimations["RotationAngle"] = 500;
    // The centre is half of the 40 px row height and the axis is horizontal, so a row turns in
    // place about its middle line.
    comp.CenterPoint = {0, 20};
    comp.RotationAxis = {1, 0};
    if (auto* tb = dynamic_cast<TextBlock*>(a.ItemContainer->Content())) tb->SetText(src->GetAt(a.ItemIndex));
    a.Handled = true;
  });
  lv->SetItemsSource(src);
  root.SetContent(lv);
  root.SetSize({300, 400});  // ten rows
  t.At(0);
  root.UpdateLayout();
  // Looks a row up by the text it shows, because a move may leave an item in another container.
  // Returns null when the item has no container.
  auto rowOf = [&](const std::wstring& text) -> ListViewItem* {
    for (std::size_t i = 0; i < src->Size(); ++i)
      if (auto* c = lv->ContainerFromIndex(i))
        if (auto* tb = dynamic_cast<TextBlock*>(c->Content()); tb && tb->Text() == text) return c;
    return nullptr;
  };
  // The first layout has no earlier place to slide from.
  for (std::size_t i = 0; i < 10; ++i) EXPECT_FALSE(lv->ContainerFromIndex(i)->ImplicitOffsetRunning()) << i;

  // E (row 4) moves to row 1: E slides up from 160 to 40, B C D down a row, A and F stay.
  src->MoveItem(4, 1);
  root.UpdateLayout();
  ASSERT_NE(rowOf(L"E"), nullptr);
  EXPECT_EQ(rowOf(L"E"), lv->ContainerFromIndex(1));
  EXPECT_EQ(rowOf(L"E")->ShownOffset(), (Point{0, 160}));
  // The turn starts at a full circle and runs down to 0, so the row looks upright at both ends.
  EXPECT_DOUBLE_EQ(rowOf(L"E")->ImplicitRotation(), 2 * M_PI);
  t.At(250);
  // Halfway between old and new place: E from 160 to 40 is at 100, B from 40 to 80 is at 60. A and
  // F do not move.
  const std::pair<const wchar_t*, double> halfway[] = {{L"A", 0}, {L"E", 100}, {L"B", 60}, {L"C", 100},
                                                       {L"D", 140}, {L"F", 200}};
  for (auto [text, y] : halfway) EXPECT_EQ(rowOf(text)->ShownOffset(), (Point{0, y})) << vp::WideToUtf8(text);
  // Half a turn: upside down, as tall as it is.
  EXPECT_NEAR(rowOf(L"E")->ImplicitRotation(), M_PI, 1e-9);
  const Rect e = rowOf(L"E")->BoundsInRoot();
  EXPECT_NEAR(e.Y, 100, 1e-9);
  EXPECT_NEAR(e.Height, 40, 1e-9);
  t.At(125 + 250);
  // Three quarters through, a quarter of the turn is left: the cosine is 0 and the row is seen
  // edge-on, with almost no height.
  EXPECT_NEAR(rowOf(L"E")->BoundsInRoot().Height, 40 * std::fabs(std::cos(2 * M_PI * 0.25)), 1e-6);
  t.At(500);
  for (auto [text, y] : std::initializer_list<std::pair<const wchar_t*, double>>{
           {L"A", 0}, {L"E", 40}, {L"B", 80}, {L"C", 120}, {L"D", 160}, {L"F", 200}}) {
    EXPECT_EQ(rowOf(text)->ShownOffset(), (Point{0, y})) << vp::WideToUtf8(text);
    // Compared exactly, so the end has to set 0 itself and not a value close to it.
    EXPECT_EQ(rowOf(text)->ImplicitRotation(), 0) << vp::WideToUtf8(text);
  }
  EXPECT_EQ(Storyboard::RunningCount(), 0u);

  // Scrolling by a row reuses a container at another place: it does not slide.
  lv->GetScrollViewer()->ChangeView(std::nullopt, 40);
  root.UpdateLayout();
  // After a scroll of one row the view shows items 1 to 10; the container for item 10 came from
  // elsewhere and must simply appear there.
  for (std::size_t i = 1; i < 11; ++i)
    EXPECT_FALSE(lv->ContainerFromIndex(i)->ImplicitOffsetRunning()) << i;
  // An item put in: the rows after it slide down, the new one is shown at once.
  src->InsertAt(3, L"new");
  root.UpdateLayout();
  EXPECT_FALSE(rowOf(L"new")->ImplicitOffsetRunning());
  // Offsets count from the top of the content, not of the view, so row 3 is at 3 * 40 = 120
  // despite the scroll.
  EXPECT_EQ(rowOf(L"new")->ShownOffset(), (Point{0, 120}));
  // C was in row 3 and is pushed to row 4, so its slide begins at 120, where the new row already
  // stands.
  EXPECT_EQ(rowOf(L"C")->ShownOffset(), (Point{0, 120}));
  EXPECT_TRUE(rowOf(L"C")->ImplicitOffsetRunning());
}
