// The tool layout's rules: colours, speed sliders, placeholders, kaleidoscope
// buttons, tool flags and the painting files of the file window.
#include <cmath>
#include <filesystem>
#include <fstream>

#include "canvas/tool_rules.h"
#include "tests/canvas/pintle_fixture.h"
#include "platform/core/path_text.h"

using namespace irr;

namespace {

using PintleTools = PintleFixture;

// Expected values are worked out by hand, so a change to a constant or a rounding rule in the tool
// rules shows up here as a wrong number.
TEST_F(PintleTools, ColoursSlidersAndButtons) {
  // Floats go in as red, green, blue, alpha and come out packed as ARGB. Each channel is scaled by
  // 255 and cut, not rounded: 0.5 gives 127.5 and so 0x7F, and 0.25 below gives 63.75 and so 0x3F.
  EXPECT_EQ(ButtonColourToBrush(0.5f, 1.0f, 0.0f, 1.0f), 0xFF7FFF00u);
  EXPECT_EQ(ButtonColourToBrush(1.0f, 0.5f, 0.25f, 0.5f), 0x7FFF7F3Fu);
  const auto c = BrushColourToButton(0x80FF0040u);
  EXPECT_FLOAT_EQ(c[0], 1.0f);
  EXPECT_FLOAT_EQ(c[2], 64.0f / 255.0f);
  EXPECT_FLOAT_EQ(c[3], 128.0f / 255.0f);
  // Brush colour to button and back keeps every byte.
  for (std::uint32_t argb : {0xFFFF1000u, 0x12345678u, 0x00000000u}) {
    const auto b = BrushColourToButton(argb);
    // Because the conversion cuts fractions, a byte divided by 255 and scaled back must not land
    // just under its old value, or it would come back one lower.
    EXPECT_EQ(ButtonColourToBrush(b[0], b[1], b[2], b[3]), argb);
  }
  StrokeFileRecord h;
  // Mid position is the neutral point for rotation. The morph and hue multipliers follow (6 x
  // slider)^2, so 0.5 gives 9 and 1.0 gives 36; the rotation results fit (2 x slider)^1.7, so 1
  // here and about 3.25 at the top.
  ApplySpeedSliders(h, 0.5f, 0.5f);
  EXPECT_FLOAT_EQ(h.brushRotMul, 1.0f);
  EXPECT_EQ(h.morphSpeedMul, 9);
  EXPECT_EQ(h.hueSpeedMul, 9);
  EXPECT_TRUE(h.SyncSpeed());
  ApplySpeedSliders(h, 1.0f, 1.0f);
  EXPECT_NEAR(h.brushRotMul, std::pow(2.0f, 1.7f), 1e-5);
  EXPECT_EQ(h.morphSpeedMul, 36);
  EXPECT_EQ(kKaleidoButtons[2].segments, 12);
  EXPECT_EQ(kKaleidoButtons[2].pattern, 1);
  // "BtnKld8" on the canvas: 8 of 12 segments.
  Pintle& canvas = Make();
  canvas.SetKaleidoCenter(core::vector2df(256, 256), false);
  canvas.SetKaleidoSegments(kKaleidoButtons[2].segments, kKaleidoButtons[2].pattern);
  int shown = 0;
  // Counting up to kMaxSegments, not 12, also catches a node past the requested segments that was
  // left visible.
  for (int i = 0; i < Pintle::kMaxSegments; ++i) shown += canvas.segmentNode(i)->isVisible() ? 1 : 0;
  EXPECT_EQ(shown, 8);
}

// A field empties on the opening words of its placeholder, not on the whole text: "TEXTURE" goes
// because it starts with "TEXT", while "TEX" is too short and stays.
TEST_F(PintleTools, TextFieldPlaceholders) {
  struct Case {
    ToolTextField field;
    const wchar_t* text;
    bool empties;
  } cases[] = {
      {ToolTextField::TextBrush, L"Input text here and draw on canvas.", true},
      {ToolTextField::TextBrush, L"Input text here, my words", true},
      {ToolTextField::TextBrush, L"Input text", false},
      {ToolTextField::TextBrush, L"hello", false},
      {ToolTextField::OutlineText, L"TEXTURE", true},
      {ToolTextField::OutlineText, L"TEX", false},
  };
  for (const Case& k : cases) EXPECT_EQ(FocusEmptiesField(k.field, k.text), k.empties) << k.text;
  // Text of nothing but whitespace counts as empty and brings the placeholder back; text with any
  // content is returned untrimmed, as " x " shows.
  EXPECT_EQ(FieldAfterFocusLost(ToolTextField::TextBrush, L" \t\r "), L"Input text here and draw on canvas.");
  EXPECT_EQ(FieldAfterFocusLost(ToolTextField::OutlineText, L""), L"TEXT");
  EXPECT_EQ(FieldAfterFocusLost(ToolTextField::OutlineText, L" x "), L" x ");
}

TEST_F(PintleTools, TextWindowBlocksTheKaleidoscope) {
  Pintle& c = Make();
  std::wstring notice, timed;
  float seconds = 0;
  c.record.notice = [&](const std::wstring& t) { notice = t; };
  c.record.timedMessage = [&](const std::wstring& t, float s) {
    timed = t;
    seconds = s;
  };
  // A nonzero spin tells the two outcomes apart: a refused toggle must leave it at 2, an accepted
  // one resets it to 0.
  c.brush.head.ringSpin = 2.0f;
  EXPECT_FALSE(ToggleKaleidoscope(c, true, 12));
  EXPECT_EQ(c.kaleidoState, 0);
  EXPECT_EQ(timed, L"Text Brush does not support kaleido!");
  EXPECT_EQ(seconds, 3.0f);
  EXPECT_EQ(c.brush.head.ringSpin, 2.0f);
  EXPECT_TRUE(ToggleKaleidoscope(c, false, 12));
  EXPECT_EQ(c.kaleidoState, 1);
  EXPECT_EQ(notice, L"Tap on the canvas to set Kaleido Center ...");
  EXPECT_EQ(c.brush.head.ringSpin, 0.0f);
  EXPECT_EQ(c.segmentCount, 12);
  c.SetKaleidoCenter(core::vector2df(256, 256), false);
  EXPECT_TRUE(c.ringGroup()->isVisible());
  // The result says whether the kaleidoscope is on after the call, so false means either refused,
  // as above, or switched off, as here.
  EXPECT_FALSE(ToggleKaleidoscope(c, false, 12));
  EXPECT_EQ(c.kaleidoState, 0);
  EXPECT_FALSE(c.ringGroup()->isVisible());
  EXPECT_EQ(notice, L"");
}

// The arguments are the clock flag, then the speed flag. Hiding either group resizes the window,
// but the speed group moves only when the clock group's place is free.
TEST_F(PintleTools, ToolFlagsPlaceTheGroups) {
  const ToolFlagsLayout both = LayoutForToolFlags(1, 1);
  EXPECT_FALSE(both.resized);
  EXPECT_TRUE(both.clockShown && both.speedShown && !both.speedMoved);
  const ToolFlagsLayout noClock = LayoutForToolFlags(0, 1);
  EXPECT_TRUE(noClock.resized);
  EXPECT_FALSE(noClock.clockShown);
  EXPECT_TRUE(noClock.speedShown);
  EXPECT_TRUE(noClock.speedMoved);
  const ToolFlagsLayout noSpeed = LayoutForToolFlags(1, 0);
  EXPECT_TRUE(noSpeed.resized && noSpeed.clockShown && !noSpeed.speedShown && !noSpeed.speedMoved);
}

// Gives each test a folder of its own, named by process id so that parallel runs do not collide,
// and emptied first in case an earlier run left files under the same id.
class PintleToolsFiles : public PintleFixture {
 protected:
  void SetUp() override {
    PintleFixture::SetUp();
    folder = std::filesystem::temp_directory_path() / ("pintle_tools_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "sdfile");
  }
  void TearDown() override {
    // The canvas goes first, so nothing of it is alive when its files are deleted.
    PintleFixture::TearDown();
    std::filesystem::remove_all(folder);
  }
  std::wstring Sdfile() const { return vp::PathToWide(folder / "sdfile") + L"/"; }
  // Commits one three-point stroke without pointer input. Its first point has the given y, by
  // which a test can recognise the stroke later.
  void Line(Pintle& c, float y) {
    const float xs[] = {100, 200, 300}, ys[] = {y, y + 20, y};
    c.StrokeFromPoints(xs, ys, 3);
  }
  std::filesystem::path folder;
};

TEST_F(PintleToolsFiles, SaveListLoadAndDelete) {
  Pintle& c = Make();
  Line(c, 100);
  ASSERT_EQ(c.history.history.size(), 1u);
  // A colour tag is not part of the name; an empty name or one that leaves the
  // folder saves nothing.
  EXPECT_TRUE(SavePaintingAs(c, Sdfile(), L"#FF0000a.b"));
  EXPECT_TRUE(std::filesystem::exists(folder / "sdfile" / "a.b.sdsave"));
  EXPECT_FALSE(SavePaintingAs(c, Sdfile(), L""));
  // With the tag removed nothing is left, so this is the empty name again.
  EXPECT_FALSE(SavePaintingAs(c, Sdfile(), L"#00FF00"));
  for (const wchar_t* bad : {L"../x", L"a/b", L"a\\b", L".."}) EXPECT_FALSE(SavePaintingAs(c, Sdfile(), bad)) << bad;
  EXPECT_FALSE(std::filesystem::exists(folder / "x.sdsave"));
  std::ofstream(folder / "sdfile" / "notes.txt") << "x";
  // The list is not limited to paintings: any file appears, less its last extension, so
  // "a.b.sdsave" gives "a.b" and "notes.txt" gives "notes".
  EXPECT_EQ(ListPaintingNames(Sdfile()), (std::vector<std::wstring>{L"a.b", L"notes"}));
  // Loading replaces the history.
  Line(c, 300);
  ASSERT_EQ(c.history.history.size(), 2u);
  EXPECT_TRUE(LoadPaintingNamed(c, Sdfile(), L"a.b"));
  // One stroke was saved and two were present; appending would have given three.
  EXPECT_EQ(c.history.history.size(), 1u);
  EXPECT_FALSE(LoadPaintingNamed(c, Sdfile(), L"../a.b"));
  // This path leads back to the existing painting and is still refused: the name itself is judged,
  // not the place it resolves to.
  EXPECT_FALSE(DeletePaintingNamed(Sdfile(), L"../sdfile/a.b"));
  EXPECT_TRUE(DeletePaintingNamed(Sdfile(), L"a.b"));
  EXPECT_FALSE(DeletePaintingNamed(Sdfile(), L"a.b"));
  EXPECT_EQ(ListPaintingNames(Sdfile()), (std::vector<std::wstring>{L"notes"}));
}

TEST_F(PintleToolsFiles, ImportReplacesOrKeepsThePainting) {
  Pintle& c = Make();
  Line(c, 100);
  Line(c, 200);
  const std::wstring picked = vp::PathToWide(folder / "temp.loadsd");
  ASSERT_TRUE(Pintle::WritePainting(c.history, picked));
  // The file holds lines at 100 and 200, the canvas now 100 and 400. Both have two strokes, so
  // only the second stroke's y shows which painting is loaded.
  c.history.Undo();
  Line(c, 400);
  ASSERT_EQ(c.history.history.size(), 2u);
  // A cancelled or empty pick changes nothing.
  EXPECT_FALSE(ImportPickedPainting(c, picked, L"", 10));
  EXPECT_FALSE(ImportPickedPainting(c, picked, L"p.sdsave", 0));
  // A broken file keeps the painting.
  const std::wstring broken = vp::PathToWide(folder / "broken.loadsd");
  std::ofstream(vp::PathFromWide(broken)) << std::string(300, 'x');
  // Name and size are acceptable here, so the refusal comes from the content, and it must come
  // before the current history is touched.
  EXPECT_FALSE(ImportPickedPainting(c, broken, L"p.sdsave", 300));
  ASSERT_EQ(c.history.history.size(), 2u);
  EXPECT_EQ(c.history.history[1].points[0].y, 400.0f);
  // A good one replaces it.
  c.animated = true;
  // The last argument need not match the file's length: 1 is enough, where 0 above meant nothing
  // was picked.
  EXPECT_TRUE(ImportPickedPainting(c, picked, L"p.sdsave", 1));
  ASSERT_EQ(c.history.history.size(), 2u);
  EXPECT_EQ(c.history.history[1].points[0].y, 200.0f);
  EXPECT_FALSE(c.animated);  // the file's header says still
}

}  // namespace
