// Styled subtitle rectangles on the stage with a fixed-advance measurer: when
// a cue gets its rectangle and loses it, where it is placed and stacked, how
// it fades and moves, the colours and automatic glass, vertical text, the
// settled effect launch and the budget a hostile script meets.
#include <ass/ass_types.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "engine/core/entry_points.h"
#include "engine/stage/ass_rects.h"
#include "media/subtitle_sample_provider.h"
#include "stage_content_fixture.h"

using namespace stagefx;
using namespace ZuEngine;

namespace {

constexpr std::int64_t kSecond = 10000000;

// A script of two styles ("Default" bottom centre, "Top" top centre) and the
// frame record the page hands over.
struct Script {
  ASS_Style styles[2]{};
  ASS_Track track{};
  SubtitleRenderState state;

  explicit Script(int playX = 640, int playY = 360) {
    for (int i = 0; i < 2; ++i) {
      ASS_Style& s = styles[i];
      s.Name = const_cast<char*>(i ? "Top" : "Default");
      s.FontName = const_cast<char*>("DejaVu Sans");
      s.FontSize = 20;
      s.PrimaryColour = 0xFFFFFF00u;
      s.OutlineColour = 0x00000000u;
      s.Outline = 2;
      s.Alignment = i ? 6 : 2;
      s.MarginL = s.MarginR = s.MarginV = 10;
    }
    track.n_styles = 2;
    track.styles = styles;
    track.PlayResX = playX, track.PlayResY = playY;
    state.track = &track;
    state.mode = 1;
    state.pageFlag = 0;  // paused: the rectangles take each record's position
  }
  SubtitleCue& Cue(double start, double end, const std::wstring& text = L"Line", int style = 0) {
    SubtitleCue c;
    c.styleIndex = style;
    c.start = std::int64_t(std::llround(start * double(kSecond)));
    c.end = std::int64_t(std::llround(end * double(kSecond)));
    c.text = text;
    c.alignment = std::uint32_t(styles[style].Alignment);
    return state.flushedCues[c.start] = c;
  }
};

class AssRectsTest : public StageArtText {
 protected:
  void SetUp() override {
    StageArtText::SetUp();
    record->animation = 0;
    Quenda::g_options.sbtAnmId = 2;
  }
  void TearDown() override {
    if (Stage()) Stage()->ClearAssRects();
    Quenda::g_options.sbtAnmId = 2;
    StageArtText::TearDown();
  }
  void Hand(Script& s, double seconds) {
    s.state.time = std::int64_t(std::llround(seconds * double(kSecond)));
    Stage()->SetAssFrame(&s.state);
  }
  std::map<std::int64_t, std::shared_ptr<AssSubRect>>& Rects() { return AssRects().rects; }
  AssSubRect& Rect(std::size_t i) {
    auto it = Rects().begin();
    std::advance(it, i);
    return *it->second;
  }
};

}  // namespace

TEST_F(AssRectsTest, RectanglesComeAheadAndGoAtTheirEnd) {
  Make(640, 360);
  Script s;
  s.Cue(1.0, 2.0);
  Hand(s, 0.3);  // 0.7 s ahead
  EXPECT_TRUE(Rects().empty());
  Hand(s, 0.4);  // 0.6 s ahead
  ASSERT_EQ(Rects().size(), 1u);
  EXPECT_FALSE(Rect(0).Shown());
  Hand(s, 1.0);
  EXPECT_TRUE(Rect(0).Shown());
  Hand(s, 2.0);  // the end is the position
  EXPECT_TRUE(Rects().empty());

  // Between 0.5 and 0.6 s ahead: built, then dropped by the next record until 0.5 s ahead.
  Script t;
  t.Cue(5.0, 6.0);
  Hand(t, 4.45);
  EXPECT_EQ(Rects().size(), 1u);
  const int draws = Draws().draws;
  Hand(t, 4.44);
  Hand(t, 4.46);
  EXPECT_EQ(Rects().size(), 1u);
  EXPECT_EQ(Draws().draws, draws);  // kept, not dropped and drawn again
  // Two events of one time stamp: the pipeline gives the second start + 1.
  Script u;
  u.Cue(8.0, 9.0, L"one");
  SubtitleCue second = u.state.flushedCues.begin()->second;
  second.start += 1;
  second.text = L"two";
  u.state.flushedCues[second.start] = second;
  Hand(u, 8.5);
  ASSERT_EQ(Rects().size(), 2u);
  EXPECT_TRUE(Rect(0).Shown());
  EXPECT_TRUE(Rect(1).Shown());

  // No record: everything goes.
  Stage()->SetAssFrame(nullptr);
  EXPECT_TRUE(Rects().empty());
}

TEST_F(AssRectsTest, PlacesByMarginsAndStacksBottomLines) {
  Make(640, 360);
  Script s;
  s.Cue(1.0, 3.0, L"first");
  s.Cue(1.5, 3.0, L"second");
  Hand(s, 1.0);
  Hand(s, 1.6);
  ASSERT_EQ(Rects().size(), 2u);
  AssSubRect& a = Rect(0);
  AssSubRect& b = Rect(1);
  ASSERT_TRUE(a.Shown() && b.Shown());
  // Bottom centre, MarginV 10 at scale 1: the first line's bottom 10 above the edge.
  const float ay = a.button->getPosition().Y, by = b.button->getPosition().Y;
  EXPECT_FLOAT_EQ(ay - float(a.textHeight) / 2, 10.0f - 360.0f);
  EXPECT_FLOAT_EQ(a.button->getPosition().X, 320.0f);
  // The second stacks above with a gap of 8.
  EXPECT_FLOAT_EQ((by - float(b.textHeight) / 2) - (ay + float(a.textHeight) / 2), 8.0f);

  // \pos with a top-left anchor: the mesh node carries the offset.
  Script p;
  SubtitleCue& c = p.Cue(4.0, 5.0, L"placed");
  c.motion = 1, c.x1 = 100, c.y1 = 50, c.alignment = 5;
  Hand(p, 4.0);
  ASSERT_EQ(Rects().size(), 1u);
  AssSubRect& r = Rect(0);
  EXPECT_FLOAT_EQ(r.button->getPosition().X, 100.0f);
  EXPECT_FLOAT_EQ(r.button->getPosition().Y, -50.0f);
  EXPECT_FLOAT_EQ(r.button->meshNode->getPosition().X, float(r.textWidth / 2));
  EXPECT_FLOAT_EQ(r.button->meshNode->getPosition().Y, -float(r.textHeight / 2));
}

TEST_F(AssRectsTest, AResizeLaysTheDueCuesOutAgain) {
  Make(640, 360);
  Script s;
  s.Cue(1.0, 3.0, L"top line", 1);
  Hand(s, 1.0);
  ASSERT_EQ(Rects().size(), 1u);
  const int height = Rect(0).textHeight;
  EXPECT_FLOAT_EQ(Rect(0).button->getPosition().X, 320.0f);
  Build(960, 540);  // the window grows: the same cue, built for the new screen
  Hand(s, 1.1);
  ASSERT_EQ(Rects().size(), 1u);
  AssSubRect& r = Rect(0);
  EXPECT_TRUE(r.Shown());
  EXPECT_FLOAT_EQ(r.button->getPosition().X, 480.0f);
  EXPECT_GT(r.textHeight, height);
  EXPECT_FLOAT_EQ(r.button->getPosition().Y, -10.0f * 1.5f - float(r.textHeight) / 2);
}

TEST_F(AssRectsTest, MovesGlideJumpOrStay) {
  Make(640, 360);
  struct Case {
    const char* name;
    float x1, y1, x2, y2;
    std::uint32_t t1, t2;
    double at;  // seconds after the start
    float x, y;  // expected button position
  } cases[] = {
      {"between one point", 200, 100, 200, 100, 0, 1000, 0.5, 200, -100},
      {"a jump over 100", 0, 100, 400, 100, 0, 1000, 0.5, 200, -100},
      {"zero length", 0, 100, 300, 100, 500, 500, 0.6, 300, -100},
      {"before its start", 0, 100, 300, 100, 500, 900, 0.2, 0, -100},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Stage()->ClearAssRects();
    Script s;
    SubtitleCue& c = s.Cue(1.0, 3.0, L"moving");
    c.motion = 4, c.alignment = 10;  // middle centre: no anchor offset
    c.x1 = k.x1, c.y1 = k.y1, c.x2 = k.x2, c.y2 = k.y2, c.moveT1 = k.t1, c.moveT2 = k.t2;
    Hand(s, 0.9);
    ASSERT_EQ(Rects().size(), 1u);
    EXPECT_FLOAT_EQ(Rect(0).button->getPosition().Z, 1000000.0f);  // off screen until shown
    Hand(s, 1.0);
    Hand(s, 1.0 + k.at);
    const irr::core::vector3df p = Rect(0).button->getPosition();
    EXPECT_FALSE(std::isnan(p.X) || std::isnan(p.Y));
    EXPECT_FLOAT_EQ(p.X, k.x);
    EXPECT_FLOAT_EQ(p.Y, k.y);
    EXPECT_FLOAT_EQ(p.Z, 0.0f);
  }
  // A short glide steps a fifth of the way.
  Stage()->ClearAssRects();
  Script s;
  SubtitleCue& c = s.Cue(1.0, 3.0, L"gliding");
  c.motion = 4, c.alignment = 10, c.x1 = 100, c.y1 = 100, c.x2 = 110, c.y2 = 100, c.moveT1 = 0, c.moveT2 = 1000;
  Hand(s, 1.0);
  Hand(s, 2.0);  // target 110: 10 away
  EXPECT_FLOAT_EQ(Rect(0).button->getPosition().X, 102.0f);
}

TEST(AssRectsFade, AutomaticAndScriptFades) {
  struct Case {
    double durationMs, atMs;
    float alpha;
    int direction;
  } cases[] = {
      {2000, 0, 255, 1},    {2000, 50, 127.5f, 1}, {2000, 1000, 0, 1},
      {2000, 1900, 127.5f, -1}, {2000, 2000, 255, -1}, {200, 50, 127.5f, 1},
      {200, 100, 0, -1},    {200, 150, 127.5f, -1}, {200, 200, 255, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.durationMs << " ms cue at " << k.atMs);
    SubtitleCue c;
    c.end = std::int64_t(k.durationMs * 10000);
    SetAutomaticFade(c);
    EXPECT_LE(c.fadeT2, c.fadeT3);
    const AssFadeState f = AssFadeAt(c, k.atMs);
    EXPECT_NEAR(f.alpha, k.alpha, 1e-3);
    EXPECT_EQ(f.direction, k.direction);
  }
  SubtitleCue c;
  c.moveT1 = 300, c.moveT2 = 300;
  EXPECT_FLOAT_EQ(AssMoveFraction(c, 299), 0.0f);
  EXPECT_FLOAT_EQ(AssMoveFraction(c, 300), 1.0f);
}

TEST(AssRectsColour, RrggbbaaToArgb) {
  struct Case {
    std::uint32_t in, out;
  } cases[] = {{0xFF000000u, 0xFFFF0000u}, {0x00FF0000u, 0xFF00FF00u}, {0x112233FFu, 0x00112233u},
               {0xFFFFFF80u, 0x7FFFFFFFu}};
  for (const Case& k : cases) EXPECT_EQ(AssColourToArgb(k.in), k.out) << std::hex << k.in;
}

TEST_F(AssRectsTest, StylesColoursGlassAndVerticalText) {
  Make(640, 360);
  Script s;
  // Luminance 10 (dark): glass; 50: a lighter first fill over the colour; 90: a darker second fill.
  struct Case {
    std::uint32_t primary;  // RRGGBBAA
    bool glass;
    int colourMode;
  } cases[] = {{0x1A1A1A00u, true, 1}, {0x80808000u, false, 2}, {0xE6E6E600u, false, 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.primary);
    Stage()->ClearAssRects();
    s.styles[0].PrimaryColour = k.primary;
    s.state.changed = 1;
    s.state.flushedCues.clear();
    s.Cue(1.0, 2.0, L"glass").usesDefaultStyle = 0;
    Hand(s, 1.0);
    ASSERT_EQ(Rects().size(), 1u);
    const FontStyle& st = Rect(0).style;
    EXPECT_EQ(st.bGlass != 0, k.glass);
    EXPECT_EQ(st.iColor, k.colourMode);
    if (k.colourMode == 2) {
      irr::video::SColorHSL first, second;
      first.fromRGB(irr::video::SColorf(irr::video::SColor(st.Colors[0])));
      second.fromRGB(irr::video::SColorf(irr::video::SColor(st.Colors[1])));
      EXPECT_GT(first.Luminance, second.Luminance);
    }
    EXPECT_FLOAT_EQ(st.fFontSize, std::floor(0.9f * 20));
  }
  // A style angle of 270: vertical text, no rotation.
  Stage()->ClearAssRects();
  s.styles[0].PrimaryColour = 0xFFFFFF00u;
  s.styles[0].Angle = 270;
  s.state.changed = 1;
  s.state.flushedCues.clear();
  s.Cue(1.0, 2.0, L"tall");
  Hand(s, 1.0);
  ASSERT_EQ(Rects().size(), 1u);
  EXPECT_TRUE(Rect(0).verticalText);
  EXPECT_EQ(Rect(0).style.bVertical, 1u);
  EXPECT_FLOAT_EQ(Rect(0).button->getRotation().Z, 0.0f);
  EXPECT_EQ(Rect(0).textureHeight - Rect(0).textHeight, Rect(0).textureWidth - Rect(0).textWidth + 24);
}

TEST_F(AssRectsTest, AScriptFadeSettlesAtOnceWithoutMotion) {
  Make(640, 360);
  Stage()->selectedArtFontItem = 0;
  Quenda::g_options.afse0 = 101;  // "Star Light 01"
  for (int motion : {0, 2}) {
    SCOPED_TRACE(motion);
    Quenda::g_options.sbtAnmId = motion;
    Stage()->ClearAssRects();
    node->ClearQueues();
    Script s;
    s.state.mode = 2;
    SubtitleCue& c = s.Cue(1.0, 3.0, L"fading");
    c.usesDefaultStyle = 1;
    c.fadeOn = 1, c.fadeA1 = 255, c.fadeA2 = 0, c.fadeA3 = 255, c.fadeT1 = 0, c.fadeT2 = 500, c.fadeT3 = 1500,
    c.fadeT4 = 2000;
    Hand(s, 1.0);
    ASSERT_EQ(Rects().size(), 1u);
    EXPECT_EQ(Rect(0).effectLaunched, motion == 0);
    EXPECT_EQ(Count() > 0, motion == 0);
    Hand(s, 1.6);  // faded in: settled in any mode, launched once
    EXPECT_TRUE(Rect(0).effectLaunched);
    const std::size_t launched = Count();
    Hand(s, 1.7);
    EXPECT_EQ(Count(), launched);
  }
}

TEST_F(AssRectsTest, AHostileScriptKeepsTheBudget) {
  Make(640, 360);
  for (int playRes : {1, 100000}) {
    SCOPED_TRACE(playRes);
    Stage()->ClearAssRects();
    Script s(playRes, playRes);
    s.styles[0].FontSize = 100000;
    for (int i = 0; i < 1000; ++i) s.Cue(1.0 + i * 1e-7, 5.0, L"many");
    s.Cue(1.5, 5.0, std::wstring(100000, L'W'));
    Hand(s, 1.6);
    EXPECT_LE(Rects().size(), AssRectSet::kMaxRects);
    EXPECT_LE(AssRects().Texels(), AssRectSet::kMaxTexels);
    for (auto& [start, r] : Rects()) {
      EXPECT_LE(r->textureWidth, 8192);
      EXPECT_LE(r->textureHeight, 8192);
    }
    // Cues measured once that got no room are not measured again.
    const int measures = Draws().measures;
    Hand(s, 1.7);
    EXPECT_EQ(Draws().measures, measures);
  }
}

// The page's thread only posts its record: nothing is measured or drawn on it
// (however long a drawing takes); the stage's next frame draws the due cues.
TEST_F(AssRectsTest, APostedRecordIsDrawnInTheStagesFramesNotByThePoster) {
  Make(640, 360);
  ArtTextBinding slow = CurrentArtTextBinding();
  const auto measure = slow.drawToTexture;
  auto cueDraws = std::make_shared<int>(0);
  slow.drawToTexture = [measure, cueDraws](const std::wstring& text, irr::video::ITexture* t, const FontStyle& style,
                                           ArtTextMetrics* metrics, void* canvas) {
    if (text.size() >= 5 && text.size() <= 6 && text != L"styled") {
      ++*cueDraws;
      std::this_thread::sleep_for(std::chrono::milliseconds(6));  // 12 ms a cue: measured, then drawn
    }
    return measure(text, t, style, metrics, canvas);
  };
  SetArtTextBinding(std::move(slow));
  Script s;
  s.Cue(1.0, 3.0, L"first");
  s.Cue(1.1, 3.0, L"second");
  s.Cue(1.2, 3.0, L"third");
  s.state.time = std::int64_t(1.0 * double(kSecond));
  EngineSetAssSubRects(&s.state);
  EngineSetAssSubRects(&s.state);  // a second record before the frame replaces the first
  EXPECT_EQ(*cueDraws, 0);
  EXPECT_TRUE(Rects().empty());
  EXPECT_EQ(s.state.changed, 0);  // the styles went with the record
  std::vector<std::size_t> built;
  for (int i = 0; i < 4; ++i) {
    Frame();
    built.push_back(Rects().size());
  }
  EXPECT_EQ(built, (std::vector<std::size_t>{3, 3, 3, 3}));
  EXPECT_EQ(*cueDraws, 6);
  EXPECT_TRUE(Rect(0).Shown());  // paused: the position of the record
  EXPECT_FLOAT_EQ(Rect(0).style.fFontSize, std::floor(0.9f * 20));  // the script's style, not a default

  // Records of the same cues draw nothing again; a new cue is drawn in the next frame.
  for (int i = 0; i < 3; ++i) {
    EngineSetAssSubRects(&s.state);
    Frame();
  }
  EXPECT_EQ(*cueDraws, 6);
  s.Cue(1.4, 3.0, L"fourth");
  EngineSetAssSubRects(&s.state);
  Frame();
  EXPECT_EQ(Rects().size(), 4u);

  // Closing: a record not taken yet goes with the rectangles.
  s.Cue(1.5, 3.0, L"fifth");
  EngineSetAssSubRects(&s.state);
  EngineSetAssSubRects(nullptr);
  Frame();
  EXPECT_TRUE(Rects().empty());
}

// After the stage was cleared, a record posted before carries no styles: its
// cues wait for the next record, which brings them, rather than being drawn in
// the default style for good.
TEST_F(AssRectsTest, CuesWaitForTheStylesAfterAClear) {
  Make(640, 360);
  Script s;
  s.styles[0].FontSize = 30;
  s.Cue(1.0, 3.0, L"styled");
  s.state.time = std::int64_t(1.0 * double(kSecond));
  EngineSetAssSubRects(&s.state);
  Frame();
  ASSERT_EQ(Rects().size(), 1u);
  EngineSetAssSubRects(&s.state);  // no styles in it: taken already
  {
    std::lock_guard<vp::CriticalSection> g(renderLock);
    Stage()->ClearAssRects();
  }
  Frame();
  EXPECT_TRUE(Rects().empty());
  EngineSetAssSubRects(&s.state);
  Frame();
  ASSERT_EQ(Rects().size(), 1u);
  EXPECT_FLOAT_EQ(Rect(0).style.fFontSize, std::floor(0.9f * 30));
}
