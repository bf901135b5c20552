// Painting files: layout of what is written, round trips, refused and broken
// files (the history stays as it was), references the file does not hold, the
// history's undo and cache rules, and a writer killed mid-save.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "canvas/pintle.h"
#include "platform/storage/file_io.h"
#include "platform/core/path_text.h"

namespace {

namespace fs = std::filesystem;

// Builds a stroke of shape 1 that has never been placed or drawn, so its drawn length is still at
// the default and it has no cache. A test that needs either must set it itself.
StrokeRecord Stroke(std::initializer_list<StrokePoint> pts, std::uint32_t colour = 0xFF112233u) {
  StrokeRecord s;
  s.head.pid = 1;
  s.head.st = 1;
  s.head.color1 = colour;
  s.points = pts;
  return s;
}

// Tests change `record` before constructing their `Pintle`, which is built from it. Files go into
// one folder that is removed again after the test.
class PaintingFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    dir = fs::temp_directory_path() / ("canvas-painting-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("VORELPLAYER_HOME", (dir / "home").c_str(), 1);
    // With caching on, adding a stroke that drew no dab drops it from the history. Most tests here
    // add strokes they never draw, so caching has to be off for those strokes to stay.
    record.cacheStrokes = 0;
    record.toolLayout = 0;
  }
  void TearDown() override { fs::remove_all(dir); }
  // Saves through the real writer and reads the file back, so the tests see the bytes on disk. The
  // checks are EXPECT because ASSERT cannot be used in a function that returns a value.
  std::string Bytes(StrokeList& list) {
    const fs::path p = dir / "w.sdsave";
    EXPECT_TRUE(Pintle::WritePainting(list, vp::PathToWide(p)));
    std::string b;
    EXPECT_EQ(vp::ReadFileBytes(p, b), S_OK);
    return b;
  }
  fs::path dir;
  PintleInitRecord record;
};

// Pins the fixed header size of 132 bytes. With no records in between, the point offset equals the
// header size.
TEST_F(PaintingFile, EmptyHistoryIsAHeaderAlone) {
  Pintle canvas(record);
  const std::string b = Bytes(canvas.history);
  ASSERT_EQ(b.size(), 132u);
  const PaintingHeader h = PaintingHeader::FromBytes(reinterpret_cast<const std::uint8_t*>(b.data()));
  // Stored little-endian, 0x73647376 becomes the bytes 76 73 64 73, which read as "vsds" at the
  // start of the file.
  EXPECT_EQ(h.magic, 0x73647376u);
  EXPECT_EQ(std::string(b.data(), 4), "vsds");
  EXPECT_EQ(h.version, 256u);
  EXPECT_EQ(h.strokeCount, 0);
  EXPECT_EQ(h.pointOffset, 132u);
  EXPECT_EQ(h.canvasWidth, 512);
}

// The layout is header, then 128-byte records, then the points of all strokes in one run of 8
// bytes each, in stroke order.
TEST_F(PaintingFile, PointsFollowTheRecords) {
  Pintle canvas(record);
  canvas.history.Add(Stroke({{1, 2}, {3, 4}, {5, 6}}));
  canvas.history.Add(Stroke({{10, 11}, {12, 13}, {14, 15}, {16, 17}, {18, 19}}));
  // Reserved fields are set on the stored strokes so that the comparison further down would notice
  // a writer or reader that zeroes them.
  canvas.history.history[1].head.reserved52 = 0xDEADBEEF;
  canvas.history.history[1].head.reserved116[2] = 0x01020304;
  const std::string b = Bytes(canvas.history);
  // 132 for the header + 2 x 128 for the records + 8 x 8 for the points = 452. The points
  // therefore start at 132 + 256 = 388.
  ASSERT_EQ(b.size(), 452u);
  const auto* p = reinterpret_cast<const std::uint8_t*>(b.data());
  EXPECT_EQ(PaintingHeader::FromBytes(p).pointOffset, 388u);
  EXPECT_EQ(PaintingHeader::FromBytes(p).pointCount, 8);
  float x;
  // Skips the three points of the first stroke, so this reads the x of the second stroke's first
  // point.
  std::memcpy(&x, p + 388 + 3 * 8, 4);
  EXPECT_EQ(x, 10.0f);
  // The records carry no point offset in this check, just a count: the reader splits the common
  // run of points by these counts, 3 and then 5 here.
  EXPECT_EQ(StrokeFileRecord::FromBytes(p + 132).pointCount, 3u);

  PaintingData d;
  ASSERT_TRUE(ParsePainting(b, d));
  ASSERT_EQ(d.strokes.size(), 2u);
  // Every byte of the records comes back, the reserved ones too.
  std::uint8_t again[128];
  // The second record starts at 132 + 128 = 260.
  d.strokes[1].head.ToBytes(again);
  EXPECT_EQ(std::memcmp(again, p + 260, 128), 0);
  EXPECT_EQ(d.strokes[1].head.reserved52, 0xDEADBEEFu);
  EXPECT_EQ(d.strokes[1].points[4].y, 19.0f);
}

TEST_F(PaintingFile, TextEntriesWriteTheirStyleOnlyWhenItChanges) {
  Pintle canvas(record);
  for (int i = 0; i < 2; ++i) {
    StrokeRecord s = Stroke({{0, 0}, {50, 0}, {100, 0}});
    s.textStroke = 1;
    s.text = std::make_shared<TextBrushEntry>();
    // The non-ASCII letter checks that wide text survives the trip through the UTF-8 XML.
    s.text->text = i ? L"zwei" : L"eins \u00e4";
    s.text->tileWidth = 256;
    s.text->tileHeight = 96;
    s.text->style.fFontSize = 120.0f;  // differs from the baseline
    canvas.history.history.push_back(s);
  }
  // The hooks supply the reading and writing of a font style, reduced here to its size. The reader
  // returns -1 when the attribute is missing, the writer adds the same attribute, so a size of 120
  // can make the round trip.
  SetFontStyleXmlHooks({[](MyGUI::xml::ElementPtr e, FontStyle& st) {
                          std::string v;
                          if (!e->findAttribute("size", v)) return -1;
                          st.fFontSize = std::stof(v);
                          return 0;
                        },
                        [](MyGUI::xml::ElementPtr e, const FontStyle& st) {
                          e->addAttribute("size", std::to_string(st.fFontSize));
                        }});
  const std::string b = Bytes(canvas.history);
  const PaintingHeader h = PaintingHeader::FromBytes(reinterpret_cast<const std::uint8_t*>(b.data()));
  EXPECT_EQ(h.textCount, 2);
  // The XML follows the points: 132 + 2 x 128 + 6 x 8 = 436. It opens with the UTF-8 byte order
  // mark.
  const std::string xml = b.substr(132 + 2 * 128 + 6 * 8, h.xmlLength);
  EXPECT_EQ(xml.compare(0, 3, "\xEF\xBB\xBF"), 0);
  EXPECT_NE(xml.find("TBDEntry"), std::string::npos);
  // This must hold before the next line means anything: with no "FS" at all, both searches would
  // return npos and compare equal.
  ASSERT_NE(xml.find("<FS"), std::string::npos);
  EXPECT_EQ(xml.find("<FS"), xml.rfind("<FS"));  // the second entry has the first's style: no "FS"
  PaintingData d;
  ASSERT_TRUE(ParsePainting(b, d));
  ASSERT_EQ(d.texts.size(), 2u);
  EXPECT_EQ(d.texts[0].text, L"eins \u00e4");
  EXPECT_EQ(d.texts[1].tileHeight, 96);
  EXPECT_FLOAT_EQ(d.texts[1].style.fFontSize, 120.0f);  // from the first entry's style
  // Text indices count from 1, so the second entry is 2 and 0 is left to mean no text.
  EXPECT_EQ(d.strokes[1].head.textIndex, 2);
  // Takes the hooks out again so that they do not carry over into later tests.
  SetFontStyleXmlHooks({});
}

TEST_F(PaintingFile, ManyTextsLoadTheStrokesAlone) {
  Pintle canvas(record);
  StrokeRecord s = Stroke({{0, 0}, {5, 5}});
  s.text = std::make_shared<TextBrushEntry>();
  canvas.history.history.push_back(s);
  std::string b = Bytes(canvas.history);
  const std::uint32_t many = 150;
  // Overwrites the text count at byte 20 of the header, while the file still holds one entry. The
  // reader is expected to accept the file and give up the texts, not to refuse it.
  std::memcpy(b.data() + 20, &many, 4);
  ASSERT_TRUE(Pintle::ReadPaintingBytes(canvas.history, b, nullptr, true));
  ASSERT_EQ(canvas.history.history.size(), 1u);
  EXPECT_FALSE(canvas.history.history[0].text);
  // The index is reset along with the missing text, which keeps the rule that a nonzero index
  // comes with an entry.
  EXPECT_EQ(canvas.history.history[0].head.textIndex, 0);
}

TEST_F(PaintingFile, LargerPaintingOnASeamlessCanvasIsRefusedWithTheText) {
  std::wstring shown;
  float seconds = 0;
  record.seamless = 1;
  // The message hook has to be in the record before the canvas is built from it. It captures by
  // reference, so both locals must outlive the canvas's use of it.
  record.timedMessage = [&](const std::wstring& t, float s) {
    shown = t;
    seconds = s;
  };
  Pintle canvas(record);
  canvas.history.Add(Stroke({{1, 1}, {2, 2}}));
  PaintingHeader h;
  h.canvasWidth = h.canvasHeight = 1024;
  // A header alone is a complete painting with no strokes, so the size of 1024 against the
  // canvas's 512 is what gets it refused.
  std::string b(132, '\0');
  h.ToBytes(reinterpret_cast<std::uint8_t*>(b.data()));
  std::uint8_t header[132] = {};
  EXPECT_FALSE(Pintle::ReadPaintingBytes(canvas.history, b, header, true));
  EXPECT_EQ(shown,
            L"Current canvas size is smaller than the image to load.\nOr seamless canvas is trying to load standard "
            L"image.");
  EXPECT_EQ(seconds, 15.0f);
  EXPECT_EQ(canvas.history.history.size(), 1u);
  // The caller's header buffer is filled even though the painting was refused.
  EXPECT_EQ(std::memcmp(header, b.data(), 132), 0);

  // The reader is static and receives the history, yet this change on the live canvas decides the
  // outcome. A successful read replaces the old strokes, here with none.
  canvas.record.seamless = 0;  // a plain canvas reads it
  EXPECT_TRUE(Pintle::ReadPaintingBytes(canvas.history, b, nullptr, true));
  EXPECT_TRUE(canvas.history.history.empty());
}

TEST_F(PaintingFile, AllKaleidoscopePaintingIsBoxedAndCentred) {
  Pintle canvas(record);
  for (int i = 0; i < 2; ++i) {
    StrokeRecord s = Stroke({{float(10 * i), 5}, {400, 300}});
    s.head.strokeFlags |= StrokeFileRecord::kFlagKaleido;
    s.head.kldCenterX = 300;
    s.head.kldCenterY = 200;
    // Pushed straight into the list, which bypasses whatever `Add` does with a stroke.
    canvas.history.history.push_back(s);
  }
  const std::string b = Bytes(canvas.history);
  int loaded = 0;
  canvas.record.paintingLoaded = [&] { ++loaded; };
  ASSERT_TRUE(Pintle::ReadPaintingBytes(canvas.history, b, nullptr, true));
  StrokeList& l = canvas.history;
  EXPECT_TRUE(l.allKaleido);
  EXPECT_EQ(loaded, 1);
  // The box is the kaleidoscope centre (300, 200) plus and minus 256: x from 44 to 556, y from -56
  // to 456.
  EXPECT_FLOAT_EQ(l.minX, 44);
  EXPECT_FLOAT_EQ(l.maxX, 556);
  EXPECT_FLOAT_EQ(l.minY, -56);
  EXPECT_FLOAT_EQ(l.maxY, 456);
  // Moving the box centre from (300, 200) to (256, 256) shifts everything by (-44, +56). Centres
  // and points must move together, or the strokes would change their place within the pattern.
  l.CenterInCanvas(512, 512);
  EXPECT_FLOAT_EQ(l.history[0].head.kldCenterX, 256);
  EXPECT_FLOAT_EQ(l.history[0].head.kldCenterY, 256);
  EXPECT_FLOAT_EQ(l.history[1].points[0].x, 10 - 44);
  EXPECT_FLOAT_EQ(l.history[1].points[0].y, 5 + 56);
}

// Files the reader must refuse whole, each under the same history.
TEST_F(PaintingFile, BrokenFilesKeepTheHistory) {
  Pintle canvas(record);
  canvas.history.Add(Stroke({{0, 0}, {3, 3}, {6, 6}}));
  canvas.history.Add(Stroke({{1, 1}, {9, 9}}));
  const std::string good = Bytes(canvas.history);
  // Copies the good file and overwrites four bytes at one offset, so a case differs from a
  // readable file in one field.
  auto with = [&](std::size_t at, std::uint32_t v) {
    std::string b = good;
    std::memcpy(b.data() + at, &v, 4);
    return b;
  };
  // The good file has no XML, so a third stroke with a text is added for one save and then taken
  // out. The history is back at two strokes before the cases run.
  StrokeRecord t = Stroke({{0, 0}, {1, 1}});
  t.text = std::make_shared<TextBrushEntry>();
  canvas.history.history.push_back(t);
  std::string withText = Bytes(canvas.history);
  canvas.history.history.pop_back();
  const PaintingHeader th = PaintingHeader::FromBytes(reinterpret_cast<const std::uint8_t*>(withText.data()));
  std::string badXml = withText;
  // The XML starts after 3 records and 3 + 2 + 2 = 7 points, and the third byte from its end is
  // changed.
  badXml[132 + 3 * 128 + 7 * 8 + th.xmlLength - 3] = '<';  // the closing tag broken
  // Counts are read as signed, so 0xFFFFFFFF is -1 strokes. In the case with 2 points the records
  // ask for 3 + 2 = 5, more than the header grants. The truncated file lacks the last four bytes,
  // half a point.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"short header", good.substr(0, 100)},
      {"bad magic", with(0, 0x12345678)},
      {"negative strokes", with(8, 0xFFFFFFFFu)},
      {"negative points", with(16, 0x80000000u)},
      {"strokes past the end", with(8, 1000)},
      {"points past the end", with(16, 100000)},
      {"records hold more points than P", with(16, 2)},
      {"xml length past the end", with(24, 1u << 30)},
      {"names length past the end", with(32, 77)},
      {"truncated points", good.substr(0, good.size() - 4)},
      {"xml that does not parse", badXml},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Pintle::ReadPaintingBytes(canvas.history, c.bytes, nullptr, true));
    // ASSERT, because the next line indexes the list.
    ASSERT_EQ(canvas.history.history.size(), 2u);
    EXPECT_EQ(canvas.history.history[0].points.size(), 3u);
  }
  EXPECT_FALSE(Pintle::ReadPainting(canvas.history, vp::PathToWide(dir / "missing.sdsave"), nullptr, true));
  EXPECT_EQ(canvas.history.history.size(), 2u);
}

TEST_F(PaintingFile, ReferencesTheFileDoesNotHoldAreDropped) {
  Pintle canvas(record);
  StrokeRecord a = Stroke({{0, 0}, {4, 4}});
  a.text = std::make_shared<TextBrushEntry>();
  a.text->text = L"hello";
  StrokeRecord img = Stroke({{0, 0}, {4, 4}});
  img.imageStroke = 1;
  img.imagePath = L"/somewhere/pic.png";
  canvas.history.history = {a, img, Stroke({{0, 0}, {2, 2}}), Stroke({{0, 0}, {2, 2}})};
  std::string b = Bytes(canvas.history);
  // Stroke 2 refers to text entry 1 as well; stroke 3 to text 5 and image 9.
  b[132 + 2 * 128 + 107] = 1;
  // Bytes 107 and 106 of a record hold the text and image index. The file has one text entry and
  // one image, so 5 and 9 point at nothing; the stroke stays and loses the references.
  b[132 + 3 * 128 + 107] = 5;
  b[132 + 3 * 128 + 106] = 9;
  ASSERT_TRUE(Pintle::ReadPaintingBytes(canvas.history, b, nullptr, true));
  auto& h = canvas.history.history;
  ASSERT_EQ(h.size(), 4u);
  ASSERT_TRUE(h[0].text && h[2].text);
  EXPECT_NE(h[0].text.get(), h[2].text.get());  // a second reference gets its own copy
  EXPECT_EQ(h[2].text->text, L"hello");
  EXPECT_FALSE(h[3].text);
  EXPECT_EQ(h[3].head.textIndex, 0);
  EXPECT_EQ(h[3].head.imageIndex, 0);
  EXPECT_EQ(h[1].imageStroke, 1u);
  // The folder given when saving is gone: the file name comes back below the image folder.
  EXPECT_NE(h[1].imagePath.find(L"tql/icon/pic.png"), std::wstring::npos);
}

TEST_F(PaintingFile, ImageNamesThatLeaveTheirFolderAreIgnored) {
  Pintle canvas(record);
  StrokeRecord img = Stroke({{0, 0}, {4, 4}});
  img.imageStroke = 1;
  img.imagePath = L"x.png";
  canvas.history.history = {img, img, img};
  std::string b = Bytes(canvas.history);
  const PaintingHeader h = PaintingHeader::FromBytes(reinterpret_cast<const std::uint8_t*>(b.data()));
  // Three strokes give 6 bytes, so each stores its own "x" and a newline, without the extension,
  // though the image is the same.
  ASSERT_EQ(h.namesLength, 6u);
  // The names are the last block of the file, so the old ones can be cut off the end and others
  // appended, provided the length at byte 32 is updated to match.
  b.resize(b.size() - 6);
  const std::string names = "../x\na/b\nok\n";
  b += names;
  const std::uint32_t len = std::uint32_t(names.size());
  std::memcpy(b.data() + 32, &len, 4);
  ASSERT_TRUE(Pintle::ReadPaintingBytes(canvas.history, b, nullptr, true));
  // A name with a path separator costs the stroke its image, but the painting still loads.
  EXPECT_EQ(canvas.history.history[0].imageStroke, 0u);
  EXPECT_EQ(canvas.history.history[1].imageStroke, 0u);
  EXPECT_EQ(canvas.history.history[2].imageStroke, 1u);
}

TEST_F(PaintingFile, UndoAndClearReleaseWhatTheStrokesHeld) {
  int cleared = 0;
  record.historyCleared = [&] { ++cleared; };
  Pintle canvas(record);
  EXPECT_FALSE(canvas.history.Undo());
  // Weak pointers watch the objects without keeping them alive. After an iteration the local
  // stroke is gone, and the history holds the remaining reference.
  std::weak_ptr<TextBrushEntry> text[2];
  std::weak_ptr<CanvasEffect> cache[2];
  for (int i = 0; i < 2; ++i) {
    StrokeRecord s = Stroke({{0, 0}, {30, 40}});
    // Set by hand because nothing is placed here. `Add` sums these lengths, 50 + 50 = 100, and
    // `Undo` takes the last one off again.
    s.drawnLength = 50;
    s.text = std::make_shared<TextBrushEntry>();
    s.cache = std::make_shared<CanvasEffect>(canvas.effect(), &s);
    text[i] = s.text;
    cache[i] = s.cache;
    canvas.history.Add(s);
  }
  EXPECT_FLOAT_EQ(canvas.history.totalLength, 100);
  EXPECT_TRUE(canvas.history.Undo());
  EXPECT_TRUE(text[1].expired());
  EXPECT_TRUE(cache[1].expired());
  EXPECT_FALSE(cache[0].expired());
  EXPECT_FLOAT_EQ(canvas.history.totalLength, 50);
  // Only the difference counts, so earlier calls of the hook do not matter.
  const int before = cleared;
  canvas.history.Clear();
  EXPECT_TRUE(text[0].expired());
  EXPECT_TRUE(cache[0].expired());
  EXPECT_EQ(canvas.history.totalLength, 0.0f);
  EXPECT_EQ(cleared, before + 1);
  EXPECT_FALSE(canvas.history.Undo());
}

TEST_F(PaintingFile, WriteThatCannotHappenIsReported) {
  Pintle canvas(record);
  canvas.history.Add(Stroke({{0, 0}, {3, 3}}));
  // The writer does not create a missing parent folder.
  EXPECT_FALSE(Pintle::WritePainting(canvas.history, vp::PathToWide(dir / "no-such-folder" / "p.sdsave")));
  fs::create_directories(dir / "taken");
  EXPECT_FALSE(Pintle::WritePainting(canvas.history, vp::PathToWide(dir / "taken")));  // a folder is in the way
  EXPECT_TRUE(fs::is_directory(dir / "taken"));
}

TEST_F(PaintingFile, CachingDropsAStrokeThatDrewNoDab) {
  for (std::uint32_t caching : {1u, 0u}) {
    SCOPED_TRACE(caching);
    record.cacheStrokes = caching;
    Pintle canvas(record);
    canvas.history.Add(Stroke({{-500, -500}, {-400, -400}}));  // every dab outside: none drawn
    EXPECT_EQ(canvas.history.history.size(), caching ? 0u : 1u);
    // A stroke that drew dabs is kept with its cache.
    StrokeRecord s = Stroke({{10, 10}, {60, 10}});
    // Whether `Add` keeps and caches a stroke depends on the dabs the live effect drew, so
    // placing, preparing and drawing come first. The null device is enough for this.
    canvas.PlaceDabs(s, 512, 512, 64, 64);
    canvas.effect().PrepareDabs();
    canvas.effect().DrawDabs(nullptr, &s, false);
    canvas.history.Add(s);
    ASSERT_FALSE(canvas.history.history.empty());
    EXPECT_EQ(bool(canvas.history.history.back().cache), caching != 0);
  }
}

TEST_F(PaintingFile, RevealFactorsCycleThroughTheLevels) {
  Pintle canvas(record);
  for (int i = 0; i < 5; ++i) canvas.history.Add(Stroke({{0, 0}, {1, 1}}));
  const float levels[2] = {0.25f, 0.75f};
  // Levels are dealt out from the newest stroke backwards and repeat: strokes 4, 3, 2, 1, 0 get
  // 0.25, 0.75, 0.25, 0.75, 0.25.
  canvas.history.SetRevealFactors(levels, 2);
  EXPECT_EQ(canvas.history.history[4].revealFactor, 0.25f);
  EXPECT_EQ(canvas.history.history[3].revealFactor, 0.75f);
  canvas.history.ClearRevealFactors();
  EXPECT_EQ(canvas.history.history[2].revealFactor, 0.0f);
}

// A writer killed at any moment leaves the last whole painting (or none).
TEST_F(PaintingFile, KilledWriterNeverLeavesABrokenPainting) {
  // The file stays between rounds, so from the second round on the writer is killed while
  // replacing an existing painting.
  const fs::path file = dir / "loop.sdsave";
  for (int round = 0; round < 3; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must not return into the test framework. It saves until it is killed, and leaves
    // with `_exit`, which skips the parent's exit handlers, if a save fails.
    if (child == 0) {
      Pintle canvas(record);
      for (int i = 0;; ++i) {
        StrokeRecord s = Stroke({});
        // Each pass adds 2000 points, 16,000 bytes, so the file keeps growing and a save takes
        // longer to write.
        for (int k = 0; k < 2000; ++k) s.points.push_back({float(k), float(i)});
        canvas.history.Add(s);
        if (!Pintle::WritePainting(canvas.history, vp::PathToWide(file))) ::_exit(3);
      }
    }
    while (!fs::exists(file)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Delays of 20, 35 and 50 ms let the kill land at different moments of the save loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 15 * round));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Tells a child that was killed from one that ended with code 3 after a failed save.
    ASSERT_TRUE(WIFSIGNALED(status));
    std::string b;
    ASSERT_EQ(vp::ReadFileBytes(file, b), S_OK);
    PaintingData d;
    std::string why;
    EXPECT_TRUE(ParsePainting(b, d, &why)) << why;
    // The child adds a stroke before its first save, so a whole file has at least one.
    EXPECT_GE(d.strokes.size(), 1u);
  }
}

}  // namespace
