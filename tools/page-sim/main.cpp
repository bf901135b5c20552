// page-sim SCRIPT: runs the application and its main page in an SDL window, as
// the program makes them, and plays a script of user actions against it on a
// virtual clock. It prints what the page shows and stores, one line each:
//   notice: TEXT          a timed notice
//   dialog: TEXT          a message dialog or question
//   overlay: shown|hidden the controls overlay
//   stage: NAME A B       a command posted to the engine's player stage
//   store: FILE           a settings store written
//   opened: ...           a media opened (mode, decoder, tracks, seek range)
// See kHelp for the actions.
#include "platform/core/hresult_text.h"
#include <unistd.h>
#include <cerrno>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <SDL.h>

#include "platform/audio/output.h"
#include "platform/core/clock.h"
#include "platform/core/dispatcher.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/storage/pickers.h"
#include "platform/ui/dialog_host.h"
#include "platform/ui/message_dialog_host.h"
#include "platform/window/gfx_bridge.h"
#include "platform/window/window.h"
#include "shell/activation.h"
#include "shell/app.h"
#include "shell/app_window_view.h"
#include "shell/composition.h"
#include "shell/directx_page.h"
#include "shell/sdl_view_window.h"
#include "appshared/window_data.h"
#include "shell/window_presence.h"
#include "shell/window_snapshot.h"
#include "services/app_runtime_info.h"
#include "services/json_setting.h"
#include "vp/version.h"

namespace {

// Printed to stdout with exit 0 for --help, and to stderr with exit 2 after an unknown option or
// when no script is given. The action names and argument ranges it describes are checked in
// RunLine, so the two have to change together.
constexpr const char* kHelp =
    "usage: page-sim [--home DIR] [--audio-out sdl|null|wav:PATH] SCRIPT\n"
    "Runs the application and its main page in a 960 x 540 SDL window (SDL_VIDEODRIVER\n"
    "defaults to offscreen) and plays SCRIPT, one action a line ('#' starts a comment):\n"
    "  launch [FILE...]   a plain launch, or a file activation with the files\n"
    "  tick N             N UI ticks: each advances the virtual clock 100 ms and pumps once\n"
    "  answer N           chooses command N of the open dialog (0: its close button)\n"
    "  message NAME A B   the window's page message NAME with A and B\n"
    "  command ID         runs command ID of the command table on the page (a button's click)\n"
    "  resize W H         resizes the window\n"
    "  settings open|close  shows or closes the settings panel\n"
    "  seek S             moves the seek slider to S seconds (as a drag of its thumb)\n"
    "  hover X            the mouse over the seek slider X pixels from its left end\n"
    "  snapshot           the snapshot command (the current frame as a PNG picture); waits up to\n"
    "                     60 s for the page's preview source of a video\n"
    "  wait-for TEXT      pumps in real time (the virtual clock stands) until a printed line\n"
    "                     starts with TEXT, up to 60 s (work on other threads, a busy machine)\n"
    "  grab FILE          the composed window as PNG\n"
    "  drop FILE...       drops the files onto the page\n"
    "  pick FILE...       the next picker answers these files; then the open command\n"
    "  pointer down|move|up X Y [ID] [mouse|right|touch|pen]\n"
    "                     a pointer event at window position X Y (ID 1 and mouse by default;\n"
    "                     right: the mouse's right button; a touch or pen ID names its finger)\n"
    "  wheel D            the mouse wheel by D (120 a notch, positive away from the user)\n"
    "  key VK [ctrl] [alt]  a key press by its virtual-key code with the modifiers held\n"
    "  pinch S            two fingers spread about the window's centre by the factor S\n"
    "  suspend            the application's suspension (the page saves its state)\n"
    "  resume             the application's resume (the page restores its state)\n"
    "  hide | show        hides or shows the window (the page hears of its visibility)\n"
    "  focus on|off       the window gains or loses the input focus (the page's activation)\n"
    "  back               the platform's back request; prints back: handled|passed\n"
    "  run-count N        before launch: this start counts as run N (the roaming \"rc\")\n"
    "  kill               ends at once, exit 0, without suspending or saving (a killed run)\n"
    "  quit               suspends as the program does, then exits 0\n"
    "The virtual clock drives the window's dispatcher: the page's timers (its 100 ms UI\n"
    "timer), everything posted to the page and the time of each input event (so two\n"
    "clicks with no tick between are a double click). Media playback, storyboards and the\n"
    "thread pool run on the real clock (the player's own). Opens are asynchronous: while\n"
    "one started by launch, drop or pick has not finished, each tick also waits for it in\n"
    "real time (up to 1 s a tick); otherwise a tick waits up to 5 ms for work in flight.\n"
    "A script that ends without quit ends without suspending. File names cannot hold spaces.\n"
    "Prints notice:, dialog:, overlay:, stage:, store:, opened:, callout:, subtitle:, window:\n"
    "(full screen and compact overlay), video: (the first picture shown), volume:, back:, page: window (hidden, shown), page: state\n"
    "saved and page: resuming at lines on stdout.\n"
    "  --home DIR         VORELPLAYER_HOME for this run (else the environment's; one is required)\n"
    "  --audio-out OUT    the player's sound (default null, paced in real time)\n"
    "Exit: 0 done, 1 an action failed, 2 bad arguments or an unknown action.\n";

// Lines for stdout, gathered from any thread and printed on the GUI thread in order.
class Output {
 public:
  // Each line goes into both containers: lines_ is emptied by Flush, while seen_ keeps everything
  // for the whole run so that Seen can still find a line long after it was printed.
  void Push(std::string line) {
    std::lock_guard<std::mutex> g(m_);
    seen_.push_back(line);
    lines_.push_back(std::move(line));
  }
  // Whether a line starting with the text was pushed since the start.
  bool Seen(std::string_view prefix) const {
    // The search covers every line since the start, printed or not, so a text that matched early
    // in a script keeps matching later on.
    std::lock_guard<std::mutex> g(m_);
    return std::any_of(seen_.begin(), seen_.end(),
                       [&](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; });
  }
  void Flush() {
    // The queue is swapped out under the lock and printed after it is released, so a thread that
    // pushes a line does not wait for stdout. The fflush lets a reader on a pipe see the lines at
    // once.
    std::deque<std::string> lines;
    {
      std::lock_guard<std::mutex> g(m_);
      lines.swap(lines_);
    }
    for (const auto& l : lines) std::printf("%s\n", l.c_str());
    std::fflush(stdout);
  }

 private:
  // Guards both containers; mutable so that the const Seen can lock it.
  mutable std::mutex m_;
  std::deque<std::string> lines_;
  std::vector<std::string> seen_;
};

// substr clamps the length, so a text shorter than the prefix simply compares unequal: "dia"
// against "dialog: " gives false.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Accepts a whole decimal number within lo..hi, both ends included. *out is written only on
// success, so a caller's default survives a failure.
bool ParseInt(const std::string& text, long long lo, long long hi, long long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoll reports overflow only through errno, and success does not reset it, so it is cleared
  // first. In the test below, *end rejects trailing text: "12x" stops at the x and fails.
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Thrown by Fail from any depth of an action and caught once, in Run, which prints the text with
// the script's name and line and returns the code as the exit status.
struct ScriptError {
  int code;  // 1: the action failed; 2: the script is wrong
  std::string text;
};

// Owns the window, the application and the helpers around them for one script. Everything but the
// trace and stage callbacks runs on the thread that calls Run; what those callbacks touch is
// therefore locked (out_) or atomic (openEvents_).
class Sim {
 public:
  Sim(std::string scriptName, std::string audioOut) : script_(std::move(scriptName)), audioOut_(std::move(audioOut)) {}

  // Plays the lines in order until one fails, quit is reached or the script ends. The sink and the
  // observer are installed before the first line, so that output from the launch itself is caught,
  // and they are removed only after TearDown, so that lines written while the application goes
  // down are still printed.
  int Run(const std::vector<std::string>& lines) {
    vp::SetTraceSink([this](std::string_view text) { OnTrace(text); });
    // Every stage command, also once the engine's stand-in has bound the slot.
    Quenda::Common::PostStageCommand.SetObserver([this](const wchar_t* name, std::int64_t a, std::int64_t b) {
      out_.Push(vp::FormatString("stage: %s %lld %lld", vp::WideToUtf8(name ? name : L"").c_str(),
                                 static_cast<long long>(a), static_cast<long long>(b)));
    });
    vp::SetPickerProvider(pickers_);
    int rc = 0;
    for (std::size_t i = 0; i < lines.size() && !quit_; ++i) {
      // Counted from 1, as editors do, for the messages on stderr.
      line_ = static_cast<int>(i + 1);
      try {
        RunLine(lines[i]);
      } catch (const ScriptError& e) {
        // Lines gathered before the failure are printed first, so the output shows how far the
        // script came.
        out_.Flush();
        std::fprintf(stderr, "page-sim: %s:%d: %s\n", script_.c_str(), line_, e.text.c_str());
        rc = e.code;
        break;
      }
    }
    // Only a script that reached quit without an error saves its state. A failed script, or one
    // that merely ends, goes straight to TearDown.
    if (rc == 0 && quit_) Suspend();
    TearDown();
    Quenda::Common::PostStageCommand.SetObserver(nullptr);
    vp::SetPickerProvider(nullptr);
    out_.Flush();
    vp::SetTraceSink(nullptr);
    return rc;
  }

 private:
  [[noreturn]] void Fail(int code, const std::string& text) { throw ScriptError{code, text}; }

  // Filters the program's trace text. Lines with a listed prefix are passed on unchanged for
  // printing; lines that tell the end of an open are counted. "notice: Cannot open media" does
  // both, while "page: media opened" is counted but not printed.
  void OnTrace(std::string_view text) {
    for (std::string_view p : {"notice: ", "dialog: ", "overlay: ", "store: ", "opened: ", "callout: ", "subtitle: ",
                               "window: full screen", "window: compact overlay", "volume: ", "page: window ",
                               "page: state saved", "page: resuming at "})
      if (StartsWith(text, p)) out_.Push(std::string(text));
    // OpenInFlight only asks whether the count has grown past its mark, so two such lines for one
    // failed open do no more than one would.
    if (StartsWith(text, "page: media opened") || StartsWith(text, "page: media failed") ||
        StartsWith(text, "notice: Cannot open media"))
      ++openEvents_;
  }

  // Splits the line at white space and runs one action. A wrong script fails with code 2 and an
  // action that cannot be done with code 1. Most branches end in Round, so the effects of an
  // action are handled and printed before the next line starts.
  void RunLine(const std::string& raw) {
    std::istringstream in(raw);
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
      // Only a # at the start of a word opens a comment: "drop a#1.mp4" keeps its file name.
      // Reading with >> yields no empty word, so w[0] exists.
      if (w[0] == '#') break;
      words.push_back(w);
    }
    if (words.empty()) return;
    const std::string& action = words[0];
    const std::vector<std::string> args(words.begin() + 1, words.end());
    // Both helpers leave through an exception when the check fails, so the code after a call can
    // rely on the argument count and on the number's range.
    auto count = [&](std::size_t lo, std::size_t hi) {
      if (args.size() < lo || args.size() > hi)
        Fail(2, action + ": wrong number of arguments (" + std::to_string(args.size()) + ")");
    };
    auto number = [&](const std::string& text, long long lo, long long hi) {
      long long v = 0;
      if (!ParseInt(text, lo, hi, &v))
        Fail(2, action + ": '" + text + "' is not a number from " + std::to_string(lo) + " to " + std::to_string(hi));
      return v;
    };
    if (action == "launch") {
      Launch(args);
    } else if (action == "tick") {
      count(1, 1);
      Tick(number(args[0], 0, 1000000));
    } else if (action == "answer") {
      count(1, 1);
      Answer(static_cast<int>(number(args[0], 0, 2)));
    } else if (action == "message") {
      count(3, 3);
      // The numbers are read before NeedPage, so a malformed line gives code 2 even when nothing
      // has been launched.
      const long long a = number(args[1], INT64_MIN, INT64_MAX), b = number(args[2], INT64_MIN, INT64_MAX);
      NeedPage(action);
      Quenda::Common::SendPageCommand(vp::Utf8ToWide(args[0]).c_str(), a, b);
      Round();
    } else if (action == "command") {
      count(1, 1);
      const int id = static_cast<int>(number(args[0], 0, 99999));
      NeedPage(action);
      page_->ExecuteCommand(id);
      Round();
    } else if (action == "resize") {
      count(2, 2);
      const int w = static_cast<int>(number(args[0], 1, 16384)), h = static_cast<int>(number(args[1], 1, 16384));
      NeedPage(action);
      window_->Resize(w, h);
      Round();
    } else if (action == "settings") {
      count(1, 1);
      if (args[0] != "open" && args[0] != "close") Fail(2, "settings: takes open or close, not '" + args[0] + "'");
      NeedPage(action);
      page_->ShowSettingsPanel(args[0] == "open");
      Round();
    } else if (action == "seek") {
      count(1, 1);
      const long long seconds = number(args[0], 0, 1000000);
      NeedPage(action);
      auto& slider = *page_->Elements().sldSeek;
      const std::int64_t d = page_->Player().GetDuration();
      // Turns seconds into the slider's own scale. The duration is in 100 ns units, hence 1e7 a
      // second: with a maximum of 1000 and a length of 200 s (2e9), "seek 50" sets 5e8 * 1000 /
      // 2e9 = 250. With no known duration the slider stays where it is.
      if (d > 0) slider.SetValue(static_cast<double>(seconds) * 1e7 * slider.Maximum() / static_cast<double>(d));
      Round();
    } else if (action == "hover") {
      count(1, 1);
      const long long x = number(args[0], 0, 16384);
      NeedPage(action);
      const auto& slider = *page_->Elements().sldSeek;
      const vp::ui::Rect r = slider.BoundsInRoot();
      // The handler gets the position twice: relative to the slider's left end, and as a point in
      // the window's root, for which the slider's own left edge is added.
      page_->OnSeekPointerMoved(static_cast<float>(x), {r.X + static_cast<double>(x), r.Y});
      Round();
    } else if (action == "snapshot") {
      count(0, 0);
      NeedPage(action);
      // The page's second stream source (the one snapshots come from) opens in
      // the background after the media opened: wait for it in real time.
      for (int i = 0; i < 6000 && page_->HasVideo && !page_->PreviewSource; ++i) {
        // Each pass waits at most 10 ms, so 6000 passes make up the 60 s limit. Round is needed
        // inside the loop, because the page can only take in the finished source when its
        // dispatcher runs. When the limit passes, the snapshot is still requested.
        window_->GetDispatcher().WaitForWork(std::chrono::milliseconds(10));
        Round();
      }
      page_->TakeSnapshot();
      Round();
    } else if (action == "wait-for") {
      if (args.empty()) Fail(2, "wait-for: needs the text a line starts with");
      std::string text;
      // The words are joined with one space each, so a run of spaces in the script matches a
      // single space in the printed line.
      for (const auto& a : args) text += (text.empty() ? "" : " ") + a;
      WaitFor(text);
    } else if (action == "grab") {
      count(1, 1);
      Grab(args[0]);
    } else if (action == "drop") {
      if (args.empty()) Fail(2, "drop: needs at least one file");
      NeedPage(action);
      std::vector<std::filesystem::path> files;
      for (const auto& a : args) files.push_back(Absolute(a));
      const vp::ui::Point centre{window_->Width() / 2.0, window_->Height() / 2.0};
      // Called before the drop, because the count of open events must be noted before this open
      // can add to it. A refused drop takes the expectation back.
      ExpectOpen();
      if (!window_->Root().DropFiles(centre, files)) {
        openExpected_ = false;
        Fail(1, "drop: the page did not take the files");
      }
      Round();
    } else if (action == "pick") {
      if (args.empty()) Fail(2, "pick: needs at least one file");
      NeedPage(action);
      std::vector<std::filesystem::path> files;
      for (const auto& a : args) files.push_back(Absolute(a));
      // The answer has to be queued before the page asks for files, since the picker then takes it
      // without any user.
      pickers_->QueueAnswer(files);
      ExpectOpen();
      page_->PickAndOpenFiles();
      Round();
    } else if (action == "pointer") {
      count(3, 5);
      NeedPage(action);
      const std::string& kind = args[0];
      if (kind != "down" && kind != "move" && kind != "up") Fail(2, "pointer: takes down, move or up, not '" + kind + "'");
      const int x = static_cast<int>(number(args[1], -16384, 16384)), y = static_cast<int>(number(args[2], -16384, 16384));
      // The ID matters for touch and pen only; the mouse branch of Pointer does not use it.
      const int id = args.size() > 3 ? static_cast<int>(number(args[3], 1, 1000)) : 1;
      const std::string device = args.size() > 4 ? args[4] : "mouse";
      if (device != "mouse" && device != "right" && device != "touch" && device != "pen")
        Fail(2, "pointer: the device is mouse, right, touch or pen, not '" + device + "'");
      Pointer(kind, x, y, id, device == "mouse" || device == "right", device == "right");
      Round();
    } else if (action == "wheel") {
      count(1, 1);
      NeedPage(action);
      // The range allows 100 notches of 120 in either direction.
      Wheel(static_cast<int>(number(args[0], -12000, 12000)));
      Round();
    } else if (action == "key") {
      count(1, 3);
      NeedPage(action);
      bool ctrl = false, alt = false;
      for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "ctrl")
          ctrl = true;
        else if (args[i] == "alt")
          alt = true;
        else
          Fail(2, "key: modifiers are ctrl and alt, not '" + args[i] + "'");
      }
      Key(static_cast<int>(number(args[0], 1, 254)), ctrl, alt);
      Round();
    } else if (action == "pinch") {
      count(1, 1);
      NeedPage(action);
      const double factor = std::strtod(args[0].c_str(), nullptr);
      // Written as a negated "inside" test so that NaN is refused too. Text that holds no number
      // gives 0 from strtod and fails here as well.
      if (!(factor > 0.1 && factor < 10)) Fail(2, "pinch: the factor is a number from 0.1 to 10, not '" + args[0] + "'");
      Pinch(factor);
      Round();
    } else if (action == "suspend" || action == "resume") {
      count(0, 0);
      NeedPage(action);
      if (action == "suspend")
        app_->OnSuspending();
      else
        app_->OnResuming();
      Round();
    } else if (action == "hide" || action == "show") {
      count(0, 0);
      NeedPage(action);
      // No Round follows, because SetShown runs its own.
      SetShown(action == "show");
    } else if (action == "focus") {
      count(1, 1);
      if (args[0] != "on" && args[0] != "off") Fail(2, "focus: takes on or off, not '" + args[0] + "'");
      NeedPage(action);
      // Told to the page directly rather than through an SDL event, so it does not depend on the
      // video driver having an input focus.
      page_->OnWindowActivated(args[0] == "on");
      Round();
    } else if (action == "back") {
      count(0, 0);
      NeedPage(action);
      const bool handled = page_->OnBackRequested();
      Round();
      // Pushed after Round, so that the lines the request caused come before its result. Round has
      // already flushed, hence the extra Flush.
      out_.Push(handled ? "back: handled" : "back: passed");
      out_.Flush();
    } else if (action == "run-count") {
      count(1, 1);
      const long long n = number(args[0], 1, 1000000);
      if (app_) Fail(2, "run-count: comes before launch");
      // Only remembered here; MakeWindow applies it once the application exists and its settings
      // are loaded. After a launch it would have no effect, so that order is an error.
      runCount_ = static_cast<int>(n);
    } else if (action == "kill") {
      count(0, 0);
      // _exit runs no destructors and does not flush stdio, so anything still queued or buffered
      // would be lost without these flushes.
      out_.Flush();
      std::fflush(stdout);
      std::fflush(stderr);
      ::_exit(0);
    } else if (action == "quit") {
      count(0, 0);
      // Ends the loop in Run, which then suspends and tears down. Lines after quit are not run.
      quit_ = true;
    } else {
      Fail(2, "unknown action '" + action + "'");
    }
  }

  // Resolves a path against the working directory and removes "." and ".." by text alone, without
  // following links. If the working directory cannot be had, the path is used as written.
  static std::filesystem::path Absolute(const std::string& p) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(p, ec);
    return ec ? std::filesystem::path(p) : abs.lexically_normal();
  }

  // Guards the actions that use page_ and window_ without a check of their own. Before the first
  // launch both are null.
  void NeedPage(const std::string& action) {
    if (!page_ || !window_) Fail(1, action + ": there is no page yet (launch first)");
  }

  // Marks the start of an open that OpenInFlight will watch. It has to run before the call that
  // starts the open: an event counted earlier would already be in the mark, and the ticks would
  // wait for one that does not come again.
  void ExpectOpen() {
    openExpected_ = true;
    openMark_ = openEvents_.load();
    openWaited_ = std::chrono::milliseconds(0);
  }

  // Input goes through SDL's queue into the window, as a user's would. Its
  // time is the virtual clock's, so a double click stays one however long the
  // frame between its clicks takes (SDL_PushEvent would stamp the real time).
  void Push(SDL_Event& e) {
    e.common.timestamp =
        static_cast<Uint32>(std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now()).count());
    SDL_PeepEvents(&e, 1, SDL_ADDEVENT, 0, 0);
    vp::window::AppWindow::PumpAll();
  }

  // Builds one mouse or finger event in window pixels. Any device that is not the mouse becomes an
  // SDL finger event, a pen included.
  void Pointer(const std::string& kind, int x, int y, int id, bool mouse, bool rightButton = false) {
    SDL_Event e{};
    const std::uint32_t window = window_->Id();
    if (mouse) {
      // Kept for Wheel, which acts at this position.
      lastMouseX_ = x, lastMouseY_ = y;
      if (kind == "move") {
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = window;
        e.motion.x = x, e.motion.y = y;
        // A move during a press carries the held button's mask, which makes it a drag; without a
        // press the mask is 0.
        e.motion.state = mouseDown_ ? (rightDown_ ? SDL_BUTTON_RMASK : SDL_BUTTON_LMASK) : 0;
      } else {
        e.type = kind == "down" ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = window;
        e.button.button = rightButton ? SDL_BUTTON_RIGHT : SDL_BUTTON_LEFT;
        e.button.state = kind == "down" ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = x, e.button.y = y;
        // The button state follows the script's own events, so a release clears both flags
        // whichever button it names.
        mouseDown_ = kind == "down";
        rightDown_ = mouseDown_ && rightButton;
      }
    } else {
      e.type = kind == "down" ? SDL_FINGERDOWN : kind == "up" ? SDL_FINGERUP : SDL_FINGERMOTION;
      e.tfinger.touchId = 1;
      e.tfinger.fingerId = id;
      // SDL gives finger positions as fractions of the window: x 480 in a window 960 wide becomes
      // 0.5.
      e.tfinger.x = static_cast<float>(x) / static_cast<float>(window_->Width());
      e.tfinger.y = static_cast<float>(y) / static_cast<float>(window_->Height());
      e.tfinger.pressure = kind == "up" ? 0.0f : 1.0f;
      e.tfinger.windowID = window;
    }
    Push(e);
  }

  void Wheel(int delta) {
    // The wheel acts where the mouse is: at the last mouse position, else the window's centre.
    const int x = lastMouseX_ >= 0 ? lastMouseX_ : window_->Width() / 2;
    const int y = lastMouseY_ >= 0 ? lastMouseY_ : window_->Height() / 2;
    // The event built below carries no position, so SDL's mouse is moved to the place first. A
    // coordinate that is still -1, or was last outside on the negative side, falls back to the
    // centre on its own axis.
    SDL_WarpMouseInWindow(window_->Handle(), x, y);
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = window_->Id();
    // SDL counts whole notches and the division drops the rest: 300 gives 2, and 60 gives 0, for
    // which no event is sent.
    e.wheel.y = delta / 120;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    if (e.wheel.y != 0) Push(e);
  }

  // Maps Windows virtual-key codes to SDL keycodes. Codes without a mapping give SDLK_UNKNOWN,
  // which Key reports as a script error.
  static SDL_Keycode KeycodeOf(int vk) {
    // Virtual-key letters have the values of capital letters, SDL's those of small ones: 65
    // becomes 97. An input of 97 is not the letter a but the keypad's 1, handled below.
    if (vk >= 'A' && vk <= 'Z') return static_cast<SDL_Keycode>(vk - 'A' + 'a');
    if (vk >= '0' && vk <= '9') return static_cast<SDL_Keycode>(vk);
    if (vk >= 112 && vk <= 123) return static_cast<SDL_Keycode>(SDLK_F1 + (vk - 112));
    // The keypad's 0 is not part of this range, because SDL places it after the 9; it has its own
    // case in the switch.
    if (vk >= 97 && vk <= 105) return static_cast<SDL_Keycode>(SDLK_KP_1 + (vk - 97));
    switch (vk) {
      case 8: return SDLK_BACKSPACE;
      case 9: return SDLK_TAB;
      case 13: return SDLK_RETURN;
      case 27: return SDLK_ESCAPE;
      case 32: return SDLK_SPACE;
      case 37: return SDLK_LEFT;
      case 38: return SDLK_UP;
      case 39: return SDLK_RIGHT;
      case 40: return SDLK_DOWN;
      case 96: return SDLK_KP_0;
      case 107: return SDLK_KP_PLUS;
      case 109: return SDLK_KP_MINUS;
      case 174: return SDLK_VOLUMEDOWN;
      case 175: return SDLK_VOLUMEUP;
      default: return SDLK_UNKNOWN;
    }
  }

  // Sends a press and a release while the modifiers are held. They are set in SDL's global
  // modifier state only; the event's own mod field stays 0.
  void Key(int vk, bool ctrl, bool alt) {
    const SDL_Keycode code = KeycodeOf(vk);
    if (code == SDLK_UNKNOWN) Fail(2, "key: no key has the virtual-key code " + std::to_string(vk) + " here");
    const SDL_Keymod before = SDL_GetModState();
    SDL_SetModState(static_cast<SDL_Keymod>((ctrl ? KMOD_LCTRL : 0) | (alt ? KMOD_LALT : 0)));
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = window_->Id();
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = code;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(code);
    // Push pumps the event through the window at once, so both halves are handled before the
    // modifier state is put back below.
    Push(e);
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    Push(e);
    SDL_SetModState(before);
  }

  // Plays a two-finger spread as finger events about the centre, along a horizontal line. The
  // fingers start 60 pixels to each side. For a factor of 2 they end 120 pixels out, and step 5 of
  // 10 puts them at 60 * 1.5 = 90.
  void Pinch(double factor) {
    const float cx = static_cast<float>(window_->Width()) / 2, cy = static_cast<float>(window_->Height()) / 2;
    const float start = 60;
    auto finger = [&](Uint32 type, int id, float dx) {
      SDL_Event e{};
      e.type = type;
      // The same touch device as in Pointer, so fingers 1 and 2 here are the same fingers as a
      // script's touch IDs 1 and 2.
      e.tfinger.touchId = 1;
      e.tfinger.fingerId = id;
      e.tfinger.x = (cx + dx) / static_cast<float>(window_->Width());
      e.tfinger.y = cy / static_cast<float>(window_->Height());
      e.tfinger.pressure = type == SDL_FINGERUP ? 0.0f : 1.0f;
      e.tfinger.windowID = window_->Id();
      Push(e);
    };
    finger(SDL_FINGERDOWN, 1, -start);
    finger(SDL_FINGERDOWN, 2, start);
    for (int step = 1; step <= 10; ++step) {
      const float d = start * static_cast<float>(1.0 + (factor - 1.0) * step / 10.0);
      finger(SDL_FINGERMOTION, 1, -d);
      finger(SDL_FINGERMOTION, 2, d);
    }
    // The fingers lift where the last move left them, so the release adds no movement of its own.
    const float d = start * static_cast<float>(factor);
    finger(SDL_FINGERUP, 1, -d);
    finger(SDL_FINGERUP, 2, d);
  }

  // Builds everything the first launch needs: window, compositor, view windows, then the
  // application and the callbacks between them. It runs once per script, from Launch, and a
  // failure ends the script.
  void MakeWindow() {
    // The window's dispatcher takes the process clock when it is made: the
    // virtual one, so the page's timers move only with the script. Everything
    // made afterwards (the player, storyboards, the thread pool) keeps the real clock.
    vp::SetDefaultClock(&clock_);
    window_ = std::make_unique<vp::window::AppWindow>(VP_DISPLAY_NAME, 960, 540, vp::window::WindowOptions{});
    vp::SetDefaultClock(nullptr);
    if (!window_->Ok()) Fail(1, "launch: no window: " + window_->Error());
    if (window_->GLContext()) {
      // The compositor is optional. Without it the script still runs, but no video pictures are
      // counted and grab fails.
      compositor_ = std::make_unique<vp::window::GfxWindowCompositor>(*window_);
      if (!compositor_->Ok()) {
        std::fprintf(stderr, "page-sim: no compositor (%s); the window shows its UI alone\n",
                     compositor_->Error().c_str());
        compositor_.reset();
      }
    }
    viewWindows_ = std::make_unique<Quenda::SdlViewWindowFactory>(960, 540);
    // Binds the dispatcher to this thread, the one that later pumps it, before the application is
    // made and handed a pointer to it.
    window_->GetDispatcher().BindToCurrentThread();
    const int viewId = static_cast<int>(window_->Id());

    // The program's own composition: the same wiring, page and windows as vorelplayer.
    Quenda::ComposeProgram();
    Quenda::ProgramRun run;
    run.dispatcher = &window_->GetDispatcher();
    run.window = window_.get();
    run.compositor = compositor_.get();
    run.viewWindows = viewWindows_.get();
    run.audioOut = audioOut_;
    // Reports the page once the program has made it. The pointer is borrowed: the page belongs to
    // the application, and TearDown clears page_ after releasing that.
    run.mainPageMade = [this](Quenda::DirectXPage* page) { page_ = page; };
    Quenda::AppHooks hooks = Quenda::ComposeAppHooks(run);
    app_ = std::make_unique<Quenda::App>(hooks);
    if (runCount_ > 0 && RoamingGlobalSettings) {
      // The application counted this start already: it becomes run N.
      RoamingGlobalSettings->SetInt("rc", runCount_);
      if (!RoamingGlobalSettings->Save()) Fail(1, "run-count: the roaming store could not be written");
      // The value in memory is set along with the stored one, so that code reading either sees run
      // N.
      g_AppRuntimeInfo.RoamingRunCount = runCount_;
    }

    // Both handlers test for a subscription at the moment of the call, so the application hears of
    // background changes only while it listens for them.
    presence_.enteredBackground = [this] {
      if (app_ && app_->BackgroundEventsSubscribed()) app_->OnEnteredBackground();
    };
    presence_.leavingBackground = [this] {
      if (app_ && app_->BackgroundEventsSubscribed()) app_->OnLeavingBackground();
    };
    // Registers the main window with its present state, so that later changes are compared with
    // something real.
    presence_.Update(viewId, window_->IsVisible());
    window_->StateChanged = [this, viewId](vp::window::WindowState st) {
      using vp::window::WindowState;
      if (st == WindowState::Hidden || st == WindowState::Minimized) presence_.Update(viewId, false);
      // A shown or restored window is asked whether it is visible instead of being taken to be so.
      // States other than these four leave the presence as it is.
      if (st == WindowState::Shown || st == WindowState::Restored) presence_.Update(viewId, window_->IsVisible());
    };
    window_->VisibilityChanged = [this](bool visible) {
      if (page_) page_->OnVisibilityChanged(visible);
    };
    window_->ActivationChanged = [this](bool active) {
      if (page_) page_->OnWindowActivated(active);
    };
    // Secondary view windows feed the same presence object under their own ids, and a closed one
    // is forgotten so that it no longer counts.
    viewWindows_->presenceChanged = [this](int id, bool visible) { presence_.Update(id, visible); };
    viewWindows_->viewClosed = [this](int id) { presence_.Forget(id); };
  }

  // The first call makes the window and the application; later calls activate the running one
  // again, with previousRunning set. The arguments are checked first, so a bad one fails before
  // any window appears.
  void Launch(const std::vector<std::string>& files) {
    Quenda::ActivationRequest request;
    std::string error;
    if (!Quenda::ActivationFromArguments(files, &request, &error)) Fail(2, "launch: " + error);
    const bool first = !app_;
    if (first) MakeWindow();
    request.previousRunning = !first;
    // A plain launch opens no file, so ticks after it need not wait for an open.
    if (!request.files.empty()) ExpectOpen();
    app_->Activate(request);
    Round();
  }

  // One round of the program's GUI loop: the panel follows the window, SDL
  // events, every dispatcher's due work, a frame of every window.
  int lastMouseX_ = -1, lastMouseY_ = -1;
  // Whether a mouse button is held by the script; Pointer uses it to tell a drag from a hover.
  bool mouseDown_ = false;
  bool rightDown_ = false;  // the press held is the right button's

  // Runs after nearly every action and repeatedly inside the waits. It does not advance the
  // virtual clock, so extra rounds bring no page timer closer. Before a launch it only flushes the
  // output.
  void Round() {
    if (window_) {
      if (page_) Quenda::FollowPagePanel(*window_, *page_, compositor_.get(), &panelW_, &panelH_);
      vp::window::AppWindow::PumpAll();
      if (viewWindows_) {
        viewWindows_->Pump();
        viewWindows_->Reap();
      }
      const std::uint64_t pictures = compositor_ ? compositor_->VideoFramesShown() : 0;
      // Prints on the step from no pictures to some; while the count stays above 0, later rounds
      // say nothing.
      if (pictures > 0 && picturesSeen_ == 0) out_.Push("video: first picture shown");
      picturesSeen_ = pictures;
    }
    out_.Flush();
  }

  std::uint64_t picturesSeen_ = 0;  // the video pictures the window had shown at the last round

  // Tells whether an expected open is still running, and ends the expectation when it is not. With
  // a mark of 3, a count of 4 means it finished. After 10 s of waiting inside ticks it gives up
  // with a message on stderr, but the script goes on.
  bool OpenInFlight() {
    if (!openExpected_) return false;
    if (openEvents_.load() > openMark_ || openWaited_ >= std::chrono::seconds(10)) {
      if (openEvents_.load() <= openMark_)
        std::fprintf(stderr, "page-sim: %s:%d: an open did not finish within 10 s of ticks\n", script_.c_str(), line_);
      openExpected_ = false;
    }
    return openExpected_;
  }

  // Each tick moves the virtual clock by 100 ms, runs one round, then gives other threads some
  // real time. Before a launch only the clock moves.
  void Tick(long long n) {
    using Clock = std::chrono::steady_clock;
    for (long long i = 0; i < n; ++i) {
      clock_.Advance(std::chrono::milliseconds(100));
      Round();
      if (!window_) continue;
      // Work in flight on other threads (storage reads, the player's open) reaches the dispatcher in real time.
      const auto start = Clock::now();
      // An open may take up to 1 s of each tick, so about ten ticks use up the 10 s limit in
      // OpenInFlight. Without an open, 5 ms keeps long runs of ticks fast.
      const auto budget = OpenInFlight() ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(5);
      for (;;) {
        const auto spent = Clock::now() - start;
        if (spent >= budget) break;
        const auto left = std::chrono::duration_cast<vp::Duration>(budget - spent);
        // Waits in slices of at most 10 ms, because an open's end is counted from the trace and
        // need not wake the dispatcher. A round follows only when there is work to run.
        if (window_->GetDispatcher().WaitForWork(std::min<vp::Duration>(left, std::chrono::milliseconds(10)))) Round();
        // Leaves the tick early once the open is done. The first test keeps ticks without an open
        // from stopping before their 5 ms are over.
        if (openExpected_ && !OpenInFlight()) break;
      }
      // Only real time spent on an open counts towards its limit; one that has just finished adds
      // nothing.
      if (openExpected_) openWaited_ += std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }
  }

  // Since Seen looks at the whole run, this returns after one round if the line was printed
  // earlier. The virtual clock stands still, so a line that depends on a page timer needs tick
  // instead.
  void WaitFor(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    Round();
    while (!out_.Seen(text)) {
      if (std::chrono::steady_clock::now() > end) Fail(1, "wait-for: no line starting '" + text + "' within 60 s");
      if (window_) window_->GetDispatcher().WaitForWork(std::chrono::milliseconds(10));
      Round();
    }
  }

  void Answer(int index) {
    NeedPage("answer");
    // The cast gives null both when the window has no dialog host and when its host is of another
    // kind; either way the action fails with code 1.
    auto host = std::dynamic_pointer_cast<vp::ui::MessageDialogHost>(vp::ui::DialogHostFor(&window_->GetDispatcher()));
    if (!host) Fail(1, "answer: the window has no message dialog host");
    if (!host->Current()) Fail(1, "answer: no dialog is open");
    if (!host->PressCommand(index)) Fail(1, "answer: the open dialog has no command " + std::to_string(index));
    Round();
  }

  void Grab(const std::string& file) {
    NeedPage("grab");
    if (!compositor_) Fail(1, "grab: the window has no compositor to read back (no GL context)");
    // Without this round the picture would show the state before the latest changes were drawn.
    Round();  // a frame composed now
    std::string why;
    unsigned w = 0, h = 0;
    if (!Quenda::WriteWindowSnapshot(*compositor_, file, &w, &h, &why))
      Fail(1, "grab: could not write " + file + ": " + why);
  }

  // As the program does on its way out: the panel let go, then the state saved.
  void Suspend() {
    if (!app_) return;
    if (compositor_) compositor_->SetPanelSource(nullptr, 0, 0, nullptr);
    app_->OnSuspending();
    out_.Flush();
  }

  // Hides or shows the window through SDL; a video driver that raises no
  // window event for it (offscreen) gets the page told directly.
  void SetShown(bool shown) {
    if (shown)
      window_->Show();
    else
      window_->Hide();
    Round();
    if (page_ && page_->WindowVisible != shown) {
      std::fprintf(stderr, "page-sim: %s: no visibility event came from the window system; the page is told directly\n",
                   shown ? "show" : "hide");
      page_->OnVisibilityChanged(shown);
    }
    if (page_ && page_->WindowVisible != shown) Fail(1, std::string(shown ? "show" : "hide") + ": the page did not follow");
    Round();
  }

  // Takes everything down in dependency order; each step allows for parts that were never made,
  // since a script can fail before or during launch.
  void TearDown() {
    if (window_) {
      // The callbacks capture this and reach into page_ and presence_, so they are cut before the
      // objects behind them go.
      window_->VisibilityChanged = nullptr;
      window_->ActivationChanged = nullptr;
    }
    if (window_) window_->StateChanged = nullptr;
    if (viewWindows_) {
      viewWindows_->presenceChanged = nullptr;
      viewWindows_->viewClosed = nullptr;
    }
    // The application goes while the window and compositor it was given pointers to still exist;
    // the engine is released after it.
    app_.reset();
    page_ = nullptr;
    Quenda::ReleaseProgramEngine();
    if (viewWindows_) {
      // One more pump and reap lets view windows that are closing finish before their factory is
      // destroyed.
      viewWindows_->Pump();
      viewWindows_->Reap();
      viewWindows_.reset();
    }
    // The compositor was built on the window and must go before it.
    compositor_.reset();
    window_.reset();
  }

  std::string script_, audioOut_;
  int line_ = 0;
  bool quit_ = false;
  // 0 means the script set no run count, and the stored one stays as it is.
  int runCount_ = 0;
  Output out_;
  // Declared before window_, whose dispatcher runs on this clock, so that it also outlives the
  // window when members are destroyed.
  vp::VirtualClock clock_;
  // Shared with the process-wide picker provider while Run is active; the pick action queues its
  // answers here.
  std::shared_ptr<vp::ScriptedPickerProvider> pickers_ = std::make_shared<vp::ScriptedPickerProvider>();
  std::unique_ptr<vp::window::AppWindow> window_;
  std::unique_ptr<vp::window::GfxWindowCompositor> compositor_;
  std::unique_ptr<Quenda::SdlViewWindowFactory> viewWindows_;
  std::unique_ptr<Quenda::App> app_;
  Quenda::DirectXPage* page_ = nullptr;
  Quenda::WindowPresence presence_;
  // Kept between rounds for FollowPagePanel, which gets their addresses.
  int panelW_ = 0, panelH_ = 0;
  // Opens started by the script and the page's answers to them.
  std::atomic<int> openEvents_{0};
  // The value of openEvents_ when the latest open was started; a higher count means it has ended.
  // A new open replaces the mark of one still running.
  int openMark_ = 0;
  bool openExpected_ = false;
  std::chrono::milliseconds openWaited_{0};
};

}  // namespace

// Checks the options, the home folder and the script before anything of the application is made,
// and returns 2 for each problem found there. After that the result of the script is the exit
// code.
int main(int argc, char** argv) {
  std::string script, home, audioOut = "null";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the argument after the option and moves i past it, so the loop does not see it again
    // as a script name.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "page-sim: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (a == "--home") {
      home = value();
    } else if (a == "--audio-out") {
      audioOut = value();
      // A wav output needs a path after the colon: "wav:" alone is 4 characters long and is
      // refused.
      if (!(audioOut == "sdl" || audioOut == "null" || (audioOut.rfind("wav:", 0) == 0 && audioOut.size() > 4))) {
        std::fprintf(stderr, "page-sim: --audio-out takes sdl, null or wav:PATH, not '%s'\n", audioOut.c_str());
        return 2;
      }
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "page-sim: unknown option '%s'\n%s", a.c_str(), kHelp);
      return 2;
    } else if (script.empty()) {
      script = a;
    } else {
      std::fprintf(stderr, "page-sim: one script only ('%s' is the second)\n", a.c_str());
      return 2;
    }
  }
  if (script.empty()) {
    std::fprintf(stderr, "page-sim: no script given\n%s", kHelp);
    return 2;
  }
  // The option replaces a value already in the environment. The check below reads the variable
  // back, so one test covers both sources.
  if (!home.empty()) ::setenv("VORELPLAYER_HOME", home.c_str(), 1);
  const char* envHome = std::getenv("VORELPLAYER_HOME");
  if (!envHome || !*envHome) {
    // The page writes its stores: never into the user's own folders.
    std::fprintf(stderr, "page-sim: VORELPLAYER_HOME is not set (give --home DIR)\n");
    return 2;
  }
  ::setenv("SDL_VIDEODRIVER", "offscreen", 0);

  std::ifstream in(script);
  if (!in) {
    // The stream itself gives no reliable reason for a failed open, so access is asked for one
    // through errno. If it finds the file readable, only a general failure can be reported.
    const HRESULT why = ::access(script.c_str(), R_OK) == 0 ? E_FAIL : vp::HrFromErrno(errno);
    std::fprintf(stderr, "page-sim: %s: cannot read the script: %s\n", script.c_str(), vp::HrMessage(why).c_str());
    return 2;
  }
  std::vector<std::string> lines;
  // The whole script is in memory before the first action runs, so a read error stops the program
  // before anything has been played.
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // The loop ends both at the end of the file and on a read error; bad() is set only for the
  // latter.
  if (in.bad()) {
    std::fprintf(stderr, "page-sim: %s: the script could not be read to its end\n", script.c_str());
    return 2;
  }
  Sim sim(script, audioOut);
  return sim.Run(lines);
}
