// The DirectWrite factory's font-collection side on FreeType and fontconfig.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <fontconfig/fcfreetype.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "platform/core/text.h"
#include "platform/d2d/dwrite.h"

namespace {

constexpr HRESULT DWRITE_E_ALREADYREGISTERED = MakeHr(0x88985002);
// 256 MiB, or 268435456 bytes; a file of exactly this size still passes. It bounds the copy made
// from whatever size a stream claims to have.
constexpr UINT64 kMaxFontFileBytes = 256ull << 20;
// Ends the walk over an enumerator that never reports its end. Entries that are skipped count too.
constexpr int kMaxFontFiles = 65536;

// Copies the key, so the caller's buffer may go away after construction, and holds the loader, so
// the file can still be opened after the loader is unregistered.
class FontFileRef : public vp::ComObject<FontFileRef, IDWriteFontFile> {
 public:
  FontFileRef(const void* key, UINT32 size, IDWriteFontFileLoader* loader)
      : key_(static_cast<const std::uint8_t*>(key), static_cast<const std::uint8_t*>(key) + size), loader_(loader) {}
  HRESULT GetReferenceKey(const void** key, UINT32* keySize) override {
    if (!key || !keySize) return E_POINTER;
    *key = key_.data();
    *keySize = static_cast<UINT32>(key_.size());
    return S_OK;
  }
  HRESULT GetLoader(IDWriteFontFileLoader** loader) override { return loader_.CopyTo(loader); }

 private:
  std::vector<std::uint8_t> key_;
  vp::ComPtr<IDWriteFontFileLoader> loader_;
};

// Filled by AddFontFile before it is handed out, and without a lock, so no file may be added once
// other threads can see it. A family index leads through families_ to its first font in fonts_,
// and from there to the face.
class FontCollection : public vp::ComObject<FontCollection, IDWriteFontCollection> {
 public:
  FontCollection() {
    // A failed start leaves ft_ null. AddFontFile then refuses every file, so the collection stays
    // empty but usable.
    if (FT_Init_FreeType(&ft_) != 0) ft_ = nullptr;
    set_ = FcFontSetCreate();
  }
  ~FontCollection() override {
    if (set_) FcFontSetDestroy(set_);
    // Faces go before the library, because FT_Done_FreeType also frees the faces still open in it
    // and a later FT_Done_Face would free them twice. The font bytes outlive both, as fonts_ is
    // destroyed after this body.
    for (auto& f : fonts_)
      if (f->face) FT_Done_Face(f->face);
    if (ft_) FT_Done_FreeType(ft_);
    for (int fd : fds_) ::close(fd);
  }

  // Opens every face of one font file; false when it holds none.
  bool AddFontFile(std::vector<std::uint8_t> bytes) {
    if (!ft_ || bytes.empty()) return false;
    // FreeType reads from this buffer for as long as a face is open and makes no copy, so each
    // Font shares ownership of it.
    auto data = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
    FT_Face first = nullptr;
    // Opening face 0 both checks that the bytes are a font and tells how many faces the file
    // holds.
    if (FT_New_Memory_Face(ft_, data->data(), static_cast<FT_Long>(data->size()), 0, &first) != 0) return false;
    // The text layout opens fonts by file name: the bytes get an in-memory file.
    std::string path = "memory";
    // A failure here does not reject the font: the faces are still opened from memory, and path
    // keeps its placeholder name.
    int fd = memfd_create("vp-font", MFD_CLOEXEC);
    if (fd >= 0) {
      std::size_t done = 0;
      // write may take only part of the bytes, so the loop goes on from where it stopped. The path
      // is used only when everything was written.
      while (done < data->size()) {
        ssize_t n = ::write(fd, data->data() + done, data->size() - done);
        if (n <= 0) break;
        done += std::size_t(n);
      }
      if (done == data->size()) {
        path = "/proc/self/fd/" + std::to_string(fd);
        // The descriptor stays open as long as the collection: once closed, the path would name
        // nothing, or another file that was given the same number.
        fds_.push_back(fd);
      } else {
        ::close(fd);
      }
    }
    FT_Long faces = std::max<FT_Long>(first->num_faces, 1);
    for (FT_Long i = 0; i < faces; ++i) {
      FT_Face face = first;
      // Face 0 is already open as first. A later face that fails to open is left out, and the
      // others keep their index in the file.
      if (i > 0 && FT_New_Memory_Face(ft_, data->data(), static_cast<FT_Long>(data->size()), i, &face) != 0) continue;
      auto font = std::make_unique<Font>();
      font->data = data;
      font->face = face;
      // Path and face index are stored in the pattern together, so that a match in a font file
      // with several faces leads back to the right one.
      if (FcPattern* pat = FcFreeTypeQueryFace(face, reinterpret_cast<const FcChar8*>(path.c_str()),
                                               static_cast<unsigned>(i), nullptr)) {
        FcChar8* fam = nullptr;
        // A face can state its family in several languages. Each name is copied, since fam points
        // into the pattern, and the loop ends at the first index without a value.
        for (int n = 0; FcPatternGetString(pat, FC_FAMILY, n, &fam) == FcResultMatch; ++n)
          font->families.push_back(vp::Utf8ToWide(reinterpret_cast<const char*>(fam)));
        // On success the set owns the pattern and frees it in FcFontSetDestroy, so it is destroyed
        // here only when it was not added.
        if (!set_ || !FcFontSetAdd(set_, pat)) FcPatternDestroy(pat);
      }
      if (font->families.empty() && face->family_name) font->families.push_back(vp::Utf8ToWide(face->family_name));
      std::size_t fontIndex = fonts_.size();
      // Only a new family gets an entry. If Regular and Bold state the same family, Regular
      // creates it and Bold is found by Find, so Bold goes just into fonts_ and the fontconfig
      // set. fontIndex is the slot the font takes in the push below.
      if (!font->families.empty() && Find(font->families.front()) == UINT32_MAX)
        families_.push_back({font->families, fontIndex});
      fonts_.push_back(std::move(font));
    }
    return true;
  }

  UINT32 GetFontFamilyCount() override { return static_cast<UINT32>(families_.size()); }

  HRESULT FindFamilyName(const wchar_t* familyName, UINT32* index, BOOL* exists) override {
    if (!familyName || !index || !exists) return E_INVALIDARG;
    *index = Find(familyName);
    *exists = *index != UINT32_MAX;
    // An unknown family is not an error: the call succeeds with index UINT32_MAX and exists 0, so
    // callers have to look at exists.
    return S_OK;
  }

  HRESULT GetFamilyName(UINT32 index, std::wstring* name) override {
    // front() below always has a name to return, because AddFontFile creates no family without
    // one.
    if (!name || index >= families_.size()) return E_INVALIDARG;
    *name = families_[index].names.front();
    return S_OK;
  }

  FT_Face GetFamilyFace(UINT32 index) override {
    return index < families_.size() ? fonts_[families_[index].firstFont]->face : nullptr;
  }
  _FcFontSet* GetFontSet() override { return set_; }

 private:
  struct Font {
    std::shared_ptr<std::vector<std::uint8_t>> data;  // FreeType reads the faces from it
    FT_Face face = nullptr;
    std::vector<std::wstring> families;
  };
  struct Family {
    std::vector<std::wstring> names;  // every name the family's first face states
    std::size_t firstFont;
  };

  // Compares against every name of a family, so a localized name finds it too. The first match
  // wins, which makes the lowest index the answer.
  UINT32 Find(std::wstring_view name) const {
    for (std::size_t k = 0; k < families_.size(); ++k)
      for (const std::wstring& n : families_[k].names)
        if (vp::EqualsNoCase(n, name)) return static_cast<UINT32>(k);
    return UINT32_MAX;
  }
  FT_Library ft_ = nullptr;
  FcFontSet* set_ = nullptr;
  std::vector<int> fds_;
  std::vector<std::unique_ptr<Font>> fonts_;
  std::vector<Family> families_;
};

// Keeps the registered loaders, under m_, and builds custom collections from them. Requests about
// text formats and layouts go on to the functions in vp::dwrite.
class Factory : public vp::ComObject<Factory, IDWriteFactory> {
 public:
  HRESULT RegisterFontCollectionLoader(IDWriteFontCollectionLoader* loader) override {
    return Register(collectionLoaders_, loader);
  }
  HRESULT UnregisterFontCollectionLoader(IDWriteFontCollectionLoader* loader) override {
    return Unregister(collectionLoaders_, loader);
  }
  HRESULT RegisterFontFileLoader(IDWriteFontFileLoader* loader) override { return Register(fileLoaders_, loader); }
  HRESULT UnregisterFontFileLoader(IDWriteFontFileLoader* loader) override {
    return Unregister(fileLoaders_, loader);
  }

  HRESULT CreateCustomFontFileReference(const void* key, UINT32 keySize, IDWriteFontFileLoader* loader,
                                        IDWriteFontFile** fontFile) override {
    if (!fontFile) return E_POINTER;
    *fontFile = nullptr;
    // A null key is accepted only with size 0, which makes an empty key. An unregistered loader is
    // refused even if it would work.
    if (!loader || (!key && keySize > 0) || !IsRegistered(fileLoaders_, loader)) return E_INVALIDARG;
    *fontFile = new FontFileRef(key, keySize, loader);
    return S_OK;
  }

  HRESULT GetSystemFontCollection(IDWriteFontCollection** collection, BOOL) override {
    return vp::dwrite::SystemFontCollection(collection);
  }
  HRESULT CreateTextFormat(const wchar_t* family, IDWriteFontCollection* collection, DWRITE_FONT_WEIGHT weight,
                           DWRITE_FONT_STYLE style, DWRITE_FONT_STRETCH stretch, FLOAT size, const wchar_t* locale,
                           IDWriteTextFormat** format) override {
    // The qualified name is needed: a plain CreateTextFormat would find this method again and call
    // itself.
    return vp::dwrite::CreateTextFormat(family, collection, weight, style, stretch, size, locale, format);
  }
  HRESULT CreateTextLayout(const wchar_t* text, UINT32 length, IDWriteTextFormat* format, FLOAT maxWidth,
                           FLOAT maxHeight, IDWriteTextLayout** layout) override {
    return vp::dwrite::CreateTextLayout(text, length, format, maxWidth, maxHeight, layout);
  }
  HRESULT CreateTypography(IDWriteTypography** typography) override { return vp::dwrite::CreateTypography(typography); }
  HRESULT CreateEllipsisTrimmingSign(IDWriteTextFormat*, IDWriteInlineObject** sign) override {
    return vp::dwrite::CreateEllipsisSign(sign);
  }

  // Succeeds even if some or all files turn out unreadable: those are skipped, and the collection
  // may end up empty. Only bad arguments or a missing enumerator make it fail.
  HRESULT CreateCustomFontCollection(IDWriteFontCollectionLoader* loader, const void* key, UINT32 keySize,
                                     IDWriteFontCollection** collection) override {
    if (!collection) return E_POINTER;
    *collection = nullptr;
    if (!loader || (!key && keySize > 0) || !IsRegistered(collectionLoaders_, loader)) return E_INVALIDARG;
    vp::ComPtr<IDWriteFontFileEnumerator> files;
    // m_ is not held here, as IsRegistered has released it. The enumerator may call
    // CreateCustomFontFileReference on this factory, which locks m_ again, and a std::mutex locked
    // twice by one thread deadlocks.
    HRESULT hr = loader->CreateEnumeratorFromKey(this, key, keySize, files.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (!files) return E_FAIL;
    // Kept as the concrete class because AddFontFile is not part of the interface. Detach later
    // passes the reference to the caller.
    vp::ComPtr<FontCollection> result;
    result.Attach(new FontCollection());
    BOOL more = 0;
    for (int n = 0; n < kMaxFontFiles && SUCCEEDED(files->MoveNext(&more)) && more; ++n) {
      vp::ComPtr<IDWriteFontFile> file;
      if (FAILED(files->GetCurrentFontFile(file.ReleaseAndGetAddressOf())) || !file) continue;
      std::vector<std::uint8_t> bytes;
      if (SUCCEEDED(ReadFontFile(file.Get(), bytes))) result->AddFontFile(std::move(bytes));
    }
    *collection = result.Detach();
    return S_OK;
  }

 private:
  template <class I>
  HRESULT Register(std::vector<vp::ComPtr<I>>& list, I* loader) {
    if (!loader) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_);
    // Loaders are compared by pointer, so two objects of the same class count as different
    // loaders.
    for (auto& l : list)
      if (l.Get() == loader) return DWRITE_E_ALREADYREGISTERED;
    list.emplace_back(loader);
    return S_OK;
  }
  template <class I>
  HRESULT Unregister(std::vector<vp::ComPtr<I>>& list, I* loader) {
    std::lock_guard<std::mutex> lock(m_);
    auto it = std::find_if(list.begin(), list.end(), [&](const vp::ComPtr<I>& l) { return l.Get() == loader; });
    if (!loader || it == list.end()) return E_INVALIDARG;
    vp::ComPtr<I> keep = *it;  // released after the lock
    list.erase(it);
    return S_OK;
  }
  // The answer holds only for the moment of the call, since another thread may unregister the
  // loader as soon as the lock is gone.
  template <class I>
  bool IsRegistered(const std::vector<vp::ComPtr<I>>& list, I* loader) {
    std::lock_guard<std::mutex> lock(m_);
    return std::any_of(list.begin(), list.end(), [&](const vp::ComPtr<I>& l) { return l.Get() == loader; });
  }

  // Goes from the file to its loader and key, then to a stream and its bytes. The key belongs to
  // file, which the caller must keep alive meanwhile. bytes is changed only once the fragment has
  // been read.
  static HRESULT ReadFontFile(IDWriteFontFile* file, std::vector<std::uint8_t>& bytes) {
    vp::ComPtr<IDWriteFontFileLoader> loader;
    const void* key = nullptr;
    UINT32 keySize = 0;
    HRESULT hr = file->GetLoader(loader.ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr)) hr = file->GetReferenceKey(&key, &keySize);
    // A call that reports success but gives no object is turned into E_FAIL, so the caller never
    // sees success without data.
    if (FAILED(hr) || !loader) return FAILED(hr) ? hr : E_FAIL;
    vp::ComPtr<IDWriteFontFileStream> stream;
    hr = loader->CreateStreamFromKey(key, keySize, stream.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !stream) return FAILED(hr) ? hr : E_FAIL;
    UINT64 size = 0;
    hr = stream->GetFileSize(&size);
    if (FAILED(hr)) return hr;
    if (size == 0 || size > kMaxFontFileBytes) return DWRITE_E_FILEFORMAT;
    const void* start = nullptr;
    void* context = nullptr;
    hr = stream->ReadFileFragment(&start, 0, size, &context);
    if (FAILED(hr) || !start) return FAILED(hr) ? hr : E_FAIL;
    const auto* p = static_cast<const std::uint8_t*>(start);
    // Copied before the release below, after which the stream may drop or reuse the memory.
    bytes.assign(p, p + size);
    stream->ReleaseFileFragment(context);
    return S_OK;
  }

  std::mutex m_;
  std::vector<vp::ComPtr<IDWriteFontCollectionLoader>> collectionLoaders_;
  std::vector<vp::ComPtr<IDWriteFontFileLoader>> fileLoaders_;
};

}  // namespace

HRESULT DWriteCreateFactory(DWRITE_FACTORY_TYPE type, REFIID iid, IUnknown** factory) {
  if (!factory) return E_POINTER;
  *factory = nullptr;
  // Only the factory's own identifier and IUnknown's are served. *factory is already null by then,
  // so a refused caller holds no stale pointer.
  if (iid != IDWriteFactory::Iid && iid != IUnknown::Iid) return E_NOINTERFACE;
  vp::ComPtr<IDWriteFactory> f;
  if (type == DWRITE_FACTORY_TYPE_SHARED) {
    // Made on the first shared request, and C++ guarantees one initialisation even when threads
    // race. The static keeps its own reference, so the factory and its registered loaders outlast
    // the callers that release it.
    static vp::ComPtr<IDWriteFactory> shared = vp::MakeCom<Factory>();
    f = shared;
  } else {
    // Each isolated request makes a new factory that lives only as long as its callers hold it. In
    // both cases f's reference is the one handed over by Detach.
    f = vp::MakeCom<Factory>();
  }
  *factory = f.Detach();
  return S_OK;
}
