/*
 * Turns the font files attached to a media source into a DirectWrite collection that the rest of
 * the process can fetch. Each font is copied into an in-memory stream, a loader registered with
 * the factory hands the streams out by index, and building the collection makes DirectWrite
 * enumerate them through that loader, so fonts have to be added before publishing. The result sits
 * in one process-wide slot under a mutex. The COM objects defined here start with zero references,
 * so their creator takes the first one.
 */
#include "media/attached_fonts.h"

#include <cstring>
#include <mutex>

#include "platform/core/text.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace {

std::mutex& PublishedLock() {
  static std::mutex m;
  return m;
}

// Read or changed only while PublishedLock is held.
vp::ComPtr<IDWriteFontCollection>& Published() {
  static vp::ComPtr<IDWriteFontCollection> c;
  return c;
}

// Releases the published collection at process exit.
struct PublishedAtExit {
  ~PublishedAtExit() { ClearAttachedFontCollection(); }
} publishedAtExit;

}  // namespace

// ---- FontFileStream

FontFileStream::FontFileStream(std::shared_ptr<const std::vector<std::uint8_t>> data) : data_(std::move(data)) {
  // A null array becomes an empty one, so the other methods can use data_ without a check.
  if (!data_) data_ = std::make_shared<const std::vector<std::uint8_t>>();
}

HRESULT FontFileStream::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IUnknown::Iid || iid == IDWriteFontFileStream::Iid) {
    *out = static_cast<IDWriteFontFileStream*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG FontFileStream::AddRef() { return ++refs_; }

ULONG FontFileStream::Release() {
  ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

HRESULT FontFileStream::ReadFileFragment(const void** start, UINT64 offset, UINT64 size, void** context) {
  if (context) *context = nullptr;
  if (!start) return E_POINTER;
  *start = nullptr;
  // With 100 bytes, offset 90 and size 20 fail because only 10 remain, while offset 100 with size
  // 0 succeeds.
  UINT64 length = data_->size();
  // offset + size is checked without overflowing.
  if (offset > length || size > length - offset) return E_FAIL;
  *start = data_->data() + offset;
  return S_OK;
}

// Fragments point straight into data_, which lives as long as the stream, so there is nothing to
// free.
void FontFileStream::ReleaseFileFragment(void*) {}

HRESULT FontFileStream::GetFileSize(UINT64* size) {
  if (!size) return E_POINTER;
  *size = data_->size();
  return S_OK;
}

// A font in memory has no write time; the value is zeroed and the call reports itself as
// unsupported.
HRESULT FontFileStream::GetLastWriteTime(FILETIME* time) {
  if (time) *time = 0;
  return E_NOTIMPL;
}

// ---- FontLoader

FontLoader::FontLoader(IDWriteFactory* factory) : factory_(factory) {
  // The factory is a raw pointer, so its reference is counted by hand. A null factory is accepted,
  // but GetCurrentFontFile then fails.
  if (factory_) factory_->AddRef();
}

FontLoader::~FontLoader() {
  // Gives back the one reference AddFontData took for each stream; a stream still referenced
  // elsewhere outlives the loader.
  for (IDWriteFontFileStream* s : fontStreams_) s->Release();
  if (factory_) factory_->Release();
}

HRESULT FontLoader::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // The object has three IUnknown bases, and COM identity needs the same pointer for every
  // IUnknown query, so this one base always answers.
  if (iid == IUnknown::Iid || iid == IDWriteFontCollectionLoader::Iid) {
    *out = static_cast<IDWriteFontCollectionLoader*>(this);
  } else if (iid == IDWriteFontFileEnumerator::Iid) {
    *out = static_cast<IDWriteFontFileEnumerator*>(this);
  } else if (iid == IDWriteFontFileLoader::Iid) {
    *out = static_cast<IDWriteFontFileLoader*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG FontLoader::AddRef() { return ++refs_; }

ULONG FontLoader::Release() {
  ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

// The loader is its own enumerator and ignores the key. The position is shared, so a new
// enumeration restarts any that is still running.
HRESULT FontLoader::CreateEnumeratorFromKey(IDWriteFactory*, const void*, UINT32, IDWriteFontFileEnumerator** e) {
  if (!e) return E_POINTER;
  AddRef();
  *e = static_cast<IDWriteFontFileEnumerator*>(this);
  currentIndex_ = -1;
  return S_OK;
}

HRESULT FontLoader::MoveNext(BOOL* hasCurrentFile) {
  if (!hasCurrentFile) return E_POINTER;
  // Starts at -1 and stops at the font count: with two fonts the calls give 0, 1, then 2 with no
  // current file, and further calls stay at 2. The size is cast to signed because -1 would
  // otherwise compare as a huge unsigned value.
  if (currentIndex_ < static_cast<std::int64_t>(fontStreams_.size())) ++currentIndex_;
  *hasCurrentFile = currentIndex_ < static_cast<std::int64_t>(fontStreams_.size());
  return S_OK;
}

HRESULT FontLoader::GetCurrentFontFile(IDWriteFontFile** fontFile) {
  if (!fontFile) return E_POINTER;
  *fontFile = nullptr;
  if (currentIndex_ < 0 || currentIndex_ >= static_cast<std::int64_t>(fontStreams_.size()) || !factory_)
    return E_FAIL;
  // The position itself is the file key; CreateStreamFromKey later turns it back into a stream.
  std::uint64_t key = static_cast<std::uint64_t>(currentIndex_);
  return factory_->CreateCustomFontFileReference(&key, sizeof key, static_cast<IDWriteFontFileLoader*>(this),
                                                 fontFile);
}

HRESULT FontLoader::CreateStreamFromKey(const void* key, UINT32 keySize, IDWriteFontFileStream** stream) {
  if (!stream) return E_POINTER;
  *stream = nullptr;
  if (keySize != 8 || !key) return E_INVALIDARG;
  std::uint64_t index;
  // Copied bytewise because the key pointer need not be aligned for a 64-bit read.
  std::memcpy(&index, key, sizeof index);
  if (index >= fontStreams_.size()) return E_INVALIDARG;
  *stream = fontStreams_[index];
  (*stream)->AddRef();
  return S_OK;
}

void FontLoader::AddFontData(const std::uint8_t* bytes, std::uint32_t size) {
  auto data = std::make_shared<std::vector<std::uint8_t>>();
  // The bytes are copied, so the caller may free its buffer afterwards.
  if (bytes && size) data->assign(bytes, bytes + size);
  auto* s = new FontFileStream(std::move(data));
  s->AddRef();
  fontStreams_.push_back(s);
}

// ---- the published collection

vp::ComPtr<IDWriteFontCollection> AttachedFontCollection() {
  std::lock_guard<std::mutex> lock(PublishedLock());
  return Published();
}

void ClearAttachedFontCollection() {
  // Declared outside the locked block, so the last release of the collection, and whatever it
  // triggers, runs after the mutex is free.
  vp::ComPtr<IDWriteFontCollection> old;
  {
    std::lock_guard<std::mutex> lock(PublishedLock());
    old.Swap(Published());
  }
}

bool IsFontAttachment(const std::string& fileName, const std::string& mimeType) {
  static const char* const kMime[] = {"application/x-truetype-font", "application/x-font-ttf",
                                      "application/x-font-truetype", "application/x-font-otf",
                                      "application/x-font-opentype", "application/vnd.ms-opentype",
                                      "application/font-sfnt", "font/ttf", "font/otf", "font/sfnt"};
  std::string mime = vp::ToLowerAscii(mimeType);
  for (const char* m : kMime)
    if (mime == m) return true;
  // The file name is tried when the MIME type is not in the list, so "Title.TTF" with an unknown
  // or empty type still counts.
  std::string name = vp::ToLowerAscii(fileName);
  auto endsWith = [&](const char* ext) {
    std::size_t n = std::strlen(ext);
    // The length test comes first, since a name shorter than the extension would make the
    // subtraction wrap.
    return name.size() >= n && name.compare(name.size() - n, n, ext) == 0;
  };
  return endsWith(".ttf") || endsWith(".otf");
}

// ---- AttachedFonts

AttachedFonts::AttachedFonts(IDWriteFactory* factory) : factory_(factory) {}

AttachedFonts::~AttachedFonts() {
  if (collection_) {
    vp::ComPtr<IDWriteFontCollection> old;
    {
      std::lock_guard<std::mutex> lock(PublishedLock());
      // A newer source's collection stays published.
      if (Published() == collection_) old.Swap(Published());
    }
    collection_ = nullptr;
  }
  // Runs after this object's collection references are dropped. The loader is unregistered while
  // the reference held here still keeps it alive.
  if (loader_) {
    if (factory_) {
      factory_->UnregisterFontCollectionLoader(loader_);
      factory_->UnregisterFontFileLoader(loader_);
    }
    loader_->Release();
  }
}

bool AttachedFonts::AddFont(const std::string& fileName, const std::string& mimeType, const std::uint8_t* bytes,
                            std::uint32_t size) {
  if (!factory_ || !bytes || size == 0 || !IsFontAttachment(fileName, mimeType)) return false;
  // Registration waits for the first accepted font, so a source without fonts registers nothing.
  if (!loader_) {
    loader_ = new FontLoader(factory_.Get());
    loader_->AddRef();
    HRESULT hr = factory_->RegisterFontCollectionLoader(loader_);
    if (SUCCEEDED(hr)) {
      hr = factory_->RegisterFontFileLoader(loader_);
      // Both registrations stand or neither does; a failed second one takes back the first.
      if (FAILED(hr)) factory_->UnregisterFontCollectionLoader(loader_);
    }
    if (FAILED(hr)) {
      loader_->Release();
      loader_ = nullptr;
      factory_ = nullptr;  // no fonts for the rest of this source's life
      return false;
    }
  }
  loader_->AddFontData(bytes, size);
  return true;
}

int AttachedFonts::AddAttachments(const AVFormatContext* input) {
  if (!input) return 0;
  int n = 0;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* st = input->streams[i];
    // FFmpeg keeps the attachment's content in extradata; streams without any are passed over.
    if (st->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT || !st->codecpar->extradata ||
        st->codecpar->extradata_size <= 0)
      continue;
    const AVDictionaryEntry* name = av_dict_get(st->metadata, "filename", nullptr, 0);
    const AVDictionaryEntry* mime = av_dict_get(st->metadata, "mimetype", nullptr, 0);
    // A missing tag becomes an empty string, so the other one can still identify the font.
    if (AddFont(name ? name->value : "", mime ? mime->value : "", st->codecpar->extradata,
                static_cast<std::uint32_t>(st->codecpar->extradata_size)))
      ++n;
  }
  return n;
}

HRESULT AttachedFonts::Publish() {
  if (!factory_ || !loader_ || loader_->FontCount() == 0) return S_FALSE;
  // The old collection goes before the new one is built, so a failed build leaves none published.
  ClearAttachedFontCollection();
  // DirectWrite wants a key, but CreateEnumeratorFromKey ignores its value.
  std::uint64_t key = 0;
  vp::ComPtr<IDWriteFontCollection> c;
  HRESULT hr = factory_->CreateCustomFontCollection(loader_, &key, sizeof key, c.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  // Kept so that the destructor can tell whether the published collection is still this one.
  collection_ = c;
  std::lock_guard<std::mutex> lock(PublishedLock());
  Published() = c;
  return S_OK;
}
