/*
 * A virtualising list and grid: the scroll viewer's content is as tall as all the items, but
 * containers exist just for the rows in and near the viewport. Scrolling invalidates the host's
 * arrange, which calls Realize to recycle containers that left the window and bind others to the
 * new indices. A change of the source first renumbers the selection and the remembered positions,
 * then recycles everything, so that the next arrange can rebind containers and let them slide from
 * their old places. Pointer events on a container end as a click with selection or as a reorder of
 * the source.
 */
#include "platform/ui/listview.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/ui/root.h"

namespace vp::ui {

// The panel inside the scroll viewer: as tall as all items, holding only the realised containers.
class ItemsHost : public FrameworkElement {
 public:
  explicit ItemsHost(ListViewBase* owner) : owner_(owner) {}
  using UIElement::AddVisualChild;

 protected:
  Size MeasureOverride(Size available) override {
    // An unbounded width has to be replaced, because Columns converts width / ItemWidth to an
    // integer and infinity has no such value.
    double w = std::isfinite(available.Width) ? available.Width : 400;
    std::size_t cols = owner_->Columns(w);
    // Rounds up: 10 items in 3 columns need (10 + 2) / 3 = 4 rows, and no items need 0.
    std::size_t rows = (owner_->ItemCount() + cols - 1) / cols;
    for (auto& [i, c] : owner_->realized_) c->Measure({owner_->SlotOf(i, w).Width, owner_->ItemHeight});
    // A list asks for no width of its own; its slots later take the final width. A grid asks for
    // its whole columns.
    return {owner_->IsGrid() ? double(cols) * owner_->ItemWidth : 0, double(rows) * owner_->ItemHeight};
  }
  Size ArrangeOverride(Size finalSize) override {
    ScrollViewer* sv = owner_->scroller_.get();
    // Realising waits for the arrange, when the viewport, offset and final width are known. It
    // must precede the loop below, which hands start positions to the containers of the new
    // indices.
    owner_->Realize(sv->LayoutSlot().Height, sv->VerticalOffset(), finalSize.Width);
    // After a change of the items each container starts where its item was
    // shown (an item new to the view where it is put).
    if (owner_->tracking_) {
      for (auto& [i, c] : owner_->realized_) {
        auto at = owner_->shownAt_.find(i);
        c->SetImplicitOffsetOrigin(at == owner_->shownAt_.end() ? std::nullopt : std::optional<Point>(at->second));
      }
      // The positions serve one arrange only; kept longer, they would also set start positions
      // when the list is merely scrolled.
      owner_->shownAt_.clear();
      owner_->tracking_ = false;
    }
    for (auto& [i, c] : owner_->realized_) c->Arrange(owner_->SlotOf(i, finalSize.Width));
    // Pooled containers stay children of the host, so they are given an empty slot.
    for (auto* c : owner_->pool_) c->Arrange({0, 0, 0, 0});
    return finalSize;
  }

 private:
  // A plain back pointer, since the list itself holds the host through host_ and an owning
  // reference would close a cycle.
  ListViewBase* owner_;
};

ListViewBase::ListViewBase() : scroller_(MakeRef<ScrollViewer>()), host_(MakeRef<ItemsHost>(this)) {
  scroller_->SetContent(host_);
  AddVisualChild(scroller_);
  // Scrolling changes which items are realised but not the total height, so arranging again is
  // enough.
  scroller_->ViewChanged.Add([this](UIElement*) { host_->InvalidateArrange(); });
}

void ListViewBase::SetItemsSource(Ref<IObservableVector> source) {
  // The token belongs to the old source, so the handler is removed before source_ is replaced.
  if (source_) source_->VectorChanged.Remove(sourceToken_);
  source_ = std::move(source);
  if (source_)
    sourceToken_ = source_->VectorChanged.Add([this](CollectionChange c, std::size_t i) { OnSourceChanged(c, i); });
  // Treated as a full reset, also for a null source: the selection is dropped and the containers
  // are recycled.
  OnSourceChanged(CollectionChange::Reset, 0);
}

void ListViewBase::TrackShownItems() {
  // The first snapshot before an arrange wins. A later change finds realized_ already emptied by
  // RecycleAll, so taking it again would lose the positions.
  if (tracking_) return;
  tracking_ = true;
  shownAt_.clear();
  for (auto& [k, c] : realized_)
    if (c->GetVisibility() == Visibility::Visible && c->IsInLiveTree()) shownAt_[k] = c->ShownOffset();
}

void ListViewBase::OnSourceChanged(CollectionChange c, std::size_t i) {
  std::vector<std::size_t> removed;
  // Taking the value out here limits it to the very next change; anything but an insertion
  // discards it.
  std::optional<Point> movedFrom = std::exchange(movedFrom_, std::nullopt);
  switch (c) {
    case CollectionChange::Reset:
      removed.assign(selected_.begin(), selected_.end());
      selected_.clear();
      tracking_ = true;  // every item is new to the view
      shownAt_.clear();
      break;
    case CollectionChange::ItemInserted: {
      std::set<std::size_t> s;
      // Indices at or after the insertion move up: inserting at 2 turns the selection {1,3} into
      // {1,4}.
      for (auto k : selected_) s.insert(k >= i ? k + 1 : k);
      selected_ = std::move(s);
      // Has to run before RecycleAll, which collapses the containers and clears the map the
      // positions are read from.
      TrackShownItems();
      std::map<std::size_t, Point> shifted;
      for (auto& [k, p] : shownAt_) shifted[k >= i ? k + 1 : k] = p;
      // An insertion right after a removal is the removed item put back (a
      // move): it slides from where it was shown.
      if (movedFrom) shifted[i] = *movedFrom;
      shownAt_ = std::move(shifted);
      break;
    }
    case CollectionChange::ItemRemoved: {
      std::set<std::size_t> s;
      // Removing 3 from the selection {1,3,5} leaves {1,4} and reports 3, the index the item had
      // before the removal.
      for (auto k : selected_) {
        if (k == i)
          removed.push_back(k);
        else
          s.insert(k > i ? k - 1 : k);
      }
      selected_ = std::move(s);
      TrackShownItems();
      // A removed item that comes back before the next arrange (a move) keeps its place.
      std::map<std::size_t, Point> shifted;
      for (auto& [k, p] : shownAt_)
        if (k != i) shifted[k > i ? k - 1 : k] = p;
      // Read before shownAt_ is replaced by the renumbered map, which no longer has this item.
      if (auto it = shownAt_.find(i); it != shownAt_.end()) movedFrom_ = it->second;
      shownAt_ = std::move(shifted);
      break;
    }
    case CollectionChange::ItemChanged:
      // Rebinds in place without a new layout. An item with no container needs nothing now, as it
      // is bound when it is realised.
      if (auto it = realized_.find(i); it != realized_.end()) BindContainer(it->second, i);
      return;
  }
  RecycleAll();
  host_->InvalidateMeasure();
  InvalidateVisual();
  // Raised last, when the selection is already renumbered. Indices that merely shifted are not
  // reported.
  if (!removed.empty()) RaiseSelection({}, removed);
}

// Containers are brought up to date before the event, so handlers see them in step with the
// selection.
void ListViewBase::RaiseSelection(std::vector<std::size_t> added, std::vector<std::size_t> removed) {
  UpdateContainersSelection();
  InvalidateVisual();
  SelectionChangedEventArgs a{std::move(added), std::move(removed)};
  SelectionChanged(this, a);
}

void ListViewBase::UpdateContainersSelection() {
  for (auto& [i, c] : realized_) {
    bool s = selected_.count(i) > 0;
    if (s != c->selected_) {
      c->selected_ = s;
      c->InvalidateVisual();
    }
  }
}

// A negative index clears the selection, while one past the end is ignored. With {2,4} selected,
// choosing 4 reports 2 as removed and nothing as added; an unchanged selection raises no event.
void ListViewBase::SetSelectedIndex(int i) {
  if (i >= int(ItemCount())) return;
  if (SelectionMode == ListViewSelectionMode::None) return;
  std::vector<std::size_t> removed, added;
  for (auto k : selected_)
    if (int(k) != i) removed.push_back(k);
  bool had = i >= 0 && selected_.count(std::size_t(i));
  if (i >= 0 && !had) added.push_back(std::size_t(i));
  if (added.empty() && removed.empty()) return;
  selected_.clear();
  // The comma puts both actions under the if, so clearing the selection leaves the anchor where it
  // was.
  if (i >= 0) selected_.insert(std::size_t(i)), anchor_ = std::size_t(i);
  RaiseSelection(added, removed);
}

// Adds to the present selection and reports just the newly selected indices. The end is cut to the
// item count, and the anchor stays put.
void ListViewBase::SelectRange(std::size_t first, std::size_t count) {
  if (SelectionMode == ListViewSelectionMode::None || SelectionMode == ListViewSelectionMode::Single) return;
  std::vector<std::size_t> added;
  for (std::size_t k = first; k < std::min(ItemCount(), first + count); ++k)
    if (selected_.insert(k).second) added.push_back(k);
  if (!added.empty()) RaiseSelection(added, {});
}

void ListViewBase::DeselectAll() {
  if (selected_.empty()) return;
  std::vector<std::size_t> removed(selected_.begin(), selected_.end());
  selected_.clear();
  RaiseSelection({}, removed);
}

void ListViewBase::ClickItem(std::size_t index, bool ctrl, bool shift) {
  if (index >= ItemCount()) return;
  // Raised ahead of any selection change, and also when the selection mode is None.
  if (IsItemClickEnabled) ItemClick(this, index);
  switch (SelectionMode) {
    case ListViewSelectionMode::None:
      return;
    case ListViewSelectionMode::Single:
      SetSelectedIndex(int(index));
      return;
    case ListViewSelectionMode::Multiple:
      // Multiple mode treats a plain click as one with Ctrl, so it toggles. Shift is tested first
      // and still selects a range.
      ctrl = true;
      [[fallthrough]];
    case ListViewSelectionMode::Extended:
      if (shift) {
        // The anchor stays fixed, so successive Shift clicks pivot on it. From anchor 2, a click
        // on 5 selects 2 to 5; one on 0 then gives 0 to 2, with 0 and 1 added and 3 to 5 removed.
        std::size_t a = std::min(anchor_, index), b = std::max(anchor_, index);
        std::vector<std::size_t> added, removed;
        std::set<std::size_t> s;
        for (std::size_t k = a; k <= b; ++k) s.insert(k);
        for (auto k : selected_)
          if (!s.count(k)) removed.push_back(k);
        for (auto k : s)
          if (!selected_.count(k)) added.push_back(k);
        selected_ = s;
        if (!added.empty() || !removed.empty()) RaiseSelection(added, removed);
      } else if (ctrl) {
        anchor_ = index;
        // The number of erased entries tells whether the item was selected, which makes this a
        // toggle.
        if (selected_.erase(index))
          RaiseSelection({}, {index});
        else
          selected_.insert(index), RaiseSelection({index}, {});
      } else {
        SetSelectedIndex(int(index));
      }
      return;
  }
}

std::size_t ListViewBase::Columns(double width) const {
  if (!IsGrid() || ItemWidth <= 0) return 1;
  // At least one column even when the width is less than an item, because callers divide by the
  // result. A width of 250 with items of 100 gives 2.
  return std::max<std::size_t>(1, std::size_t(width / ItemWidth));
}
// Items fill row by row: with 3 columns, index 7 lands in column 7 % 3 = 1 of row 7 / 3 = 2.
Rect ListViewBase::SlotOf(std::size_t index, double width) const {
  std::size_t cols = Columns(width);
  if (!IsGrid()) return {0, double(index) * ItemHeight, width, ItemHeight};
  return {double(index % cols) * ItemWidth, double(index / cols) * ItemHeight, ItemWidth, ItemHeight};
}

// Runs the content phases within this call: phase 0 is the event itself, and a callback left in
// next by one phase runs in the following one.
void ListViewBase::BindContainer(ListViewItem* c, std::size_t index) {
  c->index_ = index;
  c->selected_ = selected_.count(index) > 0;
  c->InvalidateVisual();
  std::vector<ContainerContentChangingEventArgs> phase{{c, index, 0, false, false, {}}};
  // Phase callbacks run after all containers of the earlier phase; within a bind
  // that is the order they were registered.
  for (int p = 0; !phase.empty() && p < 16; ++p) {
    std::vector<ContainerContentChangingEventArgs> next;
    for (auto& a : phase) {
      if (p == 0) {
        ContainerContentChanging(this, a);
        // Fallback text for a list without a template whose handler did not take over the content.
        if (!a.Handled && !ItemTemplate)
          if (auto* tb = dynamic_cast<TextBlock*>(c->Content())) tb->SetText(L"Item " + std::to_wstring(index));
      } else {
        // Moved out and cleared before the call, so that next afterwards holds just what the
        // callback registered; the old one would otherwise be queued again.
        auto cb = std::move(a.next);
        a.next = nullptr;
        cb(a);
      }
      if (a.next) {
        ContainerContentChangingEventArgs n = a;
        n.Phase = p + 1;
        next.push_back(std::move(n));
      }
    }
    phase = std::move(next);
  }
}

void ListViewBase::RecycleAll() {
  for (auto& [i, c] : realized_) {
    pool_.push_back(c);
    c->SetVisibility(Visibility::Collapsed);
    // The true distinguishes this notice from the one sent on binding, where the same place holds
    // false.
    ContainerContentChangingEventArgs a{c, i, 0, true, false, {}};
    ContainerContentChanging(this, a);
  }
  realized_.clear();
}

void ListViewBase::Realize(double viewport, double offset, double width) {
  std::size_t n = ItemCount();
  std::size_t cols = Columns(width);
  // With a viewport of 400, CacheLength 1, offset 1000 and ItemHeight 50, the window runs from 600
  // to 1800, so rows 12 to 35 of a list are realised.
  double cache = viewport * CacheLength;
  double top = std::max(0.0, offset - cache), bottom = offset + viewport + cache;
  std::size_t firstRow = std::size_t(top / ItemHeight);
  std::size_t lastRow = ItemHeight > 0 ? std::size_t(std::ceil(bottom / ItemHeight)) : 0;
  // Cutting both ends to the item count leaves an empty range when there are no items or the
  // offset lies past them.
  std::size_t first = std::min(n, firstRow * cols), last = std::min(n, lastRow * cols);  // [first, last)
  // Recycle containers that left the window.
  for (auto it = realized_.begin(); it != realized_.end();) {
    if (it->first < first || it->first >= last) {
      ListViewItem* c = it->second;
      pool_.push_back(c);
      c->SetVisibility(Visibility::Collapsed);
      // Filled before the erase, which invalidates the iterator. The event follows once the
      // container is out of the map.
      ContainerContentChangingEventArgs a{c, it->first, 0, true, false, {}};
      it = realized_.erase(it);
      ContainerContentChanging(this, a);
    } else {
      ++it;
    }
  }
  for (std::size_t i = first; i < last; ++i) {
    // Items still in the window keep their container and binding, so scrolling binds just the rows
    // that came in.
    if (realized_.count(i)) continue;
    ListViewItem* c;
    if (!pool_.empty()) {
      c = pool_.back();
      pool_.pop_back();
      ++recycled_;
      c->SetVisibility(Visibility::Visible);
    } else {
      auto item = MakeRef<ListViewItem>();
      item->SetContent(ItemTemplate ? ItemTemplate() : Ref<UIElement>(MakeRef<TextBlock>()));
      if (auto* tb = dynamic_cast<TextBlock*>(item->Content())) {
        tb->SetVerticalAlignment(VerticalAlignment::Center);
        tb->SetHorizontalAlignment(HorizontalAlignment::Left);
      }
      // The handlers are stored in the item itself; capturing a Ref there would make it keep
      // itself alive.
      ListViewItem* raw = item.get();
      item->PointerPressed.Add([this, raw](UIElement*, PointerRoutedEventArgs& e) { OnContainerPressed(raw, e); });
      item->PointerMoved.Add([this, raw](UIElement*, PointerRoutedEventArgs& e) { OnContainerMoved(raw, e); });
      item->PointerReleased.Add([this, raw](UIElement*, PointerRoutedEventArgs& e) { OnContainerReleased(raw, e); });
      // This list holds the reference, while realized_ and pool_ pass plain pointers around.
      all_.push_back(item);
      host_->AddVisualChild(item);
      ++created_;
      c = raw;
    }
    // Entered before binding, so ContainerFromIndex already finds the container during the content
    // callbacks.
    realized_[i] = c;
    BindContainer(c, i);
  }
}

std::size_t ListViewBase::RealizedCount() const { return realized_.size(); }
ListViewItem* ListViewBase::ContainerFromIndex(std::size_t i) const {
  auto it = realized_.find(i);
  return it == realized_.end() ? nullptr : it->second;
}

void ListViewBase::ScrollIntoView(std::size_t index) {
  if (index >= ItemCount()) return;
  // Layout is brought up to date first, because the slot and the viewport below are read from it.
  if (auto* r = Root()) r->UpdateLayout();
  Rect s = SlotOf(index, host_->ActualWidth());
  // Scrolls the least distance needed: a slot from 500 to 550 in a viewport of 400 at offset 0
  // moves the offset to 150, and one fully in view moves nothing.
  double vp = scroller_->ViewportHeight(), off = scroller_->VerticalOffset();
  if (s.Y < off)
    scroller_->ChangeView(std::nullopt, s.Y);
  else if (s.Bottom() > off + vp)
    scroller_->ChangeView(std::nullopt, s.Bottom() - vp);
}

void ListViewBase::OnContainerPressed(ListViewItem* c, PointerRoutedEventArgs& e) {
  // The right button neither clicks nor drags an item: it goes on to the
  // item's own right tap (its context menu).
  if (e.Point.Properties.IsRightButtonPressed) return;
  // Records the press without dragging yet, along with the item's index and the start point in
  // root coordinates.
  drag_ = {true, false, c->index_, e.Point.Position};
  c->CapturePointer(e.Pointer);
  e.Handled = true;
}
void ListViewBase::OnContainerMoved(ListViewItem*, PointerRoutedEventArgs& e) {
  // Without reordering the move stays unhandled, and the press can still end as a click.
  if (!drag_.pressed || !CanReorderItems) return;
  Point p = e.Point.Position;
  // Up to 8 units of movement still count as a click; once exceeded, the press remains a drag even
  // if the pointer returns.
  if (!drag_.dragging && std::hypot(p.X - drag_.start.X, p.Y - drag_.start.Y) > 8) {
    drag_.dragging = true;
    DragItemsStarting(this, drag_.from);
  }
  e.Handled = true;
}
void ListViewBase::OnContainerReleased(ListViewItem* c, PointerRoutedEventArgs& e) {
  if (!drag_.pressed) return;
  e.Handled = true;
  // The state is copied and reset before clicks or moves call out to handlers, so they find no
  // press in progress.
  Drag d = drag_;
  drag_ = {};
  if (!d.dragging) {
    Point lp = e.GetPosition(c);
    // A captured pointer may be released elsewhere; outside the container's bounds that is no
    // click.
    if (lp.X >= 0 && lp.Y >= 0 && lp.X < c->ActualWidth() && lp.Y < c->ActualHeight())
      ClickItem(c->index_, e.KeyModifiers & VKM_Control, e.KeyModifiers & VKM_Shift);
    return;
  }
  // Taken relative to the host, which holds the full height of the items, so rows count from the
  // first item and not from the first visible one.
  Point hp = e.GetPosition(host_.get());
  std::size_t cols = Columns(host_->ActualWidth());
  double row = std::floor(hp.Y / ItemHeight), col = IsGrid() ? std::floor(hp.X / ItemWidth) : 0;
  // Releases above or beside the items are clamped to the nearest row or column. Row 2, column 1
  // of 3 columns gives 7, which the next line cuts to 5 if there are 6 items.
  long to = long(std::max(0.0, row)) * long(cols) + long(std::clamp(col, 0.0, double(cols - 1)));
  std::size_t target = std::min<std::size_t>(std::size_t(to), ItemCount() ? ItemCount() - 1 : 0);
  if (source_ && target != d.from) {
    // Read before the move, because the removal of the item takes its index out of selected_.
    bool wasSelected = selected_.count(d.from) > 0;
    source_->MoveItem(d.from, target);
    if (wasSelected) {
      selected_.insert(target);
      UpdateContainersSelection();
    }
  }
  // Ends each drag, including one dropped where it began, when both indices are the same.
  DragItemsCompleted(this, d.from, target);
}

Size ListViewBase::MeasureOverride(Size available) {
  scroller_->Measure(available);
  Size d = scroller_->DesiredSize();
  // Never taller than the space offered: items 2000 high in 600 give 600, and the rest is
  // scrolled.
  return {d.Width, std::min(d.Height, available.Height)};
}
Size ListViewBase::ArrangeOverride(Size finalSize) {
  host_->InvalidateArrange();  // the realised window follows every arrange of the list
  scroller_->Arrange({0, 0, finalSize.Width, finalSize.Height});
  return finalSize;
}

}  // namespace vp::ui
