// DirectWrite font interfaces in place of the Windows ones: the factory, custom
// font collections with their loaders, enumerators and file streams. Fonts of a
// custom collection are read into memory and opened as FreeType faces; each
// collection keeps its own fontconfig font set for matching.
#pragma once
#include <cstdint>
#include <string>

#include "platform/core/com.h"

using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;
using BOOL = int;
using FILETIME = std::uint64_t;

// DirectWrite's error for a file that is no font.
constexpr HRESULT DWRITE_E_FILEFORMAT = MakeHr(0x88985000);

struct IDWriteFactory;
struct IDWriteFontFileLoader;
typedef struct FT_FaceRec_* FT_Face;
struct _FcFontSet;

struct IDWriteFontFileStream : IUnknown {
  static constexpr IID Iid{0x6d4865fe, 0x0ab8, 0x4d91, {0x8f, 0x62, 0x5d, 0xd6, 0xbe, 0x34, 0xa3, 0xe0}};
  // The bytes [offset, offset + size) of the file; E_FAIL outside the file.
  virtual HRESULT ReadFileFragment(const void** start, UINT64 offset, UINT64 size, void** context) = 0;
  virtual void ReleaseFileFragment(void* context) = 0;
  virtual HRESULT GetFileSize(UINT64* size) = 0;
  virtual HRESULT GetLastWriteTime(FILETIME* time) = 0;
};

struct IDWriteFontFileLoader : IUnknown {
  static constexpr IID Iid{0x727cad4e, 0xd6af, 0x4c9e, {0x8a, 0x08, 0xd6, 0x95, 0xb1, 0x1c, 0xaa, 0x49}};
  virtual HRESULT CreateStreamFromKey(const void* key, UINT32 keySize, IDWriteFontFileStream** stream) = 0;
};

struct IDWriteFontFile : IUnknown {
  static constexpr IID Iid{0x739d886a, 0xcef5, 0x47dc, {0x87, 0x69, 0x1a, 0x8b, 0x41, 0xbe, 0xbb, 0xb0}};
  virtual HRESULT GetReferenceKey(const void** key, UINT32* keySize) = 0;
  virtual HRESULT GetLoader(IDWriteFontFileLoader** loader) = 0;
};

struct IDWriteFontFileEnumerator : IUnknown {
  static constexpr IID Iid{0x72755049, 0x5ff7, 0x435d, {0x83, 0x48, 0x4b, 0xe9, 0x7c, 0xfa, 0x6c, 0x7c}};
  virtual HRESULT MoveNext(BOOL* hasCurrentFile) = 0;
  virtual HRESULT GetCurrentFontFile(IDWriteFontFile** fontFile) = 0;
};

struct IDWriteFontCollectionLoader : IUnknown {
  static constexpr IID Iid{0xcca920e4, 0x52f0, 0x492b, {0xbf, 0xa8, 0x29, 0xc7, 0x2e, 0xe0, 0xa4, 0x68}};
  virtual HRESULT CreateEnumeratorFromKey(IDWriteFactory* factory, const void* key, UINT32 keySize,
                                          IDWriteFontFileEnumerator** enumerator) = 0;
};

struct IDWriteFontCollection : IUnknown {
  static constexpr IID Iid{0xa84cee02, 0x3eea, 0x4eee, {0xa8, 0x27, 0x87, 0xc1, 0xa0, 0x2a, 0x0f, 0xcc}};
  virtual UINT32 GetFontFamilyCount() = 0;
  // Family names compare without regard to case; not found: index UINT32_MAX, exists 0.
  virtual HRESULT FindFamilyName(const wchar_t* familyName, UINT32* index, BOOL* exists) = 0;
  // The family's name as the font states it (E_INVALIDARG for a bad index).
  virtual HRESULT GetFamilyName(UINT32 index, std::wstring* name) = 0;
  // The family's first face (owned by the collection) and the collection's
  // fontconfig set, for the text layout of the drawing layer.
  virtual FT_Face GetFamilyFace(UINT32 index) = 0;
  virtual _FcFontSet* GetFontSet() = 0;
};

struct IDWriteFactory : IUnknown {
  static constexpr IID Iid{0xb859ee5a, 0xd838, 0x4b5b, {0xa2, 0xe8, 0x1a, 0xdc, 0x7d, 0x93, 0xdb, 0x48}};
  virtual HRESULT RegisterFontCollectionLoader(IDWriteFontCollectionLoader* loader) = 0;
  virtual HRESULT UnregisterFontCollectionLoader(IDWriteFontCollectionLoader* loader) = 0;
  virtual HRESULT RegisterFontFileLoader(IDWriteFontFileLoader* loader) = 0;
  virtual HRESULT UnregisterFontFileLoader(IDWriteFontFileLoader* loader) = 0;
  virtual HRESULT CreateCustomFontFileReference(const void* key, UINT32 keySize, IDWriteFontFileLoader* loader,
                                                IDWriteFontFile** fontFile) = 0;
  virtual HRESULT CreateCustomFontCollection(IDWriteFontCollectionLoader* loader, const void* key, UINT32 keySize,
                                             IDWriteFontCollection** collection) = 0;
};

enum DWRITE_FACTORY_TYPE { DWRITE_FACTORY_TYPE_SHARED = 0, DWRITE_FACTORY_TYPE_ISOLATED = 1 };

// Makes a factory (the shared type gives the one process-wide factory).
HRESULT DWriteCreateFactory(DWRITE_FACTORY_TYPE type, REFIID iid, IUnknown** factory);
