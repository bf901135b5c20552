// The attached-font loader, its streams and the published collection.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "media/attached_fonts.h"

namespace {

// A font that cannot be opened gives an empty vector, not an error, which is why the first test to
// use it asserts that it is not empty.
std::vector<std::uint8_t> DejaVu() {
  std::ifstream f("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Asks for an isolated factory, so loaders registered in one test do not meet those of another.
vp::ComPtr<IDWriteFactory> NewFactory() {
  vp::ComPtr<IDWriteFactory> f;
  DWriteCreateFactory(DWRITE_FACTORY_TYPE_ISOLATED, IDWriteFactory::Iid,
                      reinterpret_cast<IUnknown**>(f.ReleaseAndGetAddressOf()));
  return f;
}

// A loader with one reference held by the test.
struct LoaderRef {
  explicit LoaderRef(IDWriteFactory* f) : p(new FontLoader(f)) { p->AddRef(); }
  ~LoaderRef() { p->Release(); }
  FontLoader* p;
};

TEST(FontFileStream, FragmentBounds) {
  auto data = std::make_shared<std::vector<std::uint8_t>>(100, 7);
  auto* s = new FontFileStream(data);
  // Balanced by the Release at the end, which must return 0: neither the reads nor the refused
  // QueryInterface may leave a reference behind.
  s->AddRef();
  // An empty read at the very end (100, 0) is valid. The last two cases wrap in 64 bits: 1 +
  // UINT64_MAX is 0 and UINT64_MAX + 2 is 1, so a plain offset + size <= 100 test would accept
  // them.
  struct Case {
    UINT64 offset, size;
    bool ok;
  } cases[] = {{0, 100, true}, {100, 0, true}, {99, 1, true}, {0, 101, false}, {100, 1, false},
               {101, 0, false}, {1, UINT64_MAX, false}, {UINT64_MAX, 2, false}};
  for (const Case& c : cases) {
    // Both outputs start as non-null junk, so the checks below prove that the call writes them on
    // failure too.
    const void* start = reinterpret_cast<const void*>(1);
    void* ctx = reinterpret_cast<void*>(1);
    HRESULT hr = s->ReadFileFragment(&start, c.offset, c.size, &ctx);
    EXPECT_EQ(hr, c.ok ? S_OK : E_FAIL) << c.offset << "+" << c.size;
    EXPECT_EQ(ctx, nullptr);
    // The fragment points into the shared vector itself; the bytes are not copied.
    if (c.ok) EXPECT_EQ(start, data->data() + c.offset);
    else EXPECT_EQ(start, nullptr);
  }
  UINT64 size = 0;
  EXPECT_EQ(s->GetFileSize(&size), S_OK);
  EXPECT_EQ(size, 100u);
  // Starts non-zero to show that the output is cleared even though the call is not implemented.
  FILETIME t = 5;
  EXPECT_EQ(s->GetLastWriteTime(&t), E_NOTIMPL);
  EXPECT_EQ(t, 0u);
  void* other = nullptr;
  EXPECT_EQ(s->QueryInterface(IDWriteFontFileLoader::Iid, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(s->Release(), 0u);
}

TEST(FontLoader, KeysAndEnumeration) {
  auto factory = NewFactory();
  LoaderRef loader(factory.Get());
  std::uint8_t a[] = {1, 2, 3}, b[] = {4, 5};
  loader.p->AddFontData(a, sizeof a);
  loader.p->AddFontData(b, sizeof b);

  vp::ComPtr<IDWriteFontFileStream> stream;
  std::uint32_t shortKey = 0;
  EXPECT_EQ(loader.p->CreateStreamFromKey(&shortKey, 4, stream.ReleaseAndGetAddressOf()), E_INVALIDARG);
  // Keys are 64-bit indexes in the order of AddFontData, so with two fonts 2 is the first one out
  // of range. 1 << 40 has 32 zero low bits and would pass as index 0 if the key were narrowed.
  for (std::uint64_t bad : {std::uint64_t{2}, std::uint64_t{1} << 40, UINT64_MAX})
    EXPECT_EQ(loader.p->CreateStreamFromKey(&bad, 8, stream.ReleaseAndGetAddressOf()), E_INVALIDARG);
  std::uint64_t key = 1;
  ASSERT_EQ(loader.p->CreateStreamFromKey(&key, 8, stream.ReleaseAndGetAddressOf()), S_OK);
  UINT64 size = 0;
  stream->GetFileSize(&size);
  EXPECT_EQ(size, 2u);

  // DirectWrite accepts a custom font file only from a loader registered with the same factory, so
  // this comes before the enumeration.
  ASSERT_EQ(factory->RegisterFontFileLoader(loader.p), S_OK);
  vp::ComPtr<IDWriteFontFileEnumerator> e;
  ASSERT_EQ(loader.p->CreateEnumeratorFromKey(factory.Get(), nullptr, 0, e.ReleaseAndGetAddressOf()), S_OK);
  vp::ComPtr<IDWriteFontFile> file;
  EXPECT_EQ(e->GetCurrentFontFile(file.ReleaseAndGetAddressOf()), E_FAIL);  // before the first MoveNext
  BOOL has = 0;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(e->MoveNext(&has), S_OK);
    EXPECT_TRUE(has);
    ASSERT_EQ(e->GetCurrentFontFile(file.ReleaseAndGetAddressOf()), S_OK);
    const void* k = nullptr;
    UINT32 ks = 0;
    file->GetReferenceKey(&k, &ks);
    ASSERT_EQ(ks, 8u);
    EXPECT_EQ(*static_cast<const std::uint64_t*>(k), static_cast<std::uint64_t>(i));
  }
  // Running off the end is a success with has set to false; only asking for the current file fails
  // then.
  EXPECT_EQ(e->MoveNext(&has), S_OK);
  EXPECT_FALSE(has);
  EXPECT_EQ(e->GetCurrentFontFile(file.ReleaseAndGetAddressOf()), E_FAIL);
  // The enumerator and the file are dropped before their loader is unregistered.
  e = nullptr;
  file = nullptr;
  factory->UnregisterFontFileLoader(loader.p);

  // The three interfaces answer for one object.
  void* asLoader = nullptr;
  ASSERT_EQ(loader.p->QueryInterface(IDWriteFontFileLoader::Iid, &asLoader), S_OK);
  // QueryInterface added a reference. The void pointer has to be cast to the very interface that
  // was asked for, as the bases of one object can have different addresses.
  static_cast<IDWriteFontFileLoader*>(asLoader)->Release();
  void* none = nullptr;
  EXPECT_EQ(loader.p->QueryInterface(IDWriteFontFileStream::Iid, &none), E_NOINTERFACE);
}

TEST(AttachedFonts, FontAttachmentNames) {
  // Either the extension or the MIME type is enough, both without regard to case. Only the last
  // extension counts, so "x.ttf.txt" is no font, and neither is a .ttc.
  struct Case {
    const char* name;
    const char* mime;
    bool font;
  } cases[] = {{"a.ttf", "", true},          {"A.TTF", "", true},
               {"b.OtF", "", true},          {"c.ttc", "", false},
               {"readme.txt", "", false},    {"x", "application/x-truetype-font", true},
               {"x", "FONT/OTF", true},      {"x.ttf.txt", "text/plain", false}};
  for (const Case& c : cases) EXPECT_EQ(IsFontAttachment(c.name, c.mime), c.font) << c.name << " " << c.mime;
}

TEST(AttachedFonts, OlderSourceNeverReleasesANewerCollection) {
  auto factory = NewFactory();
  std::vector<std::uint8_t> font = DejaVu();
  ASSERT_FALSE(font.empty());
  auto older = std::make_unique<AttachedFonts>(factory.Get());
  ASSERT_TRUE(older->AddFont("DejaVuSans.TTF", "", font.data(), static_cast<std::uint32_t>(font.size())));
  ASSERT_EQ(older->Publish(), S_OK);
  EXPECT_EQ(AttachedFontCollection().Get(), older->Collection());

  auto newer = std::make_unique<AttachedFonts>(factory.Get());
  ASSERT_TRUE(newer->AddFont("x.otf", "", font.data(), static_cast<std::uint32_t>(font.size())));
  // The bytes come from a real font, so the refusal rests on name and type alone.
  EXPECT_FALSE(newer->AddFont("notes.txt", "text/plain", font.data(), 10));
  ASSERT_EQ(newer->Publish(), S_OK);

  // Destroyed out of order on purpose: the published collection is now the newer one and must
  // survive this.
  older.reset();
  auto c = AttachedFontCollection();
  ASSERT_TRUE(c);
  EXPECT_EQ(c.Get(), newer->Collection());
  UINT32 i = 0;
  BOOL exists = 0;
  EXPECT_EQ(c->FindFamilyName(L"DejaVu Sans", &i, &exists), S_OK);
  EXPECT_TRUE(exists);
  // An unknown family is no error; only the exists flag tells.
  EXPECT_EQ(c->FindFamilyName(L"No Such Family", &i, &exists), S_OK);
  EXPECT_FALSE(exists);
  c = nullptr;

  newer.reset();
  EXPECT_FALSE(AttachedFontCollection());
  // Loaders were unregistered: the factory takes them again.
  LoaderRef again(factory.Get());
  EXPECT_EQ(factory->RegisterFontCollectionLoader(again.p), S_OK);
  factory->UnregisterFontCollectionLoader(again.p);
}

TEST(AttachedFonts, SourceWithoutFontsKeepsThePreviousCollection) {
  auto factory = NewFactory();
  std::vector<std::uint8_t> font = DejaVu();
  AttachedFonts first(factory.Get());
  first.AddFont("f.ttf", "", font.data(), static_cast<std::uint32_t>(font.size()));
  ASSERT_EQ(first.Publish(), S_OK);
  {
    AttachedFonts empty(factory.Get());
    // With no fonts added, nothing is published, and the destructor at the end of this scope must
    // leave the first collection in place as well.
    EXPECT_EQ(empty.Publish(), S_FALSE);
  }
  EXPECT_EQ(AttachedFontCollection().Get(), first.Collection());
  // Bytes that are no font give an empty collection, not a failure.
  AttachedFonts junk(factory.Get());
  std::uint8_t bytes[64] = {};
  junk.AddFont("junk.ttf", "", bytes, sizeof bytes);
  ASSERT_EQ(junk.Publish(), S_OK);
  EXPECT_EQ(junk.Collection()->GetFontFamilyCount(), 0u);
}

}  // namespace
