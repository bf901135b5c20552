/*
 * Implements the items that bound lists show. The setters store the value first and then raise
 * PropertyChanged, so a handler that reads the item back sees the new value; an exception from a
 * handler leaves it stored. Both item classes take their title from the file's name.
 */
#include "library/lvdata.h"

#include "platform/core/hresult.h"

namespace Quenda::LVData {

vp::Ref<PropertyChangedEventArgs> NewPropertyChangedEventArgs(const std::wstring& name) {
  auto a = vp::MakeRef<PropertyChangedEventArgs>();
  a->PropertyName = name;
  return a;
}

void RaisePropertyChanged(const PropertyChangedEvent& event, const void* sender,
                          const vp::Ref<PropertyChangedEventArgs>& args) {
  event(sender, args);
}

void BindableItem::OnPropertyChanged(const std::wstring& name) {
  RaisePropertyChanged(PropertyChanged, this, NewPropertyChangedEventArgs(name));
}

// The old value is not compared, so setting the same title again still notifies.
void BindableItem::Title(const std::wstring& v) {
  title_ = v;
  OnPropertyChanged(L"Title");
}
void BindableItem::Subtitle(const std::wstring& v) {
  subtitle_ = v;
  OnPropertyChanged(L"Subtitle");
}
void BindableItem::Link(const std::wstring& v) {
  link_ = v;
  OnPropertyChanged(L"Link");
}
void BindableItem::Image(const ImageSource& v) {
  image_ = v;
  OnPropertyChanged(L"Image");
}
void BindableItem::SetImagePath(const std::wstring& path) {
  auto img = vp::MakeRef<BitmapImage>();
  // Fills a new picture object, so holders of the previous one keep it unchanged.
  img->UriSource = L"ms-appx:///" + path;
  Image(img);
}

PLItem::PLItem(LibraryFileRef f) : file(std::move(f)) {
  // Tests the member, because f has already been moved from.
  if (!file) throw vp::PlatformError(E_POINTER, "PLItem: no file");
  std::wstring name = file->Name();
  if (name.empty()) throw vp::PlatformError(E_INVALIDARG, "PLItem: file without a name");
  Title(name);
  dateCreated = file->DateCreated();
}

Item::Item(LibraryFileRef item) { SetStorageItem(std::move(item)); }

void Item::SetStorageItem(LibraryFileRef item) {
  if (!item) return;
  // Set before the title, so a Title handler already finds the new file.
  storageItem = std::move(item);
  Title(storageItem->Name());
}

}  // namespace Quenda::LVData
