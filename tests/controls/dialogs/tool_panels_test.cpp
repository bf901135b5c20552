// The tool box (placement, the page messages of its buttons, the
// images-to-video panel it makes) and the frame capture (which frames are
// kept, the PNG files of the frame's pixels, the status on the UI thread and
// the folder it opens) on a view with the virtual clock.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "controls/dialogs/art_font_effects.h"
#include "controls/dialogs/frame_capture.h"
#include "controls/dialogs/small_prompts.h"
#include "controls/dialogs/tool_box.h"
#include "media/ui/uc_images_to_video_panel.h"
#include "overlay_test_util.h"
#include "platform/core/appfolders.h"
#include "platform/core/text.h"
#include "platform/gfx/d3d11.h"
#include "platform/storage/pickers.h"
#include "plugins/common/video_effect_params.h"
#include "services/app_runtime_info.h"
#include "services/json_setting.h"
#include "services/ui_services.h"

using namespace Quenda;
using namespace vp::ui;
namespace fs = std::filesystem;

namespace {

// Drives the tool panels with substitutes for what surrounds them: recording pages, scripted
// folder pickers, a hand-run writer queue, a settable wall clock and a recording launcher. The
// tool box, capture and prompt groups each have a fixture on the shared view, which installs the
// substitutes before a control is made and takes the global ones out again afterwards. A test
// presses buttons or offers frames, lets pending work run through ProcessPending or Later, then
// reads the controls, the recorded calls or the files written. The art-font tests need no view and
// check a lookup table directly.
struct StillPage final : IImagesToVideoPage {
  void StopPlayer() override {}
  vp::Ref<vp::media::MediaStreamSource> MediaSourceStreamSource() override { return nullptr; }
  int MediaKind() const override { return 0; }
  void SetImageSequenceMedia(int, int, double) override {}
  void SetPlayerMediaStreamSource(vp::Ref<vp::media::MediaStreamSource>) override {}
  void ShowMessageDialog(const std::wstring&) override {}
};

// ---- tool box

class ToolPanelsToolBox : public overlaytest::View {
 protected:
  void SetUp() override {
    View::SetUp();
    RecordMessages();
    host = vp::MakeRef<Grid>();
    Host(host, {800, 500});
    pickers = std::make_shared<vp::ScriptedPickerProvider>();
    vp::SetPickerProvider(pickers);
  }
  void TearDown() override {
    // The picker provider is global, so it is cleared here; otherwise later tests would still
    // reach this fixture's scripted one.
    vp::SetPickerProvider(nullptr);
    View::TearDown();
  }
  // The first callback receives whatever the tool box wants hosted, which is the box itself and
  // later its images-to-video panel, so the child count of host tells how many were made. The
  // window size is captured by value and stays the same for the life of the box.
  vp::Ref<UcToolBox> Make(Size window) {
    return UcToolBox::Create(page, view_,
                             {[this](vp::Ref<UIElement> e) { host->Children().Append(e); }, [window] { return window; }});
  }
  std::shared_ptr<StillPage> page = std::make_shared<StillPage>();
  vp::Ref<Grid> host;
  std::shared_ptr<vp::ScriptedPickerProvider> pickers;
};

// The card lies above the command bars (165 from the bottom) in every window
// that holds it there, the small default window included; a lower window
// puts the card's top at the window's top, never beneath the bars' top.
TEST_F(ToolPanelsToolBox, JoinsTheHostCollapsedAndLiesAboveTheCommandBars) {
  // The 200-high window is certain to take the lower-window branch below: a card taller than 50
  // plus 165 is already more than 200.
  const Size windows[] = {{800, 500}, {960, 540}, {800, 600}, {1920, 1080}, {500, 200}};
  for (const Size& window : windows) {
    // The grid is shared by the rounds, so it is emptied to make the count of 1 mean this round's
    // box.
    host->Children().Clear();
    auto box = Make(window);
    ASSERT_EQ(host->Children().Size(), 1u);
    EXPECT_EQ(box->GetVisibility(), Visibility::Collapsed);
    box->SetShown(true);
    EXPECT_EQ(box->GetVisibility(), Visibility::Visible);
    const Thickness m = box->Margin();
    EXPECT_EQ(m.Left + m.Top + m.Right, 0) << window.Height;
    box->Measure(window);
    // DesiredSize includes the margin, so the bottom margin is taken off to get the height of the
    // card alone.
    const double card = box->DesiredSize().Height - m.Bottom;
    // Without a real height the comparisons below would hold for an empty card too, so the test
    // stops here if nothing was laid out.
    ASSERT_GT(card, 50) << window.Height;
    // The expected margin follows from the measured card. A card of 120 in a 500-high window fits
    // above the bars (120 + 165 = 285) and gets 165; in a 200-high window it does not fit and gets
    // 80, which puts its top at 0.
    if (window.Height >= card + 165)
      EXPECT_EQ(m.Bottom, 165) << window.Height;
    else
      EXPECT_DOUBLE_EQ(m.Bottom + card, window.Height) << window.Height;
    box->SetShown(false);
    EXPECT_EQ(box->GetVisibility(), Visibility::Collapsed);
  }
}

TEST_F(ToolPanelsToolBox, ButtonsSendTheirMessagesAndCloseTheBox) {
  auto box = Make({1280, 720});
  // The entries hold references to the box's own buttons, so box must outlive the table. The field
  // a is the first number expected with the message; the second is 0 in the three cases.
  const struct {
    Button& button;
    const wchar_t* name;
    std::int64_t a;
  } cases[] = {{box->RepeatSegmentButton(), L"RepeatSeg", 1},
               {box->PlaybackTimerButton(), L"PlaybackTimer", 1},
               {box->CaptureFramesButton(), L"CaptureFrames", 0}};
  for (const auto& c : cases) {
    // Cleared before the box is shown, so a message sent by the showing itself would also break
    // the comparison with exactly one message.
    messages.clear();
    box->SetShown(true);
    c.button.PerformClick();
    EXPECT_EQ(messages, (std::vector<overlaytest::Message>{{c.name, c.a, 0}}));
    EXPECT_FALSE(box->IsShown());
  }
  box->SetShown(true);
  // Cleared after the showing this time, so what is checked is that the close button's click sends
  // nothing.
  messages.clear();
  box->CloseButton().PerformClick();
  EXPECT_TRUE(messages.empty());
  EXPECT_FALSE(box->IsShown());
}

TEST_F(ToolPanelsToolBox, XboxHidesTheCaptureButton) {
  // The device facts are set before the box is made, so they are already in place when it decides
  // on its buttons.
  SetDeviceFacts({false, false, true, 7});
  auto box = Make({1280, 720});
  EXPECT_EQ(box->CaptureFramesButton().GetVisibility(), Visibility::Collapsed);
  EXPECT_EQ(box->PlaybackTimerButton().GetVisibility(), Visibility::Visible);
}

TEST_F(ToolPanelsToolBox, ImagesToVideoIsMadeOnceWithTheMarginOfItsWindow) {
  // The two directions are independent. Width decides the left margin: 900 gives 0 and 1200 gives
  // 600. Height decides the bottom one: 700 gives 165 and 500 gives 0. The four cases are the four
  // combinations.
  const struct {
    Size window;
    Thickness margin;
  } cases[] = {{{900, 700}, {0, 0, 0, 165}},
               {{1200, 700}, {600, 0, 0, 165}},
               {{1200, 500}, {600, 0, 0, 0}},
               {{900, 500}, {0, 0, 0, 0}}};
  for (const auto& c : cases) {
    host->Children().Clear();
    auto box = Make(c.window);
    EXPECT_FALSE(box->IsImagesToVideoShown());
    box->ShowImagesToVideo();
    auto* panel = box->ImagesToVideo();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->Margin(), c.margin) << c.window.Width << "x" << c.window.Height;
    // The two children are the tool box and its panel. The count and the panel's address are
    // checked again after the click, which must reveal the existing panel and not make a second
    // one.
    EXPECT_EQ(host->Children().Size(), 2u);
    EXPECT_FALSE(box->IsImagesToVideoShown());  // made collapsed
    box->ImagesToVideoShowButton().PerformClick();
    EXPECT_EQ(box->ImagesToVideo(), panel);
    EXPECT_EQ(host->Children().Size(), 2u);
    EXPECT_TRUE(box->IsImagesToVideoShown());
  }
}

TEST_F(ToolPanelsToolBox, PickButtonStaysDisabledUntilThePanelCompletes) {
  auto box = Make({1280, 720});
  // The scripted picker needs an answer ready before the click. A cancel ends the request without
  // a folder, and the button has to come back even then.
  pickers->QueueCancel();
  box->ImagesToVideoPickButton().PerformClick();
  EXPECT_FALSE(box->ImagesToVideoPickButton().IsEnabled());
  box->ImagesToVideoPickButton().PerformClick();  // a second press while disabled starts nothing
  EXPECT_EQ(pickers->FolderRequests().size(), 1u);
  // The wait uses real time, at most 2000 sleeps of about 1 ms, and runs the view's pending work
  // on this thread after each, since the button is enabled again by work that arrives there. The
  // bound turns a lost completion into a failed expectation instead of a hang.
  for (int i = 0; i < 2000 && !box->ImagesToVideoPickButton().IsEnabled(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    view_.ProcessPending();
  }
  EXPECT_TRUE(box->ImagesToVideoPickButton().IsEnabled());
  EXPECT_EQ(pickers->FolderRequests().size(), 1u);
}

// What the page hears when the tool box plays one opened image.
struct ImagePage final : IImagesToVideoPage {
  void StopPlayer() override {}
  vp::Ref<vp::media::MediaStreamSource> MediaSourceStreamSource() override { return nullptr; }
  int MediaKind() const override { return kind; }
  void SetImageSequenceMedia(int w, int h, double r) override {
    kind = 1;
    width = w;
    height = h;
    rate = r;
  }
  void SetPlayerMediaStreamSource(vp::Ref<vp::media::MediaStreamSource> s) override {
    // A null source takes the media away and is not counted, so plays is the number of sources
    // really handed over.
    if (s) ++plays;
  }
  void ShowMessageDialog(const std::wstring& text) override { dialogs.push_back(text); }
  int kind = 0, width = 0, height = 0, plays = 0;
  double rate = 0;
  std::vector<std::wstring> dialogs;
};

TEST_F(ToolPanelsToolBox, AnOpenedImagePlaysThroughItsPanelWithTheToolsPutAway) {
  // The process id keeps test processes that run at the same time from sharing one picture file.
  const fs::path file = fs::temp_directory_path() / ("vp_toolbox_" + std::to_string(::getpid()) + ".png");
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  // The odd width is deliberate: 7 must reach the page as 6, while the height of 4 is even already
  // and must stay as it is.
  img.width = 7;
  img.height = 4;
  img.format = PNG_FORMAT_BGRA;
  const std::vector<std::uint8_t> px(7 * 4 * 4, 180);
  ASSERT_NE(png_image_write_to_file(&img, file.c_str(), 0, px.data(), 0, nullptr), 0);
  auto imagePage = std::make_shared<ImagePage>();
  auto box = UcToolBox::Create(imagePage, view_,
                               {[this](vp::Ref<UIElement> e) { host->Children().Append(e); }, [] { return Size{1280, 720}; }});
  // Waits until the page has received the given number of sources in total, then demands equality,
  // so a source too many fails as well as one too few.
  auto pump = [&](int plays) {
    for (int i = 0; i < 2000 && imagePage->plays < plays; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      view_.ProcessPending();
    }
    return imagePage->plays == plays;
  };
  // The second round opens an image when the panel already exists. The play count runs on, so
  // round 2 waits for a total of 2.
  for (int round = 1; round <= 2; ++round) {
    box->OpenImage(vp::MakeRef<vp::StorageFile>(file));
    ASSERT_NE(box->ImagesToVideo(), nullptr);
    EXPECT_FALSE(box->IsImagesToVideoShown()) << "the image plays; the panel stays put away";
    EXPECT_EQ(box->SettingsArea().GetVisibility(), Visibility::Collapsed);
    EXPECT_EQ(host->Children().Size(), 2u) << "one panel, made once";
    ASSERT_TRUE(pump(round));
    EXPECT_EQ(imagePage->kind, 1);
    EXPECT_EQ(imagePage->width, 6) << "made even";
    EXPECT_EQ(imagePage->height, 4);
    EXPECT_EQ(imagePage->rate, 10.0);
  }
  EXPECT_TRUE(imagePage->dialogs.empty());
  box->SetShown(true);  // the Toolbox command later: the tools are there again
  EXPECT_EQ(box->SettingsArea().GetVisibility(), Visibility::Visible);
  EXPECT_TRUE(box->IsShown());
  fs::remove(file);
}

// ---- frame capture

// Work the test runs when it chooses (the picture writer).
struct ManualExecutor final : vp::IExecutor {
  void Post(std::function<void()> work) override { queue.push_back(std::move(work)); }
  // Each item leaves the queue before it runs, so work may post more work without disturbing the
  // loop; the additions run in the same call and are counted too.
  std::size_t RunAll() {
    std::size_t n = 0;
    while (!queue.empty()) {
      auto w = std::move(queue.front());
      queue.pop_front();
      w();
      ++n;
    }
    return n;
  }
  // No lock guards the queue. The test that runs it on another thread joins that thread before the
  // queue is used again.
  std::deque<std::function<void()>> queue;
};

// Reads the whole file and lets libpng convert it to four bytes per pixel in the order blue,
// green, red, alpha, whatever layout the file has. A missing or malformed file gives false. A
// picture of 5 by 3 yields 60 bytes.
bool DecodePng(const fs::path& file, std::vector<std::uint8_t>& bgra, std::uint32_t& w, std::uint32_t& h) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), {});
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, b.data(), b.size())) return false;
  // The format must be chosen between the two read calls: beginning the read fills in the file's
  // own format, and the buffer size on the next line is computed from this field.
  img.format = PNG_FORMAT_BGRA;
  bgra.resize(PNG_IMAGE_SIZE(img));
  w = img.width;
  h = img.height;
  return png_image_finish_read(&img, nullptr, bgra.data(), 0, nullptr) != 0;
}

class ToolPanelsCapture : public overlaytest::View {
 protected:
  void SetUp() override {
    View::SetUp();
    // The folder carries the process id and the test name, so tests do not find each other's
    // pictures.
    home = fs::temp_directory_path() / ("vp_capture_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
    fs::create_directories(home);
    ::setenv("VORELPLAYER_HOME", home.c_str(), 1);
    // The folders are read again after the variable is set, so that the snapshots land below home,
    // where Files looks for them.
    vp::ReloadAppFolders();
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // This instant is 2027-01-15 08:00:00.250 in UTC, which gives the digits 20270115080000250 in
    // the file names. The time zone is fixed above because another zone would change the hour.
    wall = std::chrono::system_clock::from_time_t(1'800'000'000) + std::chrono::milliseconds(250);
    // The clock and the launcher are static hooks that capture this fixture. The clock reads wall
    // at call time, so a test can move the time simply by changing the member.
    UcFrameCapture::WallClock() = [this] { return wall; };
    // Records the folder and the files to select instead of opening a folder window on the machine
    // that runs the tests.
    UcFrameCapture::Launcher() = [this](const fs::path& folder, const std::vector<fs::path>& select) {
      launches.emplace_back(folder, select);
      return S_OK;
    };
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_0};
    // WARP is the software renderer, so the tests need no graphics hardware.
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, levels, 2, D3D11_SDK_VERSION,
                                device.GetAddressOf(), nullptr, context.GetAddressOf()),
              S_OK);
    overlay = vp::MakeRef<Grid>();
    Host(overlay, {1280, 720});
    // The panel works with the fixture's own params and writer: its hook is found in params, and
    // its pictures wait in writer until the test runs them.
    panel = UcFrameCapture::Create(view_, params, &writer);
    panel->Host = overlay;
    // The snapshot folder opens on a pool thread, then is kept on the view's.
    for (int i = 0; i < 2000 && !panel->Sink().Folder(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      view_.ProcessPending();
    }
    ASSERT_NE(panel->Sink().Folder(), nullptr);
  }
  void TearDown() override {
    // Both hooks point into this fixture and would dangle in the next test if they stayed set.
    UcFrameCapture::WallClock() = nullptr;
    UcFrameCapture::Launcher() = nullptr;
    fs::remove_all(home);
    View::TearDown();
  }
  // A texture whose pixel (x, y) is (b, g, r) = (x * 20, y * 40, seed), opaque.
  vp::ComPtr<ID3D11Texture2D> Frame(std::uint32_t w, std::uint32_t h, std::uint8_t seed,
                                    DXGI_FORMAT format = DXGI_FORMAT_B8G8R8A8_UNORM) {
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        auto* p = &px[(std::size_t(y) * w + x) * 4];
        // The products fit a byte up to x = 12 and y = 6; larger frames would wrap round and no
        // longer match a plain x * 20 or y * 40.
        p[0] = std::uint8_t(x * 20);
        p[1] = std::uint8_t(y * 40);
        p[2] = seed;
        p[3] = 255;
        // Swapping the outer bytes keeps the colour the same in the other layout. Pixel (1, 0)
        // with seed 90 is 20, 0, 90 in BGRA order and 90, 0, 20 in RGBA order.
        if (format == DXGI_FORMAT_R8G8B8A8_UNORM) std::swap(p[0], p[2]);
      }
    D3D11_TEXTURE2D_DESC d{};
    d.Width = w;
    d.Height = h;
    d.MipLevels = 1;
    d.ArraySize = 1;
    d.Format = format;
    d.SampleDesc = {1, 0};
    d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    // The rows are packed, so the pitch is four bytes times the width. Direct3D copies the data
    // during creation, so px may go when the function returns.
    D3D11_SUBRESOURCE_DATA init{px.data(), w * 4, 0};
    vp::ComPtr<ID3D11Texture2D> t;
    EXPECT_EQ(device->CreateTexture2D(&d, &init, t.GetAddressOf()), S_OK);
    return t;
  }
  // The effect library's side: the hook sees the frame while the flag is on.
  void Offer(ID3D11Texture2D* texture, std::int64_t sampleTime) {
    // The flag is tested without the lock, so a frame costs almost nothing while capture is off.
    // The hook is tested again under the lock because it may be empty even when the flag was seen
    // on.
    if (std::atomic_ref<std::uint32_t>(params.frameHookOn).load() == 0) return;
    std::lock_guard lock(params.changedLock);
    if (!params.frameHook) return;
    std::uint32_t w = 0, h = 0;
    params.frameHook(texture, w, h, sampleTime);
  }
  // Times of one frame of 30 fps in 100-ns units.
  static std::int64_t At30(int i) { return std::int64_t(i) * 10'000'000 / 30; }
  std::vector<fs::path> Files() const {
    std::vector<fs::path> out;
    const fs::path dir = home / "Pictures" / "Snapshots of Videos";
    if (fs::exists(dir))
      for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
    // Directory iteration has no fixed order; sorting lets tests address the files by index.
    std::sort(out.begin(), out.end());
    return out;
  }
  // The kept sample times of a run (each kept frame writes one file).
  std::vector<std::int64_t> Run(double rate, const std::vector<std::int64_t>& times) {
    // Starts a new capture at the given rate and feeds it the times in order with one texture,
    // since only the times matter here. The pictures are written before it returns, so Files is
    // complete afterwards.
    panel->RateSlider().SetValue(rate);
    panel->StartCapture();
    std::vector<std::int64_t> kept;
    auto frame = Frame(4, 2, 7);
    for (auto t : times) {
      const std::size_t before = writer.queue.size();
      Offer(frame.Get(), t);
      // The hook posts its write before it returns, so a longer queue right after the offer means
      // that this frame was kept.
      if (writer.queue.size() > before) kept.push_back(t);
      // File names go down to the millisecond, so moving the clock on gives the kept frames names
      // of their own.
      wall += std::chrono::milliseconds(3);
    }
    writer.RunAll();
    return kept;
  }

  fs::path home;
  std::chrono::system_clock::time_point wall;
  std::vector<std::pair<fs::path, std::vector<fs::path>>> launches;
  vp::ComPtr<ID3D11Device> device;
  vp::ComPtr<ID3D11DeviceContext> context;
  VideoEffectParams params;
  ManualExecutor writer;
  vp::Ref<Grid> overlay;
  vp::Ref<UcFrameCapture> panel;
};

TEST_F(ToolPanelsCapture, RateDecidesWhichFramesAreKept) {
  std::vector<std::int64_t> threeSeconds;
  for (int i = 0; i < 90; ++i) threeSeconds.push_back(At30(i));
  // Two pictures a second means one per 5,000,000 units, which is 15 frames at 30 fps. A frame
  // exactly on the interval counts. Index 90 would be the seventh, but the run ends at 89.
  EXPECT_EQ(Run(2, threeSeconds), (std::vector<std::int64_t>{At30(0), At30(15), At30(30), At30(45), At30(60), At30(75)}));
  EXPECT_EQ(Files().size(), 6u);
  // A rate of 0 keeps nothing, not even the first frame, and the six files of the earlier run
  // stay.
  EXPECT_EQ(Run(0, threeSeconds), std::vector<std::int64_t>{});
  EXPECT_EQ(Files().size(), 6u);
}

// At two pictures a second the interval is 5,000,000. After the jump back to 10,000,000, the frame
// at 12,000,000 is too early and is dropped, while 15,000,000 is exactly one interval on and is
// kept.
TEST_F(ToolPanelsCapture, FirstFrameAndASeekBackAreKeptAtOnce) {
  // The first frame is kept even at a negative time; a seek back to 1 s keeps
  // that frame and the interval starts again there.
  const std::vector<std::int64_t> times{-5'000'000, 20'000'000, 25'000'000, 30'000'000,
                                        10'000'000, 12'000'000, 15'000'000};
  EXPECT_EQ(Run(2, times), (std::vector<std::int64_t>{-5'000'000, 20'000'000, 25'000'000, 30'000'000, 10'000'000,
                                                      15'000'000}));
}

TEST_F(ToolPanelsCapture, PicturesHoldTheFramesPixelsAndTheirOwnNames) {
  panel->RateSlider().SetValue(30);
  panel->StartCapture();
  auto bgra = Frame(5, 3, 200);
  // The second texture has red and blue stored the other way round, so the pixel check below also
  // proves that the writer heeds the texture's format.
  auto rgba = Frame(5, 3, 90, DXGI_FORMAT_R8G8B8A8_UNORM);
  Offer(bgra.Get(), 0);
  Offer(rgba.Get(), 10'000'000);  // the same millisecond of the wall clock
  EXPECT_EQ(writer.RunAll(), 2u);
  const auto files = Files();
  ASSERT_EQ(files.size(), 2u);
  // The second name sorts first because a space comes before a full stop.
  EXPECT_EQ(files[0].filename(), "cSnapshot20270115080000250 (2).png");
  EXPECT_EQ(files[1].filename(), "cSnapshot20270115080000250.png");
  const std::uint8_t seeds[] = {90, 200};  // "(2)" is the second frame
  for (std::size_t f = 0; f < 2; ++f) {
    std::vector<std::uint8_t> px;
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(DecodePng(files[f], px, w, h)) << files[f];
    ASSERT_EQ(w, 5u);
    ASSERT_EQ(h, 3u);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        const auto* p = &px[(std::size_t(y) * w + x) * 4];
        ASSERT_EQ(p[0], x * 20);
        ASSERT_EQ(p[1], y * 40);
        ASSERT_EQ(p[2], seeds[f]);
        ASSERT_EQ(p[3], 255);
      }
  }
}

TEST_F(ToolPanelsCapture, StatusArrivesOnTheUiThreadAndHidingKeepsCapturing) {
  panel->SetShown(true);
  panel->RateSlider().SetValue(1);
  panel->StartCapture();
  auto frame = Frame(2, 2, 1);
  // Hidden before the frame is offered, so the picture checked at the end was taken while the
  // panel was out of sight.
  panel->SetShown(false);
  EXPECT_TRUE(panel->SequenceCaptureRunning());
  Offer(frame.Get(), 0);
  // Writing on a real second thread separates the finished file from the status text, which must
  // wait for the view's thread. The join makes the write complete before the text is read.
  std::thread worker([this] { writer.RunAll(); });
  worker.join();
  EXPECT_EQ(panel->StatusText().Text(), L"");  // not before the UI thread runs it
  Later(1);
  EXPECT_EQ(vp::WideToUtf8(panel->StatusText().Text()), "Snapshot captured: cSnapshot20270115080000250.png");
  EXPECT_EQ(Files().size(), 1u);
}

TEST_F(ToolPanelsCapture, StopOpensTheFolderWithOrWithoutTheLastFile) {
  const fs::path dir = home / "Pictures" / "Snapshots of Videos";
  panel->StartCapture();
  // No frame was offered in this run, so the folder is opened with nothing selected.
  panel->StopButton().PerformClick();
  EXPECT_FALSE(panel->SequenceCaptureRunning());
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].first, dir);
  EXPECT_TRUE(launches[0].second.empty());

  panel->RateSlider().SetValue(1);
  auto frame = Frame(2, 2, 1);
  panel->StartButton().PerformClick();
  Offer(frame.Get(), 0);
  // The picture is written before the stop, so the file to be selected exists by then.
  writer.RunAll();
  panel->StopButton().PerformClick();
  // Five seconds after the last kept frame, this one would be due at one picture a second, so an
  // empty queue can only come from the stop.
  Offer(frame.Get(), 50'000'000);  // the flag is off: the hook is not called
  EXPECT_TRUE(writer.queue.empty());
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[1].second, std::vector<fs::path>{dir / "cSnapshot20270115080000250.png"});
}

// ---- hints, large preview, rating prompt

class ToolPanelsPrompts : public overlaytest::View {
 protected:
  void SetUp() override {
    View::SetUp();
    home = fs::temp_directory_path() / ("vp_prompts_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
    fs::create_directories(home / "roaming");
    ::setenv("VORELPLAYER_HOME", home.c_str(), 1);
    vp::ReloadAppFolders();
    // The time of the last font change is shared by the UcHints objects; left over from an earlier
    // test, it could hold back the first change here.
    UcHints::ResetChangeTimeForTest();
    oldRuns = g_AppRuntimeInfo.RoamingRunCount;
    oldLocal = GlobalSettings;
    oldRoaming = RoamingGlobalSettings;
    // The globals point at members of this fixture from here on, and TearDown must put the old
    // pointers back before those members are destroyed.
    GlobalSettings = &local;
    // The folder was just emptied, so there is nothing to read yet. The load ties the settings to
    // this path, where a test later looks for the stored value.
    roaming.Load((home / "roaming" / "rmglobal.jss").string());
    RoamingGlobalSettings = &roaming;
  }
  void TearDown() override {
    g_AppRuntimeInfo.RoamingRunCount = oldRuns;
    GlobalSettings = oldLocal;
    RoamingGlobalSettings = oldRoaming;
    fs::remove_all(home);
    View::TearDown();
  }
  fs::path home;
  int oldRuns = 0;
  ZeJsonSetting local, roaming;
  ZeJsonSetting *oldLocal = nullptr, *oldRoaming = nullptr;
};

TEST_F(ToolPanelsPrompts, HintsFontFollowsTheWidthOncePerFiftyMilliseconds) {
  // Between 200 and 800 the size is 10 plus a hundredth of the width beyond 200, so 799 gives 10 +
  // 5.99 = 15.99. Wider stays at 16, and below 200 the result is 0, which OnWidth takes as no
  // change.
  const struct {
    double width, size;
  } sizes[] = {{150, 0}, {199, 0}, {200, 10}, {400, 12}, {799, 15.99}, {800, 16}, {2000, 16}};
  for (const auto& s : sizes) EXPECT_DOUBLE_EQ(UcHints::FontSizeFor(s.width), s.size) << s.width;

  auto hints = vp::MakeRef<UcHints>();
  const double initial = hints->UsageText().Style.FontSize;
  hints->OnWidth(150);
  EXPECT_EQ(hints->UsageText().Style.FontSize, initial);
  // This takes effect straight after the call with 150, so a width that changes nothing does not
  // start the waiting time.
  hints->OnWidth(400);
  EXPECT_EQ(hints->UsageText().Style.FontSize, 12);
  Later(30);
  hints->OnWidth(800);  // 30 ms after the last change: kept
  EXPECT_EQ(hints->UsageText().Style.FontSize, 12);
  // 30 + 20 makes exactly 50 ms since the change to 12, which is enough; the refused call in
  // between did not start the wait again.
  Later(20);
  hints->OnWidth(800);
  EXPECT_EQ(hints->UsageText().Style.FontSize, 16);
}

TEST_F(ToolPanelsPrompts, HintsParts) {
  g_AppRuntimeInfo.RoamingRunCount = 1;
  auto first = vp::MakeRef<UcHints>();
  EXPECT_EQ(first->ReturningUserPart().GetVisibility(), Visibility::Collapsed);
  EXPECT_EQ(first->XboxPart().GetVisibility(), Visibility::Collapsed);
  // Away from an Xbox the text is not merely hidden but absent, so callers must expect a null
  // pointer.
  EXPECT_EQ(first->XboxText(), nullptr);
  EXPECT_FALSE(first->UsageText().Text().empty());
  int hidden = 0;
  first->HideHints = [&] { ++hidden; };
  first->CloseButton().PerformClick();
  EXPECT_TRUE(first->IsCollapsed());
  EXPECT_EQ(hidden, 1);

  g_AppRuntimeInfo.RoamingRunCount = 2;
  SetDeviceFacts({false, false, true, 7});
  auto xbox = vp::MakeRef<UcHints>();
  EXPECT_EQ(xbox->ReturningUserPart().GetVisibility(), Visibility::Visible);
  EXPECT_EQ(xbox->XboxPart().GetVisibility(), Visibility::Visible);
  ASSERT_NE(xbox->XboxText(), nullptr);
  const double size = xbox->UsageText().Style.FontSize;
  // By the width rule 400 would ask for a size of 12, yet the size from construction has to stay.
  Host(xbox, {400, 300});  // the size change does not reach the font on an Xbox
  EXPECT_EQ(xbox->UsageText().Style.FontSize, size);
}

TEST_F(ToolPanelsPrompts, LargePreviewIsSquareAndReportsItsClose) {
  auto preview = vp::MakeRef<UcLargePreviewImage>();
  int closed = 0;
  preview->Closed = [&] { ++closed; };
  preview->SetShown(true, 300);
  EXPECT_EQ(preview->GetVisibility(), Visibility::Visible);
  EXPECT_EQ(preview->Width(), 300);
  EXPECT_EQ(preview->Picture().Width(), 300);
  EXPECT_EQ(preview->Picture().Height(), 300);
  // Hiding through SetShown is the owner's own act and is not reported; Close, further down, hides
  // the picture and calls Closed once.
  preview->SetShown(false, 0);
  EXPECT_EQ(preview->GetVisibility(), Visibility::Collapsed);
  EXPECT_EQ(closed, 0);
  preview->SetShown(true, 120);
  preview->Close();
  EXPECT_EQ(preview->GetVisibility(), Visibility::Collapsed);
  EXPECT_EQ(closed, 1);
}

TEST_F(ToolPanelsPrompts, RatingPromptOffersAlreadyRatedFromTheThirdShowing) {
  // The stored count is that of earlier showings, so 2 means the third. The extra button then
  // raises the bottom margin from 70 to 115.
  const struct {
    int shown;
    bool rated;
    double bottom;
  } cases[] = {{0, false, 70}, {1, false, 70}, {2, true, 115}, {7, true, 115}};
  for (const auto& c : cases) {
    local.SetInt("rtShow", c.shown);
    UcRate prompt(L"https://example.invalid/review");
    EXPECT_EQ(prompt.AlreadyRatedButton().GetVisibility() == Visibility::Visible, c.rated) << c.shown;
    EXPECT_EQ(prompt.Layout().Margin(), Thickness(0, 0, 0, c.bottom));
    EXPECT_EQ(vp::WideToUtf8(prompt.TitleText().Text()), "Help This Project Continue");
    EXPECT_EQ(vp::WideToUtf8(prompt.BodyText().Text()), "for you!  No function limitation.");
  }
}

TEST_F(ToolPanelsPrompts, AlreadyRatedIsStoredAtOnceWithoutTheCallback) {
  local.SetInt("rtShow", 2);
  auto prompt = vp::MakeRef<UcRate>(L"https://example.invalid/review");
  std::vector<int> results;
  prompt->Result = [&](std::int32_t r) { results.push_back(r); };
  prompt->AlreadyRatedButton().PerformClick();
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(prompt->GetVisibility(), Visibility::Collapsed);
  // A separate object reads the file again, which proves that the answer reached the disk and not
  // just the settings in memory.
  ZeJsonSetting reread;
  ASSERT_TRUE(reread.Load((home / "roaming" / "rmglobal.jss").string()));
  EXPECT_EQ(reread.GetInt("rtd", 0), 1);
  EXPECT_TRUE(HasLocalSetting(L"rated"));

  auto again = vp::MakeRef<UcRate>(L"https://example.invalid/review");
  again->Result = [&](std::int32_t r) { results.push_back(r); };
  again->RateNowButton().PerformClick();
  // Shown again by hand so that the second answer is also given on a visible prompt. The callback
  // receives 1 for rating now and 2 for later.
  again->SetVisibility(Visibility::Visible);
  again->LaterButton().PerformClick();
  EXPECT_EQ(results, (std::vector<int>{1, 2}));
}

TEST_F(ToolPanelsPrompts, RateNowNeedsAnAddressAndNewUsersSeeLess) {
  // Four runs still hide the new-user part, and five, set further down, show it.
  g_AppRuntimeInfo.RoamingRunCount = 4;
  UcRate none;
  EXPECT_EQ(none.RateNowButton().GetVisibility(), Visibility::Collapsed);
  EXPECT_EQ(none.NewUserPart().GetVisibility(), Visibility::Collapsed);
  EXPECT_EQ(none.SecondaryPart().GetVisibility(), Visibility::Collapsed);
  local.root[UcRate::kRateUrlKey] = "";
  UcRate empty;
  EXPECT_EQ(empty.RateNowButton().GetVisibility(), Visibility::Collapsed);
  g_AppRuntimeInfo.RoamingRunCount = 5;
  // With no address passed to the constructor, the prompt takes it from this setting, which
  // therefore has to be in place before the prompt is made.
  local.root[UcRate::kRateUrlKey] = "https://example.invalid/review";  // "miscRateUrl"
  UcRate some;
  EXPECT_EQ(vp::WideToUtf8(some.RateUrl()), "https://example.invalid/review");
  EXPECT_EQ(some.RateNowButton().GetVisibility(), Visibility::Visible);
  EXPECT_EQ(some.NewUserPart().GetVisibility(), Visibility::Visible);
}

// ---- art-font effects

TEST(ToolPanelsArtFontEffects, IdsFindTheirEffectAndNoneFindsNothing) {
  // An id must match exactly: 202 finds nothing although 201 is in the table. An id of 0 also
  // gives no index, so callers have to test the result before using it.
  const struct {
    std::uint32_t id;
    std::optional<std::size_t> index;
  } cases[] = {{0, std::nullopt}, {101, 1}, {201, 2}, {301, 3}, {401, 4}, {501, 5}, {202, std::nullopt},
               {0xFFFFFFFF, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(FindArtFontEffect(c.id), c.index) << c.id;
  // The default ids are dereferenced without a test, so they must stay in the table when entries
  // change.
  EXPECT_EQ(ArtFontEffectTable[*FindArtFontEffect(kArtFontEffectDefaults[1])].name, L"Sakura 01");
  EXPECT_EQ(ArtFontEffectTable[*FindArtFontEffect(kArtFontEffectDefaults[2])].name, L"Star Light 01");
  for (const auto& e : ArtFontEffectTable) {
    EXPECT_GE(e.definition, 1);
    EXPECT_LE(e.definition, 5);
    // An entry follows the colour exactly when it has none of its own and its definition is 4 or
    // 5; a colour of 0 with definition 3 is not enough.
    EXPECT_EQ(e.followColour, e.colour == 0 && e.definition >= 4);
  }
}

}  // namespace
