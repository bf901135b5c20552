// Fonts attached to a media file (Matroska attachments) as one custom font
// collection, published process-wide for the art-font text drawing.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/com.h"
#include "platform/d2d/dwrite.h"

struct AVFormatContext;

// One complete font file held in memory.
class FontFileStream final : public IDWriteFontFileStream {
 public:
  // Shares an owned byte array.
  explicit FontFileStream(std::shared_ptr<const std::vector<std::uint8_t>> data);

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT ReadFileFragment(const void** start, UINT64 offset, UINT64 size, void** context) override;
  void ReleaseFileFragment(void* context) override;
  HRESULT GetFileSize(UINT64* size) override;
  HRESULT GetLastWriteTime(FILETIME* time) override;

 private:
  ~FontFileStream() override = default;
  std::atomic<ULONG> refs_{0};
  std::shared_ptr<const std::vector<std::uint8_t>> data_;
};

// Collection loader, file enumerator and file loader in one object.
class FontLoader final : public IDWriteFontCollectionLoader,
                         public IDWriteFontFileEnumerator,
                         public IDWriteFontFileLoader {
 public:
  explicit FontLoader(IDWriteFactory* factory);

  // IUnknown (answered alike through all three interfaces)
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // IDWriteFontCollectionLoader
  HRESULT CreateEnumeratorFromKey(IDWriteFactory* factory, const void* key, UINT32 keySize,
                                  IDWriteFontFileEnumerator** enumerator) override;
  // IDWriteFontFileEnumerator
  HRESULT MoveNext(BOOL* hasCurrentFile) override;
  HRESULT GetCurrentFontFile(IDWriteFontFile** fontFile) override;
  // IDWriteFontFileLoader: the key is an 8-byte index into the added fonts.
  HRESULT CreateStreamFromKey(const void* key, UINT32 keySize, IDWriteFontFileStream** stream) override;

  // Copies one font file into a new stream.
  void AddFontData(const std::uint8_t* bytes, std::uint32_t size);
  std::size_t FontCount() const { return fontStreams_.size(); }

 private:
  ~FontLoader() override;
  std::atomic<ULONG> refs_{0};
  std::vector<IDWriteFontFileStream*> fontStreams_;
  std::int64_t currentIndex_ = -1;  // the font file key of the enumeration position
  IDWriteFactory* factory_;
};

// The process-wide collection of the newest source that built one, or null.
vp::ComPtr<IDWriteFontCollection> AttachedFontCollection();
// Drops the published collection (process exit).
void ClearAttachedFontCollection();

// True for an attachment that is a TrueType or OpenType font: by MIME type or
// by a ".ttf" / ".otf" file name in any case.
bool IsFontAttachment(const std::string& fileName, const std::string& mimeType);

// The attached fonts of one source: collects the font attachments, builds and
// publishes the collection, and on destruction withdraws it (only while it is
// still the published one) and unregisters its loader.
class AttachedFonts {
 public:
  explicit AttachedFonts(IDWriteFactory* factory);
  ~AttachedFonts();
  AttachedFonts(const AttachedFonts&) = delete;
  AttachedFonts& operator=(const AttachedFonts&) = delete;

  // Adds one font file; false when it is not taken (no factory, failed registration).
  bool AddFont(const std::string& fileName, const std::string& mimeType, const std::uint8_t* bytes,
               std::uint32_t size);
  // Adds every font attachment of an opened input; returns how many were taken.
  int AddAttachments(const AVFormatContext* input);
  // Builds the collection over the added fonts and publishes it. S_FALSE when
  // there were none (the previous collection stays).
  HRESULT Publish();

  FontLoader* Loader() const { return loader_; }
  IDWriteFontCollection* Collection() const { return collection_.Get(); }

 private:
  vp::ComPtr<IDWriteFactory> factory_;
  FontLoader* loader_ = nullptr;  // one reference held
  vp::ComPtr<IDWriteFontCollection> collection_;
};
