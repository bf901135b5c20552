/*
 * Runs four tool pages in one real window: the tool box with its neighbouring panels, the
 * sleep-timer dialog, the frame capture and the secondary panel. RunToolPanelsGallery() checks the
 * options and reads the script before it makes the window, then works on a host grid inside it.
 * Both capture routes share StartCaptureRun(), which wraps the frame hook and the written callback
 * with counters, and FinishCaptureRun(), which waits for the pictures to catch up with the kept
 * frames. The hook is replaced and cleared under the parameter block's changedLock. Results go to
 * stdout and errors to stderr.
 */
#include "tool_panels_page.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <SDL2/SDL.h>
#include <memory>
#include <string>
#include <vector>

#include "controls/dialogs/art_font_panels.h"
#include "controls/dialogs/frame_capture.h"
#include "controls/dialogs/secondary_panel.h"
#include "controls/dialogs/small_prompts.h"
#include "controls/dialogs/tool_box.h"
#include "controls/options/stop_timer_dialog.h"
#include "media/player/uc_images_to_video.h"
#include "media/player/uc_player.h"
#include "platform/media/clocked_output.h"
#include "platform/media/mft/host.h"
#include "platform/core/text.h"
#include "platform/gfx/d3d11.h"
#include "plugins/common/video_effect_params.h"
#include "platform/window/gfx_bridge.h"
#include "platform/window/window.h"
#include "appshared/eqv_feed.h"
#include "appshared/media_panels_page.h"
#include "appshared/page_helpers.h"
#include "appshared/window_data.h"
#include "tools/controls-gallery/gallery_window.h"

namespace gallery {
namespace {

// The defaults named here (50 frames, 25 fps, 320x180) are set in RunToolPanelsGallery() and have
// to change together with this text.
constexpr const char* kUsage =
    "usage: controls-gallery --page toolbox [--size WxH] [--snapshot out.png]\n"
    "       controls-gallery --page timer --minutes M [--script FILE] [--snapshot out.png]\n"
    "       controls-gallery --page capture --rate R [--media FILE] [--frames N] [--fps F] [--size WxH]\n"
    "       controls-gallery --page secondary [--script FILE] [--snapshot out.png]\n"
    "--page toolbox shows the tool box, the frame-capture panel, the art-font picker, the hints, the\n"
    "rating prompt and the sleep-timer dialog over the player's\n"
    "host panel and prints toolbox: margin L T R B and one line per tool button pressed in turn\n"
    "(message: NAME A B as the page receives it).\n"
    "--page timer opens the sleep-timer dialog at M minutes and prints\n"
    "timer: \"M minute(s) = HH:MM:SS\" \"Stop at YYYY-MM-DD HH:MM:SS\" (the process's time zone);\n"
    "the script's lines: ok (the primary button), cancel (the secondary one).\n"
    "--page capture --rate R starts the frame capture at R pictures per second of media time, writing\n"
    "into \"Snapshots of Videos\" under VORELPLAYER_HOME/Pictures, and prints each status text, then\n"
    "captured: N. With --media FILE the player plays FILE with the video effect (effects manifest) as\n"
    "fast as it decodes, every frame through the effect, from before the first frame to the end, and\n"
    "then prints played: F frames in S s; without it N synthetic W x H frames of F fps (default 50 at\n"
    "25 fps, --size 320x180) go through the effect's frame hook.\n"
    "--page secondary shows the secondary panel over a started stand-in stage; the script's lines\n"
    "next, ink, kaleido, xfw and more press those buttons; every stage command prints\n"
    "stage: NAME A B and every notice notice: TEXT.\n";

// Returns 2, the value for wrong usage, so the parser can leave with the message and the result in
// one statement.
int Usage(const char* why) {
  std::fprintf(stderr, "controls-gallery: %s\n%s", why, kUsage);
  return 2;
}

// The page as the images-to-video panel sees it: nothing plays.
struct IdlePage final : Quenda::IImagesToVideoPage {
  void StopPlayer() override {}
  vp::Ref<vp::media::MediaStreamSource> MediaSourceStreamSource() override { return nullptr; }
  int MediaKind() const override { return 0; }
  void SetImageSequenceMedia(int, int, double) override {}
  void SetPlayerMediaStreamSource(vp::Ref<vp::media::MediaStreamSource>) override {}
  void ShowMessageDialog(const std::wstring&) override {}
};

// The panels' texts are wide strings, while the printf calls here take narrow ones.
std::string Utf8(const std::wstring& s) { return vp::WideToUtf8(s); }

// A frame of moving colour bars, as the video effect hands it over.
vp::ComPtr<ID3D11Texture2D> SyntheticFrame(ID3D11Device* device, int w, int h, long index) {
  // The width is widened before the multiplication, so a large --size is not computed in int. A
  // 320x180 frame takes 230400 bytes.
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto* p = &px[(std::size_t(y) * w + x) * 4];
      // Eight bars share the width and move four pixels per frame, wrapping after the eighth. At
      // width 320 a bar is 40 pixels wide: pixel 0 lies in bar 0 on frame 0, in bar 1 on frame 10
      // (40 * 8 / 320) and in bar 0 again on frame 80.
      const int bar = ((x + index * 4) * 8 / w) % 8;
      // The three bits of the bar number switch blue, green and red, in the byte order of the BGRA
      // format below. Bar 5 (binary 101) gives blue 230, green 20 and red 230.
      p[0] = bar & 1 ? 230 : 20;
      p[1] = bar & 2 ? 230 : 20;
      p[2] = bar & 4 ? 230 : 20;
      p[3] = 255;
    }
  D3D11_TEXTURE2D_DESC d{};
  d.Width = UINT(w);
  d.Height = UINT(h);
  d.MipLevels = 1;
  d.ArraySize = 1;
  d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  d.SampleDesc = {1, 0};
  d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  // The rows are packed without padding, so the pitch is four bytes times the width. Direct3D
  // copies the data while creating the texture, so px may go when the function returns.
  D3D11_SUBRESOURCE_DATA init{px.data(), UINT(w) * 4, 0};
  vp::ComPtr<ID3D11Texture2D> t;
  // Null tells the caller that the texture could not be made; the caller prints the frame number.
  if (FAILED(device->CreateTexture2D(&d, &init, t.GetAddressOf()))) return nullptr;
  return t;
}

// The capture panel over the host with its folder open and the capture
// started at the rate; every written picture's status line is printed.
struct CaptureRun {
  vp::Ref<Quenda::UcFrameCapture> panel;
  // Grows by one for each call of the sink's onWritten; FinishCaptureRun() compares it with kept.
  int captured = 0;
  // Frames the effect offered and frames the capture kept (video worker).
  std::atomic<long> offered{0}, kept{0};
};

// Returns the running capture, or null once the reason has been printed. The caller must pass the
// run to FinishCaptureRun() before destroying it, because the installed hook holds its plain
// address.
std::unique_ptr<CaptureRun> StartCaptureRun(vp::window::AppWindow& window, const vp::Ref<vp::ui::Grid>& host,
                                            double rate) {
  // Kept on the heap, so that the address held by the two callbacks below stays valid when the run
  // is handed to the caller.
  auto run = std::make_unique<CaptureRun>();
  run->panel = Quenda::UcFrameCapture::Create(window.GetDispatcher(), Quenda::GetVideoEffectParams());
  auto& capture = *run->panel;
  capture.Host = host;
  capture.SetShown(true);
  // The folder may open later than the panel is shown. Each turn serves the window and sleeps at
  // least 1 ms, so a folder that does not appear ends the wait after 2000 turns, some two seconds
  // or more.
  for (int i = 0; i < 2000 && !capture.Sink().Folder(); ++i) {
    Round(window);
    SDL_Delay(1);
  }
  if (!capture.Sink().Folder()) {
    std::fprintf(stderr, "controls-gallery: \"Snapshots of Videos\" could not be opened in the Pictures folder\n");
    return nullptr;
  }
  capture.RateSlider().SetValue(rate);
  capture.StartCapture();
  {
    // Every frame on its way to the capture's hook is counted, and so is every kept one.
    auto& params = Quenda::GetVideoEffectParams();
    // The side that calls the hook holds this same lock, so the hook is not swapped in the middle
    // of a call.
    std::lock_guard lock(params.changedLock);
    // Read after StartCapture(), so that a hook present by then is wrapped rather than lost. The
    // closure keeps its own copy, because the assignment below overwrites the original.
    auto hook = params.frameHook;
    CaptureRun* r = run.get();
    params.frameHook = [hook, r](ID3D11Texture2D*& t, std::uint32_t& w, std::uint32_t& h, std::int64_t& time) {
      ++r->offered;
      // The hook returns nothing, so a kept frame is recognised by its effect: if the last capture
      // time differs after the call, the frame was taken. A time that goes from 0 to 10,000,000
      // adds one to kept; a time that stays put adds only to offered.
      const std::int64_t before = Quenda::ProcessFrameCapture().lastCaptureTime.load();
      if (hook) hook(t, w, h, time);
      if (Quenda::ProcessFrameCapture().lastCaptureTime.load() != before) ++r->kept;
    };
  }
  auto shown = capture.Sink().onWritten;
  CaptureRun* r = run.get();
  capture.Sink().onWritten = [r, shown](const std::wstring& name) {
    // The earlier callback goes first, so that the status text it may set is the one printed
    // below.
    if (shown) shown(name);
    ++r->captured;
    std::printf("status: %s\n", Utf8(r->panel->StatusText().Text()).c_str());
  };
  return run;
}

// Stops the capture, waits for the status of every kept frame (the pool
// encodes and writes them) and prints the count; the hook goes with the run.
int FinishCaptureRun(vp::window::AppWindow& window, CaptureRun& run) {
  // Stopped before the wait, so the loop does not chase a capture that is still meant to run.
  run.panel->StopCapture();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Ends as soon as each kept frame has its picture, at once if none was kept, and after 60
  // seconds at the latest. The window is served meanwhile, since the status callbacks are awaited
  // here.
  while (run.captured < run.kept.load() && std::chrono::steady_clock::now() < until) {
    Round(window);
    SDL_Delay(1);
  }
  {
    auto& params = Quenda::GetVideoEffectParams();
    // Taking the lock waits for a hook call in progress. After that the closure, which points into
    // the run, is gone and the caller may destroy the run.
    std::lock_guard lock(params.changedLock);
    params.frameHook = nullptr;
  }
  // The count is printed even when pictures are missing, so a failed run still shows how far it
  // came.
  std::printf("captured: %d\n", run.captured);
  if (run.captured < run.kept.load()) {
    std::fprintf(stderr, "controls-gallery: %ld frames were kept but only %d pictures written\n", run.kept.load(),
                 run.captured);
    return 1;
  }
  return 0;
}

// Feeds made-up frames to the hook as the effect would, without a player. They pass as fast as
// they can be made; fps only sets their time stamps. The device is the WARP software one, so no
// graphics hardware is needed.
int RunSyntheticCapture(vp::window::AppWindow& window, const vp::Ref<vp::ui::Grid>& host, double rate, long frames,
                        double fps, int w, int h) {
  vp::ComPtr<ID3D11Device> device;
  vp::ComPtr<ID3D11DeviceContext> context;
  // Tried in this order: level 11.0 first, then 10.0.
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_0};
  if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, levels, 2, D3D11_SDK_VERSION,
                               device.GetAddressOf(), nullptr, context.GetAddressOf()))) {
    std::fprintf(stderr, "controls-gallery: no graphics device for the frames\n");
    return 1;
  }
  auto run = StartCaptureRun(window, host, rate);
  // StartCaptureRun() has already printed why it failed.
  if (!run) return 1;
  auto& params = Quenda::GetVideoEffectParams();
  for (long i = 0; i < frames; ++i) {
    auto frame = SyntheticFrame(device.Get(), w, h, i);
    if (!frame) {
      std::fprintf(stderr, "controls-gallery: frame %ld could not be made\n", i);
      return 1;
    }
    // The effect library's side of the hook.
    if (std::atomic_ref<std::uint32_t>(params.frameHookOn).load() != 0) {
      // The flag above is read without the lock, so the hook may be gone by now; it is tested
      // again once the lock is held.
      std::lock_guard lock(params.changedLock);
      if (params.frameHook) {
        // The hook takes the texture pointer, the sizes and the time by reference and may change
        // them. It works on per-frame locals, so the smart pointer keeps owning its texture and
        // the next frame starts from the original size.
        ID3D11Texture2D* tex = frame.Get();
        std::uint32_t fw = std::uint32_t(w), fh = std::uint32_t(h);
        // Media time in units of 100 ns, 10,000,000 to the second: frame 3 at 25 fps gets
        // 1,200,000, or 0.12 s. The option check has already refused an fps of 0.
        std::int64_t t = std::int64_t(double(i) * 10'000'000.0 / fps);
        params.frameHook(tex, fw, fh, t);
      }
    }
    Round(window);
  }
  return FinishCaptureRun(window, *run);
}

// The page as the player reports to it: the end of the media or its failure.
struct PlayingPage final : Quenda::IPlayerOwner {
  void OnPlayerStateChanged() override {}
  void OnMediaOpened() override {}
  void OnMediaEnded() override { done = true; }
  void OnMediaFailed(const vp::media::MediaPlayerFailedEventArgs& a) override {
    error = Utf8(a.ErrorMessage);
    done = failed = true;
  }
  void ReopenCurrentMedia(int, int) override {}
  void SetHasVideo(bool) override {}
  void SetStoredPlaybackRate(double) override {}
  void ShowMessage(const std::wstring& text, double, int) override { std::printf("notice: %s\n", Utf8(text).c_str()); }
  void ShowMessageDialog(const std::wstring& text) override { std::printf("dialog: %s\n", Utf8(text).c_str()); }
  // A failure sets both flags, so the play loop needs to test only done; failed then tells the two
  // endings apart.
  bool done = false, failed = false;
  std::string error;
};

// The frame capture through the player: FILE plays untimed with the video
// effect on the page's parameter block; the capture runs from before the first frame.
int RunPlayerCapture(vp::window::AppWindow& window, const vp::Ref<vp::ui::Grid>& host, double rate,
                     const std::string& media) {
  // With an error code the file tests answer false for a path that cannot be examined, instead of
  // throwing.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(media, ec)) {
    std::fprintf(stderr, "controls-gallery: %s: no such media file\n", media.c_str());
    return 1;
  }
  // The manifest beside the program, else the one of the build this program belongs to.
  if (!std::filesystem::exists(vp::media::mft::EffectsManifestPath(), ec) &&
      std::filesystem::exists(VP_GALLERY_BUILD_ROOT "/effects.json", ec))
    vp::media::mft::SetEffectsManifestPath(VP_GALLERY_BUILD_ROOT "/effects.json");
  // The counting hook is in place before the player exists, so the first decoded frame already
  // passes through it.
  auto run = StartCaptureRun(window, host, rate);
  if (!run) return 1;
  auto& params = Quenda::GetVideoEffectParams();
  auto page = std::make_shared<PlayingPage>();
  auto player = std::make_unique<Quenda::UcPlayer>();
  player->SetOwnerPage(page);
  vp::media::MediaPlayerOptions options;
  options.untimed = true;
  options.audioOutputFactory = [] { return vp::media::CreateClockedAudioOutput(nullptr, true); };
  player->Initialize(&window.GetDispatcher(), true, options);
  // Attaching the effect can throw; the message names the manifest in use, since that decides
  // where the effect is looked up.
  try {
    player->AddVideoEffect(&params);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "controls-gallery: the video effect could not be attached (manifest %s): %s\n",
                 vp::media::mft::EffectsManifestPath().c_str(), e.what());
    return 1;
  }
  // The clock starts before the source is set, so the time printed at the end includes opening the
  // media.
  const auto started = std::chrono::steady_clock::now();
  player->SetSourceStream(media);
  player->Play();
  // Only the end or the failure of the media leaves this loop; there is no time limit. Window
  // events and dispatcher work are handled on each turn, and the 5 ms wait keeps the loop from
  // spinning.
  while (!page->done) {
    vp::window::AppWindow::PumpAll();
    window.GetDispatcher().ProcessPending();
    window.GetDispatcher().WaitForWork(std::chrono::milliseconds(5));
  }
  // Taken before the player closes and before the wait for pictures, so encoding that is still
  // going on does not count as playing time.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (page->failed) {
    std::fprintf(stderr, "controls-gallery: %s: cannot be played: %s\n", media.c_str(), page->error.c_str());
    return 1;
  }
  // Closed before the counts are settled, so that the player is done feeding the hook when
  // FinishCaptureRun() compares kept with captured.
  player->Close();
  const int rc = FinishCaptureRun(window, *run);
  std::printf("played: %ld frames in %.2f s\n", run->offered.load(), seconds);
  return rc;
}

// The page and stage as the secondary panel sees them: a stage that has
// started and applied the feed; notices are printed.
struct StagePage final : Quenda::ISecondaryPanelPage {
  void ShowMessage(const std::wstring& text, double, int) override {
    std::printf("notice: %s\n", Utf8(text).c_str());
  }
  void StartDXScene() override {}
  std::uint32_t FeatureLevel() const override { return 0xb000; }
  // Hands out the address of the page's own member, which is valid as long as the page lives.
  vp::CriticalSection* RenderLock() override { return &lock; }
  bool FeedApplied() const override { return true; }
  void ApplyEqvFeedToStage() override {
    // Uses the same NAME A B form as the posted stage commands, with the visualiser's id as A, so
    // both kinds read alike in the output.
    std::printf("stage: ApplyEqvFeed %d 0\n", Quenda::EqvFeed.visualiserId.load());
  }
  void UpdateVisualiserOptionRows() override {}
  vp::CriticalSection lock;
};

// Presses one button per script line and then takes the snapshot. An unknown line gives 2 and
// skips the snapshot, and a failed snapshot gives 1.
int RunSecondary(vp::window::AppWindow& window, vp::window::GfxWindowCompositor* compositor,
                 const vp::Ref<vp::ui::Grid>& host, const std::vector<std::string>& lines, const std::string& script,
                 const std::string& snapshot) {
  // Bound before the panel is made, so commands it posts from its first moment are printed; the
  // binding is taken back at the end of this function.
  Quenda::Common::PostStageCommand.Bind([](const wchar_t* n, std::int64_t a, std::int64_t b) {
    std::printf("stage: %s %lld %lld\n", Utf8(n ? n : L"").c_str(), (long long)a, (long long)b);
    return 0;
  });
  auto page = std::make_shared<StagePage>();
  auto panel = vp::MakeRef<Quenda::UcSecondaryPanel>(page);
  panel->SetMargin(vp::ui::Thickness(0, 0, 16, 16));
  host->Children().Append(panel);
  Round(window);
  int rc = 0;
  for (const auto& l : lines) {
    if (l == "next") {
      panel->NextStyleButton().PerformClick();
    } else if (l == "ink") {
      panel->InkButton().PerformClick();
    } else if (l == "kaleido") {
      panel->KaleidoButton().PerformClick();
    } else if (l == "xfw") {
      panel->XFireworkButton().PerformClick();
    } else if (l == "more") {
      panel->MoreButton().PerformClick();
    } else {
      std::fprintf(stderr, "controls-gallery: %s: unknown script line '%s'\n", script.c_str(), l.c_str());
      rc = 2;
      // Leaves the loop rather than the function, so that the stage command is still unbound.
      break;
    }
    Round(window);
  }
  if (rc == 0 && !snapshot.empty()) {
    Round(window);
    if (!Snapshot(compositor, snapshot)) rc = 1;
  }
  Quenda::Common::PostStageCommand.Unbind();
  return rc;
}

}  // namespace

int RunToolPanelsGallery(int argc, char** argv) {
  std::string page, snapshot, script, media;
  int w = 1280, h = 720;
  // For minutes and rate, -1 marks an option that was not given, since 0 is a valid value for
  // both. The checks after the loop demand each one on the page that needs it.
  long minutes = -1, frames = 50;
  double rate = -1, fps = 25;
  // Tells a given --size from the window default, because the capture page has a smaller default
  // of its own.
  bool sized = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Steps onto the option's value and returns it, or null at the end of the command line.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--page") {
      const char* v = value();
      if (!v) return Usage("--page needs a value");
      page = v;
    } else if (a == "--snapshot") {
      const char* v = value();
      if (!v) return Usage("--snapshot needs a file");
      snapshot = v;
    } else if (a == "--script") {
      const char* v = value();
      if (!v) return Usage("--script needs a file");
      script = v;
    } else if (a == "--media") {
      const char* v = value();
      if (!v) return Usage("--media needs a file");
      media = v;
    } else if (a == "--minutes") {
      const char* v = value();
      char* end = nullptr;
      if (v) minutes = std::strtol(v, &end, 10);
      // Anything left after the number is refused, such as the x in "10x". The null test comes
      // first, so end is not dereferenced when no value was given.
      if (!v || *end != 0 || minutes < 0) return Usage("--minutes needs a whole number of 0 or more");
    } else if (a == "--size") {
      const char* v = value();
      if (!v || std::sscanf(v, "%dx%d", &w, &h) != 2 || w < 16 || h < 16) return Usage("--size needs WxH");
      sized = true;
    } else if (a == "--rate" || a == "--fps") {
      const char* v = value();
      char* end = nullptr;
      const double d = v ? std::strtod(v, &end) : -1;
      // Written as a negated comparison so that "nan" is refused too; the upper limit also catches
      // "inf". A missing value is caught by the null test before end is read.
      if (!v || *end != 0 || !(d >= 0) || d > 1000) return Usage((a + " needs a number from 0 to 1000").c_str());
      (a == "--rate" ? rate : fps) = d;
    } else if (a == "--frames") {
      const char* v = value();
      char* end = nullptr;
      if (v) frames = std::strtol(v, &end, 10);
      if (!v || *end != 0 || frames < 0 || frames > 100000) return Usage("--frames needs a whole number");
    } else {
      return Usage(("unknown option '" + a + "'").c_str());
    }
  }
  // The combinations are checked after the loop, so the options may come in any order.
  if (page != "toolbox" && page != "timer" && page != "capture" && page != "secondary")
    return Usage("--page takes toolbox, timer, capture or secondary here");
  if (!media.empty() && page != "capture") return Usage("--media goes with --page capture");
  if (page == "capture" && rate < 0) return Usage("--page capture needs --rate");
  // The general check lets 0 through for both options, but the frame time is divided by fps.
  if (page == "capture" && !(fps > 0)) return Usage("--fps needs a rate above 0");
  if (page == "capture" && !sized) {
    w = 320;
    h = 180;
  }
  if (page == "timer" && minutes < 0) return Usage("--page timer needs --minutes");
  std::vector<std::string> lines;
  // Read before the window is made, so an unreadable script ends the run without opening one.
  // Empty lines and lines starting with # are dropped here, and the pages below see only commands.
  if (!script.empty()) {
    std::ifstream in(script);
    if (!in) {
      std::fprintf(stderr, "controls-gallery: %s: the script cannot be read\n", script.c_str());
      return 1;
    }
    for (std::string l; std::getline(in, l);)
      if (!l.empty() && l[0] != '#') lines.push_back(l);
  }
  if (!std::getenv("VORELPLAYER_HOME")) {
    std::fprintf(stderr, "controls-gallery: VORELPLAYER_HOME is not set\n");
    return 2;
  }

  // On the capture page w and h are the size of the synthetic frames, so the window keeps 1280x720
  // there.
  vp::window::AppWindow window("VorelPlayer tools", page == "capture" ? 1280 : w, page == "capture" ? 720 : h,
                               vp::window::WindowOptions{});
  if (!window.Ok()) {
    std::fprintf(stderr, "controls-gallery: no window: %s\n", window.Error().c_str());
    return 1;
  }
  auto compositor = StartWindow(window);

  auto host = vp::MakeRef<vp::ui::Grid>();
  host->SetBackground(vp::ui::Color{255, 16, 20, 28});
  window.Root().SetContent(host);
  window.Show();
  int rc = 0;

  if (page == "capture" && !media.empty()) return RunPlayerCapture(window, host, rate, media);
  if (page == "capture") return RunSyntheticCapture(window, host, rate, frames, fps, w, h);
  if (page == "secondary") {
    rc = RunSecondary(window, compositor.get(), host, lines, script, snapshot);
    // The panels leave the tree while the window, its compositor and the host still exist.
    window.Root().SetContent(nullptr);
    std::fflush(stdout);
    return rc;
  }
  if (page == "timer") {
    auto dialog = vp::MakeRef<Quenda::CdTimer>();
    dialog->MinutesSlider().SetValue(static_cast<double>(minutes));
    (void)dialog->ShowAsync(window.Root());
    Round(window);
    std::printf("timer: \"%s\" \"%s\"\n", Utf8(dialog->DurationBlock().Text()).c_str(),
                Utf8(dialog->StopTimeBlock().Text()).c_str());
    // Taken before the script runs, because its ok or cancel may close the dialog.
    if (!snapshot.empty() && !Snapshot(compositor.get(), snapshot)) rc = 1;
    for (const auto& l : lines) {
      if (l == "ok") {
        dialog->PressButton(vp::ui::ContentDialogResult::Primary);
      } else if (l == "cancel") {
        dialog->PressButton(vp::ui::ContentDialogResult::Secondary);
      } else {
        std::fprintf(stderr, "controls-gallery: %s: unknown script line '%s'\n", script.c_str(), l.c_str());
        return 2;
      }
      Round(window);
    }
    // The script may have closed the dialog already, so it is hidden only if it is still open.
    if (dialog->IsOpen()) dialog->Hide();
  } else {
    auto owner = std::make_shared<IdlePage>();
    // The callback puts the elements the tool box hands over into the host grid; it captures its
    // own reference to the grid.
    auto box = Quenda::UcToolBox::Create(owner, window.GetDispatcher(),
                                         {[host](vp::Ref<vp::ui::UIElement> e) { host->Children().Append(e); }, {}});
    auto capture = Quenda::UcFrameCapture::Create(window.GetDispatcher(), Quenda::GetVideoEffectParams());
    capture->Host = host;
    box->SetShown(true);
    capture->SetShown(true);
    auto hints = vp::MakeRef<Quenda::UcHints>();
    hints->SetMaxWidth(620);
    hints->SetHorizontalAlignment(vp::ui::HorizontalAlignment::Right);
    hints->SetMargin(vp::ui::Thickness(0, 0, 16, 16));
    host->Children().Append(hints);
    auto picker = vp::MakeRef<Quenda::UcArtFontPanel>();
    picker->SetVerticalAlignment(vp::ui::VerticalAlignment::Top);
    picker->SetMargin(vp::ui::Thickness(0, 16, 0, 0));
    host->Children().Append(picker);
    picker->SetShown(true);
    // The pictures load off the UI thread.
    for (int i = 0; i < 2000 && !(picker->Picture(0).Source() && picker->Picture(1).Source() &&
                                  picker->Picture(2).Source());
         ++i) {
      Round(window);
      SDL_Delay(1);
    }
    auto rate = vp::MakeRef<Quenda::UcRate>(L"https://example.invalid/review");
    rate->SetVerticalAlignment(vp::ui::VerticalAlignment::Top);
    rate->SetHorizontalAlignment(vp::ui::HorizontalAlignment::Left);
    rate->SetMargin(vp::ui::Thickness(16, 16, 0, 0));
    host->Children().Append(rate);
    Round(window);
    const auto m = box->Margin();
    std::printf("toolbox: margin %g %g %g %g\n", m.Left, m.Top, m.Right, m.Bottom);
    // Made and set to 90 minutes in either case, but opened only for a snapshot, and hidden again
    // before the buttons are pressed.
    auto dialog = vp::MakeRef<Quenda::CdTimer>();
    dialog->MinutesSlider().SetValue(90);
    if (!snapshot.empty()) {
      (void)dialog->ShowAsync(window.Root());
      Round(window);
      Round(window);
      if (!Snapshot(compositor.get(), snapshot)) rc = 1;
      dialog->Hide();
      Round(window);
    }
    for (auto* b : {&box->RepeatSegmentButton(), &box->PlaybackTimerButton(), &box->CaptureFramesButton()}) {
      // Shown again before each press, since the press before may have hidden the box. The line
      // printed after the loop tells how the last press left it.
      box->SetShown(true);
      b->PerformClick();
      Round(window);
    }
    std::printf("toolbox: %s\n", box->IsShown() ? "shown" : "hidden");
    // The last button pressed is the one for capturing frames, so a capture still running at this
    // point is ended before the panels are taken down.
    capture->StopCapture();
  }
  window.Root().SetContent(nullptr);
  std::fflush(stdout);
  return rc;
}

}  // namespace gallery
