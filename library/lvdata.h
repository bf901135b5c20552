// Bindable list items of the playlist, temp list, history and browser.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "library/library_file.h"
#include "platform/core/runtime.h"

namespace Quenda {

class UcPlaylistItem;  // the row control that shows a playlist entry

namespace LVData {

struct PropertyChangedEventArgs {
  std::wstring PropertyName;
};

// A picture of the application package, named by its URI.
struct BitmapImage {
  std::wstring UriSource;
};
using ImageSource = vp::Ref<BitmapImage>;

using PropertyChangedEvent = vp::Event<const void*, const vp::Ref<PropertyChangedEventArgs>&>;

vp::Ref<PropertyChangedEventArgs> NewPropertyChangedEventArgs(const std::wstring& name);
// Calls every handler in order; an exception from a handler stops the raise
// and reaches the caller.
void RaisePropertyChanged(const PropertyChangedEvent& event, const void* sender,
                          const vp::Ref<PropertyChangedEventArgs>& args);

// The members shared by both item classes.
class BindableItem {
 public:
  PropertyChangedEvent PropertyChanged;
  void OnPropertyChanged(const std::wstring& name);

  const std::wstring& Title() const { return title_; }
  void Title(const std::wstring& v);
  const std::wstring& Subtitle() const { return subtitle_; }
  void Subtitle(const std::wstring& v);
  const std::wstring& Link() const { return link_; }
  void Link(const std::wstring& v);
  const ImageSource& Image() const { return image_; }
  void Image(const ImageSource& v);
  // Image from a file of the application package: "ms-appx:///" + path.
  void SetImagePath(const std::wstring& path);

 protected:
  BindableItem() = default;
  ~BindableItem() = default;

 private:
  std::wstring title_, subtitle_, link_;
  ImageSource image_;
};

// One entry of the playlist, temp list or history.
class PLItem final : public BindableItem {
 public:
  // Throws vp::PlatformError(E_INVALIDARG) for a null file or one without a name.
  explicit PLItem(LibraryFileRef f);

  LibraryFileRef file;
  std::int64_t savedPosition = 0;  // 100 ns
  std::int64_t savedLength = 0;    // 100 ns
  std::int64_t subtitleDelay = 0;  // 100 ns
  bool isCurrent = false;
  bool hasSavedPosition = false;
  std::int64_t dateCreated = 0;  // 100 ns since 1601-01-01 UTC
  vp::Ref<UcPlaylistItem> row;
  vp::Ref<void> container;
};

// A vector whose changes are announced to the bound list view.
template <class T>
class ObservableVector {
 public:
  enum class Change { ItemInserted, ItemRemoved, ItemChanged, Reset };
  vp::Event<Change, std::size_t> VectorChanged;

  std::size_t Size() const { return v_.size(); }
  const T& GetAt(std::size_t i) const { return v_.at(i); }
  const std::vector<T>& View() const { return v_; }
  void Append(T x) {
    v_.push_back(std::move(x));
    VectorChanged(Change::ItemInserted, v_.size() - 1);
  }
  void InsertAt(std::size_t i, T x) {
    if (i > v_.size()) throw std::out_of_range("InsertAt");
    v_.insert(v_.begin() + static_cast<std::ptrdiff_t>(i), std::move(x));
    VectorChanged(Change::ItemInserted, i);
  }
  void SetAt(std::size_t i, T x) {
    v_.at(i) = std::move(x);
    VectorChanged(Change::ItemChanged, i);
  }
  void RemoveAt(std::size_t i) {
    if (i >= v_.size()) throw std::out_of_range("RemoveAt");
    v_.erase(v_.begin() + static_cast<std::ptrdiff_t>(i));
    VectorChanged(Change::ItemRemoved, i);
  }
  void Clear() {
    v_.clear();
    VectorChanged(Change::Reset, 0);
  }

 private:
  std::vector<T> v_;
};

class PlaylistItemData final {
 public:
  PlaylistItemData() : items_(vp::MakeRef<ObservableVector<vp::Ref<PLItem>>>()) {}
  const vp::Ref<ObservableVector<vp::Ref<PLItem>>>& Items() const { return items_; }

 private:
  vp::Ref<ObservableVector<vp::Ref<PLItem>>> items_;
};

// One file or folder of the browser and of the previous/next control.
class Item final : public BindableItem {
 public:
  explicit Item(LibraryFileRef item);
  void SetStorageItem(LibraryFileRef item);
  LibraryFileRef storageItem;
};

}  // namespace LVData
}  // namespace Quenda
