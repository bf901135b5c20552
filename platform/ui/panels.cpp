/*
 * Lays out the panels and content controls and keeps the state behind scrolling, panes, tabs,
 * pages and popups. Layout runs in two steps: MeasureOverride asks the children for their desired
 * sizes, then ArrangeOverride places them in the final size. Grid carries its measured contents
 * over to the arrange step, and ScrollViewer corrects its offsets there. Setters store a value and
 * invalidate the step it affects. Frame swaps pages made by registered factories, and Popup puts
 * its child in the root's overlays instead of its own subtree.
 */
#include "platform/ui/panels.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "platform/ui/root.h"
#include "platform/ui/text.h"

namespace vp::ui {

// ----- UIElementCollection -----

std::size_t UIElementCollection::Size() const { return owner_->VisualChildCount(); }
UIElement* UIElementCollection::GetAt(std::size_t i) const {
  if (i >= Size()) throw std::out_of_range("child index");
  return owner_->VisualChild(i);
}
void UIElementCollection::Append(Ref<UIElement> e) { owner_->AddVisualChild(std::move(e)); }
void UIElementCollection::InsertAt(std::size_t i, Ref<UIElement> e) {
  if (i > Size()) throw std::out_of_range("insert index");
  owner_->InsertVisualChild(i, std::move(e));
}
void UIElementCollection::RemoveAt(std::size_t i) {
  if (i >= Size()) throw std::out_of_range("remove index");
  owner_->RemoveVisualChildAt(i);
}
bool UIElementCollection::Remove(UIElement* e) {
  std::size_t i;
  if (!IndexOf(e, i)) return false;
  owner_->RemoveVisualChildAt(i);
  return true;
}
void UIElementCollection::Clear() { owner_->ClearVisualChildren(); }
// The owner reports a missing child as the largest size_t, which becomes false here. index is
// overwritten in that case too, so use it only after true.
bool UIElementCollection::IndexOf(const UIElement* e, std::size_t& index) const {
  index = owner_->IndexOfVisualChild(e);
  return index != static_cast<std::size_t>(-1);
}

// ----- Grid -----
void Grid::SetRow(UIElement* e, int r) {
  // Negative rows become 0. The upper limit is applied during layout, when the number of rows is
  // known. The parent is measured again because a new cell can change the size of its rows;
  // without a parent the value just waits.
  e->AttachedProps().Row = std::max(0, r);
  if (e->Parent()) e->Parent()->InvalidateMeasure();
}
void Grid::SetColumn(UIElement* e, int c) {
  e->AttachedProps().Column = std::max(0, c);
  if (e->Parent()) e->Parent()->InvalidateMeasure();
}
void Grid::SetRowSpan(UIElement* e, int n) {
  // A span is at least 1, so the loops over a span always meet one definition or more.
  e->AttachedProps().RowSpan = std::max(1, n);
  if (e->Parent()) e->Parent()->InvalidateMeasure();
}
void Grid::SetColumnSpan(UIElement* e, int n) {
  e->AttachedProps().ColumnSpan = std::max(1, n);
  if (e->Parent()) e->Parent()->InvalidateMeasure();
}

// Makes a fresh working list from the column or row definitions, so sizes and contents set on it
// are lost unless copied out. An empty grid gets one star definition; it then acts as a single
// cell, and size() - 1 in the callers cannot wrap below zero.
std::vector<Grid::Def> Grid::Defs(bool columns) const {
  std::vector<Def> d;
  if (columns)
    for (auto& c : cols_) d.push_back({c.Width, c.MinWidth, c.MaxWidth});
  else
    for (auto& r : rows_) d.push_back({r.Height, r.MinHeight, r.MaxHeight});
  if (d.empty()) d.push_back({GridLength::Star(), 0, kInf});
  return d;
}

// Sets the size of each definition: pixel and auto ones first, then stars share the rest by
// weight. With 400 available, spacing 10 and columns of 100 pixels, 1* and 3*, fixed is 120, 280
// remains, and the stars get 70 and 210. The content fields must be filled before the call.
void Grid::Resolve(std::vector<Def>& defs, double available, double spacing) const {
  double fixed = spacing * double(defs.size() - 1);
  double stars = 0;
  for (auto& d : defs) {
    switch (d.len.GridUnitType) {
      case GridUnitType::Pixel:
        // The upper bound is raised to min because std::clamp is undefined when its bounds cross;
        // min therefore wins over a smaller max.
        d.size = std::clamp(d.len.Value, d.min, std::max(d.min, d.max));
        fixed += d.size;
        break;
      case GridUnitType::Auto:
        d.size = std::clamp(d.content, d.min, std::max(d.min, d.max));
        fixed += d.size;
        break;
      case GridUnitType::Star:
        stars += std::max(0.0, d.len.Value);
        break;
    }
  }
  // With no star weight there is nothing to divide by, so stars of weight 0 fall back to their
  // minimum.
  if (stars <= 0) {
    for (auto& d : defs)
      if (d.len.GridUnitType == GridUnitType::Star) d.size = d.min;
    return;
  }
  if (!std::isfinite(available)) {
    // No limit: star sizes follow their content, kept in proportion.
    double unit = 0;
    // The unit is the largest need per weight. Contents of 50 in a 1* and 60 in a 2* need 50 and
    // 30 per weight, so the unit is 50 and the sizes are 50 and 100.
    for (auto& d : defs)
      if (d.len.GridUnitType == GridUnitType::Star && d.len.Value > 0)
        unit = std::max(unit, std::max(d.content, d.min) / d.len.Value);
    for (auto& d : defs)
      if (d.len.GridUnitType == GridUnitType::Star) d.size = std::clamp(unit * d.len.Value, d.min, std::max(d.min, d.max));
    return;
  }
  double remaining = std::max(0.0, available - fixed);
  // Stars clamped by their min/max give up or take space; the rest share what is left.
  std::vector<bool> done(defs.size(), false);
  // Each pass shares out with the figures it started with, and the next one takes the clamped
  // stars out. For 300 remaining and two 1* columns, the first with max 50, pass one gives 50 and
  // 150; pass two has 250 left for the second column, clamps nothing and ends the loop.
  for (int pass = 0; pass < 4; ++pass) {
    double share = 0, left = remaining;
    for (std::size_t i = 0; i < defs.size(); ++i)
      if (defs[i].len.GridUnitType == GridUnitType::Star) {
        if (done[i])
          left -= defs[i].size;
        else
          share += std::max(0.0, defs[i].len.Value);
      }
    bool changed = false;
    for (std::size_t i = 0; i < defs.size(); ++i) {
      auto& d = defs[i];
      if (d.len.GridUnitType != GridUnitType::Star || done[i]) continue;
      double s = share > 0 ? std::max(0.0, left) * std::max(0.0, d.len.Value) / share : 0;
      if (s < d.min || s > d.max) {
        d.size = std::clamp(s, d.min, std::max(d.min, d.max));
        done[i] = true;
        changed = true;
      } else {
        d.size = s;
      }
    }
    if (!changed) break;
  }
}

namespace {
// Length of a span with the gaps inside it. A start past the end falls on the last definition and
// the count is cut at the end: in three columns of 50 with spacing 10, start 1 and count 5 give 50
// + 50 + 10 = 110.
template <class D>
double Span(const std::vector<D>& defs, int start, int count, double spacing) {
  double s = 0;
  int n = int(defs.size());
  start = std::min(start, n - 1);
  int end = std::min(n, start + count);
  for (int i = start; i < end; ++i) s += defs[i].size;
  return s + spacing * std::max(0, end - start - 1);
}
template <class D>
bool SpanHasStar(const std::vector<D>& defs, int start, int count) {
  int n = int(defs.size());
  start = std::min(start, n - 1);
  for (int i = start; i < std::min(n, start + count); ++i)
    if (defs[i].len.GridUnitType == GridUnitType::Star) return true;
  return false;
}
template <class D>
double SpanOpen(const std::vector<D>& defs, int start, int count, double spacing) {
  // The space a child may take while sizing auto definitions: pixel sizes, else unbounded.
  double s = 0;
  int n = int(defs.size());
  start = std::min(start, n - 1);
  for (int i = start; i < std::min(n, start + count); ++i) {
    // One auto or star definition makes the whole span unbounded. Pixel lengths are read from the
    // definition itself, because this is also called before Resolve has set any sizes.
    if (defs[i].len.GridUnitType != GridUnitType::Pixel) return kInf;
    s += defs[i].len.Value;
  }
  return s + spacing * std::max(0, std::min(n, start + count) - start - 1);
}
}  // namespace

// Measures the children up to three times, since heights depend on widths. The first pass finds
// the content of the columns, the second measures at the resolved widths to find row heights, and
// the third measures in the resolved cells. Each Resolve needs the contents gathered before it.
Size Grid::MeasureOverride(Size available) {
  auto cols = Defs(true), rows = Defs(false);
  int nc = int(cols.size()), nr = int(rows.size());
  // A child placed past the last column goes into the last one: column 5 of a three-column grid is
  // treated as index 2.
  auto colOf = [&](UIElement* c) { return std::min(c->AttachedProps().Column, nc - 1); };
  auto rowOf = [&](UIElement* c) { return std::min(c->AttachedProps().Row, nr - 1); };
  bool infW = !std::isfinite(available.Width), infH = !std::isfinite(available.Height);

  // Columns: content of single-span columns that size to content.
  for (auto& ch : VisualChildren()) {
    UIElement* c = ch.get();
    int ci = colOf(c), cs = c->AttachedProps().ColumnSpan, ri = rowOf(c), rs = c->AttachedProps().RowSpan;
    // With a finite width a star column takes its size from the space left, not from content, so
    // these children wait until the columns are resolved.
    if (SpanHasStar(cols, ci, cs) && !infW) continue;
    c->Measure({SpanOpen(cols, ci, cs, ColumnSpacing), SpanOpen(rows, ri, rs, RowSpacing)});
    // Only single-span children set a column's content; a wider child does not say which of its
    // columns should grow.
    if (cs == 1) cols[ci].content = std::max(cols[ci].content, c->DesiredSize().Width);
  }
  Resolve(cols, available.Width, ColumnSpacing);
  // Rows: children measured at their resolved column width.
  for (auto& ch : VisualChildren()) {
    UIElement* c = ch.get();
    int ci = colOf(c), cs = c->AttachedProps().ColumnSpan, ri = rowOf(c), rs = c->AttachedProps().RowSpan;
    c->Measure({Span(cols, ci, cs, ColumnSpacing), SpanOpen(rows, ri, rs, RowSpacing)});
    // The columns are already resolved, so this no longer changes their sizes in this measure. It
    // feeds the desired width and the contents kept for arranging.
    if (cs == 1) cols[ci].content = std::max(cols[ci].content, c->DesiredSize().Width);
    // A star row needs its content before Resolve only when the height is unlimited, as only then
    // do stars follow content.
    if (rs == 1 && (!SpanHasStar(rows, ri, rs) || infH)) rows[ri].content = std::max(rows[ri].content, c->DesiredSize().Height);
  }
  Resolve(rows, available.Height, RowSpacing);
  // Final measure in the cells, and star contents for the desired size.
  for (auto& ch : VisualChildren()) {
    UIElement* c = ch.get();
    int ci = colOf(c), cs = c->AttachedProps().ColumnSpan, ri = rowOf(c), rs = c->AttachedProps().RowSpan;
    // A span with a star row is limited to its resolved height. Other spans keep the open height,
    // so a child in an auto row can still ask for all it needs.
    double h = SpanHasStar(rows, ri, rs) ? Span(rows, ri, rs, RowSpacing) : SpanOpen(rows, ri, rs, RowSpacing);
    c->Measure({Span(cols, ci, cs, ColumnSpacing), h});
    if (rs == 1) rows[ri].content = std::max(rows[ri].content, c->DesiredSize().Height);
  }
  auto desired = [](const std::vector<Def>& defs, double spacing) {
    double s = spacing * double(defs.size() - 1);
    // Stars ask for their content, not for the share they got: a star column given 500 with
    // content 80 adds 80. Otherwise the grid would claim all the space offered.
    for (auto& d : defs)
      s += d.len.GridUnitType == GridUnitType::Star ? std::clamp(d.content, d.min, std::max(d.min, d.max)) : d.size;
    return s;
  };
  // Remember auto contents for the arrange pass.
  for (int i = 0; i < nc && i < int(cols_.size()); ++i) cols_[i].ActualWidth = cols[i].content;
  for (int i = 0; i < nr && i < int(rows_.size()); ++i) rows_[i].ActualHeight = rows[i].content;
  // Defs starts from the definitions again in ArrangeOverride, so the contents are kept here. This
  // includes the single implicit cell, which has no entry in cols_ or rows_.
  colContent_.clear();
  rowContent_.clear();
  for (auto& d : cols) colContent_.push_back(d.content);
  for (auto& d : rows) rowContent_.push_back(d.content);
  return {desired(cols, ColumnSpacing), desired(rows, RowSpacing)};
}

Size Grid::ArrangeOverride(Size finalSize) {
  auto cols = Defs(true), rows = Defs(false);
  for (std::size_t i = 0; i < cols.size() && i < colContent_.size(); ++i) cols[i].content = colContent_[i];
  for (std::size_t i = 0; i < rows.size() && i < rowContent_.size(); ++i) rows[i].content = rowContent_[i];
  // Sizes are resolved again because the final size may differ from the measured one, which
  // changes what the stars share.
  Resolve(cols, finalSize.Width, ColumnSpacing);
  Resolve(rows, finalSize.Height, RowSpacing);
  std::vector<double> cx(cols.size()), ry(rows.size());
  double x = 0, y = 0;
  // Each offset includes the gaps before it: widths 100 and 50 with spacing 10 start at 0 and 110.
  for (std::size_t i = 0; i < cols.size(); ++i) cx[i] = x, x += cols[i].size + ColumnSpacing;
  for (std::size_t i = 0; i < rows.size(); ++i) ry[i] = y, y += rows[i].size + RowSpacing;
  // cols has at least as many entries as cols_, so the index is valid. The implicit cell of an
  // empty grid has nowhere to be written back.
  for (std::size_t i = 0; i < cols_.size(); ++i) cols_[i].ActualWidth = cols[i].size, cols_[i].Offset = cx[i];
  for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i].ActualHeight = rows[i].size, rows_[i].Offset = ry[i];
  int nc = int(cols.size()), nr = int(rows.size());
  for (auto& ch : VisualChildren()) {
    UIElement* c = ch.get();
    int ci = std::min(c->AttachedProps().Column, nc - 1), ri = std::min(c->AttachedProps().Row, nr - 1);
    c->Arrange({cx[ci], ry[ri], Span(cols, ci, c->AttachedProps().ColumnSpan, ColumnSpacing),
                Span(rows, ri, c->AttachedProps().RowSpan, RowSpacing)});
  }
  return finalSize;
}

// ----- StackPanel -----
Size StackPanel::MeasureOverride(Size available) {
  bool vert = orientation_ == Orientation::Vertical;
  // Children may be as long as they like along the stacking direction and are limited only across
  // it.
  Size offer = vert ? Size{available.Width, kInf} : Size{kInf, available.Height};
  Size d;
  int shown = 0;
  for (auto& c : VisualChildren()) {
    c->Measure(offer);
    // A collapsed child adds neither length nor a gap, and ArrangeOverride must skip it in the
    // same way or the positions would not match the measured size.
    if (c->GetVisibility() == Visibility::Collapsed) continue;
    ++shown;
    Size s = c->DesiredSize();
    if (vert)
      d.Height += s.Height, d.Width = std::max(d.Width, s.Width);
    else
      d.Width += s.Width, d.Height = std::max(d.Height, s.Height);
  }
  // Gaps lie only between shown children: three of them with spacing 8 add 16.
  if (shown > 1) (vert ? d.Height : d.Width) += spacing_ * (shown - 1);
  return d;
}
Size StackPanel::ArrangeOverride(Size finalSize) {
  bool vert = orientation_ == Orientation::Vertical;
  double pos = 0;
  for (auto& c : VisualChildren()) {
    if (c->GetVisibility() == Visibility::Collapsed) {
      c->Arrange({pos, pos, 0, 0});
      continue;
    }
    Size s = c->DesiredSize();
    if (vert) {
      // The child fills the panel's width but keeps its own desired height, even where the stack
      // runs past finalSize.
      c->Arrange({0, pos, finalSize.Width, s.Height});
      pos += s.Height + spacing_;
    } else {
      c->Arrange({pos, 0, s.Width, finalSize.Height});
      pos += s.Width + spacing_;
    }
  }
  return finalSize;
}

// ----- Canvas -----
void Canvas::SetLeft(UIElement* e, double v) {
  e->AttachedProps().Left = v;
  // A new position needs no new measure, because Canvas asks for no space whatever its children
  // do.
  if (e->Parent()) e->Parent()->InvalidateArrange();
}
void Canvas::SetTop(UIElement* e, double v) {
  e->AttachedProps().Top = v;
  if (e->Parent()) e->Parent()->InvalidateArrange();
}
// Children are measured without limits, so they get their full desired size when arranged. The
// canvas itself reports an empty size.
Size Canvas::MeasureOverride(Size) {
  for (auto& c : VisualChildren()) c->Measure({kInf, kInf});
  return {};
}
Size Canvas::ArrangeOverride(Size finalSize) {
  for (auto& c : VisualChildren())
    c->Arrange({c->AttachedProps().Left, c->AttachedProps().Top, c->DesiredSize().Width, c->DesiredSize().Height});
  return finalSize;
}

// ----- Border -----
void Border::SetChild(Ref<UIElement> c) {
  // Clearing first keeps Border to one child; passing null just empties it.
  ClearVisualChildren();
  if (c) AddVisualChild(std::move(c));
}
Size Border::MeasureOverride(Size available) {
  double h = BorderThickness.H() + Padding.H(), v = BorderThickness.V() + Padding.V();
  Size d{h, v};
  if (auto* c = Child()) {
    // Insets larger than the space offered would give a negative size, so the child is offered 0
    // at the least.
    c->Measure({std::max(0.0, available.Width - h), std::max(0.0, available.Height - v)});
    d.Width += c->DesiredSize().Width;
    d.Height += c->DesiredSize().Height;
  }
  return d;
}
Size Border::ArrangeOverride(Size finalSize) {
  if (auto* c = Child()) {
    double l = BorderThickness.Left + Padding.Left, t = BorderThickness.Top + Padding.Top;
    c->Arrange({l, t, std::max(0.0, finalSize.Width - BorderThickness.H() - Padding.H()),
                std::max(0.0, finalSize.Height - BorderThickness.V() - Padding.V())});
  }
  return finalSize;
}

// ----- Control / ContentControl -----
void Control::SetIsEnabled(bool e) {
  if (enabled_ == e) return;
  enabled_ = e;
  // A disabled control gives up focus. This follows the change of enabled_, and the event comes
  // last, so its handlers see the control disabled and without focus.
  if (!e && HasFocus())
    if (auto* r = Root()) r->SetFocus(nullptr);
  InvalidateVisual();
  IsEnabledChanged(this, e);
}

void ContentControl::SetContent(Ref<UIElement> c) {
  ClearVisualChildren();
  if (c) AddVisualChild(std::move(c));
}
void ContentControl::SetContent(const std::wstring& text) {
  // An unnamed TextBlock is reused and keeps its font size and alignment; only its text changes.
  // Named text blocks and other content are replaced by a new block that takes FontSize and the
  // content alignment from this control.
  if (auto* tb = dynamic_cast<TextBlock*>(Content()); tb && tb->Name().empty()) {
    tb->SetText(text);
    return;
  }
  auto tb = MakeRef<TextBlock>(text);
  tb->Style.FontSize = FontSize;
  tb->SetVerticalAlignment(VerticalAlignment::Center);
  tb->SetHorizontalAlignment(HorizontalContentAlignment);
  SetContent(tb);
}
std::wstring ContentControl::ContentText() const {
  auto* tb = dynamic_cast<TextBlock*>(Content());
  return tb ? tb->Text() : std::wstring();
}
Size ContentControl::MeasureOverride(Size available) {
  double h = BorderThickness.H() + Padding.H(), v = BorderThickness.V() + Padding.V();
  Size d{h, v};
  if (auto* c = Content()) {
    c->Measure({std::max(0.0, available.Width - h), std::max(0.0, available.Height - v)});
    d.Width += c->DesiredSize().Width;
    d.Height += c->DesiredSize().Height;
  }
  return d;
}
Size ContentControl::ArrangeOverride(Size finalSize) {
  if (auto* c = Content())
    c->Arrange({BorderThickness.Left + Padding.Left, BorderThickness.Top + Padding.Top,
                std::max(0.0, finalSize.Width - BorderThickness.H() - Padding.H()),
                std::max(0.0, finalSize.Height - BorderThickness.V() - Padding.V())});
  return finalSize;
}

// ----- ScrollViewer -----
Size ScrollViewer::MeasureOverride(Size available) {
  Size d;
  if (auto* c = Content()) {
    // A direction that can scroll is offered without limit, so the content reports its full
    // length; a disabled one must fit the viewport. The viewer itself never asks for more than it
    // was offered.
    Size offer{HorizontalScrollMode == ScrollMode::Disabled ? available.Width : kInf,
               VerticalScrollMode == ScrollMode::Disabled ? available.Height : kInf};
    c->Measure(offer);
    extent_ = c->DesiredSize();
    d = {std::min(extent_.Width, available.Width), std::min(extent_.Height, available.Height)};
  }
  return d;
}
Size ScrollViewer::ArrangeOverride(Size finalSize) {
  if (auto* c = Content()) {
    double w = HorizontalScrollMode == ScrollMode::Disabled ? finalSize.Width
                                                            : std::max(finalSize.Width, c->DesiredSize().Width);
    double h = VerticalScrollMode == ScrollMode::Disabled ? finalSize.Height
                                                          : std::max(finalSize.Height, c->DesiredSize().Height);
    extent_ = {w, h};
    // Content may have shrunk or the viewport grown since the last scroll. With content 600 high
    // in a viewport of 400, an offset of 500 drops to 200. ViewChanged is not raised for this
    // correction.
    hOff_ = std::clamp(hOff_, 0.0, std::max(0.0, w - finalSize.Width));
    vOff_ = std::clamp(vOff_, 0.0, std::max(0.0, h - finalSize.Height));
    // Scrolling is done by placing the content at the negative offset, which is why ChangeView
    // only needs a new arrange.
    c->Arrange({-hOff_, -vOff_, w, h});
  }
  return finalSize;
}
bool ScrollViewer::ChangeView(std::optional<double> h, std::optional<double> v, std::optional<double>, bool) {
  // An axis that is not given keeps its offset, and a given one is limited to the scrollable
  // range. The last two parameters have no effect. False means that nothing moved, so no event was
  // raised.
  double nh = h ? std::clamp(*h, 0.0, ScrollableWidth()) : hOff_;
  double nv = v ? std::clamp(*v, 0.0, ScrollableHeight()) : vOff_;
  if (nh == hOff_ && nv == vOff_) return false;
  hOff_ = nh;
  vOff_ = nv;
  InvalidateArrange();
  InvalidateVisual();
  ViewChanged(this);
  return true;
}
void ScrollViewer::OnPointerWheelChanged(PointerRoutedEventArgs& e) {
  // A positive delta scrolls up: 120 takes 48 off the offset and -240 adds 96. At either end
  // ChangeView returns false and the event stays unhandled.
  if (VerticalScrollMode == ScrollMode::Disabled) return;
  // 48 px per notch of 120.
  if (ChangeView(std::nullopt, vOff_ - e.Point.Properties.MouseWheelDelta * 48.0 / 120.0)) e.Handled = true;
}

// ----- SplitView -----
SplitView::SplitView() : paneHost_(MakeRef<Border>()), contentHost_(MakeRef<Border>()) {
  // The hosts stay for the life of the view; SetPane and SetContent only change what is inside
  // them. The pane's higher z-index keeps it above the content in the overlay modes.
  AddVisualChild(contentHost_);
  AddVisualChild(paneHost_);
  paneHost_->SetZIndex(1);
}
void SplitView::SetPane(Ref<UIElement> p) { paneHost_->SetChild(std::move(p)); }
void SplitView::SetContent(Ref<UIElement> c) { contentHost_->SetChild(std::move(c)); }
void SplitView::SetIsPaneOpen(bool o) {
  if (open_ == o) return;
  (o ? PaneOpening : PaneClosing)(this);
  // The opening or closing event is raised before this, so its handlers still see the old state;
  // those of the later event see the new one.
  open_ = o;
  paneHost_->Background = PaneBackground;
  InvalidateMeasure();
  InvalidateVisual();
  (o ? PaneOpened : PaneClosed)(this);
}
Size SplitView::MeasureOverride(Size available) {
  bool compact = DisplayMode == SplitViewDisplayMode::CompactInline || DisplayMode == SplitViewDisplayMode::CompactOverlay;
  double paneW = open_ ? OpenPaneLength : (compact ? CompactPaneLength : 0);
  bool inlineMode = DisplayMode == SplitViewDisplayMode::Inline || DisplayMode == SplitViewDisplayMode::CompactInline;
  // Inline modes move the content by the whole pane, overlay modes by the compact strip at most.
  // With an open length of 320 and a compact length of 48, an open CompactInline pane puts the
  // content at 320, while CompactOverlay leaves it at 48 and covers 272 of it.
  double contentLeft = inlineMode ? paneW : (compact ? CompactPaneLength : 0);
  paneHost_->SetVisibility(paneW > 0 ? Visibility::Visible : Visibility::Collapsed);
  paneHost_->Measure({std::min(paneW, available.Width), available.Height});
  contentHost_->Measure({std::max(0.0, available.Width - contentLeft), available.Height});
  return {contentHost_->DesiredSize().Width + contentLeft,
          std::max(contentHost_->DesiredSize().Height, paneHost_->DesiredSize().Height)};
}
Size SplitView::ArrangeOverride(Size finalSize) {
  bool compact = DisplayMode == SplitViewDisplayMode::CompactInline || DisplayMode == SplitViewDisplayMode::CompactOverlay;
  // The same widths as in MeasureOverride, now limited to the final size; the two must follow the
  // same rules for each display mode.
  double paneW = std::min(finalSize.Width, open_ ? OpenPaneLength : (compact ? CompactPaneLength : 0));
  bool inlineMode = DisplayMode == SplitViewDisplayMode::Inline || DisplayMode == SplitViewDisplayMode::CompactInline;
  double contentLeft = inlineMode ? paneW : (compact ? CompactPaneLength : 0);
  bool right = PanePlacement == SplitViewPanePlacement::Right;
  paneHost_->Arrange({right ? finalSize.Width - paneW : 0, 0, paneW, finalSize.Height});
  // With the pane on the right the content starts at 0 and loses the same width at its other side.
  contentHost_->Arrange({right ? 0 : contentLeft, 0, std::max(0.0, finalSize.Width - contentLeft), finalSize.Height});
  return finalSize;
}

// ----- Pivot -----
void Pivot::AddItem(const std::wstring& header, Ref<UIElement> content) {
  headers_.push_back(header);
  // Items start collapsed, and only the selected one is made visible. The first item added is
  // selected at once, which also raises SelectionChanged.
  content->SetVisibility(Visibility::Collapsed);
  AddVisualChild(std::move(content));
  if (selected_ < 0) SetSelectedIndex(0);
}
void Pivot::SetSelectedIndex(int i) {
  if (i < 0 || i >= int(headers_.size()) || i == selected_) return;
  int old = selected_;
  selected_ = i;
  // Child k belongs to header k. AddItem appends to both lists together, and this match must hold
  // for the right page to show.
  for (std::size_t k = 0; k < VisualChildCount(); ++k)
    VisualChild(k)->SetVisibility(int(k) == i ? Visibility::Visible : Visibility::Collapsed);
  InvalidateVisual();
  SelectionChanged(this, old, i);
}
// Each rectangle is 16 wider than its text, and the next starts 8 after it ends. Text widths of 50
// and 30 give the first header x 12 and width 66, and the second x 86 and width 46.
std::vector<Rect> Pivot::HeaderRects() const {
  std::vector<Rect> v;
  double x = 12;
  TextStyle st;
  st.FontSize = 18;
  for (auto& h : headers_) {
    Size s = MeasureText(h, st);
    v.push_back({x, 0, s.Width + 16, HeaderHeight});
    x += s.Width + 24;
  }
  return v;
}
void Pivot::OnPointerReleased(PointerRoutedEventArgs& e) {
  Point p = e.GetPosition(this);
  auto rects = HeaderRects();
  for (std::size_t i = 0; i < rects.size(); ++i)
    if (rects[i].Contains(p)) {
      SetSelectedIndex(int(i));
      e.Handled = true;
    }
}
Size Pivot::MeasureOverride(Size available) {
  Size d{0, HeaderHeight};
  for (auto& c : VisualChildren()) {
    c->Measure({available.Width, std::max(0.0, available.Height - HeaderHeight)});
    d.Width = std::max(d.Width, c->DesiredSize().Width);
    // The height comes from the visible item alone, whereas each item counts towards the width.
    if (c->GetVisibility() == Visibility::Visible) d.Height = HeaderHeight + c->DesiredSize().Height;
  }
  return d;
}
Size Pivot::ArrangeOverride(Size finalSize) {
  for (auto& c : VisualChildren())
    c->Arrange({0, HeaderHeight, finalSize.Width, std::max(0.0, finalSize.Height - HeaderHeight)});
  return finalSize;
}

// ----- Frame -----
namespace {
std::map<std::string, Frame::PageFactory>& PageTypes() {
  // A local static is built on first use, so pages can be registered while other globals are still
  // being set up. The table is shared by all frames.
  static std::map<std::string, Frame::PageFactory> m;
  return m;
}
}  // namespace
void Frame::RegisterPage(const std::string& type, PageFactory f) { PageTypes()[type] = std::move(f); }

// Builds the page before touching the current one, so an unknown type or a factory that returns
// null leaves the frame as it was.
bool Frame::Show(const std::string& type, std::shared_ptr<void> p, NavigationMode mode) {
  auto it = PageTypes().find(type);
  if (it == PageTypes().end()) return false;
  Ref<Page> page = it->second();
  if (!page) return false;
  if (current_) {
    // The page being left is told the type and parameter of the page to come, not its own.
    NavigationEventArgs from{type, p, mode};
    current_->OnNavigatedFrom(from);
    current_->frame_ = nullptr;
  }
  current_ = page;
  currentType_ = type;
  currentParam_ = p;
  page->frame_ = this;
  SetContent(page);
  NavigationEventArgs to{type, p, mode};
  // The page already has its frame and is set as content here, so it can use both in
  // OnNavigatedTo.
  page->OnNavigatedTo(to);
  Navigated(this, to);
  return true;
}
bool Frame::Navigate(const std::string& pageType, std::shared_ptr<void> parameter) {
  // Show overwrites the current type and parameter, so they are copied first. They go on the back
  // stack only after success, which means that OnNavigatedTo and Navigated run before the entry is
  // there.
  std::string prevType = currentType_;
  auto prevParam = currentParam_;
  bool had = current_ != nullptr;
  if (!Show(pageType, std::move(parameter), NavigationMode::New)) return false;
  if (had) back_.push_back({prevType, prevParam});
  return true;
}
void Frame::GoBack() {
  if (back_.empty()) return;
  // The entry is copied because pop_back destroys it. The page is built anew from its type and
  // parameter, so state held in the old page object does not return.
  Entry e = back_.back();
  back_.pop_back();
  Show(e.type, e.parameter, NavigationMode::Back);
}

// ----- Popup -----
Popup::~Popup() {
  if (open_ && child_)
    if (auto* r = child_->Root()) r->RemoveOverlay(child_.get());
}
void Popup::SetIsOpen(bool open) {
  if (open == open_) return;
  UIRoot* r = Root();
  if (open) {
    if (!r || !child_) return;  // a popup opens only inside a live tree
    // The offsets count from the popup's own origin. The position is worked out once, on opening.
    Point at = TransformToRoot().Apply({HorizontalOffset, VerticalOffset});
    // If the root does not take the overlay, the popup stays closed and Opened is not raised.
    open_ = r->AddOverlay(child_, at);
    if (open_) Opened(this);
  } else {
    open_ = false;
    // The child lives in the overlays while open, so its own root is the one to ask, not the
    // popup's.
    if (child_ && child_->Root()) child_->Root()->RemoveOverlay(child_.get());
    Closed(this);
  }
}
// Leaving the tree takes the overlay away with the popup, but without raising Closed as
// SetIsOpen(false) does.
void Popup::OnDetached() {
  if (open_) {
    open_ = false;
    if (child_ && child_->Root()) child_->Root()->RemoveOverlay(child_.get());
  }
}

}  // namespace vp::ui
