// Layout: grids with pixel/auto/star tracks, stacks, collapsed vs hidden, margins,
// NaN sizes, alignments, and the Loaded/SizeChanged order.
#include <gtest/gtest.h>

#include "platform/ui/panels.h"
#include "platform/ui/root.h"
#include "platform/ui/text.h"

using namespace vp;
using namespace vp::ui;

namespace {

// Makes a rectangle of a given size. Passing kNaN leaves that dimension unset, so the parent's
// slot and the alignment decide it. The tests keep the returned reference to read the results
// after layout.
Ref<Rectangle> Box(double w, double h) {
  auto r = MakeRef<Rectangle>();
  r->SetWidth(w);
  r->SetHeight(h);
  return r;
}

struct GridCase {
  const char* name;
  std::vector<GridLength> cols;
  // May be shorter than cols; the columns without a child are then measured empty.
  std::vector<double> childWidths;  // one child per column, NaN = stretch
  double gridWidth;
  std::vector<double> expect;  // column widths
};

TEST(Layout, GridColumnsTable) {
  // Pixel and auto columns take their width first and the stars share what is left by weight. With
  // 200 to fill, an auto child of 30 and 50 pixels leave 200 - 30 - 50 = 120 for the star. When
  // pixels already exceed the grid, the star gets 0, not a negative width, and the pixel column
  // keeps its full 300.
  const std::vector<GridCase> cases = {
      {"pixel+star", {GridLength::Pixel(100), GridLength::Star()}, {kNaN, kNaN}, 500, {100, 400}},
      {"auto+star", {GridLength::Auto(), GridLength::Star()}, {60, kNaN}, 500, {60, 440}},
      {"stars 1:3", {GridLength::Star(1), GridLength::Star(3)}, {kNaN, kNaN}, 400, {100, 300}},
      {"auto+pixel+star", {GridLength::Auto(), GridLength::Pixel(50), GridLength::Star()}, {30, kNaN, kNaN}, 200,
       {30, 50, 120}},
      {"overfull pixel leaves star zero", {GridLength::Pixel(300), GridLength::Star()}, {kNaN, kNaN}, 200, {300, 0}},
      {"empty auto is zero", {GridLength::Auto(), GridLength::Star()}, {}, 100, {0, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UIRoot root;
    auto g = MakeRef<Grid>();
    for (auto& l : c.cols) g->ColumnDefinitions().push_back({l});
    std::vector<Ref<Rectangle>> kids;
    for (std::size_t i = 0; i < c.childWidths.size(); ++i) {
      auto r = Box(c.childWidths[i], 20);
      // Child i goes into column i, so its width can be checked against the same index of expect.
      Grid::SetColumn(r.get(), int(i));
      g->Children().Append(r);
      kids.push_back(r);
    }
    root.SetContent(g);
    root.SetSize({c.gridWidth, 100});
    root.UpdateLayout();
    // Stops here if the count is wrong, since the loop below indexes the columns by the expected
    // count.
    ASSERT_EQ(g->Columns().size(), c.expect.size());
    for (std::size_t i = 0; i < c.expect.size(); ++i) EXPECT_DOUBLE_EQ(g->Columns()[i].ActualWidth, c.expect[i]) << i;
    // Children with no width fill their cell.
    for (std::size_t i = 0; i < kids.size(); ++i)
      if (std::isnan(c.childWidths[i])) {
        // This holds for the extremes too: in the overfull case the children are 300 and 0 wide
        // although the grid itself is 200.
        EXPECT_DOUBLE_EQ(kids[i]->ActualWidth(), c.expect[i]);
      }
  }
}

TEST(Layout, GridRowsSpansAndAutoHeight) {
  UIRoot root;
  auto g = MakeRef<Grid>();
  // The auto row takes the header's 30 and the pixel row 40, so the star row gets 300 - 30 - 40 =
  // 230.
  g->RowDefinitions() = {{GridLength::Auto()}, {GridLength::Star()}, {GridLength::Pixel(40)}};
  auto header = Box(kNaN, 30);
  auto body = Box(kNaN, kNaN);
  Grid::SetRow(body.get(), 1);
  auto footer = Box(kNaN, kNaN);
  Grid::SetRow(footer.get(), 2);
  auto span = Box(kNaN, kNaN);
  // No row is set, so the span starts in row 0. It has no height of its own and must not enlarge
  // the auto row; it is arranged over 30 + 230 + 40 = 300.
  Grid::SetRowSpan(span.get(), 3);
  g->Children().Append(header);
  g->Children().Append(body);
  g->Children().Append(footer);
  g->Children().Append(span);
  root.SetContent(g);
  root.SetSize({300, 300});
  root.UpdateLayout();
  EXPECT_DOUBLE_EQ(g->Rows()[0].ActualHeight, 30);
  EXPECT_DOUBLE_EQ(g->Rows()[1].ActualHeight, 230);
  EXPECT_DOUBLE_EQ(body->ActualHeight(), 230);
  EXPECT_DOUBLE_EQ(footer->ActualHeight(), 40);
  // The footer starts below the first two rows: 30 + 230.
  EXPECT_DOUBLE_EQ(footer->TransformToRoot().OffsetY, 260);
  EXPECT_DOUBLE_EQ(span->ActualHeight(), 300);
}

struct ElementCase {
  const char* name;
  double width, height;
  Thickness margin;
  HorizontalAlignment h;
  VerticalAlignment v;
  Rect expect;  // offset and size inside a 200x100 slot
};

TEST(Layout, SizesMarginsAndAlignmentsTable) {
  // Margins come off the slot first: 200 - 10 - 20 = 170 and 100 - 5 - 15 = 80. Stretch with a
  // fixed size centres the element, (200 - 50) / 2 = 75 and (100 - 20) / 2 = 40. Right and bottom
  // count back from the margin, 200 - 10 - 50 = 140. An element wider than its slot keeps its 300.
  const std::vector<ElementCase> cases = {
      {"NaN stretches", kNaN, kNaN, {}, HorizontalAlignment::Stretch, VerticalAlignment::Stretch, {0, 0, 200, 100}},
      {"margins shrink", kNaN, kNaN, {10, 5, 20, 15}, HorizontalAlignment::Stretch, VerticalAlignment::Stretch,
       {10, 5, 170, 80}},
      {"fixed centred", 50, 20, {}, HorizontalAlignment::Stretch, VerticalAlignment::Stretch, {75, 40, 50, 20}},
      {"right bottom", 50, 20, {0, 0, 10, 10}, HorizontalAlignment::Right, VerticalAlignment::Bottom,
       {140, 70, 50, 20}},
      {"left top", 50, 20, {4}, HorizontalAlignment::Left, VerticalAlignment::Top, {4, 4, 50, 20}},
      {"wider than slot", 300, 20, {}, HorizontalAlignment::Left, VerticalAlignment::Top, {0, 0, 300, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UIRoot root;
    // A grid without definitions is a single cell, here the 200x100 slot that the expectations
    // assume.
    auto host = MakeRef<Grid>();
    auto e = Box(c.width, c.height);
    e->SetMargin(c.margin);
    e->SetHorizontalAlignment(c.h);
    e->SetVerticalAlignment(c.v);
    host->Children().Append(e);
    root.SetContent(host);
    root.SetSize({200, 100});
    root.UpdateLayout();
    EXPECT_DOUBLE_EQ(e->VisualOffset().X, c.expect.X);
    EXPECT_DOUBLE_EQ(e->VisualOffset().Y, c.expect.Y);
    EXPECT_DOUBLE_EQ(e->ActualWidth(), c.expect.Width);
    EXPECT_DOUBLE_EQ(e->ActualHeight(), c.expect.Height);
  }
}

TEST(Layout, MinMaxClampExplicitSize) {
  UIRoot root;
  auto host = MakeRef<Grid>();
  // The maximum wins over the explicit width, so 500 becomes 120.
  auto e = Box(500, kNaN);
  e->SetMaxWidth(120);
  e->SetMinHeight(60);
  // Without this the unset height would stretch to the full 100, and the minimum of 60 would not
  // be what decides it.
  e->SetVerticalAlignment(VerticalAlignment::Top);
  host->Children().Append(e);
  root.SetContent(host);
  root.SetSize({200, 100});
  root.UpdateLayout();
  EXPECT_DOUBLE_EQ(e->ActualWidth(), 120);
  EXPECT_DOUBLE_EQ(e->ActualHeight(), 60);
}

TEST(Layout, CollapsedLeavesLayoutButTransparentKeepsPlace) {
  UIRoot root;
  auto sp = MakeRef<StackPanel>();
  sp->SetSpacing(4);
  auto a = Box(10, 30), b = Box(10, 40), c = Box(10, 50);
  sp->Children().Append(a);
  sp->Children().Append(b);
  sp->Children().Append(c);
  root.SetContent(sp);
  root.SetSize({100, 300});
  root.UpdateLayout();
  EXPECT_DOUBLE_EQ(c->VisualOffset().Y, 30 + 4 + 40 + 4);

  // Opacity affects drawing and not layout, so the third box stays at 78.
  b->SetOpacity(0);  // hidden but present
  root.UpdateLayout();
  EXPECT_DOUBLE_EQ(c->VisualOffset().Y, 78);

  // Collapsing removes the box and one gap with it: the third box moves to 30 + 4 = 34, not 38.
  b->SetVisibility(Visibility::Collapsed);
  root.UpdateLayout();
  EXPECT_DOUBLE_EQ(c->VisualOffset().Y, 34);
  EXPECT_DOUBLE_EQ(b->ActualHeight(), 0);
  EXPECT_DOUBLE_EQ(sp->DesiredSize().Height, 30 + 4 + 50);
}

TEST(Layout, HorizontalStackAndCanvasAndBorder) {
  UIRoot root;
  auto grid = MakeRef<Grid>();
  auto sp = MakeRef<StackPanel>();
  sp->SetOrientation(Orientation::Horizontal);
  sp->SetHorizontalAlignment(HorizontalAlignment::Left);
  sp->Children().Append(Box(20, 10));
  sp->Children().Append(Box(30, 15));
  auto border = MakeRef<Border>();
  // Thickness and padding apply on both sides, so the border adds 2 * (2 + 3) = 10 to each
  // dimension of its child.
  border->BorderThickness = Thickness(2);
  border->Padding = Thickness(3);
  border->SetChild(sp);
  // Left and top alignment keep the border at the size of its content; stretched, it would fill
  // the 200x200 cell and the sums below would not hold.
  border->SetHorizontalAlignment(HorizontalAlignment::Left);
  border->SetVerticalAlignment(VerticalAlignment::Top);
  auto canvas = MakeRef<Canvas>();
  auto dot = Box(5, 5);
  Canvas::SetLeft(dot.get(), 40);
  Canvas::SetTop(dot.get(), 70);
  canvas->Children().Append(dot);
  grid->Children().Append(border);
  grid->Children().Append(canvas);
  root.SetContent(grid);
  root.SetSize({200, 200});
  root.UpdateLayout();
  // The stack is 20 + 30 = 50 wide and as tall as its tallest child, 15.
  EXPECT_DOUBLE_EQ(border->ActualWidth(), 50 + 10);
  EXPECT_DOUBLE_EQ(border->ActualHeight(), 15 + 10);
  EXPECT_DOUBLE_EQ(sp->ActualWidth(), 50);
  EXPECT_EQ(dot->TransformToRoot().Apply({0, 0}), (Point{40, 70}));
}

TEST(Layout, InsertRemoveAtIndexAndRelayoutOnlyWhenInvalid) {
  UIRoot root;
  auto sp = MakeRef<StackPanel>();
  auto a = Box(10, 10), b = Box(10, 20), c = Box(10, 30);
  sp->Children().Append(a);
  sp->Children().Append(c);
  // Lands between the other two, so the third box starts at 10 + 20 = 30.
  sp->Children().InsertAt(1, b);
  root.SetContent(sp);
  root.SetSize({50, 100});
  root.UpdateLayout();
  EXPECT_DOUBLE_EQ(c->VisualOffset().Y, 30);
  // The pass counter makes a skipped layout visible: the second UpdateLayout must leave it
  // unchanged.
  int passes = root.LayoutPasses();
  root.UpdateLayout();
  EXPECT_EQ(root.LayoutPasses(), passes);  // nothing changed, nothing ran
  sp->Children().RemoveAt(0);
  root.UpdateLayout();
  EXPECT_DOUBLE_EQ(c->VisualOffset().Y, 20);
  EXPECT_EQ(b->Parent(), sp.get());
  // Removal clears the parent link, and the local reference keeps the box alive so that this can
  // be checked.
  EXPECT_EQ(a->Parent(), nullptr);
  // Two children are left, so index 5 lies past the end and is rejected rather than clamped.
  EXPECT_THROW(sp->Children().InsertAt(5, Box(1, 1)), std::out_of_range);
  EXPECT_THROW(sp->Children().Append(c), std::invalid_argument);  // already has a parent
}

TEST(Layout, RenderTransformsAreReadableAndMoveBounds) {
  UIRoot root;
  auto canvas = MakeRef<Canvas>();
  auto e = Box(100, 50);
  auto group = MakeRef<TransformGroup>();
  auto scale = MakeRef<ScaleTransform>();
  scale->ScaleX = 2;
  scale->ScaleY = 3;
  auto move = MakeRef<TranslateTransform>();
  move->X = 10;
  // The children apply in list order. Scaling first leaves the later move at 10; the other way
  // round, the scale would double it to 20.
  group->Children = {scale, move};
  e->SetRenderTransform(group);
  canvas->Children().Append(e);
  root.SetContent(canvas);
  root.SetSize({400, 400});
  root.UpdateLayout();
  EXPECT_DOUBLE_EQ(group->Value().M22, 3);
  EXPECT_DOUBLE_EQ(group->Value().OffsetX, 10);
  // The box of 100x50 becomes 200x150 and is shifted by 10.
  EXPECT_EQ(e->BoundsInRoot(), (Rect{10, 0, 200, 150}));
  auto rot = MakeRef<RotateTransform>();
  rot->Angle = 90;
  e->SetRenderTransform(rot);
  Point p = e->TransformToRoot().Apply({10, 0});
  // A quarter turn takes (10, 0) to (0, 10). The tolerance is needed because the cosine of 90
  // degrees does not come out as exactly 0 in floating point.
  EXPECT_NEAR(p.X, 0, 1e-9);
  EXPECT_NEAR(p.Y, 10, 1e-9);
}

TEST(Layout, TextBlockWrapsAndTrims) {
  UIRoot root;
  auto sp = MakeRef<StackPanel>();
  // The panel's width is what forces the long texts to wrap or trim; the root itself is 400 wide.
  sp->SetWidth(120);
  sp->SetHorizontalAlignment(HorizontalAlignment::Left);
  auto one = MakeRef<TextBlock>(L"A short line");
  auto wrap = MakeRef<TextBlock>(L"a long sentence that cannot fit on one line of this narrow panel");
  wrap->Style.Wrapping = TextWrapping::Wrap;
  auto trim = MakeRef<TextBlock>(L"a long sentence that cannot fit on one line of this narrow panel");
  trim->Style.Trimming = TextTrimming::CharacterEllipsis;
  sp->Children().Append(one);
  sp->Children().Append(wrap);
  sp->Children().Append(trim);
  root.SetContent(sp);
  root.SetSize({400, 400});
  root.UpdateLayout();
  EXPECT_GT(one->DesiredSize().Height, 10);
  // More than 2.5 times a single line means at least three lines, without tying the test to exact
  // font metrics.
  EXPECT_GT(wrap->DesiredSize().Height, 2.5 * one->DesiredSize().Height);
  EXPECT_LE(wrap->DesiredSize().Width, 120);
  // Trimming keeps the text on one line, so its height equals that of the short text.
  EXPECT_DOUBLE_EQ(trim->DesiredSize().Height, one->DesiredSize().Height);
  EXPECT_TRUE(trim->IsTextTrimmed());
  EXPECT_FALSE(one->IsTextTrimmed());
}

// --- event order ---
TEST(LayoutEvents, SizeChangedBeforeLoadedParentsFirst) {
  UIRoot root;
  std::vector<std::string> log;
  auto outer = MakeRef<Grid>();
  auto inner = Box(kNaN, 30);
  inner->SetVerticalAlignment(VerticalAlignment::Top);
  outer->Children().Append(inner);
  for (auto [e, n] : {std::pair<FrameworkElement*, std::string>{outer.get(), "outer"}, {inner.get(), "inner"}}) {
    // Each handler needs its own copy of the name, because n ends with its loop iteration while
    // the handlers run later, during layout.
    e->Loaded.Add([&log, n = n](UIElement*, RoutedEventArgs&) { log.push_back("Loaded " + n); });
    e->Unloaded.Add([&log, n = n](UIElement*, RoutedEventArgs&) { log.push_back("Unloaded " + n); });
    e->SizeChanged.Add([&log, n = n](UIElement*, SizeChangedEventArgs& a) {
      // Only widths are logged, so a change of height alone reads as 150->150 further down.
      log.push_back("SizeChanged " + n + " " + std::to_string(int(a.PreviousSize.Width)) + "->" +
                    std::to_string(int(a.NewSize.Width)));
    });
  }
  root.SetContent(outer);
  root.SetSize({100, 80});
  EXPECT_TRUE(log.empty());  // nothing before the layout pass
  root.UpdateLayout();
  EXPECT_EQ(log, (std::vector<std::string>{"SizeChanged outer 0->100", "SizeChanged inner 0->100", "Loaded outer",
                                           "Loaded inner"}));
  log.clear();
  root.SetSize({150, 80});
  root.UpdateLayout();
  // A resize raises no second Loaded; that event belongs to entering the tree.
  EXPECT_EQ(log, (std::vector<std::string>{"SizeChanged outer 100->150", "SizeChanged inner 100->150"}));
  log.clear();
  root.SetSize({150, 90});  // the inner box keeps its size
  root.UpdateLayout();
  EXPECT_EQ(log, (std::vector<std::string>{"SizeChanged outer 150->150"}));
  log.clear();
  outer->Children().RemoveAt(0);
  root.UpdateLayout();
  EXPECT_EQ(log, (std::vector<std::string>{"Unloaded inner"}));
  // The local reference keeps the removed box alive, so its state can still be asked for.
  EXPECT_FALSE(inner->IsLoaded());
}

TEST(LayoutEvents, HandlerChangingLayoutSettlesInSamePass) {
  UIRoot root;
  auto grid = MakeRef<Grid>();
  auto child = Box(10, 10);
  child->SetHorizontalAlignment(HorizontalAlignment::Left);
  grid->Children().Append(child);
  // Changes the child's width while layout is running. The grid's size comes from the root and not
  // from the child, so the handler does not trigger itself again.
  grid->SizeChanged.Add([&](UIElement*, SizeChangedEventArgs& a) { child->SetWidth(a.NewSize.Width / 2); });
  root.SetContent(grid);
  root.SetSize({300, 100});
  root.UpdateLayout();
  // The single UpdateLayout call has to absorb the change: 300 / 2 = 150, not the initial 10.
  EXPECT_DOUBLE_EQ(child->ActualWidth(), 150);
}

TEST(FindName, FindsNamedAndRealisesDeferredOnce) {
  UIRoot root;
  auto grid = MakeRef<Grid>();
  auto named = Box(1, 1);
  named->SetName(L"boxA");
  grid->Children().Append(named);
  int built = 0;
  // The placeholder carries the name and the function builds the content on demand. The counter
  // shows when, and how often, it runs.
  auto deferred = MakeRef<DeferredElement>(L"grCOButtons", [&] {
    ++built;
    auto g = MakeRef<Grid>();
    auto inner = Box(5, 5);
    inner->SetName(L"innerBtn");
    g->Children().Append(inner);
    return g;
  });
  Grid::SetRow(deferred.get(), 0);
  grid->Children().Append(deferred);
  root.SetContent(grid);
  root.SetSize({100, 100});
  root.UpdateLayout();
  EXPECT_EQ(grid->FindName(L"boxA"), named.get());
  // Neither layout nor a lookup of another name may build the deferred content.
  EXPECT_EQ(built, 0);
  EXPECT_EQ(grid->FindName(L"innerBtn"), nullptr);  // not built yet
  // Asking for the placeholder's own name builds the content and puts it in the placeholder's
  // position. The function gives its grid no name, yet the second lookup finds the same object, so
  // the name passes over to it.
  auto* real = grid->FindName(L"grCOButtons");
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(built, 1);
  EXPECT_EQ(real->Kind(), ElementKind::Grid);
  EXPECT_EQ(real->Parent(), grid.get());
  EXPECT_EQ(grid->FindName(L"grCOButtons"), real);
  EXPECT_EQ(built, 1);
  EXPECT_NE(grid->FindName(L"innerBtn"), nullptr);
  // The built grid must take the placeholder's index, 1 after boxA, and not be appended, because
  // child order matters to the panel.
  std::size_t idx;
  EXPECT_TRUE(grid->Children().IndexOf(real, idx));
  EXPECT_EQ(idx, 1u);
  bool loaded = false;
  // The handler is added after the grid was built but before the next layout pass, and it is that
  // pass which raises Loaded.
  real->Loaded.Add([&](UIElement*, RoutedEventArgs&) { loaded = true; });
  root.UpdateLayout();
  EXPECT_TRUE(loaded);
  EXPECT_EQ(grid->FindName(L"nothing"), nullptr);
}

}  // namespace
