// The GUI's render platform on the graphics layer, and the widgets and
// wrappers on a running GUI (headless device, no video driver: every image is
// missing, so skins draw their vertex colours).
#include <gtest/gtest.h>

#include <MYGUI/MyGUI.h>

#include <cmath>
#include <cstring>

#include "gui/engine_binding.h"
#include "tests/gui/gui_test_device.h"
#include "gui/layout/base_layout.h"
#include "gui/text/tag_edit_box.h"
#include "gui/widgets/title_value_slider.h"
#include "platform/core/clock.h"
#include "platform/gfx/gfx.h"
#include "services/sys_util.h"

namespace {

using Device = vp::gui::test::GuiTestDevice;

// Strips trailing newlines so the tests can compare a message by equality: "text\n\n" becomes
// "text". An empty description ends the loop before back() is reached.
std::string Description(const MyGUI::Exception& e) {
  std::string d = e.getDescription();
  while (!d.empty() && d.back() == '\n') d.pop_back();
  return d;
}

class GuiPlatformRender : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so the tests use
    // dev.device without checking it.
    if (!dev.Make(64, 64)) GTEST_SKIP() << "no graphics device";
    log.setSTDOutputEnabled(false);
  }
  Device dev;
  MyGUI::LogManager log;
};

TEST_F(GuiPlatformRender, ViewSizeAndInitialiseFailures) {
  MyGUI::DirectX11RenderManager rm;
  // A zero size is raised to 1 x 1, which keeps the pixel scales finite: 1 / 1 = 1 on both axes,
  // and height / width = 1.
  rm.setViewSize(0, 0);
  EXPECT_EQ(rm.getViewSize(), MyGUI::IntSize(1, 1));
  EXPECT_FLOAT_EQ(rm.getInfo().pixScaleX, 1.0f);
  EXPECT_FLOAT_EQ(rm.getInfo().pixScaleY, 1.0f);
  EXPECT_FLOAT_EQ(rm.getInfo().aspectCoef, 1.0f);
  try {
    rm.initialise(dev.device.Get());  // no viewport bound yet
    // FAIL returns from the test and does not throw, so the handler below sees only what
    // initialise itself raised.
    FAIL() << "initialised without a viewport";
  } catch (const MyGUI::Exception& e) {
    EXPECT_EQ(Description(e), "RenderManager 0 viewport sets");
  }
  const float clear[4] = {0, 0, 0, 0};
  // The viewport is 64 x 48 on a 64 x 64 target, so the size expected below can only come from the
  // viewport. It also replaces the 1 x 1 set earlier.
  dev.Bind(64, 48, clear);
  rm.initialise(dev.device.Get());
  EXPECT_EQ(rm.getViewSize(), MyGUI::IntSize(64, 48));
  EXPECT_EQ(rm.getVertexFormat(), MyGUI::VertexColourType::ColourABGR);
  try {
    // The viewport is still bound here, so this failure is the one for a repeated call, which the
    // message confirms.
    rm.initialise(dev.device.Get());
    FAIL() << "initialised twice";
  } catch (const MyGUI::Exception& e) {
    EXPECT_EQ(Description(e), "RenderManager initialised twice");
  }
  // Texture names are unique within a manager: the second request throws and does not hand back
  // the first texture.
  rm.createTexture("t");
  EXPECT_THROW(rm.createTexture("t"), MyGUI::Exception);
  // No expectation is needed: destroying null has to return quietly, and an exception would fail
  // the test.
  rm.destroyTexture(nullptr);
  // One shutdown belongs to one initialise, and a second throws. The texture "t" is deliberately
  // still alive at this point.
  rm.shutdown();
  EXPECT_THROW(rm.shutdown(), MyGUI::Exception);
}

TEST_F(GuiPlatformRender, LockRulesAndGrowth) {
  const float clear[4] = {0, 0, 0, 0};
  dev.Bind(64, 64, clear);
  MyGUI::DirectX11RenderManager rm;
  rm.initialise(dev.device.Get());
  auto* tex = static_cast<MyGUI::DirectX11Texture*>(rm.createTexture("atlas"));
  // 4 x 4 pixels of four bytes make the 64 bytes that the loop below fills, with rows packed
  // without padding.
  tex->createManual(4, 4, MyGUI::TextureUsage::Static | MyGUI::TextureUsage::Write, MyGUI::PixelFormat::R8G8B8A8);
  auto* px = static_cast<std::uint8_t*>(tex->lock(MyGUI::TextureUsage::Write));
  ASSERT_NE(px, nullptr);
  // A nested lock returns null and leaves the first one in force, so px stays valid for the writes
  // that follow.
  EXPECT_EQ(tex->lock(MyGUI::TextureUsage::Write), nullptr);  // already locked
  for (int i = 0; i < 16; ++i) {
    // Bytes go in as blue, green, red, alpha in spite of the format's name. The read-back after
    // growing uses the same order, so index 0 is blue and index 2 is red.
    px[i * 4 + 0] = 10;  // blue
    px[i * 4 + 1] = 20;
    px[i * 4 + 2] = 200;  // red
    px[i * 4 + 3] = 255;
  }
  tex->unlock();
  EXPECT_EQ(tex->lock(MyGUI::TextureUsage::Read), nullptr);  // reading gives nothing
  // The refused read lock is still followed by an unlock, and the next write lock must work after
  // it.
  tex->unlock();
  auto* again = static_cast<std::uint8_t*>(tex->lock(MyGUI::TextureUsage::Write));
  // Locking again gives the same buffer with its contents kept, so a caller may change a few
  // pixels and leave the others alone.
  ASSERT_EQ(again, px);
  EXPECT_EQ(again[2], 200);  // the old pixels
  tex->unlock();

  // Growing to the current size succeeds. A request with either side smaller is refused and
  // changes nothing: 2 x 8 has the same area as 4 x 4 but is narrower.
  EXPECT_TRUE(tex->grow(4, 4));
  EXPECT_FALSE(tex->grow(2, 8));
  EXPECT_EQ(tex->getWidth(), 4);
  ASSERT_TRUE(tex->grow(8, 8));
  EXPECT_EQ(tex->getWidth(), 8);
  EXPECT_EQ(tex->getHeight(), 8);
  // (3, 3) is the last pixel of the old 4 x 4 area. Finding its colour there shows that growing
  // copies the old image to the same coordinates.
  const auto p = dev.Pixel(tex->texture(), 3, 3);
  EXPECT_EQ(p[0], 10);
  EXPECT_EQ(p[2], 200);
  rm.shutdown();
}

TEST_F(GuiPlatformRender, MissingImageAndRenderTargetRestore) {
  const float clear[4] = {0, 0, 0, 0};
  dev.Bind(64, 64, clear);
  MyGUI::DirectX11RenderManager rm;
  rm.initialise(dev.device.Get());
  MyGUI::ITexture* missing = rm.createTexture("nowhere.png");
  // A file that can't be found raises no exception. The texture stays usable as an object and just
  // has no view.
  missing->loadFromFile("nowhere.png");
  EXPECT_EQ(static_cast<MyGUI::DirectX11Texture*>(missing)->view(), nullptr);

  auto* rt = static_cast<MyGUI::DirectX11Texture*>(rm.createTexture("rt"));
  rt->createManual(16, 8, MyGUI::TextureUsage::RenderTarget, MyGUI::PixelFormat::R8G8B8A8);
  MyGUI::IRenderTarget* target = rt->getRenderTarget();
  EXPECT_EQ(target, rt->getRenderTarget());
  // The aspect is height / width: 8 / 16 = 0.5.
  EXPECT_FLOAT_EQ(target->getInfo().aspectCoef, 0.5f);
  // Nothing is drawn between the two calls, as the test is about state: end must put back the
  // target and the 64 wide viewport bound before begin, not leave the texture's own 16 wide one.
  target->begin();
  target->end();
  ID3D11RenderTargetView* bound = nullptr;
  dev.context->OMGetRenderTargets(1, &bound, nullptr);
  EXPECT_EQ(bound, dev.rtv.Get());
  // OMGetRenderTargets adds a reference to the view it returns, so it has to be released here.
  if (bound) bound->Release();
  D3D11_VIEWPORT v{};
  // On input this is the room in the array, on output the number of viewports written.
  UINT n = 1;
  dev.context->RSGetViewports(&n, &v);
  EXPECT_FLOAT_EQ(v.Width, 64.0f);
  rm.shutdown();
}

// A running GUI on the headless device, with the GUI's own files.
class GuiPlatformGui : public ::testing::Test {
 protected:
  // The order matters. The render manager refuses to start without a viewport, so the target is
  // bound before the platform is initialised, and the resource locations are added before the root
  // loads files by bare name.
  void SetUp() override {
    if (!dev.Make(200, 100)) GTEST_SKIP() << "no graphics device";
    const float clear[4] = {0, 0, 1, 1};
    dev.Bind(200, 100, clear);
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
  }
  // Tears down in reverse: the root was built on the platform, so it goes first, and the default
  // clock is reset before the clock member dies. This also runs after a skipped SetUp, when both
  // pointers are null and reset does nothing.
  void TearDown() override {
    root.reset();
    platform.reset();
    vp::SetDefaultClock(nullptr);
  }
  MyGUI::TitleValueSlider* slider(const std::map<std::string, std::string>& props, bool oneLine = false) {
    auto* w = MyGUI::Gui::getInstance().createWidget<MyGUI::TitleValueSlider>(
        "TitleValueSlider", MyGUI::IntCoord(0, 0, 300, 24), MyGUI::Align::Default, "Main");
    // The one-line mark goes on before the properties, because "TitleWidth" has an effect only on
    // a one-line slider.
    if (oneLine) w->setUserString("1L", "1");
    // A std::map iterates by key, so the properties are applied in alphabetical order, not in the
    // order a test lists them.
    for (const auto& [k, v] : props) w->setProperty(k, v);
    return w;
  }
  Device dev;
  vp::VirtualClock clock;
  std::unique_ptr<vp::gui::GuiPlatformHolder> platform;
  std::unique_ptr<vp::gui::GuiRootHolder> root;
};

TEST_F(GuiPlatformGui, HalfAlphaQuadBlendsAndTickWrapGivesSmallFrameTime) {
  auto* w = MyGUI::Gui::getInstance().createWidget<MyGUI::Widget>("WhiteSkin", MyGUI::IntCoord(10, 10, 40, 40),
                                                                  MyGUI::Align::Default, "Main");
  w->setColour(MyGUI::Colour(1, 0, 0));
  w->setAlpha(0.5f);
  auto& rm = platform->renderManager();
  // Five milliseconds before a 32-bit millisecond counter wraps. After the 12 ms advance its low
  // 32 bits read 7, and 7 - (2^32 - 5) modulo 2^32 is 12, hence the 0.012 s expected below.
  clock.Set(std::chrono::milliseconds((std::int64_t(1) << 32) - 5));
  rm.drawOneFrame();
  EXPECT_FLOAT_EQ(rm.lastFrameTime(), 0.0f);  // the first frame
  clock.Advance(std::chrono::milliseconds(12));  // the 32-bit tick wraps
  const float blue[4] = {0, 0, 1, 1};
  // Clears away the first frame. Without this the half-transparent quad would blend over itself
  // and red would come to about 191 instead of 128.
  dev.Bind(200, 100, blue);
  rm.drawOneFrame();
  EXPECT_NEAR(rm.lastFrameTime(), 0.012f, 1e-6);
  // Red at half alpha over blue: source x alpha + destination x (1 - alpha).
  const auto inside = dev.Pixel(dev.back.Get(), 30, 30);
  EXPECT_NEAR(inside[2], 128, 2);
  EXPECT_NEAR(inside[0], 127, 2);
  const auto outside = dev.Pixel(dev.back.Get(), 120, 80);
  EXPECT_EQ(outside[0], 255);
  EXPECT_EQ(outside[2], 0);
}

// A step becomes minimum + step / Range x (maximum - minimum): 783 / 1000 x 255 = 199.665. The
// caption is rounded for display, here to "200", while the event carries the unrounded value. A
// Range of 0 must give 0, not a division by zero.
TEST_F(GuiPlatformGui, SliderTable) {
  struct Case {
    std::map<std::string, std::string> props;
    size_t step;
    const char* text;
    float value;
  } cases[] = {
      {{}, 37, "37.0", 37.0f},
      {{{"MaxValue", "1"}}, 37, "0.37", 0.37f},
      {{{"Range", "10"}, {"MaxValue", "1"}}, 3, "0.3", 0.3f},
      {{{"IsFloat", "false"}, {"MaxValue", "255"}, {"Range", "1000"}}, 783, "200", 199.665f},
      {{{"Range", "0"}}, 0, "0.00", 0.0f},
  };
  for (const Case& c : cases) {
    auto* s = slider(c.props);
    // No case expects -1, so an event that never arrives fails the comparison.
    float reported = -1;
    s->eventValueChanged += MyGUI::newDelegate(
        std::function<void(MyGUI::TitleValueSlider*, float)>([&](MyGUI::TitleValueSlider*, float v) { reported = v; }),
        1);
    s->getSlider()->setScrollPosition(c.step);
    // Called by hand in place of a user's drag. It takes the position read back from the slider,
    // so the position has to be set first.
    s->userMoved(s->getSlider()->getScrollPosition());
    EXPECT_EQ(s->getValueText()->getCaption().asUTF8(), c.text);
    EXPECT_NEAR(reported, c.value, 0.01f);
    MyGUI::Gui::getInstance().destroyWidget(s);
  }
  // Values out of range, and the maximum.
  auto* s = slider({{"MinValue", "10"}, {"MaxValue", "20"}});
  s->setValue(20);
  EXPECT_EQ(s->getSlider()->getScrollPosition(), 100u);
  // A value beyond either end sends the slider to step 0, not to the nearest end, so 20.2 lands on
  // the minimum and not on step 100.
  s->setValue(20.2f);  // one step above the maximum
  EXPECT_EQ(s->getSlider()->getScrollPosition(), 0u);
  s->setValue(3);
  EXPECT_EQ(s->getSlider()->getScrollPosition(), 0u);
  EXPECT_EQ(s->getValueText()->getCaption().asUTF8(), "10.0");
  // "TitleWidth" only on a one-line slider; above 1000 counts as 100.
  auto* one = slider({}, true);
  one->setProperty("TitleWidth", "1500");
  EXPECT_EQ(one->getTitle()->getWidth(), 100);
  // The slider starts where the title ends, so the title's width is also its left edge.
  EXPECT_EQ(one->getSlider()->getLeft(), 100);
  auto* plain = slider({});
  const int before = plain->getTitle()->getWidth();
  plain->setProperty("TitleWidth", "1500");
  EXPECT_EQ(plain->getTitle()->getWidth(), before);
}

class Demo : public wraps::BaseLayout {
 public:
  // Binding runs in the constructor's body, after the members' nullptr initialisers. Done from a
  // base constructor, those initialisers would wipe out the bound pointers.
  explicit Demo(MyGUI::Widget* parent = nullptr) { initialiseByAttributes(this, parent); }
  // Pairs each member with a widget name as written in the layout, without the prefix that each
  // instance puts in front.
  static void declareLayoutFields(wraps::FieldAttributes<Demo>& f) {
    f.add(&Demo::ok, "BtnOk");
    f.add(&Demo::wrong, "TxtTags");  // a TextBox bound as an EditBox
  }
  MyGUI::Button* ok = nullptr;
  MyGUI::EditBox* wrong = nullptr;
};
VP_GUI_LAYOUT(Demo, "GuiDemo.layout");

TEST_F(GuiPlatformGui, WrapperTable) {
  // Two instances of one layout live side by side. Their different prefixes keep the widget names
  // apart.
  Demo a, b;
  EXPECT_NE(a.prefix(), b.prefix());
  ASSERT_NE(a.ok, nullptr);
  EXPECT_NE(a.ok, b.ok);
  EXPECT_EQ(a.ok->getName(), a.prefix() + "BtnOk");
  ASSERT_NE(a.wrong, nullptr);  // a stand-by of the right class
  EXPECT_EQ(a.wrong->getSize(), MyGUI::IntSize(0, 0));
  EXPECT_EQ(a.mainWidget()->getUserString("BaseLayoutPrefix"), a.prefix());

  MyGUI::Widget* missing = nullptr;
  try {
    // Unlike the mistyped field above, which gets a stand-by, a name that isn't in the layout
    // throws here, and the message names the layout.
    a.assignWidget(missing, "Nope");
    FAIL();
  } catch (const MyGUI::Exception& e) {
    EXPECT_EQ(Description(e), "Can't assign widget with name 'Nope'. [GuiDemo.layout]");
  }
  try {
    wraps::BaseLayout none("GuiDemoMissing.layout");
    FAIL();
  } catch (const MyGUI::Exception& e) {
    EXPECT_EQ(Description(e), "No root widget. ['GuiDemoMissing.layout]");
  }

  // On an existing widget: the layout's prefix, nothing destroyed at shutdown.
  {
    wraps::BaseLayout inner("", a.ok);
    EXPECT_EQ(inner.prefix(), a.prefix());
    MyGUI::Button* found = nullptr;
    inner.assignWidget(found, "BtnOk");
    EXPECT_EQ(found, a.ok);
  }
  // The inner wrapper has gone out of scope by now, and the widget it was put on is still found
  // under its full name.
  EXPECT_NE(a.mainWidget()->findWidget(a.prefix() + "BtnOk"), nullptr);
}

// The widgets have no parent widget, so they snap to the 200 x 100 view. "Right Bottom" gives 200
// - 50 = 150 and 100 - 29 = 71; in "Center" 71 / 2 is cut to 35. Only "Stretch" changes the size.
TEST_F(GuiPlatformGui, SnapToParent) {
  struct Case {
    const char* snap;
    MyGUI::IntCoord expect;
  } cases[] = {
      {"Stretch", {0, 0, 200, 100}},
      {"Right Bottom", {150, 71, 50, 29}},
      {"Center", {75, 35, 50, 29}},  // (200 - 50) / 2, (100 - 29) / 2
  };
  for (const Case& c : cases) {
    auto* w = MyGUI::Gui::getInstance().createWidget<MyGUI::Widget>("PanelEmpty", MyGUI::IntCoord(3, 4, 50, 29),
                                                                    MyGUI::Align::Default, "Main");
    w->setUserString("SnapTo", c.snap);
    wraps::snapToParent(w);
    EXPECT_EQ(w->getCoord(), c.expect) << c.snap;
    MyGUI::Gui::getInstance().destroyWidget(w);
  }
}

// The edit box counts, inserts, copies and erases by the colour-tag rules.
TEST_F(GuiPlatformGui, EditBoxWorksOnVisibleCharactersOfTaggedText) {
  auto* created = MyGUI::Gui::getInstance().createWidget<MyGUI::EditBox>("EditBox", MyGUI::IntCoord(0, 0, 180, 60),
                                                                         MyGUI::Align::Default, "Main");
  // With false the cast returns null on a wrong type where it would otherwise throw, so the
  // assertion can report it.
  auto* e = created->castType<MyGUI::TagEditBox>(false);
  ASSERT_NE(e, nullptr) << "the factory's EditBox is ours";
  auto& input = MyGUI::InputManager::getInstance();
  // Injected keys go to the widget with the key focus, so this must come before any use of key().
  input.setKeyFocusWidget(e);
  auto caption = [&] { return e->getCaption().asUTF8(); };
  auto key = [&](MyGUI::KeyCode k, MyGUI::Char c = 0, bool ctrl = false) {
    // Control goes down before the key and up after it, so the edit box sees the modifier held
    // when the key arrives.
    if (ctrl) input.injectKeyPress(MyGUI::KeyCode::LeftControl);
    input.injectKeyPress(k, c);
    input.injectKeyRelease(k);
    if (ctrl) input.injectKeyRelease(MyGUI::KeyCode::LeftControl);
  };
  auto systemClipboard = [] {
    // The zeroed buffer yields an empty string if nothing is written to it.
    wchar_t buf[64] = {0};
    int len = 64;
    vp::GetSysUtil()->GetClipboardTextSync(buf, &len);
    return MyGUI::UString(std::wstring(buf)).asUTF8();
  };
  int changes = 0;
  e->eventEditTextChange += MyGUI::newDelegate(
      std::function<void(MyGUI::EditBox*)>([&](MyGUI::EditBox*) { ++changes; }), 1);

  e->setCaption("#T80FF0000abcdef");
  EXPECT_EQ(e->getTextLength(), 6u);
  // Positions count visible characters, so 3 means after "abc" and skips the ten characters of the
  // tag. The cursor ends behind the inserted text, at 3 + 1 = 4.
  e->insertText("X", 3);
  EXPECT_EQ(caption(), "#T80FF0000abcXdef");
  EXPECT_EQ(e->getTextCursor(), 4u);

  e->setCaption("#T80FF0000abcdef");
  // The end is exclusive: 1 to 4 selects three characters.
  e->setTextSelection(1, 4);
  EXPECT_EQ(MyGUI::TagTextIterator::getOnlyText(e->getTextSelection()).asUTF8(), "bcd");
  key(MyGUI::KeyCode::C, 0, true);
  EXPECT_EQ(systemClipboard(), "bcd");

  // Typing replaces the selection; '#' is written "##"; the colour stays.
  key(MyGUI::KeyCode::None, '#');
  EXPECT_EQ(caption(), "#T80FF0000a##ef");
  EXPECT_EQ(e->getTextLength(), 4u);
  // Only the typed key has raised the event so far: setCaption, insertText and copying raise none,
  // and replacing a selection counts as one change, not an erase plus an insert.
  EXPECT_EQ(changes, 1);
  // Backspace at the front and Delete keep the tag in front of the rest.
  e->setTextCursor(1);
  key(MyGUI::KeyCode::Backspace);
  EXPECT_EQ(caption(), "#T80FF0000##ef");
  // Backspace left the cursor at 0, in front of "##". One Delete removes both characters, as they
  // show as a single '#'.
  key(MyGUI::KeyCode::Delete);
  EXPECT_EQ(caption(), "#T80FF0000ef");
  // Paste at the end: "a#b" from the system clipboard shows a#b.
  vp::GetSysUtil()->SetClipboardText(L"a#b");
  e->setTextCursor(e->getTextLength());
  key(MyGUI::KeyCode::V, 0, true);
  EXPECT_EQ(MyGUI::TagTextIterator::getOnlyText(e->getCaption()).asUTF8(), "efa#b");
  EXPECT_EQ(e->getTextCursor(), 5u);
  // Undo goes back one edit.
  key(MyGUI::KeyCode::Z, 0, true);
  // The whole paste is one undo step, not one for each character.
  EXPECT_EQ(caption(), "#T80FF0000ef");
  // Colouring an interval: the colour after it is the one it had.
  e->setCaption("#T80FF0000abcdef");
  // The arguments are a start and a count, so this colours "cd". The old colour's tag is written
  // again before "e", or the green would run on to the end.
  e->setTextIntervalColour(2, 2, MyGUI::Colour(0, 1, 0, 1));
  EXPECT_EQ(caption(), "#T80FF0000ab#TFF00FF00cd#T80FF0000ef");
  EXPECT_EQ(e->getTextLength(), 6u);
  // Cutting erases the selection and keeps the colour for the text behind it.
  e->setTextSelection(1, 4);
  key(MyGUI::KeyCode::X, 0, true);
  // The green tag stays although no text is left under it; the tag after it decides the colour of
  // "ef".
  EXPECT_EQ(caption(), "#T80FF0000a#TFF00FF00#T80FF0000ef");
  EXPECT_EQ(e->getOnlyText().asUTF8(), "aef");
  EXPECT_EQ(MyGUI::TagTextIterator::getOnlyText(MyGUI::UString(systemClipboard())).asUTF8(), "bcd");
  // The change handler refers to the local counter, so the widget is destroyed before that goes
  // out of scope.
  MyGUI::Gui::getInstance().destroyWidget(e);
}

}  // namespace
