// stage-script: drives the engine with the player stage as the page does,
// from a script of lines, on a virtual engine clock that advances 1/60 s a
// frame. It prints what the stage does: frames, node events, XUI button
// states, the commands it runs, firework launches and host messages.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/entry_points.h"
#include "engine/core/player_stage.h"
#include "engine/runtime/runtime.h"
#include "engine/stage/xui.h"
#include "platform/core/appfolders.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "appshared/window_data.h"
#include "tools/common/app_home.h"
#include "tools/common/engine_host.h"

#if VP_STAGE_SCRIPT_WINDOW
#include "tools/common/panel_window.h"
#endif
#if VP_STAGE_SCRIPT_ARTFONT
#include "artfont/art_canvas.h"
#include "artfont/art_text.h"
#include "platform/d2d/dwrite.h"
#endif
#include "appshared/eqv_feed.h"
#include "appshared/page_options.h"
#if VP_STAGE_SCRIPT_MEDIA
#include "engine/stage/ass_rects.h"
#include "media/ffmpeg_media_source.h"
#include "media/random_access_stream.h"
#include "platform/core/hresult_text.h"
#include "media/subtitle_sample_provider.h"
#endif

namespace {

void Usage(std::FILE* f) {
  std::fprintf(f,
               "usage: stage-script SCRIPT --home DIR [--window]\n"
               "  Runs the engine with the player stage on a headless device, one line of\n"
               "  SCRIPT after another; each frame advances the engine clock by 1/60 s.\n"
               "  Lines ('#' starts a comment):\n"
               "    size W H                  the output size (the first one builds the engine)\n"
               "    frames N                  runs N frames, printing 'frame N' for each\n"
               "    post X Y ID               a pointer position for the stage's queue\n"
               "    press|move|release X Y [ID] [touch]\n"
               "                              a pointer event as the input worker sends it\n"
               "    key VK                    a key code for the stage (65 launches a firework)\n"
               "    command NAME [A [B]]      a stage command\n"
               "    xui-button X Y W H        a touch-enabled XUI button centred on pixel X, Y\n"
               "    feed active A fireworks F sets the visualiser feed's active and firework\n"
               "                              words (0 or 1) and applies the feed as the page does\n"
               "    subtitle TEXT...          the plain subtitle line (art text); no TEXT hides it\n"
               "    subtitles FILE N          stream N of FILE (its container index) read through the\n"
               "                              media source; its cues go to the stage as the page hands\n"
               "                              them (styled mode 2)\n"
               "    at SECONDS                the media position: as the page's tick, the cues are\n"
               "                              flushed 0.55 s ahead and the subtitle record (time\n"
               "                              0.05 s ahead) handed to the stage, then one frame;\n"
               "                              each 'at' adds an entry to DIR/rects.json\n"
               "  Prints 'node-event K', 'xui STATE', 'command NAME', 'firework kind K',\n"
               "  'rects N shown S' and 'message TEXT' as they happen. Files go to the local folder of DIR (an\n"
               "  existing folder): 'command snapshotlib' writes screen.png and screen50p.png.\n"
               "  --window  also shows the frames in a window (a display, Xvfb or\n"
               "            SDL_VIDEODRIVER=offscreen)\n");
}

// One script line split into words. The number is its place in the file, counting blank and
// comment lines, for use in messages. words[0] is the kind of line and exists in every stored
// Line, because empty ones are skipped.
struct Line {
  int number = 0;
  std::vector<std::string> words;
};

// Accepts a whole decimal number and nothing else: "12" gives 12, while "12x" stops at the x and
// fails. On failure *out keeps its old value.
bool ToInt(const std::string& s, long long* out) {
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would make a
  // good number fail.
  errno = 0;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  // The empty string needs its own test: nothing is converted, yet end points at the terminator
  // just as after a good number.
  if (s.empty() || *end || errno) return false;
  *out = v;
  return true;
}

#if VP_STAGE_SCRIPT_MEDIA
// A number for JSON (finite).
std::string Number(double v) {
  // JSON has no spelling for infinity or NaN, so these become 0. The nine digits used below are
  // enough to tell any two floats apart.
  if (!std::isfinite(v)) return "0";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}
#endif

// Same whole-word rule as ToInt, but for strtof, which also takes forms such as "1e3". Range
// limits are left to the caller.
bool ToFloat(const std::string& s, float* out) {
  char* end = nullptr;
  const float v = std::strtof(s.c_str(), &end);
  if (s.empty() || *end) return false;
  *out = v;
  return true;
}

}  // namespace

// Works in three stages: it checks the arguments and the whole script, sets up the home folder,
// window, device and engine, then carries out the stored lines in order. Bad usage or a bad line
// gives status 2, a failure while running gives 1.
int main(int argc, char** argv) {
  std::string scriptPath, home;
  bool window = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      Usage(stdout);
      return 0;
    } else if (a == "--home") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "stage-script: --home needs a folder\n");
        Usage(stderr);
        return 2;
      }
      home = argv[++i];
    } else if (a == "--window") {
      window = true;
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" does not reach this branch, as the test wants more than one character; it is
      // taken as the script name.
      std::fprintf(stderr, "stage-script: unknown argument '%s'\n", a.c_str());
      Usage(stderr);
      return 2;
    } else if (scriptPath.empty()) {
      scriptPath = a;
    } else {
      std::fprintf(stderr, "stage-script: only one script, not also '%s'\n", a.c_str());
      Usage(stderr);
      return 2;
    }
  }
  if (scriptPath.empty() || home.empty()) {
    std::fprintf(stderr, "stage-script: a SCRIPT and --home DIR are needed\n");
    Usage(stderr);
    return 2;
  }

  // The whole script is read and checked before the engine starts.
  std::ifstream in(scriptPath);
  if (!in) {
    // The overload with an error code is used so that a failing lookup does not throw; the answer
    // only picks the wording of the message.
    std::error_code ec;
    const bool exists = std::filesystem::exists(scriptPath, ec);
    std::fprintf(stderr, "stage-script: %s: the script %s\n", scriptPath.c_str(),
                 exists ? "could not be opened" : "was not found");
    return 1;
  }
  std::vector<Line> lines;
  {
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
      ++number;
      // The cut is made at the first '#' wherever it stands, even inside a word, so subtitle text
      // or a file name cannot contain one.
      if (auto hash = text.find('#'); hash != std::string::npos) text.resize(hash);
      std::istringstream ws(text);
      Line l;
      l.number = number;
      // Words are split at white space and quotes have no meaning, so a media path with a space in
      // it becomes several words.
      for (std::string w; ws >> w;) l.words.push_back(w);
      if (l.words.empty()) continue;
      const std::string& c = l.words[0];
      const size_t n = l.words.size();
      // Stays true for a kind that sets no condition, as 'subtitle' does, which may have any
      // number of words.
      bool ok = true;
      long long v = 0;
      float f = 0;
      // Checks the words from 'from' up to but not including 'to', and leaves the last number in v
      // for the caller to test. An empty range passes, which is what a 'command' without arguments
      // relies on.
      auto ints = [&](size_t from, size_t to) {
        for (size_t k = from; k < to; ++k)
          if (!ToInt(l.words[k], &v)) return false;
        return true;
      };
      if (c == "size") {
        ok = n == 3 && ints(1, 3);
        long long w = 0, h = 0;
        // The two sizes go into separate variables so that each can be held to 2..8192.
        ok = ok && ToInt(l.words[1], &w) && ToInt(l.words[2], &h) && w >= 2 && h >= 2 && w <= 8192 && h <= 8192;
      } else if (c == "frames") {
        ok = n == 2 && ToInt(l.words[1], &v) && v >= 0 && v <= 100000;
      } else if (c == "post") {
        ok = n == 4 && ToFloat(l.words[1], &f) && ToFloat(l.words[2], &f) && ToInt(l.words[3], &v) && v >= 0;
      } else if (c == "press" || c == "move" || c == "release") {
        ok = n >= 3 && n <= 5 && ToFloat(l.words[1], &f) && ToFloat(l.words[2], &f);
        // A fourth word may be a pointer id or "touch". With five words it has to be the id, so
        // "press 10 20 3 touch" passes and "press 10 20 touch 3" does not.
        if (ok && n >= 4) ok = (ToInt(l.words[3], &v) && v >= 0) || (n == 4 && l.words[3] == "touch");
        if (ok && n == 5) ok = l.words[4] == "touch";
      } else if (c == "key") {
        ok = n == 2 && ToInt(l.words[1], &v) && v >= 0 && v <= 0xFFFF;
      } else if (c == "command") {
        ok = n >= 2 && n <= 4 && ints(2, n);
      } else if (c == "feed") {
        // Each ints call covers a single word, so the v tested straight after it belongs to that
        // word: first the active value, then the fireworks value.
        ok = n == 5 && l.words[1] == "active" && l.words[3] == "fireworks" && ints(2, 3) && v >= 0 && v <= 1 &&
             ints(4, 5) && v >= 0 && v <= 1;
      } else if (c == "subtitle") {
      } else if (c == "subtitles") {
        ok = n == 3 && ToInt(l.words[2], &v) && v >= 0 && v < 4096;
      } else if (c == "at") {
        // Written as comparisons that must hold, the bounds also turn away NaN, which strtof
        // accepts as a word; infinity fails the upper one.
        ok = n == 2 && ToFloat(l.words[1], &f) && f >= 0 && f < 1e6f;
      } else if (c == "xui-button") {
        // f is overwritten by each conversion, so the two tests against 1 apply to the width and
        // the height, while X and Y may have any value.
        ok = n == 5 && ToFloat(l.words[1], &f) && ToFloat(l.words[2], &f) && ToFloat(l.words[3], &f) && f >= 1 &&
             ToFloat(l.words[4], &f) && f >= 1;
      } else {
        std::fprintf(stderr, "stage-script: %s:%d: unknown line '%s'\n", scriptPath.c_str(), number, c.c_str());
        return 2;
      }
      if (!ok) {
        std::fprintf(stderr, "stage-script: %s:%d: '%s' has wrong arguments (see --help)\n", scriptPath.c_str(),
                     number, c.c_str());
        // The first bad line ends the program, so no part of a faulty script is ever run.
        return 2;
      }
      lines.push_back(l);
    }
  }

  if (!vp::tool::UseHomeFolder("stage-script", home)) return 1;

  // The first 'size' line is looked up ahead of the run, because the back buffer and the first
  // Init need it. A script without one runs at 640x360.
  int width = 640, height = 360;
  for (const Line& l : lines)
    if (l.words[0] == "size") {
      width = std::atoi(l.words[1].c_str()), height = std::atoi(l.words[2].c_str());
      break;
    }

#if VP_STAGE_SCRIPT_WINDOW
  vp::tool::PanelWindow win;
  if (window) {
    std::string error;
    if (!win.Open("VorelPlayer stage script", width, height, &error)) {
      std::fprintf(stderr, "stage-script: %s\n", error.c_str());
      return 1;
    }
  }
#else
  if (window) {
    std::fprintf(stderr, "stage-script: this build has no window support\n");
    return 1;
  }
#endif

  vp::tool::EngineHost host;
  if (!host.MakeDevice() || !host.MakeBackBuffer(width, height)) {
    std::fprintf(stderr, "stage-script: no graphics device (EGL surfaceless with OpenGL 4.5 is needed)\n");
    return 1;
  }
  vp::VirtualClock clock;
  clock.Set(std::chrono::seconds(1));
  // The default clock now points at a local object, so the pointer is cleared again before main
  // returns normally.
  vp::SetDefaultClock(&clock);

  // The stage factory is registered before the engine is made and first initialised.
  ZuEngine::SetStageFactory(ZuEngine::MakePlayerStage);
  ZuEngine::FP_Lib& lib = ZuEngine::FP_Lib::Instance();
  vp::CriticalSection renderLock;
  lib.renderLock = &renderLock;
  std::unique_ptr<Quenda::IEngineLib> engine = ZuEngine::MakeEngineLib(&lib);
  Quenda::Common::HostMessage.Bind([](const wchar_t* name, std::int64_t a, std::int64_t b) {
    std::printf("message %ls %lld %lld\n", name, static_cast<long long>(a), static_cast<long long>(b));
    return 0;
  });

  // Created by the first 'xui-button' line and shared by later ones. The lists buttons and
  // shownStates run in parallel: entry b of the second is the state last printed for button b.
  ZuEngine::XuiPanel* panel = nullptr;
  std::vector<ZuEngine::XuiButton*> buttons;
  std::vector<std::uint32_t> shownStates;
  irr::video::ITexture* buttonTexture = nullptr;
  int frame = 0;
  bool pointerDown = false;

  // Hooks the printing observers to the current stage. It does nothing when there is no stage, and
  // init calls it with the render lock held.
  auto attach = [&]() {
    ZuEngine::PlayerStage* stage = ZuEngine::CurrentPlayerStage();
    if (!stage) return;
    stage->fireworkObserver = [](const ZuEngine::FireworkRequest& r) { std::printf("firework kind %d\n", r.kind); };
#if VP_STAGE_SCRIPT_ARTFONT
    // The art-text drawing on the stage's driver, as the program binds it.
    static vp::ComPtr<IDWriteFactory> dw;
    // The factory is static, so it is made on the first attach and reused if the scene is built
    // again.
    if (!dw)
      DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, IDWriteFactory::Iid, reinterpret_cast<IUnknown**>(dw.GetAddressOf()));
    try {
      InitArtCanvas(nullptr, nullptr, dw.Get(), stage->driver, stage->device ? stage->device->getFileSystem() : nullptr);
      BindArtTextToStage();
    } catch (...) {
      // Trouble with the art canvas is reported but not fatal; the observers below are still
      // attached and the script goes on.
      std::printf("message the art canvas could not be set up\n");
    }
#endif
    stage->commandObserver = [](const ZuEngine::StageCommand& c) {
      std::printf("command %s\n", vp::WideToUtf8(c.name).c_str());
    };
    stage->nodeEventObserver = [](const irr::EngineInputEvent& e, irr::scene::ISceneNode*) {
      // Events of a kind below kNodeTap are left out of the output.
      if (e.mouse.kind >= ZuEngine::kNodeTap) std::printf("node-event %u\n", e.mouse.kind);
    };
  };
  // Hands the engine the host's parameters for a given size. It serves both the first start and
  // later size changes.
  auto init = [&](int w, int h) {
    std::lock_guard<vp::CriticalSection> g(renderLock);
    // Read before Init runs; it decides afterwards whether to report a built scene and attach the
    // observers. A resize with no build pending skips both.
    const bool builds = lib.sceneBuildPending != 0;
    auto params = host.Params(w, h);
    params.showHostMessage = [](const std::wstring& text, int) {
      std::printf("message %ls\n", text.c_str());
      return 0;
    };
    engine->Init(params);
    if (builds) {
      std::printf("scene built %dx%d\n", w, h);
      attach();
    }
#if VP_STAGE_SCRIPT_WINDOW
    win.Resize(w, h);
    // Repeated after each Init so that the window has the host's current chain; it also receives
    // the lock that guards rendering.
    win.SetPanel(host.chain.Get(), &renderLock);
#endif
  };
  // Builds a pointer event and posts it under the lock. Kind 0 is a press and kind 3 a release.
  auto mouse = [&](std::uint32_t kind, float x, float y, std::uint32_t id, bool touch) {
    Quenda::EngineMouseEvent e;
    e.type = 1;
    e.kind = kind;
    e.x = x, e.y = y;
    e.pointerId = id;
    e.flags = touch ? 4 : 16;
    // The state is updated before buttons is filled in: a press and the moves after it carry 1,
    // the release itself 0. One flag serves all pointer ids.
    if (kind == 0) pointerDown = true;
    if (kind == 3) pointerDown = false;
    e.buttons = pointerDown ? 1u : 0u;
    std::lock_guard<vp::CriticalSection> g(renderLock);
    engine->PostUserEvent(e);
  };

  // Moves the clock on before the engine runs, by the same step that RunFrame gets: 16,667
  // microseconds against 166,667 units of 100 ns.
  auto runFrame = [&]() {
    clock.Advance(std::chrono::microseconds(16667));
    {
      std::lock_guard<vp::CriticalSection> g(renderLock);
      engine->RunFrame(166667);
      host.chain->Present(1, 0);
      std::printf("frame %d\n", ++frame);
      // Looks at the buttons after the frame and prints a state only when it differs from the last
      // one shown, so a change that comes and goes within a frame is not seen.
      for (size_t b = 0; b < buttons.size(); ++b)
        if (buttons[b]->State() != shownStates[b]) {
          shownStates[b] = buttons[b]->State();
          std::printf("xui %u\n", shownStates[b]);
        }
    }
#if VP_STAGE_SCRIPT_WINDOW
    // Called once the lock's scope has ended, since the window was given that same lock.
    win.Pump();
#endif
  };
#if VP_STAGE_SCRIPT_MEDIA
  std::shared_ptr<FFmpegMediaSource> media;
#endif
  // One JSON object for each 'at' line, kept in memory and written out after the engine has been
  // released.
  std::vector<std::string> rectEntries;

  try {
    init(width, height);
    for (const Line& l : lines) {
      const std::string& c = l.words[0];
      if (c == "size") {
        const int w = std::atoi(l.words[1].c_str()), h = std::atoi(l.words[2].c_str());
        // The script's first 'size' line matches the size already set up and so changes nothing,
        // as does any repeat of the current size.
        if (w != width || h != height) {
          width = w, height = h;
          // The back buffer is remade first because init then builds its parameters and the
          // window's panel from the host.
          if (!host.MakeBackBuffer(width, height)) throw std::runtime_error("the new back buffer could not be made");
          init(width, height);
        }
      } else if (c == "frames") {
        const int n = std::atoi(l.words[1].c_str());
        for (int k = 0; k < n; ++k) runFrame();
      } else if (c == "subtitles") {
#if VP_STAGE_SCRIPT_MEDIA
        const std::string& file = l.words[1];
        const long long wanted = std::atoll(l.words[2].c_str());
        auto in = FileRandomAccessStream::Open(file);
        if (!in) {
          std::fprintf(stderr, "stage-script: %s: the media file could not be opened\n", file.c_str());
          return 1;
        }
        HRESULT hr = S_OK;
        media = FFmpegMediaSource::CreateFromStream({in}, 1, {vp::Utf8ToWide(file)}, false, false, {}, &hr);
        if (!media || !media->mediaStreamSource) {
          std::fprintf(stderr, "stage-script: %s: the file could not be read as media (%s)\n", file.c_str(),
                       vp::HrMessage(hr).c_str());
          return 1;
        }
        bool found = false;
        // N is the stream's index in the container, but selection goes by place in the subtitle
        // list, so entries are selected in turn until the provider reports N. With video 0, audio
        // 1 and subtitles 2 and 3, N = 3 is found at i = 1. The loop stops there, which leaves the
        // match selected.
        for (std::uint32_t i = 0; i < media->subtitleNames.size() && !found; ++i) {
          media->SelectSubtitleStream(i);
          found = media->subtitlesOn && media->subtitleProvider && media->subtitleProvider->StreamIndex() == wanted;
        }
        if (!found) {
          std::fprintf(stderr, "stage-script: %s: stream %lld is not a subtitle stream\n", file.c_str(), wanted);
          return 1;
        }
        // Reading the file hands every subtitle packet to its provider.
        vp::media::TimeSpan actual = 0;
        media->mediaStreamSource->RequestStart(0, &actual);
        // Each stream is drained in turn and the samples are thrown away. A stream ends at a
        // failure or an empty sample, and the cap of 100,000 requests keeps one that never ends
        // from hanging the tool.
        for (const auto& d : media->mediaStreamSource->Descriptors())
          for (int k = 0; k < 100000; ++k) {
            Ref<vp::media::MediaStreamSample> sample;
            if (FAILED(media->mediaStreamSource->RequestSample(d, &sample)) || !sample) break;
          }
        std::printf("subtitles %zu cues\n", media->subtitleProvider->CueCount());
#else
        std::fprintf(stderr, "stage-script: this build has no media support\n");
        return 1;
#endif
      } else if (c == "at") {
#if VP_STAGE_SCRIPT_MEDIA
        if (!media) {
          std::fprintf(stderr, "stage-script: %s:%d: 'at' needs a 'subtitles' line first\n", scriptPath.c_str(),
                       l.number);
          return 1;
        }
        const double seconds = std::strtod(l.words[1].c_str(), nullptr);
        // As the page's tick: the position moved on by 0.05 s, the cues
        // collected 0.5 s further ahead, the record handed over.
        const auto t = static_cast<std::int64_t>(std::llround(seconds * 1e7)) + 500000;
        media->GetSubtitleText(t + 5000000, true);
        // A reference to the provider's own record, not a copy, so the fields set here are the
        // ones whose address goes to the stage.
        SubtitleRenderState& r = media->subtitleProvider->renderState;
        r.pageFlag = 1;
        r.time = t;
        r.rate = 1.0;
        r.mode = static_cast<std::uint32_t>(Quenda::g_options.sbtDefFont.load());
        EngineSetAssSubRects(&r);
        // The frame comes before the rectangles are read, so the entry describes them after the
        // stage has run with the new record. runFrame takes and frees the lock itself, so it is
        // called before the lock is taken below.
        runFrame();
        std::lock_guard<vp::CriticalSection> g(renderLock);
        std::string entry = "{\"time\": " + Number(seconds) + ", \"rects\": [";
        int count = 0, shown = 0;
        for (const auto& [start, rect] : ZuEngine::AssRects().rects) {
          // A rectangle without a button is listed with position 0,0,0, and one without a button
          // or mesh gets alpha 0, so each rectangle still has an entry.
          const irr::core::vector3df p = rect->button ? rect->button->getPosition() : irr::core::vector3df();
          const unsigned alpha =
              rect->button && rect->button->meshNode ? rect->button->meshNode->getMaterial(0).DiffuseColor.getAlpha() : 0;
          shown += rect->Shown() ? 1 : 0;
          // count is raised after the test, so the first object gets no comma before it. Cue times
          // are turned into seconds: 25,000,000 becomes 2.5.
          entry += std::string(count++ ? ", " : "") + "{\"start\": " + Number(double(rect->cue.start) / 1e7) +
                   ", \"end\": " + Number(double(rect->cue.end) / 1e7) + ", \"x\": " + Number(p.X) +
                   ", \"y\": " + Number(p.Y) + ", \"alpha\": " + std::to_string(alpha) +
                   ", \"shown\": " + (rect->Shown() ? "true" : "false") + "}";
        }
        rectEntries.push_back(entry + "]}");
        std::printf("rects %d shown %d\n", count, shown);
#else
        std::fprintf(stderr, "stage-script: this build has no media support\n");
        return 1;
#endif
      } else if (c == "post") {
        // Unlike the press, move and release lines, this goes through the engine's entry point and
        // leaves the pressed state untouched.
        EnginePostPointerEvent(std::strtof(l.words[1].c_str(), nullptr), std::strtof(l.words[2].c_str(), nullptr),
                               std::uint32_t(std::atoll(l.words[3].c_str())));
      } else if (c == "press" || c == "move" || c == "release") {
        std::uint32_t id = 1;
        bool touch = false;
        // The id stays 1 unless a number is given. The script check has already limited these
        // words to an id, "touch", or both in that order.
        for (size_t k = 3; k < l.words.size(); ++k) {
          if (l.words[k] == "touch")
            touch = true;
          else
            id = std::uint32_t(std::atoll(l.words[k].c_str()));
        }
        // The kinds 0 and 3 must agree with the values the mouse helper tests to track the pressed
        // state; a move is 6.
        mouse(c == "press" ? 0 : c == "move" ? 6 : 3, std::strtof(l.words[1].c_str(), nullptr),
              std::strtof(l.words[2].c_str(), nullptr), id, touch);
      } else if (c == "feed") {
        // Both feed words are stored first, then the particle system is brought up to date under
        // the lock, and the feed is applied after the lock is released.
        Quenda::EqvFeed.active = std::atoi(l.words[2].c_str());
        Quenda::EqvFeed.fireworksOn = std::atoi(l.words[4].c_str());
        {
          std::lock_guard<vp::CriticalSection> g(renderLock);
          if (ZuEngine::PlayerStage* stage = ZuEngine::CurrentPlayerStage()) {
            // Marked before the call below, so that EnsureParticleSystem runs with the visibility
            // flagged as changed.
            stage->particles.particleVisibilityDirty = true;
            stage->EnsureParticleSystem();
          }
        }
        EngineApplyEqvFeed();
      } else if (c == "subtitle") {
        std::string text;
        // The words are joined again with single spaces, so runs of blanks in the script shrink to
        // one. With no words the text is empty.
        for (size_t k = 1; k < l.words.size(); ++k) text += (k > 1 ? " " : "") + l.words[k];
        EngineSetSubtitleText(vp::Utf8ToWide(text));
      } else if (c == "key") {
        EngineHandleKey(std::uint32_t(std::atoll(l.words[1].c_str())));
      } else if (c == "command") {
        const std::wstring name = vp::Utf8ToWide(l.words[1]);
        // Arguments that are left out count as 0.
        const long long a = l.words.size() > 2 ? std::atoll(l.words[2].c_str()) : 0;
        const long long b = l.words.size() > 3 ? std::atoll(l.words[3].c_str()) : 0;
        Quenda::Common::PostStageCommand(name.c_str(), a, b);
      } else if (c == "xui-button") {
        std::lock_guard<vp::CriticalSection> g(renderLock);
        ZuEngine::PlayerStage* stage = ZuEngine::CurrentPlayerStage();
        if (!stage || !stage->sceneManager) throw std::runtime_error("no stage for the XUI button");
        irr::scene::ISceneManager* smgr = stage->sceneManager;
        // The panel is made once, under the scene root, and set visible and shown before the first
        // button is added to it.
        if (!panel) {
          panel = ZuEngine::XuiPanel::Create(smgr->getRootSceneNode(), smgr);
          panel->setVisible(true);
          panel->ext.xuiState = ZuEngine::kXuiShown;
        }
        if (!buttonTexture) {
          // A framed square with a diagonal band, so the button reads in a picture.
          irr::video::IImage* image =
              stage->driver->createImage(irr::video::ECF_A8R8G8B8, irr::core::dimension2d<irr::u32>(64, 64));
          for (irr::u32 y = 0; y < 64; ++y)
            for (irr::u32 x = 0; x < 64; ++x) {
              const bool frameEdge = x < 4 || y < 4 || x >= 60 || y >= 60;
              // Diagonal stripes 8 pixels wide, repeating every 32. At (10, 22) the sum is 32 and
              // the remainder 0, so the pixel is on a band; at (10, 10) the remainder is 20, so it
              // is background.
              const bool band = (x + y) % 32 < 8;
              image->setPixel(x, y, frameEdge ? irr::video::SColor(255, 255, 255, 255)
                                              : band ? irr::video::SColor(255, 255, 200, 40)
                                                     : irr::video::SColor(255, 30, 90, 200));
            }
          buttonTexture = stage->driver->addTexture("xui-script-button", image);
          // createImage hands its reference to the caller, so it is given back once the texture
          // has been made from the image.
          image->drop();
        }
        const float x = std::strtof(l.words[1].c_str(), nullptr), y = std::strtof(l.words[2].c_str(), nullptr);
        const float w = std::strtof(l.words[3].c_str(), nullptr), h = std::strtof(l.words[4].c_str(), nullptr);
        // Ids start at 1. Pixels count from the top left with Y down, while the panel has its
        // origin in the centre with Y up: at 640x360, pixel (320, 180) becomes (0, 0) and pixel
        // (0, 0) becomes (-320, 180).
        ZuEngine::XuiDesc d(std::uint32_t(buttons.size() + 1), L"",
                            irr::core::vector3df(x - float(width / 2), float(height / 2) - y, 0),
                            irr::core::vector3df(w, h, 1), true, false);
        d.shape = 2;
        d.texture = buttonTexture;
        // The button starts one button height below its home: with a height of 40 and a home Y of
        // 100, it starts at 60.
        d.startPosition = d.homePosition - irr::core::vector3df(0, h, 0);
        ZuEngine::XuiButton* b = panel->AddButton(d);
        // Lighting is switched off so that the texture shows in its own colours whatever lights
        // the scene has.
        if (b->meshNode) b->meshNode->setMaterialFlag(irr::video::EMF_LIGHTING, false);
        b->OnXuiUpdate(ZuEngine::XuiUpdate{1, 0.25f, 0, 0});
        buttons.push_back(b);
        // Both lists grow together, as runFrame uses one index for the two. Storing the state
        // after the update above also keeps the next frame from printing it again.
        shownStates.push_back(b->State());
        std::printf("xui %u\n", b->State());
      }
    }
    {
      std::lock_guard<vp::CriticalSection> g(renderLock);
      // Settings are saved while the engine is still up, then it is released, both under one hold
      // of the lock.
      engine->SaveSettings();
      engine->Release();
    }
    if (!rectEntries.empty()) {
      const std::filesystem::path out = std::filesystem::path(home) / "rects.json";
      std::ofstream json(out);
      json << "[";
      for (size_t k = 0; k < rectEntries.size(); ++k) json << (k ? ",\n " : "") << rectEntries[k];
      json << "]\n";
      // A failed open leaves the stream in a failed state and later writes do nothing, so this one
      // test catches that case as well.
      if (!json) {
        std::fprintf(stderr, "stage-script: %s: the rectangles could not be written\n", out.string().c_str());
        return 1;
      }
    }
  } catch (const std::exception& e) {
    // Standard exceptions from the engine and the ones thrown in the loop above end here, with
    // status 1.
    std::fprintf(stderr, "stage-script: the engine failed: %s\n", e.what());
    return 1;
  }
#if VP_STAGE_SCRIPT_WINDOW
  // Not open when --window was not given, so headless runs print no window line.
  if (win.IsOpen()) {
    win.Close();
    std::printf("window: %llu frames shown\n", static_cast<unsigned long long>(win.FramesShown()));
  }
#endif
  // Takes the local clock out of use before it is destroyed at the end of main.
  vp::SetDefaultClock(nullptr);
  return 0;
}
