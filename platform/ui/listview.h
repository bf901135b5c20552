// Observable item sources, ListView and GridView with a realised window of
// recycled containers, selection, ScrollIntoView and drag to reorder.
#pragma once
#include <functional>
#include <set>
#include <vector>

#include "platform/ui/controls.h"

namespace vp::ui {

enum class CollectionChange { Reset, ItemInserted, ItemRemoved, ItemChanged };

class IObservableVector {
 public:
  virtual ~IObservableVector() = default;
  virtual std::size_t Size() const = 0;
  // Moves an item (a removal then an insertion, each raised); false if out of range.
  virtual bool MoveItem(std::size_t from, std::size_t to) = 0;
  Event<CollectionChange, std::size_t> VectorChanged;
};

template <class T>
class ObservableVector : public IObservableVector {
 public:
  std::size_t Size() const override { return items_.size(); }
  const T& GetAt(std::size_t i) const { return items_.at(i); }
  const std::vector<T>& Items() const { return items_; }
  void Append(T v) {
    items_.push_back(std::move(v));
    VectorChanged(CollectionChange::ItemInserted, items_.size() - 1);
  }
  void InsertAt(std::size_t i, T v) {
    if (i > items_.size()) throw std::out_of_range("insert index");
    items_.insert(items_.begin() + long(i), std::move(v));
    VectorChanged(CollectionChange::ItemInserted, i);
  }
  void RemoveAt(std::size_t i) {
    if (i >= items_.size()) throw std::out_of_range("remove index");
    items_.erase(items_.begin() + long(i));
    VectorChanged(CollectionChange::ItemRemoved, i);
  }
  void SetAt(std::size_t i, T v) {
    items_.at(i) = std::move(v);
    VectorChanged(CollectionChange::ItemChanged, i);
  }
  void Clear() {
    items_.clear();
    VectorChanged(CollectionChange::Reset, 0);
  }
  void ReplaceAll(std::vector<T> v) {
    items_ = std::move(v);
    VectorChanged(CollectionChange::Reset, 0);
  }
  bool MoveItem(std::size_t from, std::size_t to) override {
    if (from >= items_.size() || to >= items_.size()) return false;
    if (from == to) return true;
    T v = std::move(items_[from]);
    RemoveAt(from);
    InsertAt(to, std::move(v));
    return true;
  }

 private:
  std::vector<T> items_;
};

class ListViewItem : public ContentControl {
 public:
  ListViewItem() { Padding = Thickness(12, 0); }
  ElementKind Kind() const override { return ElementKind::ListViewItem; }
  std::size_t Index() const { return index_; }
  bool IsSelected() const { return selected_; }

 private:
  friend class ListViewBase;
  friend class ItemsHost;
  std::size_t index_ = 0;
  bool selected_ = false;
};

struct ContainerContentChangingEventArgs {
  ListViewItem* ItemContainer = nullptr;
  std::size_t ItemIndex = 0;
  int Phase = 0;
  bool InRecycleQueue = false;
  bool Handled = false;
  // Asks for another call in the next phase, after every container of this phase.
  void RegisterUpdateCallback(std::function<void(ContainerContentChangingEventArgs&)> cb) {
    next = std::move(cb);
  }
  std::function<void(ContainerContentChangingEventArgs&)> next;
};

struct SelectionChangedEventArgs {
  std::vector<std::size_t> AddedItems, RemovedItems;  // item indices
};

enum class ListViewSelectionMode { None, Single, Multiple, Extended };

class ItemsHost;

class ListViewBase : public Control {
 public:
  ListViewBase();
  void SetItemsSource(Ref<IObservableVector> source);
  const Ref<IObservableVector>& ItemsSource() const { return source_; }
  std::size_t ItemCount() const { return source_ ? source_->Size() : 0; }
  // Builds the content of a new container (a TextBlock when unset).
  std::function<Ref<UIElement>()> ItemTemplate;
  // Container height (list) or cell size (grid).
  double ItemHeight = 40, ItemWidth = 120;
  // Containers kept realised beyond the viewport, in viewports on each side.
  double CacheLength = 0.5;
  ListViewSelectionMode SelectionMode = ListViewSelectionMode::Single;
  bool IsItemClickEnabled = false;
  bool CanReorderItems = false;

  int SelectedIndex() const { return selected_.empty() ? -1 : int(*selected_.begin()); }
  void SetSelectedIndex(int i);
  std::vector<std::size_t> SelectedItems() const { return {selected_.begin(), selected_.end()}; }
  void SelectRange(std::size_t first, std::size_t count);
  void DeselectAll();
  bool IsSelected(std::size_t i) const { return selected_.count(i) > 0; }
  void ScrollIntoView(std::size_t index);
  ScrollViewer* GetScrollViewer() const { return scroller_.get(); }

  // A click on an item as the user makes it (selects or raises ItemClick).
  void ClickItem(std::size_t index, bool ctrl = false, bool shift = false);

  // Counters of the realised window.
  std::size_t RealizedCount() const;
  std::size_t ContainersCreated() const { return created_; }
  std::size_t RecycleCount() const { return recycled_; }
  ListViewItem* ContainerFromIndex(std::size_t i) const;

  Event<UIElement*, SelectionChangedEventArgs&> SelectionChanged;
  Event<UIElement*, ContainerContentChangingEventArgs&> ContainerContentChanging;
  Event<UIElement*, std::size_t> ItemClick;
  Event<UIElement*, std::size_t> DragItemsStarting;
  Event<UIElement*, std::size_t /*from*/, std::size_t /*to*/> DragItemsCompleted;
  bool TakesPointerInput() const override { return true; }

 protected:
  Size MeasureOverride(Size available) override;
  Size ArrangeOverride(Size finalSize) override;
  virtual bool IsGrid() const { return false; }

 private:
  friend class ItemsHost;
  void OnSourceChanged(CollectionChange c, std::size_t i);
  void RaiseSelection(std::vector<std::size_t> added, std::vector<std::size_t> removed);
  void UpdateContainersSelection();
  void BindContainer(ListViewItem* c, std::size_t index);
  void RecycleAll();
  void Realize(double viewport, double offset, double width);
  void OnContainerPressed(ListViewItem* c, PointerRoutedEventArgs& e);
  void OnContainerMoved(ListViewItem* c, PointerRoutedEventArgs& e);
  void OnContainerReleased(ListViewItem* c, PointerRoutedEventArgs& e);
  std::size_t Columns(double width) const;
  Rect SlotOf(std::size_t index, double width) const;

  Ref<IObservableVector> source_;
  EventToken sourceToken_;
  Ref<ScrollViewer> scroller_;
  Ref<ItemsHost> host_;
  std::set<std::size_t> selected_;
  std::size_t anchor_ = 0;
  std::map<std::size_t, ListViewItem*> realized_;
  std::vector<ListViewItem*> pool_;
  std::vector<Ref<ListViewItem>> all_;
  std::size_t created_ = 0, recycled_ = 0;
  // Where each item was shown (its container's place in the host, by the item's
  // index now), kept from a change of the items until the next arrange: the
  // container that shows the item then starts its implicit slide there.
  void TrackShownItems();
  std::map<std::size_t, Point> shownAt_;
  std::optional<Point> movedFrom_;  // where the item removed last was shown, until the next change
  bool tracking_ = false;
  struct Drag {
    bool pressed = false, dragging = false;
    std::size_t from = 0;
    Point start;
  } drag_;
};

class ListView : public ListViewBase {
 public:
  ElementKind Kind() const override { return ElementKind::ListView; }
};

class GridView : public ListViewBase {
 public:
  GridView() { ItemHeight = 120; }
  ElementKind Kind() const override { return ElementKind::GridView; }

 protected:
  bool IsGrid() const override { return true; }
};

}  // namespace vp::ui
