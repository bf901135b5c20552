// The stage's content on a recording particle node (one that only queues),
// a numbered firework library and a text measurer with fixed advances.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "artfont/art_canvas.h"
#include "engine/runtime/graphics_settings.h"
#include "engine/stage/stage_fireworks.h"
#include "engine/stage/xui.h"
#include "stage_fixture.h"

namespace stagefx {

using namespace ZuEngine;

// A library whose definition i has its one emitter record at index i, so a
// launch's emitter index names the definition it came from.
inline void LoadNumberedLibrary() {
  std::string text = R"({"arrFw":{)";
  for (int i = 0; i < 40; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "d%02d", i);
    text += std::string(i ? "," : "") + "\"" + name + "\":[{\"emcnt\":1}]";
  }
  text += "}}";
  ASSERT_TRUE(LoadFireworkLibraryText(text));
  ASSERT_EQ(Fireworks().definitions.size(), 40u);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(Fireworks().definitions[std::size_t(i)].firstIndex, i);
}

class FakeBuiltIn : public IBuiltInVisualiser {
 public:
  void Activate() override {}
  void Deactivate() override {}
  void Animate(float) override {}
  void UpdateBands(const Quenda::EqvFeedRecord&) override {}
  void Draw() override {}
};

class StageFireworks : public StageTest {
 protected:
  void SetUp() override {
    StageTest::SetUp();
    LoadNumberedLibrary();
    savedSwitch = GraphicsSettingsRecord().fireworksOn;
    GraphicsSettingsRecord().fireworksOn = 1;
    Quenda::EqvOptions.eqvEngineId = 1;
    Quenda::EqvOptions.eqvTouchFwMode = 1;
    Quenda::EqvFeed.fireworksOn = 1;
  }
  void TearDown() override {
    if (Stage()) Stage()->particles.particleNode = nullptr;
    if (node) node->drop();
    GraphicsSettingsRecord().fireworksOn = savedSwitch;
    Quenda::EqvOptions.eqvTouchFwMode = 1;
    Quenda::EqvOptions.eqvTfCol = 0;
    Quenda::EqvFeed.SetFrame(nullptr);
    StageTest::TearDown();
  }
  // Builds the stage and gives it a node that only queues.
  void Make(int w = 1280, int h = 720) {
    Build(w, h);
    ASSERT_NE(Stage(), nullptr);
    node = new SnParticleGS(nullptr, nullptr, -1, 64, 0);
    node->spawnLimit = 1 << 20;
    Stage()->particles.particleNode = node;
    Stage()->particles.particleSystemDone = true;
  }
  std::vector<FireworkLaunch> Launches() const {
    std::vector<FireworkLaunch> all(node->normalQueue.begin(), node->normalQueue.end());
    all.insert(all.end(), node->priorityQueue.begin(), node->priorityQueue.end());
    return all;
  }
  std::size_t Count() const { return node->normalQueue.size() + node->priorityQueue.size(); }
  void Key() { Stage()->LaunchFirework(Globals().screenWidth / 2, Globals().screenHeight / 2, 0, 6, nullptr, ~0u, 255); }

  SnParticleGS* node = nullptr;
  std::uint32_t savedSwitch = 1;
};

struct DrawLog {
  int draws = 0, measures = 0;
  std::vector<float> sizes;
};
inline DrawLog& Draws() {
  static DrawLog log;
  return log;
}

// A measurer with fixed advances (half the font size a character, lines of
// 1.2 font sizes) whose glyph outlines are the characters' rectangles.
inline void InstallMeasurer() {
  Draws() = DrawLog{};
  ArtTextBinding b = CurrentArtTextBinding();
  b.drawToTexture = [](const std::wstring& text, irr::video::ITexture*, const FontStyle& style,
                       ArtTextMetrics* metrics, void*) {
    ++Draws().draws;
    Draws().sizes.push_back(style.fFontSize);
    if (!metrics) return 1;
    if (metrics->measureOnly) ++Draws().measures;
    const float advance = style.fFontSize / 2;
    metrics->textMetrics.width = advance * float(text.size());
    metrics->textMetrics.height = style.fFontSize * 1.2f;
    if (metrics->collectOutlines)
      for (std::size_t i = 0; i < text.size(); ++i) {
        const float x0 = advance * float(i), x1 = x0 + advance * 0.8f, y1 = style.fFontSize;
        metrics->outlines.push_back({{x0, 0}, {x1, 0}, {x1, y1}, {x0, y1}, {x0, 0}});
      }
    return 1;
  };
  SetArtTextBinding(std::move(b));
}

class StageArtText : public StageFireworks {
 protected:
  void SetUp() override {
    StageFireworks::SetUp();
    InstallMeasurer();
    record = Quenda::MakeSubtitleLayoutRecord();
    record->animation = 0, record->position = 5, record->size = 7;
    Quenda::g_options.afse0 = 0;
  }
  void TearDown() override {
    Quenda::g_options.afse0 = 0;
    StageFireworks::TearDown();
  }
  XuiButton* Button() { return Stage()->subtitleButton; }
  Quenda::SubtitleLayoutRecord* record = nullptr;
};

}  // namespace stagefx
