// Widget behaviour on top of the library: the appear bounce, the eased fade,
// menu item sizes, toggle buttons, the touch front end's drag and tooltip
// rules; the engine's input port and frame on a running GUI.
#include <gtest/gtest.h>
#include <unistd.h>

#include <MYGUI/MyGUI.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "gui/engine_binding.h"
#include "tests/gui/gui_test_device.h"
#include "gui/input/touch_input.h"
#include "gui/layer/rtt_layer.h"
#include "gui/widgets/appear_animation.h"
#include "gui/widgets/colour_panel.h"
#include "platform/core/clock.h"
#include "platform/core/random.h"
#include "platform/gfx/gfx.h"

namespace {

using MyGUI::AniState;

TEST(GuiWidgetsAppear, ProgressAndBounceAtSixtyFrames) {
  AniState s;
  MyGUI::AniStart(s);  // no delay range: no delay
  EXPECT_FLOAT_EQ(s.mAniDelay, 0.0f);
  EXPECT_FALSE(MyGUI::SkinBounceOffset(s.mSubProgress).has_value());  // not drawn at 0
  const float dt = 1.0f / 60.0f;
  const float want[] = {0.05f, 0.10f, 0.15f};
  for (float w : want) {
    EXPECT_TRUE(MyGUI::AniStep(s, dt, false));
    EXPECT_NEAR(s.mAniProgress, w, 1e-5);
    EXPECT_FLOAT_EQ(s.mSubProgress, s.mAniProgress);
  }
  struct Case { float p; float skin; };
  for (const Case c : {Case{0.05f, 0.046f}, {0.10f, 0.026f}, {0.15f, 0.007f}, {0.20f, -0.007f}, {0.30f, -0.017f},
                       {0.87f, 0.0f}, {1.0f, 0.0f}, {-1.0f, 0.0f}}) {
    auto off = MyGUI::SkinBounceOffset(c.p);
    ASSERT_TRUE(off.has_value()) << c.p;
    EXPECT_NEAR(*off, c.skin, 0.0015) << c.p;
  }
  // The text waits until the progress passes 0.15 / 1.15.
  EXPECT_FALSE(MyGUI::GlyphBounceOffset(0.1304f).has_value());
  ASSERT_TRUE(MyGUI::GlyphBounceOffset(0.1306f).has_value());
  EXPECT_NEAR(*MyGUI::GlyphBounceOffset(0.1306f), 0.04f, 0.001);
  EXPECT_FLOAT_EQ(*MyGUI::GlyphBounceOffset(-1.0f), 0.0f);
}

TEST(GuiWidgetsAppear, DelaysLongFramesAndRenderTextureWait) {
  AniState s;
  MyGUI::AniStart(s);
  MyGUI::AniStep(s, 0.5f, false);  // a long frame counts 0.033 s
  EXPECT_NEAR(s.mAniProgress, 0.099f, 1e-5);

  AniState d;
  d.mAniDelayBase = 0.02f;
  MyGUI::AniStart(d);
  EXPECT_TRUE(MyGUI::AniStep(d, 1.0f / 60.0f, false));  // 0.02 s left does not count down
  EXPECT_NEAR(d.mAniProgress, 0.05f, 1e-5);
  EXPECT_FLOAT_EQ(d.mAniDelay, 0.02f);

  AniState r;
  r.mAniDelayBase = 0.2f;
  MyGUI::AniStart(r);
  int frames = 0;
  while (r.mAniDelay > 0.0f && frames < 1000) {
    EXPECT_FALSE(MyGUI::AniStep(r, 0.01f, true));
    ++frames;
  }
  EXPECT_NEAR(frames, 100, 1);  // 1 s of 10 ms frames
  EXPECT_FLOAT_EQ(r.mAniProgress, 0.0f);

  // The random part comes from the seeded generator.
  vp::SeedRand15(7);
  const int first = vp::Rand15();
  vp::SeedRand15(7);
  AniState b;
  b.mAniDelayRange = 0.3f;
  MyGUI::AniStart(b);
  EXPECT_FLOAT_EQ(b.mAniDelay, 0.3f * float(first) / 32768.0f);
}

TEST(GuiWidgetsFade, EasedInLinearOutAndLongFrames) {
  bool ended = false;
  float a = MyGUI::FadeAlphaStep(0.0f, 1.0f, 1.0f, 1.0f / 60.0f, &ended);
  EXPECT_NEAR(a, 1.22f / 60.0f, 1e-5);
  EXPECT_FALSE(ended);
  a = MyGUI::FadeAlphaStep(1.0f, 0.0f, 1.0f, 1.0f / 60.0f, &ended);
  EXPECT_NEAR(a, 1.0f - 1.0f / 60.0f, 1e-5);
  EXPECT_NEAR(MyGUI::FadeAlphaStep(1.0f, 0.0f, 1.0f, 0.5f, &ended), 1.0f - 0.0667f, 1e-5);  // 0.0667 s at most
  // Stepping past the target lands on it and ends; equal ends at once.
  EXPECT_FLOAT_EQ(MyGUI::FadeAlphaStep(0.99f, 1.0f, 10.0f, 0.05f, &ended), 1.0f);
  EXPECT_TRUE(ended);
  EXPECT_FLOAT_EQ(MyGUI::FadeAlphaStep(0.4f, 0.4f, 1.0f, 0.05f, &ended), 0.4f);
  EXPECT_TRUE(ended);
}

TEST(GuiWidgetsMenu, ItemContentSize) {
  const MyGUI::IntSize s = MyGUI::MenuItemContentSize({50, 20}, {80, 26}, {80, 26});
  EXPECT_EQ(s.width, 55);
  EXPECT_EQ(s.height, 29);
}

TEST(GuiWidgetsTooltip, TouchAndMouseRules) {
  using A = MyGUI::TooltipTimer::Action;
  int w = 0, other = 0;
  const MyGUI::IntPoint p{10, 10};
  {  // touch: only over a held button, after 0.3 x the delay; movement does not restart it
    MyGUI::TooltipTimer t;
    EXPECT_EQ(t.step(&w, false, true, true, p, 1.0f, 1.0f), A::None);
    EXPECT_EQ(t.step(&w, true, true, true, p, 0.2f, 1.0f), A::None);
    EXPECT_EQ(t.step(&w, true, true, true, {12, 12}, 0.11f, 1.0f), A::Show);
    EXPECT_EQ(t.step(&w, false, false, true, p, 0.1f, 1.0f), A::Hide);  // let go
  }
  {  // mouse: full delay, a move restarts it, a capture hides
    MyGUI::TooltipTimer t;
    EXPECT_EQ(t.step(&w, false, false, false, p, 0.6f, 1.0f), A::None);
    EXPECT_EQ(t.step(&w, false, false, false, {11, 10}, 0.6f, 1.0f), A::None);  // restarted
    EXPECT_EQ(t.step(&w, false, false, false, {11, 10}, 0.41f, 1.0f), A::Show);
    EXPECT_EQ(t.step(&w, false, false, false, {13, 10}, 0.01f, 1.0f), A::Move);
    EXPECT_EQ(t.step(&w, false, true, false, {13, 10}, 0.01f, 1.0f), A::Hide);
    EXPECT_EQ(t.step(&other, false, false, false, p, 0.01f, 1.0f), A::None);
  }
}

TEST(GuiWidgetsRtt, FadeDurationFactorsAndZeroDuration) {
  MyGUI::FadeNodeAnimator a;
  a.mState = MyGUI::LayerNodeAnimation::Hiding;
  a.mFromCoord = {0, 0, 300, 200};  // s = 2 x 3 = 6, limited to 1.25
  a.start();
  EXPECT_NEAR(a.mDurationFactor, 1.075f, 1e-5);
  a.mState = MyGUI::LayerNodeAnimation::Showing;
  a.mFromCoord = {0, 0, 300, 200};
  a.mToCoord = {0, 0, 300, 200};  // no way to travel
  a.start();
  EXPECT_NEAR(a.mDurationFactor, 0.33f, 1e-5);
  // No duration: over in the frame it starts, nothing moved, no endless progress.
  a.create();
  std::vector<MyGUI::RttQuad> quads(1);
  MyGUI::RenderTargetInfo info;
  info.pixScaleX = info.pixScaleY = 0.01f;
  bool moving = false;
  EXPECT_EQ(a.animate(true, 1, quads, 0.016f, info, {0, 0, 50, 50}, 64, 64, &moving), 1u);
  EXPECT_FALSE(moving);
  EXPECT_EQ(a.mState, MyGUI::LayerNodeAnimation::Shown);
  EXPECT_FALSE(std::isnan(a.mProgress));
}

// ---------------------------------------------------------------- on a running GUI

using Device = vp::gui::test::GuiTestDevice;

class GuiWidgetsGui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!dev.Make(200, 100)) GTEST_SKIP() << "no graphics device";
    dev.Bind(200, 100);
    vp::SetDefaultClock(&clock);
    platform = std::make_unique<vp::gui::GuiPlatformHolder>();
    platform->Initialise(dev.device.Get(), ::testing::TempDir() + "MyGUI.log");
    platform->SetViewSize(200, 100);
    platform->AddResourceLocation(VP_GUI_MEDIA_DIR);
    platform->AddResourceLocation("/usr/share/fonts/truetype/dejavu");
    root = std::make_unique<vp::gui::GuiRootHolder>(*platform);
    root->Initialise("FN_Main.xml");
    root->LoadResource("FN_Layers.xml");
    root->LoadResource("fonts.xml");
    // Layers of the test's own: a fade without a duration, wobbles that stop or not.
    // One folder a process: ctest runs the tests side by side, each writing this file.
    layersDir = ::testing::TempDir() + "gui_widgets_layers_" + std::to_string(::getpid());
    std::filesystem::create_directories(layersDir);
    // Loading a layers file replaces every layer: the GUI's own ones come along.
    std::ifstream in(std::string(VP_GUI_MEDIA_DIR) + "/FN_Layers.xml");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text.insert(text.rfind("</MyGUI>"), R"(  <Layer name="Fade0" type="RTTLayer" pick="true">
    <NodeAnimator type="FadeNodeAnimator"><Property key="FadeDuration" value="0"/></NodeAnimator>
  </Layer>
  <Layer name="WobStop" type="RTTLayer" pick="true">
    <NodeAnimator type="WobbleNodeAnimator"><Property key="AutoStop" value="true"/></NodeAnimator>
  </Layer>
  <Layer name="WobKeep" type="RTTLayer" pick="true">
    <NodeAnimator type="WobbleNodeAnimator"><Property key="AutoStop" value="false"/></NodeAnimator>
  </Layer>
)");
    std::ofstream(layersDir + "/TestLayers.xml") << text;
    platform->AddResourceLocation(layersDir);
    root->LoadResource("TestLayers.xml");
  }
  void TearDown() override {
    root.reset();
    platform.reset();
    vp::SetDefaultClock(nullptr);
    std::error_code ec;
    if (!layersDir.empty()) std::filesystem::remove_all(layersDir, ec);
  }
  void frame(int ms) {
    clock.Advance(std::chrono::milliseconds(ms));
    platform->DrawOneFrame();
  }
  MyGUI::Button* button(MyGUI::Widget* parent, int x, int y) {
    return parent->createWidget<MyGUI::Button>("Button", MyGUI::IntCoord(x, y, 60, 24), MyGUI::Align::Default);
  }
  MyGUI::Widget* panel(const std::string& layer, MyGUI::IntCoord c = {10, 10, 180, 80}) {
    auto* w = MyGUI::Gui::getInstance().createWidget<MyGUI::Widget>("WhiteSkin", c, MyGUI::Align::Default, layer);
    w->setColour(MyGUI::Colour(1, 0, 0));
    return w;
  }
  MyGUI::RTTLayerNode* node(MyGUI::Widget* w) {
    return w->getLayerNode() ? w->getLayerNode()->castType<MyGUI::RTTLayerNode>(false) : nullptr;
  }
  // Red of the pixel at (x, y) of the target.
  int red(UINT x, UINT y) { return dev.Pixel(dev.back.Get(), x, y)[2]; }
  void clearFrame(int ms) {
    const float black[4] = {0, 0, 0, 1};
    dev.context->ClearRenderTargetView(dev.rtv.Get(), black);
    frame(ms);
  }
  Device dev;
  std::string layersDir;
  vp::VirtualClock clock;
  std::unique_ptr<vp::gui::GuiPlatformHolder> platform;
  std::unique_ptr<vp::gui::GuiRootHolder> root;
};

TEST_F(GuiWidgetsGui, FadeLayerShowsThroughItsTextureThenDrawsDirectly) {
  frame(16);
  MyGUI::Widget* w = panel("AniOvlp");
  clearFrame(16);  // a node for a visible widget starts with its show animation
  MyGUI::RTTLayerNode* n = node(w);
  ASSERT_NE(n, nullptr);
  EXPECT_TRUE(n->usingTexture());
  EXPECT_TRUE(n->animating());
  EXPECT_TRUE(MyGUI::LayerItemOf(w).mRttAnimating);
  // Half-way the read-back shows the panel at the fade's alpha.
  for (int i = 0; i < 5; ++i) clearFrame(16);
  const int mid = red(100, 50);
  EXPECT_GT(mid, 20);
  EXPECT_LT(mid, 240);
  for (int i = 0; i < 40 && n->usingTexture(); ++i) clearFrame(16);
  EXPECT_FALSE(n->usingTexture());
  clearFrame(16);  // drawn directly again: the appear animations inside may run
  EXPECT_FALSE(MyGUI::LayerItemOf(w).mRttAnimating);
  EXPECT_EQ(red(100, 50), 255);
  MyGUI::Gui::getInstance().destroyWidget(w);
}

TEST_F(GuiWidgetsGui, FadeWithoutDurationReturnsToDirectDrawingInItsFrame) {
  frame(16);
  MyGUI::Widget* w = panel("Fade0");
  clearFrame(16);
  ASSERT_NE(node(w), nullptr);
  EXPECT_FALSE(node(w)->animating());
  EXPECT_FALSE(node(w)->usingTexture());
  clearFrame(16);
  EXPECT_EQ(red(100, 50), 255);
  MyGUI::Gui::getInstance().destroyWidget(w);
}

TEST_F(GuiWidgetsGui, NodeDestroyedMidFadeLivesUntilTheFadeEnds) {
  frame(16);
  MyGUI::Widget* w = panel("AniOvlp");
  for (int i = 0; i < 40; ++i) frame(16);
  MyGUI::ILayer* layer = MyGUI::LayerManager::getInstance().getByName("AniOvlp");
  ASSERT_EQ(layer->getLayerNodeCount(), 1u);
  w->setVisible(false);
  frame(16);
  ASSERT_TRUE(node(w)->animating());
  MyGUI::Gui::getInstance().destroyWidget(w);
  frame(16);
  EXPECT_EQ(layer->getLayerNodeCount(), 1u);  // still fading out
  for (int i = 0; i < 60 && layer->getLayerNodeCount(); ++i) frame(16);
  EXPECT_EQ(layer->getLayerNodeCount(), 0u);
  // A node the layer does not hold is refused in words.
  MyGUI::RTTLayerNode stranger(layer);
  try {
    layer->destroyChildItemNode(&stranger);
    ADD_FAILURE() << "a node of no layer was destroyed";
  } catch (const MyGUI::Exception& e) {
    EXPECT_NE(e.getDescription().find("item node not found"), std::string::npos) << e.getDescription();
  }
}

TEST_F(GuiWidgetsGui, WobbleAutoStopDecidesWhetherTheTextureStays) {
  vp::SeedRand15(3);
  frame(16);
  MyGUI::Widget* stop = panel("WobStop", {10, 10, 60, 40});
  MyGUI::Widget* keep = panel("WobKeep", {100, 10, 60, 40});
  frame(16);
  EXPECT_FALSE(node(stop)->usingTexture());  // settled: straight back to direct drawing
  EXPECT_TRUE(node(keep)->usingTexture());
  keep->setPosition(120, 30);
  bool moved = false;
  for (int i = 0; i < 10; ++i) {
    frame(16);
    moved = moved || node(keep)->animating();
  }
  EXPECT_TRUE(moved);
  for (int i = 0; i < 200 && node(keep)->animating(); ++i) frame(16);
  EXPECT_FALSE(node(keep)->animating());
  EXPECT_TRUE(node(keep)->usingTexture());  // keeps drawing through its texture
  MyGUI::Gui::getInstance().destroyWidget(stop);
  MyGUI::Gui::getInstance().destroyWidget(keep);
}

TEST_F(GuiWidgetsGui, ButtonsAnimateOnHiddenToVisibleOfThemselvesOrAParent) {
  auto* panel = MyGUI::Gui::getInstance().createWidget<MyGUI::Widget>("PanelEmpty", MyGUI::IntCoord(0, 0, 200, 100),
                                                                       MyGUI::Align::Default, "Main");
  auto* b = button(panel, 10, 10);
  ASSERT_TRUE(b->isType<MyGUI::AniButton>());
  ASSERT_TRUE(panel->isType<MyGUI::AniWidget>());
  const AniState* s = MyGUI::FindAni(b);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->mAniEnable);
  EXPECT_FLOAT_EQ(s->mAniDelayRange, 0.3f);
  frame(16);
  EXPECT_EQ(MyGUI::AniRunning(), 0u);  // never seen hidden: no animation
  panel->setVisible(false);
  panel->setVisible(true);  // as AttachToAniOvlpLayer does
  EXPECT_EQ(MyGUI::AniRunning(), 1u);
  EXPECT_FLOAT_EQ(s->mAniProgress, 0.0f);
  for (int i = 0; i < 60 && MyGUI::AniRunning(); ++i) frame(16);  // the frame event drives it
  EXPECT_EQ(MyGUI::AniRunning(), 0u);
  EXPECT_FLOAT_EQ(s->mAniProgress, 1.0f);
  // Hiding mid-way detaches the step.
  b->setVisible(false);
  b->setVisible(true);
  EXPECT_EQ(MyGUI::AniRunning(), 1u);
  panel->setVisible(false);
  EXPECT_EQ(MyGUI::AniRunning(), 0u);
  MyGUI::Gui::getInstance().destroyWidget(panel);
}

// A menu's items get room around their text: 5 wider, 1.2 x + 5 taller.
TEST_F(GuiWidgetsGui, MenuItemsAreSizedAroundTheirText) {
  platform->SetViewSize(640, 400);
  auto* text = MyGUI::Gui::getInstance().createWidget<MyGUI::TextBox>("TextBox", MyGUI::IntCoord(0, 0, 200, 30),
                                                                      MyGUI::Align::Default, "Main");
  text->setFontName("DefaultText");
  auto* menu = MyGUI::Gui::getInstance().createWidget<MyGUI::PopupMenu>("PopupMenu", MyGUI::IntCoord(0, 40, 100, 100),
                                                                        MyGUI::Align::Default, "Popup");
  int widest = 0, top = 0;
  for (const char* caption : {"Open", "Save the picture as"}) {
    text->setCaption(caption);
    const MyGUI::IntSize raw = text->getTextSize();
    ASSERT_GT(raw.height, 0) << caption;
    MyGUI::MenuItem* item = menu->addItem(caption);
    // The item's skin is 80 x 26 around a text part of 72 x 20.
    widest = std::max(widest, raw.width + 5 + 8);
    EXPECT_EQ(item->getTop(), top) << caption;
    EXPECT_EQ(item->getHeight(), int(float(raw.height) * 1.2f + 5.0f) + 6) << caption;
    top += item->getHeight();
  }
  EXPECT_EQ(menu->getWidth(), widest);  // the menu is as wide as its widest item's content
  MyGUI::Gui::getInstance().destroyWidget(menu);
  MyGUI::Gui::getInstance().destroyWidget(text);
}

// The library's own smooth show and hide go through the eased controller:
// the first step in is 1.22 times a step out, and both reach their ends.
TEST_F(GuiWidgetsGui, WindowFadesInEasedAndOutLinearly) {
  auto* window = MyGUI::Gui::getInstance().createWidget<MyGUI::Window>("Window", MyGUI::IntCoord(10, 10, 100, 60),
                                                                       MyGUI::Align::Default, "Main");
  window->setVisible(false);
  frame(16);
  window->setVisibleSmooth(true);
  frame(16);
  const float in = window->getAlpha();
  EXPECT_GT(in, 0.0f);
  for (int i = 0; i < 200 && window->getAlpha() < 1.0f; ++i) frame(16);
  EXPECT_FLOAT_EQ(window->getAlpha(), 1.0f);
  window->setVisibleSmooth(false);
  frame(16);
  const float out = 1.0f - window->getAlpha();
  EXPECT_NEAR(in / out, 1.22f, 0.01f);
  for (int i = 0; i < 200 && window->getVisible(); ++i) frame(16);
  EXPECT_FALSE(window->getVisible());
  MyGUI::Gui::getInstance().destroyWidget(window);
}

TEST_F(GuiWidgetsGui, StateSelectedInstallsOneToggleThatFlipsBeforeLaterHandlers) {
  for (const char* first : {"1", "true", "True"}) {
    auto* b = MyGUI::Gui::getInstance().createWidget<MyGUI::Button>("Button", MyGUI::IntCoord(10, 10, 60, 24),
                                                                     MyGUI::Align::Default, "Main");
    b->setProperty("StateSelected", first);
    b->setProperty("StateSelected", "true");  // once installed, never twice
    EXPECT_TRUE(b->getStateSelected()) << first;
    std::vector<bool> seen;
    b->eventMouseButtonClick += MyGUI::newDelegate(
        std::function<void(MyGUI::Widget*)>([&](MyGUI::Widget* w) { seen.push_back(w->castType<MyGUI::Button>()->getStateSelected()); }), 1);
    b->_riseMouseButtonClick();
    b->_riseMouseButtonClick();
    EXPECT_EQ(seen, (std::vector<bool>{false, true})) << first;
    b->setProperty("StateSelected", "no");
    EXPECT_FALSE(b->getStateSelected());
    MyGUI::Gui::getInstance().destroyWidget(b);
  }
}

TEST_F(GuiWidgetsGui, InputPortPressThenMoveDragsOnlyAfterARealMove) {
  ZuEngine::IGuiInput* in = root->Input();
  ASSERT_NE(in, nullptr);
  auto* b = MyGUI::Gui::getInstance().createWidget<MyGUI::Button>("Button", MyGUI::IntCoord(10, 10, 60, 24),
                                                                   MyGUI::Align::Default, "Main");
  int drags = 0;
  b->eventMouseDrag += MyGUI::newDelegate(
      std::function<void(MyGUI::Widget*, int, int, MyGUI::MouseButton)>([&](MyGUI::Widget*, int, int, MyGUI::MouseButton) { ++drags; }), 1);
  // The press gives the widget the focus itself (a touch has no hover before it).
  EXPECT_TRUE(in->InjectMousePress(30, 20, 0, 7, 1));
  MyGUI::TouchInput* t = root->touchInput();
  EXPECT_EQ(t->mTouchPress, 1);
  EXPECT_EQ(t->mPressPointerId, 7);
  EXPECT_EQ(MyGUI::InputManager::getInstance().getMouseFocusWidget(), b);
  in->InjectMouseMove(30, 20, 0);
  EXPECT_EQ(drags, 0);
  EXPECT_FALSE(t->mMovedSincePress);
  in->InjectMouseMove(31, 20, 0);
  EXPECT_EQ(drags, 1);
  EXPECT_TRUE(t->mMovedSincePress);
  in->InjectMouseRelease(31, 20, 0);
  EXPECT_FALSE(in->HasModal());
  MyGUI::InputManager::getInstance().setKeyFocusWidget(b);
  in->ResetKeyFocus();
  EXPECT_EQ(MyGUI::InputManager::getInstance().getKeyFocusWidget(), nullptr);
  MyGUI::Gui::getInstance().destroyWidget(b);
}

TEST_F(GuiWidgetsGui, TouchTooltipOverAHeldButtonSooner) {
  auto* b = MyGUI::Gui::getInstance().createWidget<MyGUI::Button>("Button", MyGUI::IntCoord(10, 10, 60, 24),
                                                                   MyGUI::Align::Default, "Main");
  b->setNeedToolTip(true);
  std::vector<MyGUI::ToolTipInfo::ToolTipType> events;
  b->eventToolTip += MyGUI::newDelegate(std::function<void(MyGUI::Widget*, const MyGUI::ToolTipInfo&)>(
                                            [&](MyGUI::Widget*, const MyGUI::ToolTipInfo& i) { events.push_back(i.type); }),
                                        1);
  MyGUI::TouchInput* t = root->touchInput();
  t->setTooltipDelay(1.0f);
  ZuEngine::IGuiInput* in = root->Input();
  in->InjectMousePress(30, 20, 0, 3, 1);
  for (int i = 0; i < 10; ++i) t->frame(0.025f);
  EXPECT_TRUE(events.empty());
  for (int i = 0; i < 3; ++i) t->frame(0.025f);  // 0.325 s >= 0.3 x 1 s
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], MyGUI::ToolTipInfo::Show);
  in->InjectMouseRelease(30, 20, 0);
  t->frame(0.025f);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], MyGUI::ToolTipInfo::Hide);
  MyGUI::Gui::getInstance().destroyWidget(b);
}

TEST_F(GuiWidgetsGui, ColourButtonOpensThePanelPreviewsCancelsAndAccepts) {
  platform->SetViewSize(640, 400);
  auto* holder = MyGUI::Gui::getInstance().createWidget<MyGUI::Widget>("PanelEmpty", MyGUI::IntCoord(10, 10, 100, 30),
                                                                        MyGUI::Align::Default, "Main");
  {
    MyGUI::MgColourButton button(holder, "Colour");
    int previews = 0, accepted = 0;
    button.eventColourPreview.push_back([&](MyGUI::Widget* w) { EXPECT_EQ(w, button.swatch()); ++previews; });
    button.eventColourAccepted.push_back([&](MyGUI::Widget*) { ++accepted; });
    button.setColour(MyGUI::Colour(0, 0, 1, 1), false);
    button.notifyClick(button.swatch());
    MyGUI::ColourPanel* panel = button.getColourPanel();
    MyGUI::Widget* window = panel->mainWidget();
    EXPECT_TRUE(window->getVisible());
    EXPECT_EQ(window->getLayer()->getName(), "AniOvlp");
    EXPECT_EQ(MyGUI::LayerItemOf(window).mRecordedCoord, MyGUI::IntCoord(10, 10, 36, 30));
    EXPECT_EQ(window->castType<MyGUI::Window>()->getCaption(), "Colour");
    const int w = panel->mColourRect->getWidth(), h = panel->mColourRect->getHeight();
    // Blue: picker top-right, hue at blue's place.
    EXPECT_EQ(panel->mScrollRange->getScrollPosition(), 200u);
    // A press at the top-right gives the base colour; the swatch follows live.
    previews = 0;
    panel->pressSquare(w, 0);
    EXPECT_NEAR(button.getColour().blue, 1.0f, 1e-5);
    EXPECT_GT(previews, 0);
    panel->pressSquare(0, h / 2);  // left edge: white x (1 - y)
    EXPECT_NEAR(button.getColour().red, 0.5f, 0.01);
    EXPECT_EQ(panel->mEditRed->getCaption(), std::to_string(int(button.getColour().red * 255)));
    panel->pressSquare(w / 3, h);  // bottom: black
    EXPECT_FLOAT_EQ(button.getColour().green, 0.0f);
    // Cancel restores the colour from before the click and previews it.
    previews = 0;
    panel->mButtonCancel->_riseMouseButtonClick();
    EXPECT_FALSE(window->getVisible());
    EXPECT_NEAR(button.getColour().blue, 1.0f, 1e-5);
    EXPECT_EQ(previews, 1);
    EXPECT_EQ(accepted, 0);
    // OK with alpha 0 after a press in the square gives alpha 1.
    button.notifyClick(button.swatch());
    panel->mAlphaSlider->setScrollPosition(0);
    panel->mAlphaSlider->eventScrollChangePosition(panel->mAlphaSlider, 0);
    EXPECT_FLOAT_EQ(panel->getColour().alpha, 0.0f);
    panel->pressSquare(w, 0);
    panel->mButtonOK->_riseMouseButtonClick();
    EXPECT_EQ(accepted, 1);
    EXPECT_FLOAT_EQ(button.getColour().alpha, 1.0f);
  }
  MyGUI::Gui::getInstance().destroyWidget(holder);
}

TEST_F(GuiWidgetsGui, ColourPanelFieldsGreyBlackAndHueJump) {
  MyGUI::ColourPanel panel;
  const int w = panel.mColourRect->getWidth(), h = panel.mColourRect->getHeight();
  auto centre = [&] {
    return MyGUI::IntPoint(panel.mImagePicker->getLeft() + panel.mImagePicker->getWidth() / 2,
                           panel.mImagePicker->getTop() + panel.mImagePicker->getHeight() / 2);
  };
  panel.setColour(MyGUI::Colour(0.5f, 0.5f, 0.5f, 1));
  EXPECT_EQ(centre(), MyGUI::IntPoint(0, h / 2));
  EXPECT_EQ(panel.mScrollRange->getScrollPosition(), 0u);
  panel.setColour(MyGUI::Colour(0, 1, 1, 1));
  const size_t cyan = panel.mScrollRange->getScrollPosition();
  panel.setColour(MyGUI::Colour(0, 0, 0, 1));
  EXPECT_EQ(centre(), MyGUI::IntPoint(w, h));
  EXPECT_EQ(panel.mScrollRange->getScrollPosition(), cyan);
  struct Case { MyGUI::EditBox* field; const char* typed; const char* left; };
  for (const Case& c : {Case{panel.mEditRed, "300", "255"}, Case{panel.mEditRed, "abc", "0"},
                        Case{panel.mInputAlpha, "2", "1"}, Case{panel.mInputAlpha, "-1", "0"}}) {
    c.field->setCaption(c.typed);
    c.field->eventEditTextChange(c.field);
    EXPECT_EQ(c.field->getCaption(), c.left) << c.typed;
  }
  EXPECT_FLOAT_EQ(panel.getColour().alpha, 0.0f);
  // A hue move with the picker on the white side jumps it to the colourful side.
  panel.setColour(MyGUI::Colour(1, 1, 1, 1));
  ASSERT_EQ(centre().left, 0);
  panel.mScrollRange->setScrollPosition(300);
  panel.mScrollRange->eventScrollChangePosition(panel.mScrollRange, 300);
  EXPECT_EQ(centre().left, w);
  EXPECT_NEAR(panel.getColour().green, 1.0f, 1e-5);  // cyan
  EXPECT_NEAR(panel.getColour().red, 0.0f, 1e-5);
}

TEST_F(GuiWidgetsGui, DropDownLinesCascadeOneThirtySecondApart) {
  platform->SetViewSize(640, 400);
  auto* combo = MyGUI::Gui::getInstance().createWidget<MyGUI::ComboBox>("ComboBox", MyGUI::IntCoord(10, 10, 120, 26),
                                                                         MyGUI::Align::Default, "Main");
  ASSERT_TRUE(combo->isType<MyGUI::AniComboBox>());
  for (const char* item : {"a", "b", "c", "d", "e"}) combo->addItem(item);
  MyGUI::ListLinesOf(combo).mCaptionFollowsList = true;
  frame(16);
  // Opened by a press on its arrow button; the drop-down takes the key focus.
  ZuEngine::IGuiInput* in = root->Input();
  in->InjectMousePress(118, 23, 0, 1, 0);
  in->InjectMouseRelease(118, 23, 0);
  auto* list = MyGUI::InputManager::getInstance().getKeyFocusWidget()->castType<MyGUI::ListBox>(false);
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(list->getVisible());
  for (size_t i = 0; i < 5; ++i) {
    MyGUI::Widget* line = list->getWidgetByIndex(i);
    ASSERT_NE(line, nullptr) << i;
    const AniState* s = MyGUI::FindAni(line);
    ASSERT_NE(s, nullptr) << i;
    EXPECT_TRUE(s->mAniEnable) << i;
    EXPECT_FLOAT_EQ(s->mAniDelay, 0.03125f * float(i)) << i;  // 0, 0.03125 ... 0.125 s
  }
  frame(16);
  frame(16);
  EXPECT_GT(MyGUI::FindAni(list->getWidgetByIndex(0))->mAniProgress, 0.0f);
  EXPECT_FLOAT_EQ(MyGUI::FindAni(list->getWidgetByIndex(4))->mAniProgress, 0.0f);  // still waiting
  // Moving through the list sets the caption while the combo box asks for it.
  EXPECT_EQ(combo->getCaption(), "");
  in->InjectKeyPress(int(MyGUI::KeyCode::ArrowDown), 0);
  ASSERT_NE(list->getIndexSelected(), MyGUI::ITEM_NONE);
  EXPECT_EQ(combo->getCaption(), list->getItemNameAt(list->getIndexSelected()));
  const MyGUI::UString followed = combo->getCaption();
  MyGUI::ListLinesOf(combo).mCaptionFollowsList = false;
  in->InjectKeyPress(int(MyGUI::KeyCode::ArrowDown), 0);
  EXPECT_EQ(combo->getCaption(), followed);

  // A list box outside a combo box draws its lines without animation; one
  // with a line font gives it to every line it makes.
  auto* plain = MyGUI::Gui::getInstance().createWidget<MyGUI::ListBox>("ListBox", MyGUI::IntCoord(200, 0, 100, 100),
                                                                       MyGUI::Align::Default, "Main");
  auto* fonted = MyGUI::Gui::getInstance().createWidget<MyGUI::ListBox>("ListBox", MyGUI::IntCoord(320, 0, 100, 100),
                                                                        MyGUI::Align::Default, "Main");
  MyGUI::ListLinesOf(fonted).mLineFontOverride = true;
  MyGUI::ListLinesOf(fonted).mLineFontName = "ItemText";
  for (const char* item : {"a", "b", "c"}) {
    plain->addItem(item);
    fonted->addItem(item);
  }
  frame(16);
  const size_t running = MyGUI::AniRunning();
  plain->setVisible(false);
  plain->setVisible(true);
  EXPECT_EQ(MyGUI::AniRunning(), running);
  ASSERT_NE(plain->getWidgetByIndex(0), nullptr);
  EXPECT_FALSE(MyGUI::FindAni(plain->getWidgetByIndex(0))->mAniEnable);
  auto fontOf = [](MyGUI::Widget* line) { return line->castType<MyGUI::TextBox>()->getFontName(); };
  EXPECT_NE(fontOf(plain->getWidgetByIndex(0)), "ItemText");
  ASSERT_NE(fonted->getWidgetByIndex(2), nullptr);
  EXPECT_EQ(fontOf(fonted->getWidgetByIndex(2)), "ItemText");
  // Any other mode than 2: the lines are drawn as the library draws them.
  MyGUI::PrepareListLines(list, 0);
  EXPECT_FALSE(MyGUI::FindAni(list->getWidgetByIndex(0))->mAniEnable);
  MyGUI::Gui::getInstance().destroyWidget(plain);
  MyGUI::Gui::getInstance().destroyWidget(fonted);
  MyGUI::Gui::getInstance().destroyWidget(combo);
}

}  // namespace
