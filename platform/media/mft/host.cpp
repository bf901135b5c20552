/*
 * Implements the objects that the player and its effects exchange through the transform ABI, and
 * turns a class id into a live transform. Media types and samples build on one mutex-guarded
 * attribute map, while buffers hold the bytes that samples refer to. The factories near the end
 * serve the player directly and also back the C table, which is passed to each effect's factory so
 * that both sides create the same kinds of object. Activation reads the manifest, loads the
 * library or reuses its handle, calls the factory and asks the result for its transform interface.
 * One mutex guards the manifest path and the library handles; it is released before the factory
 * runs.
 */
#include "platform/media/mft/host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <variant>
#include <vector>

#include <json/json.h>

#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/system/program_folders.h"

namespace vp::media::mft {
namespace {

// Orders keys by raw bytes, which works because a GUID is 16 bytes without padding. The order is
// consistent but not numeric: on a little-endian machine a first field of 0x100 sorts before 0x1.
// Only map lookup depends on it.
struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

using AttrValue = std::variant<UINT32, UINT64, double, GUID, vp::ComPtr<IUnknown>>;

// Shared attribute store for plain attributes, media types and samples. Each call locks on its
// own, so a sequence of calls is not atomic.
template <class Derived, class... I>
class AttributesImpl : public vp::ComObject<Derived, I...> {
 public:
  HRESULT GetItemType(const GUID& key, MF_ATTRIBUTE_TYPE* type) override {
    std::lock_guard<std::mutex> g(m_);
    auto it = items_.find(key);
    if (it == items_.end()) return MF_E_ATTRIBUTENOTFOUND;
    if (!type) return E_POINTER;
    // Indexed by the variant's alternative number, so the entries must stay in the order of
    // AttrValue: a GUID value has index 3 and picks the fourth entry. A new alternative needs its
    // entry at the same position.
    static const MF_ATTRIBUTE_TYPE kinds[] = {MF_ATTRIBUTE_TYPE::UINT32, MF_ATTRIBUTE_TYPE::UINT64,
                                              MF_ATTRIBUTE_TYPE::DOUBLE, MF_ATTRIBUTE_TYPE::GUID,
                                              MF_ATTRIBUTE_TYPE::IUNKNOWN};
    *type = kinds[it->second.index()];
    return S_OK;
  }
  HRESULT GetUINT32(const GUID& k, UINT32* v) override { return Get(k, v); }
  HRESULT GetUINT64(const GUID& k, UINT64* v) override { return Get(k, v); }
  HRESULT GetDouble(const GUID& k, double* v) override { return Get(k, v); }
  HRESULT GetGUID(const GUID& k, GUID* v) override { return Get(k, v); }
  // Takes its own reference under the lock through Get and queries the object afterwards, so the
  // object's code never runs while m_ is held.
  HRESULT GetUnknown(const GUID& k, REFIID iid, void** v) override {
    vp::ComPtr<IUnknown> u;
    HRESULT hr = Get(k, &u);
    if (FAILED(hr)) return hr;
    return u->QueryInterface(iid, v);
  }
  HRESULT SetUINT32(const GUID& k, UINT32 v) override { return Set(k, v); }
  HRESULT SetUINT64(const GUID& k, UINT64 v) override { return Set(k, v); }
  HRESULT SetDouble(const GUID& k, double v) override { return Set(k, v); }
  HRESULT SetGUID(const GUID& k, const GUID& v) override { return Set(k, v); }
  HRESULT SetUnknown(const GUID& k, IUnknown* v) override { return Set(k, vp::ComPtr<IUnknown>(v)); }
  // Deleting an absent key also succeeds.
  HRESULT DeleteItem(const GUID& k) override {
    std::lock_guard<std::mutex> g(m_);
    items_.erase(k);
    return S_OK;
  }
  HRESULT DeleteAllItems() override {
    std::lock_guard<std::mutex> g(m_);
    items_.clear();
    return S_OK;
  }
  HRESULT GetCount(UINT32* n) override {
    if (!n) return E_POINTER;
    std::lock_guard<std::mutex> g(m_);
    *n = static_cast<UINT32>(items_.size());
    return S_OK;
  }
  // Merges into dest: keys that only dest has stay there. A setter that fails stops the copy, and
  // the items already written remain.
  HRESULT CopyAllItems(IMFAttributes* dest) override {
    if (!dest) return E_POINTER;
    // Works on a snapshot because m_ is not recursive: with the lock held, copying a store into
    // itself would lock it twice through the setters.
    auto copy = Items();
    for (auto& item : copy) {
      const auto& k = item.first;  // a plain name: lambdas cannot capture structured bindings everywhere
      auto& v = item.second;
      HRESULT hr = std::visit(
          [&](auto& x) -> HRESULT {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, UINT32>) return dest->SetUINT32(k, x);
            else if constexpr (std::is_same_v<T, UINT64>) return dest->SetUINT64(k, x);
            else if constexpr (std::is_same_v<T, double>) return dest->SetDouble(k, x);
            else if constexpr (std::is_same_v<T, GUID>) return dest->SetGUID(k, x);
            else return dest->SetUnknown(k, x.Get());
          },
          v);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  // A difference is not an error: the call returns S_OK with FALSE in *result.
  HRESULT Compare(IMFAttributes* other, BOOL* result) override {
    if (!other || !result) return E_POINTER;
    *result = FALSE;
    auto mine = Items();
    UINT32 n = 0;
    other->GetCount(&n);
    // With equal counts and unique keys, finding each of our items in the other store proves both
    // sets equal. For {A, B} against {A, C} the counts match, but the lookup of B fails and the
    // result stays FALSE.
    if (n != mine.size()) return S_OK;
    for (auto& item : mine) {
      const auto& k = item.first;
      auto& v = item.second;
      bool same = std::visit(
          [&](auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            // A value of another type makes the getter fail and so counts as different. Doubles
            // are compared with ==, so a stored NaN makes a store unequal even to itself.
            if constexpr (std::is_same_v<T, UINT32>) { UINT32 y; return SUCCEEDED(other->GetUINT32(k, &y)) && y == x; }
            else if constexpr (std::is_same_v<T, UINT64>) { UINT64 y; return SUCCEEDED(other->GetUINT64(k, &y)) && y == x; }
            else if constexpr (std::is_same_v<T, double>) { double y; return SUCCEEDED(other->GetDouble(k, &y)) && y == x; }
            else if constexpr (std::is_same_v<T, GUID>) { GUID y; return SUCCEEDED(other->GetGUID(k, &y)) && y == x; }
            else {
              // Objects are compared by pointer, not by content: two separate string values with
              // the same text are different.
              vp::ComPtr<IUnknown> y;
              return SUCCEEDED(other->GetUnknown(k, IUnknown::Iid, reinterpret_cast<void**>(y.ReleaseAndGetAddressOf()))) &&
                     y.Get() == x.Get();
            }
          },
          v);
      if (!same) return S_OK;
    }
    *result = TRUE;
    return S_OK;
  }

 protected:
  // Returns a copy so callers can walk the items without the lock. The copied ComPtrs keep the
  // objects alive even if another thread deletes the items meanwhile.
  std::map<GUID, AttrValue, GuidLess> Items() {
    std::lock_guard<std::mutex> g(m_);
    return items_;
  }
  template <class T>
  HRESULT Get(const GUID& k, T* v) {
    if (!v) return E_POINTER;
    std::lock_guard<std::mutex> g(m_);
    auto it = items_.find(k);
    if (it == items_.end()) return MF_E_ATTRIBUTENOTFOUND;
    // There is no conversion between types: a value stored with SetUINT32 and read with GetUINT64
    // gives MF_E_INVALIDTYPE and leaves *v untouched.
    auto* p = std::get_if<T>(&it->second);
    if (!p) return MF_E_INVALIDTYPE;
    *v = *p;
    return S_OK;
  }
  template <class T>
  HRESULT Set(const GUID& k, T v) {
    std::lock_guard<std::mutex> g(m_);
    // Replaces both value and type. A key set as UINT32 and then as double is a double from then
    // on, and GetUINT32 fails for it.
    items_[k] = std::move(v);
    return S_OK;
  }
  // Guards items_ and is not recursive, so Get, Set and Items must not be called while it is held.
  std::mutex m_;
  std::map<GUID, AttrValue, GuidLess> items_;
};

class Attributes final : public AttributesImpl<Attributes, IMFAttributes> {};

class MediaType final : public AttributesImpl<MediaType, IMFMediaType> {
 public:
  // Answers the base interface, which the template's interface list does not name. Sample and
  // MemoryBuffer do the same for theirs.
  HRESULT QueryExtraInterface(REFIID iid, void** out) {
    if (iid == IMFAttributes::Iid) {
      *out = static_cast<IMFAttributes*>(this);
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  HRESULT GetMajorType(GUID* major) override { return GetGUID(MF_MT_MAJOR_TYPE, major); }
  // Tells how far two types agree. Two float audio types that differ only in sample rate give
  // flags 1 | 2 = 3 and S_FALSE; identical ones give 15 and S_OK.
  HRESULT IsEqual(IMFMediaType* other, DWORD* flags) override {
    if (!other || !flags) return E_POINTER;
    *flags = 0;
    GUID a{}, b{};
    // Both sides must have the key for its bit to be set. Two empty types therefore compare as
    // equal with S_OK, but with flags 4 | 8 = 12 only.
    bool majorSame = SUCCEEDED(GetMajorType(&a)) && SUCCEEDED(other->GetMajorType(&b)) && a == b;
    bool subSame = SUCCEEDED(GetGUID(MF_MT_SUBTYPE, &a)) && SUCCEEDED(other->GetGUID(MF_MT_SUBTYPE, &b)) && a == b;
    BOOL all = FALSE;
    Compare(other, &all);
    if (majorSame) *flags |= MF_MEDIATYPE_EQUAL_MAJOR_TYPES;
    if (subSame) *flags |= MF_MEDIATYPE_EQUAL_FORMAT_TYPES;
    if (all) *flags |= MF_MEDIATYPE_EQUAL_FORMAT_DATA | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
    return all ? S_OK : S_FALSE;
  }
};

// One block of bytes with two views, linear and by rows, that share the storage and the lock
// count. The vector is never resized after construction, so the pointers handed out stay valid as
// long as the buffer lives.
class MemoryBuffer final : public vp::ComObject<MemoryBuffer, IMFMediaBuffer, IMF2DBuffer2> {
 public:
  MemoryBuffer(DWORD maxLength, LONG pitch, DWORD rows) : data_(maxLength), pitch_(pitch), rows_(rows) {}
  HRESULT QueryExtraInterface(REFIID iid, void** out) {
    if (iid == IMF2DBuffer::Iid) {
      *out = static_cast<IMF2DBuffer*>(this);
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  HRESULT Lock(BYTE** data, DWORD* maxLength, DWORD* currentLength) override {
    if (!data) return E_POINTER;
    *data = data_.data();
    if (maxLength) *maxLength = static_cast<DWORD>(data_.size());
    if (currentLength) *currentLength = length_;
    // Locks are counted, not exclusive: a second Lock succeeds and gives the same pointer, and
    // each one needs its own Unlock.
    ++locks_;
    return S_OK;
  }
  HRESULT Unlock() override {
    if (locks_ == 0) return MF_E_INVALIDREQUEST;
    --locks_;
    return S_OK;
  }
  HRESULT GetCurrentLength(DWORD* n) override {
    if (!n) return E_POINTER;
    *n = length_;
    return S_OK;
  }
  // A new buffer has a valid length of 0, and writing through a locked pointer does not change
  // that. Whoever fills the buffer must set the length here, or Sample counts no bytes for it.
  HRESULT SetCurrentLength(DWORD n) override {
    if (n > data_.size()) return E_INVALIDARG;
    length_ = n;
    return S_OK;
  }
  HRESULT GetMaxLength(DWORD* n) override {
    if (!n) return E_POINTER;
    *n = static_cast<DWORD>(data_.size());
    return S_OK;
  }
  HRESULT Lock2D(BYTE** scan0, LONG* pitch) override {
    if (!scan0 || !pitch) return E_POINTER;
    *scan0 = data_.data();
    *pitch = pitch_;
    ++locks_;
    return S_OK;
  }
  HRESULT Unlock2D() override { return Unlock(); }
  HRESULT GetScanline0AndPitch(BYTE** scan0, LONG* pitch) override {
    if (!scan0 || !pitch) return E_POINTER;
    // The pointer is given only while some lock is held; a lock taken through the linear view
    // counts too.
    if (locks_ == 0) return MF_E_INVALIDREQUEST;
    *scan0 = data_.data();
    *pitch = pitch_;
    return S_OK;
  }
  HRESULT IsContiguousFormat(BOOL* c) override {
    if (!c) return E_POINTER;
    *c = TRUE;
    return S_OK;
  }
  // Rows follow each other without padding, so a 1920x1080 picture of 4 bytes per pixel gives 7680
  // * 1080 = 8294400, whatever the current length is.
  HRESULT GetContiguousLength(DWORD* n) override {
    if (!n) return E_POINTER;
    *n = static_cast<DWORD>(pitch_) * rows_;
    return S_OK;
  }
  // The lock flags are ignored. Row 0 sits at the start of the storage, so the scan line and the
  // buffer start are the same pointer.
  HRESULT Lock2DSize(DWORD, BYTE** scan0, LONG* pitch, BYTE** start, DWORD* len) override {
    if (!scan0 || !pitch || !start || !len) return E_POINTER;
    *scan0 = *start = data_.data();
    *pitch = pitch_;
    *len = static_cast<DWORD>(data_.size());
    ++locks_;
    return S_OK;
  }

 private:
  std::vector<BYTE> data_;
  DWORD length_ = 0;
  LONG pitch_;
  DWORD rows_;
  std::atomic<int> locks_{0};
};

// A sample's time or duration: `missing` until it is set.
HRESULT GiveSampleTime(bool has, LONGLONG value, LONGLONG* out, HRESULT missing) {
  if (!out) return E_POINTER;
  if (!has) return missing;
  *out = value;
  return S_OK;
}
HRESULT KeepSampleTime(LONGLONG value, LONGLONG& field, bool& has) {
  field = value;
  has = true;
  return S_OK;
}

// Time, duration and buffers live outside the attribute map: DeleteAllItems, CopyAllItems and
// Compare do not touch them, and m_ does not cover them.
class Sample final : public AttributesImpl<Sample, IMFSample> {
 public:
  HRESULT QueryExtraInterface(REFIID iid, void** out) {
    if (iid == IMFAttributes::Iid) {
      *out = static_cast<IMFAttributes*>(this);
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  HRESULT GetSampleTime(LONGLONG* t) override { return GiveSampleTime(hasTime_, time_, t, MF_E_NO_SAMPLE_TIMESTAMP); }
  HRESULT SetSampleTime(LONGLONG t) override { return KeepSampleTime(t, time_, hasTime_); }
  HRESULT GetSampleDuration(LONGLONG* d) override {
    return GiveSampleTime(hasDuration_, duration_, d, MF_E_NO_SAMPLE_DURATION);
  }
  HRESULT SetSampleDuration(LONGLONG d) override { return KeepSampleTime(d, duration_, hasDuration_); }
  HRESULT GetBufferCount(DWORD* n) override {
    if (!n) return E_POINTER;
    *n = static_cast<DWORD>(buffers_.size());
    return S_OK;
  }
  HRESULT GetBufferByIndex(DWORD i, IMFMediaBuffer** b) override {
    if (!b) return E_POINTER;
    if (i >= buffers_.size()) return E_INVALIDARG;
    return buffers_[i].CopyTo(b);
  }
  // Merges several buffers and changes the sample itself: the merged buffer replaces the list, so
  // a second call takes the single-buffer path and returns the same buffer without copying.
  HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** out) override {
    if (!out) return E_POINTER;
    if (buffers_.empty()) return E_UNEXPECTED;
    if (buffers_.size() == 1) return buffers_[0].CopyTo(out);
    DWORD total = 0;
    // Sums the valid lengths, not the capacities. Buffers with 100 and 50 valid bytes need 150,
    // and the second one lands at offset 100.
    GetTotalLength(&total);
    auto nb = CreateMemoryBuffer(total);
    BYTE* dst = nullptr;
    nb->Lock(&dst, nullptr, nullptr);
    DWORD off = 0;
    for (auto& b : buffers_) {
      BYTE* src = nullptr;
      DWORD len = 0;
      if (SUCCEEDED(b->Lock(&src, nullptr, &len))) {
        std::memcpy(dst + off, src, len);
        off += len;
        b->Unlock();
      }
    }
    nb->Unlock();
    // Needed because a new buffer reports length 0, and readers would otherwise see it as empty.
    nb->SetCurrentLength(off);
    buffers_.clear();
    buffers_.push_back(nb);
    return nb.CopyTo(out);
  }
  HRESULT AddBuffer(IMFMediaBuffer* b) override {
    if (!b) return E_POINTER;
    buffers_.emplace_back(b);
    return S_OK;
  }
  HRESULT RemoveAllBuffers() override {
    buffers_.clear();
    return S_OK;
  }
  HRESULT GetTotalLength(DWORD* n) override {
    if (!n) return E_POINTER;
    *n = 0;
    for (auto& b : buffers_) {
      DWORD l = 0;
      b->GetCurrentLength(&l);
      *n += l;
    }
    return S_OK;
  }

 private:
  std::vector<vp::ComPtr<IMFMediaBuffer>> buffers_;
  LONGLONG time_ = 0, duration_ = 0;
  // Separate flags because 0 is a valid time: a sample at time 0 must differ from one whose time
  // was never set.
  bool hasTime_ = false, hasDuration_ = false;
};

class StringValue final : public vp::ComObject<StringValue, IPropertyValue> {
 public:
  explicit StringValue(std::wstring s) : s_(std::move(s)) {}
  PropertyType Type() override { return PropertyType::String; }
  HRESULT GetString(const wchar_t** v) override {
    if (!v) return E_POINTER;
    *v = s_.c_str();
    return S_OK;
  }
  HRESULT GetInt32(std::int32_t*) override { return MF_E_INVALIDTYPE; }
  HRESULT GetInt64(std::int64_t*) override { return MF_E_INVALIDTYPE; }
  HRESULT GetDouble(double*) override { return MF_E_INVALIDTYPE; }

 private:
  std::wstring s_;
};

class PropertySet final : public vp::ComObject<PropertySet, IPropertySet> {
 public:
  HRESULT Lookup(const wchar_t* key, IUnknown** value) override {
    if (!key || !value) return E_POINTER;
    std::lock_guard<std::mutex> g(m_);
    auto it = map_.find(key);
    if (it == map_.end()) return MF_E_NOT_FOUND;
    return it->second.CopyTo(value);
  }
  HRESULT Insert(const wchar_t* key, IUnknown* value, BOOL* replaced) override {
    if (!key) return E_POINTER;
    std::lock_guard<std::mutex> g(m_);
    // Must be read before map_[key], which creates the entry and would make each insert look like
    // a replacement.
    bool had = map_.count(key) > 0;
    map_[key] = value;
    if (replaced) *replaced = had;
    return S_OK;
  }
  BOOL HasKey(const wchar_t* key) override {
    std::lock_guard<std::mutex> g(m_);
    // The null test comes first because building the std::wstring key from a null pointer is
    // undefined.
    return key && map_.count(key) ? TRUE : FALSE;
  }
  HRESULT Remove(const wchar_t* key) override {
    std::lock_guard<std::mutex> g(m_);
    return key && map_.erase(key) ? S_OK : MF_E_NOT_FOUND;
  }
  UINT32 Size() override {
    std::lock_guard<std::mutex> g(m_);
    return static_cast<UINT32>(map_.size());
  }

 private:
  std::mutex m_;
  std::map<std::wstring, vp::ComPtr<IUnknown>> map_;
};

// Samples of one picture size, at most `maximum` outstanding.
class SampleAllocator final : public vp::ComObject<SampleAllocator, IMFVideoSampleAllocatorEx> {
 public:
  HRESULT SetDirectXManager(IUnknown* m) override {
    manager_ = m;
    return S_OK;
  }
  // Only records the picture size and the limit; the buffers are made one by one in
  // AllocateSample. The initial count and the attributes are ignored.
  HRESULT InitializeSampleAllocatorEx(DWORD, DWORD maximum, IMFAttributes*, IMFMediaType* type) override {
    if (!type || maximum == 0) return E_INVALIDARG;
    UINT64 size = 0;
    if (FAILED(type->GetUINT64(MF_MT_FRAME_SIZE, &size))) return MF_E_INVALIDMEDIATYPE;
    // The frame size packs the width into the upper 32 bits and the height into the lower:
    // 1920x1080 is stored as 0x0000078000000438.
    width_ = static_cast<DWORD>(size >> 32);
    height_ = static_cast<DWORD>(size & 0xFFFFFFFFu);
    // The largest picture allowed here, 16384 * 16384 * 4 bytes, is exactly 1 << 30, which
    // Create2DBuffer still accepts. Raising this limit alone would only move the failure to
    // AllocateSample.
    if (width_ == 0 || height_ == 0 || width_ > 16384 || height_ > 16384) return MF_E_INVALIDMEDIATYPE;
    maximum_ = maximum;
    return S_OK;
  }
  // Builds a new sample and buffer on each successful call; samples that callers have released are
  // dropped from the list, not handed out again.
  HRESULT AllocateSample(IMFSample** out) override {
    if (!out) return E_POINTER;
    if (maximum_ == 0) return MF_E_NOT_INITIALIZED;
    // Outstanding samples: those a caller still holds besides our list.
    std::erase_if(issued_, [](vp::ComPtr<IMFSample>& s) {
      // AddRef followed by Release is the way to read the reference count. A sample held only by
      // the list goes from 1 to 2 and back to 1 and is erased; one a caller still holds comes back
      // as 2 or more and stays.
      s->AddRef();
      return s->Release() <= 1;
    });
    // With a maximum of 3, a fourth call fails while three samples are held, and succeeds once one
    // is released.
    if (issued_.size() >= maximum_) return MF_E_NOTACCEPTING;
    vp::ComPtr<IMFMediaBuffer> b;
    HRESULT hr = HostApi()->Create2DBuffer(width_, height_, 4, b.GetAddressOf());
    if (FAILED(hr)) return hr;
    auto s = CreateSample();
    s->AddBuffer(b.Get());
    // The list's own reference is the 1 that the count test above expects.
    issued_.push_back(s);
    return s.CopyTo(out);
  }
  // Setting the maximum to 0 makes AllocateSample fail until the next initialization. Samples
  // still held by callers live on through their own references.
  HRESULT UninitializeSampleAllocator() override {
    maximum_ = 0;
    issued_.clear();
    return S_OK;
  }

 private:
  vp::ComPtr<IUnknown> manager_;
  DWORD width_ = 0, height_ = 0, maximum_ = 0;
  std::vector<vp::ComPtr<IMFSample>> issued_;
};

// ---- the C table -------------------------------------------------------------
template <class I>
HRESULT Give(vp::ComPtr<I> p, I** out) {
  // On a null out pointer p still owns the new object and frees it on return. Otherwise Detach
  // passes that reference to the caller without changing the count.
  if (!out) return E_POINTER;
  *out = p.Detach();
  return S_OK;
}

// The initial size is ignored, since the map grows as needed.
HRESULT ApiCreateAttributes(IMFAttributes** out, UINT32) { return Give<IMFAttributes>(vp::MakeCom<Attributes>(), out); }
HRESULT ApiCreateMediaType(IMFMediaType** out) { return Give(CreateMediaType(), out); }
HRESULT ApiCreateSample(IMFSample** out) { return Give(CreateSample(), out); }
HRESULT ApiCreateMemoryBuffer(DWORD n, IMFMediaBuffer** out) {
  if (n > (1u << 30)) return E_OUTOFMEMORY;
  return Give(CreateMemoryBuffer(n), out);
}
HRESULT ApiCreate2DBuffer(DWORD w, DWORD h, DWORD bpp, IMFMediaBuffer** out) {
  if (w == 0 || h == 0 || bpp == 0 || static_cast<std::uint64_t>(w) * h * bpp > (1u << 30)) return E_INVALIDARG;
  vp::ComPtr<IMFMediaBuffer> b;
  // The pitch is exactly the width in bytes, for example 1920 * 4 = 7680, with no padding at the
  // row ends.
  b.Attach(new MemoryBuffer(w * h * bpp, static_cast<LONG>(w * bpp), h));
  return Give(b, out);
}
HRESULT ApiCreateAllocator(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  auto a = vp::MakeCom<SampleAllocator>();
  // The query gives the caller its own reference. If the interface is not supported, the allocator
  // is destroyed when a goes out of scope.
  return a->QueryInterface(iid, out);
}
HRESULT ApiCreatePropertySet(IPropertySet** out) { return Give(CreatePropertySet(), out); }
HRESULT ApiCreateStringValue(const wchar_t* t, IPropertyValue** out) {
  // Checked here because CreateStringValue takes a std::wstring, which must not be built from a
  // null pointer.
  if (!t) return E_POINTER;
  return Give(CreateStringValue(t), out);
}
HRESULT ApiCopyImage(BYTE* dst, LONG dstStride, const BYTE* src, LONG srcStride, DWORD widthBytes, DWORD lines) {
  if (!dst || !src) return E_POINTER;
  // The row number is widened to a signed type before it is multiplied. As a DWORD, row 1 with
  // stride -7680 would become +4294959616 instead of one row back. For bottom-up images the
  // pointer must be that of the first row to copy, and source and destination rows must not
  // overlap.
  for (DWORD y = 0; y < lines; ++y)
    std::memcpy(dst + static_cast<std::ptrdiff_t>(y) * dstStride, src + static_cast<std::ptrdiff_t>(y) * srcStride,
                widthBytes);
  return S_OK;
}

// Filled by position, so the order must match the fields of VpMediaHostApi; the leading 1 is its
// version. The table has static storage, so an effect may keep the pointer it is given.
const VpMediaHostApi kApi{1,
                          ApiCreateAttributes,
                          ApiCreateMediaType,
                          ApiCreateSample,
                          ApiCreateMemoryBuffer,
                          ApiCreate2DBuffer,
                          ApiCreateAllocator,
                          ApiCreatePropertySet,
                          ApiCreateStringValue,
                          ApiCopyImage};

// Guards both g_manifest and g_libraries. It is not recursive, so EffectsManifestPath must not be
// called while it is held.
std::mutex g_loadM;
std::string g_manifest;
// Keyed by full path, so class ids that name the same library share one handle. Handles are never
// closed because live effects run code from the library, which unloading would unmap.
std::map<std::string, void*> g_libraries;  // loaded once, kept for the process

std::string DefaultManifest() { return (std::filesystem::path(vp::sys::PluginFolder()) / "effects.json").string(); }

}  // namespace

const VpMediaHostApi* HostApi() { return &kApi; }
vp::ComPtr<IPropertySet> CreatePropertySet() { return vp::MakeCom<PropertySet>(); }
vp::ComPtr<IPropertyValue> CreateStringValue(const std::wstring& t) { return vp::MakeCom<StringValue>(t); }
vp::ComPtr<IMFMediaType> CreateMediaType() { return vp::MakeCom<MediaType>(); }
vp::ComPtr<IMFSample> CreateSample() { return vp::MakeCom<Sample>(); }
vp::ComPtr<IMFMediaBuffer> CreateMemoryBuffer(DWORD n) {
  vp::ComPtr<IMFMediaBuffer> b;
  // A linear buffer is one row whose pitch is the whole capacity, so the contiguous length also
  // comes out as n.
  b.Attach(new MemoryBuffer(n, static_cast<LONG>(n), 1));
  return b;
}

// Takes effect at the next activation; libraries already loaded stay loaded. An empty path brings
// back the default manifest.
void SetEffectsManifestPath(const std::string& path) {
  std::lock_guard<std::mutex> g(g_loadM);
  g_manifest = path;
}

std::string EffectsManifestPath() {
  std::lock_guard<std::mutex> g(g_loadM);
  return g_manifest.empty() ? DefaultManifest() : g_manifest;
}

// Creates the effect but does not configure it: SetProperties and the type negotiation are left to
// the caller. The manifest is read again on each call, so changed entries count without a restart.
HRESULT ActivateEffect(const std::string& classId, IMFTransform** transform) {
  if (!transform) return E_POINTER;
  *transform = nullptr;
  std::filesystem::path manifest = EffectsManifestPath();
  std::ifstream in(manifest);
  if (!in) return MF_E_NOT_FOUND;
  Json::Value root;
  Json::CharReaderBuilder rb;
  std::string errs;
  // The object check matters because looking up a name in, say, a JSON array is an error in the
  // JSON library, not a plain miss.
  if (!Json::parseFromStream(rb, in, &root, &errs) || !root.isObject()) {
    TraceF("media: effects manifest %s is not valid JSON", manifest.string().c_str());
    return MF_E_NOT_FOUND;
  }
  const Json::Value& entry = root[classId];
  // An absent class id gives a null value, which is not a string, so it ends here as not found.
  if (!entry.isString()) return MF_E_NOT_FOUND;
  std::filesystem::path lib = entry.asString();
  // The library must sit inside the manifest's folder.
  if (lib.empty() || lib.is_absolute()) return E_ACCESSDENIED;
  // Compares whole path components: "fx/../a.so" is refused, while "a..b.so" is an ordinary file
  // name and passes.
  for (auto& part : lib)
    if (part == "..") return E_ACCESSDENIED;
  std::string full = (manifest.parent_path() / lib).string();
  void* h = nullptr;
  {
    // Held across lookup and load so that two threads cannot both load and record the same
    // library. The block ends before the factory call, so a slow effect does not hold up other
    // activations.
    std::lock_guard<std::mutex> g(g_loadM);
    auto it = g_libraries.find(full);
    if (it != g_libraries.end()) {
      h = it->second;
    } else {
      // RTLD_NOW makes unresolved symbols fail here instead of at some later call. RTLD_LOCAL
      // keeps each library's symbols to itself, which matters because all effect libraries export
      // the same factory name. A failed load is not recorded, so the next activation tries again.
      h = dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!h) {
        TraceF("media: effect library %s does not load: %s", full.c_str(), dlerror());
        return MF_E_UNSUPPORTED_SERVICE;
      }
      g_libraries[full] = h;
    }
  }
  auto create = reinterpret_cast<VpMediaCreateEffectFn>(dlsym(h, kVpMediaCreateEffectSymbol));
  if (!create) return MF_E_UNSUPPORTED_SERVICE;
  vp::ComPtr<IUnknown> obj;
  HRESULT hr;
  // The ABI forbids exceptions across this boundary; one that still arrives becomes an error code,
  // so the caller only has to deal with results.
  try {
    hr = create(classId.c_str(), &kApi, obj.GetAddressOf());
  } catch (...) {
    hr = E_UNEXPECTED;
  }
  if (FAILED(hr)) return hr;
  // Catches a factory that reports success but hands back no object, before the pointer is used.
  if (!obj) return E_POINTER;
  // The caller ends up with the reference from this query, while the factory's reference is
  // released with obj. An object without the transform interface is thereby destroyed if nothing
  // else holds it.
  return obj->QueryInterface(IMFTransform::Iid, reinterpret_cast<void**>(transform));
}

}  // namespace vp::media::mft
