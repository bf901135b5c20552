// fx-panels: one media panel in a window (SDL offscreen, Xvfb or a display)
// on a recording page, GlobalSettings in VORELPLAYER_HOME's local folder. The
// images-to-video panel is the one the page's tool box makes and places.
//
//   fx-panels --panel audio|video|images [--script "CMD;CMD"] [--snapshot out.png] [--play]
//
// After every command the state is printed: "xaudio: ..." and "filter: ..."
// (audio), "record: ..." (video), "images: ..." (images); the page's calls as
// "page: CALL" and message dialogs as "dialog: TEXT".
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "controls/dialogs/tool_box.h"
#include "media/audio/audio_effect_state.h"
#include "media/audio/audio_filter_graph.h"
#include "media/player/media_player_backend.h"
#include "media/player/uc_player.h"
#include "media/ui/media_ui.h"
#include "platform/audio/output.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/storage/pickers.h"
#include "platform/ui/message_dialog_host.h"
#include "platform/window/window.h"
#include "plugins/common/video_effect_params.h"
#include "services/json_setting.h"
#include "services/ui_services.h"
#include "appshared/media_panels_page.h"
#include "appshared/page_commands.h"
#include "appshared/page_options.h"
#include "appshared/window_data.h"
#include "tools/common/cli.h"
#include "tools/common/window_snapshot.h"

using namespace Quenda;
namespace fs = std::filesystem;

namespace {

constexpr const char* kTool = "fx-panels";
constexpr const char* kUsage =
    "usage: fx-panels --panel audio|video|images [--script \"CMD;CMD\"] [--snapshot out.png] [--play]\n"
    "Shows one media panel in a window (SDL offscreen by default) on a recording page.\n"
    "audio:  on, off, engine xaudio|ffmpeg, eq on|off, band I DB, xband I LEVEL, freqset TAG, flat,\n"
    "        dynnorm on|off, custom TEXT, preset-save PATH, preset-load PATH (the pickers answer PATH),\n"
    "        reset yes|no, save-settings PATH (the filter keys as a store file)\n"
    "video:  on, off, slider b|c|s|h V, neutral, suggested, sharpen on|off, close\n"
    "images: pick DIR|cancel, open FILE (the page's way to show one image), fps TEXT, show, transcode,\n"
    "        wait, wait-ended (with --play)\n"
    "  --play  the images play in a real player with null sinks\n";

// %g drops trailing zeros and keeps six significant digits, so 30.0 prints as "30" and 29.97003 as
// "29.97".
std::string G(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

// Plays the page for the three panels. Calls that would reopen, stop or start media are printed,
// and the size, rate and media kind set by the images panel are kept for the state line. plays,
// frames and ended are what the open and wait-ended commands watch. Without --play, player stays
// null and a source is counted but not played.
struct Recorder final : IMediaPanelsPage, IImagesToVideoPage {
  // IMediaPanelsPage
  bool IsPlaying() override { return false; }
  void ReopenCurrentMedia(std::int64_t position, bool keepPaused) override {
    std::printf("page: ReopenCurrentMedia(%lld, %d)\n", static_cast<long long>(position), keepPaused ? 1 : 0);
  }
  void SetReopenOnPlay() override { std::printf("page: ReopenOnPlay\n"); }
  int NaturalVideoWidth() override { return width; }
  int NaturalVideoHeight() override { return height; }
  void SetAudioEffectFlag(bool on) override { audioFlag = on; }
  bool& VideoEffectFlag() override { return videoFlag; }
  // IImagesToVideoPage
  void StopPlayer() override {
    std::printf("page: StopPlayer\n");
    if (player) player->Stop();
  }
  vp::Ref<vp::media::MediaStreamSource> MediaSourceStreamSource() override { return nullptr; }
  int MediaKind() const override { return mode; }
  void SetImageSequenceMedia(int w, int h, double rate) override {
    std::printf("page: SetImageSequenceMedia(%d, %d, %s)\n", w, h, G(rate).c_str());
    mode = 1;
    width = w;
    height = h;
    frameRate = rate;
    hasVideo = true;
  }
  void SetPlayerMediaStreamSource(vp::Ref<vp::media::MediaStreamSource> source) override {
    std::printf("page: SetMediaStreamSource\n");
    // plays goes up with or without a player, so open can tell that a source arrived. frames and
    // ended start over, so wait-ended speaks of the latest source. They are cleared before Play,
    // whose events change them again.
    ++plays;
    frames = 0;
    ended = false;
    if (player) {
      player->SetMediaStreamSource(std::move(source));
      player->Play();
    }
  }
  // The :: is needed: without it the method would call itself.
  void ShowMessageDialog(const std::wstring& text) override { ::ShowMessageDialog(text); }
  int VideoWidth() const override { return width; }
  int VideoHeight() const override { return height; }
  double FrameRate() const override { return frameRate; }

  bool audioFlag = false, videoFlag = false, hasVideo = false, ended = false;
  int mode = 0, width = 0, height = 0, frames = 0, plays = 0;
  double frameRate = 1.0;
  UcPlayer* player = nullptr;
};

// The player's owner: it notes the end.
struct PlayerOwner final : IPlayerOwner {
  // Not owned, and used without a null check, so it must be set before the player can raise an
  // event.
  Recorder* page = nullptr;
  void OnPlayerStateChanged() override {}
  void OnMediaOpened() override {}
  void OnMediaEnded() override { page->ended = true; }
  void OnMediaFailed(const vp::media::MediaPlayerFailedEventArgs& a) override {
    std::printf("player: failed %ls\n", a.ErrorMessage.c_str());
    // A failure counts as an end too, so wait-ended does not sit out its 60 seconds.
    page->ended = true;
  }
  void ReopenCurrentMedia(int, int) override {}
  void SetHasVideo(bool) override {}
  void SetStoredPlaybackRate(double) override {}
  void ShowMessage(const std::wstring& text, double, int) override { std::printf("notice: %ls\n", text.c_str()); }
  void ShowMessageDialog(const std::wstring& text) override { ::ShowMessageDialog(text); }
};

// Reads the settings and not the panel's controls, so the two lines show what a command really
// changed behind the switches and sliders.
void PrintAudio() {
  const XAudioEffectSettings& x = GetXAudioEffectSettings();
  std::printf("xaudio: effects=%d chain=%d eq=%d echo=%d reverb=%d limiter=%d delay=%d decay=%d loudness=%d "
              "levels=%d,%d,%d,%d mask=%d\n",
              g_options.aeOn ? 1 : 0, g_options.aeSYS ? 1 : 0, x.eqOn, x.echoOn, x.reverbOn, x.limiterOn,
              x.echoDelayMs, x.reverbDecaySeconds, x.limiterLoudness, x.eqLevels[0], x.eqLevels[1], x.eqLevels[2],
              x.eqLevels[3], x.lastParameterMask);
  const AudioFilterSettings& f = GetAudioFilterSettings();
  std::string bands;
  for (int i = 0; i < 10; ++i) bands += (i ? "," : "") + G(f.bandGains[i]);
  std::printf("filter: eq=%u freqset=%u bands=%s dynnorm=%u\n", f.eqOn, f.freqSet, bands.c_str(), f.dynNormOn);
}

void PrintVideo(const VideoEffectParams& p) {
  std::printf("record: brightness=%s contrast=%s saturation=%s hue=%s sharpen=%u\n", G(p.brightness).c_str(),
              G(p.contrast).c_str(), G(p.saturation).c_str(), G(p.hue).c_str(), p.sharpen);
}

// Cuts at each ';' and then trims spaces and drops blank pieces: "on; ;band 3 6 " gives "on" and
// "band 3 6". There is no quoting, so an argument such as the custom filter text cannot hold a
// ';'.
std::vector<std::string> SplitScript(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ';') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  std::vector<std::string> cmds;
  for (auto& c : out) {
    const auto b = c.find_first_not_of(' ');
    if (b == std::string::npos) continue;
    cmds.push_back(c.substr(b, c.find_last_not_of(' ') - b + 1));
  }
  return cmds;
}

// The whole text must be a number. isfinite turns away "inf" and "nan", which strtod accepts, and
// overflow such as "1e999".
bool ReadDouble(const std::string& s, double& v) {
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return !s.empty() && end && *end == '\0' && std::isfinite(v);
}

}  // namespace

// Builds one panel on the recording page, then runs the script against its controls, one command
// at a time: act, pump where needed, close a dialog left open, print the state. In that loop rc 2
// marks a bad command and stops the script, while rc 1 marks a failed save or, later, a failed
// snapshot.
int main(int argc, char** argv) {
  std::string panel, script, snapshot;
  bool play = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (vp::tool::IsHelp(a)) return vp::tool::Help(kUsage);
    if (a == "--panel") {
      if (!value(panel)) return vp::tool::BadUsage(kTool, "--panel takes audio, video or images", kUsage);
    } else if (a == "--script") {
      if (!value(script)) return vp::tool::BadUsage(kTool, "--script takes commands", kUsage);
    } else if (a == "--snapshot") {
      if (!value(snapshot)) return vp::tool::BadUsage(kTool, "--snapshot takes a file", kUsage);
    } else if (a == "--play") {
      play = true;
    } else {
      return vp::tool::UnknownOption(kTool, a, kUsage);
    }
  }
  if (panel != "audio" && panel != "video" && panel != "images")
    return vp::tool::BadUsage(kTool, "--panel must be audio, video or images", kUsage);
  // SDL reads this when its video part starts, so it is set before the window is made; a display
  // or a driver chosen by the user is left as it is.
  if (!std::getenv("SDL_VIDEODRIVER") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
  if (!std::getenv("SDL_AUDIODRIVER")) ::setenv("SDL_AUDIODRIVER", "dummy", 1);

  // Lets through just the trace lines that start with the eight characters "dialog: ". A
  // string_view need not end in a null, hence %.*s with the length.
  vp::SetTraceSink([](std::string_view t) {
    if (t.substr(0, 8) == "dialog: ") std::printf("%.*s\n", int(t.size()), t.data());
  });
  OpenGlobalSettingsStores();
  SetDeviceFacts({});
  const int w = panel == "audio" ? 600 : panel == "video" ? 380 : 560;
  const int h = panel == "audio" ? 860 : panel == "video" ? 520 : 480;
  vp::window::AppWindow window("VorelPlayer media panels", w, h, vp::window::WindowOptions{false, false, false});
  if (!window.Ok()) {
    std::fprintf(stderr, "%s: no window: %s\n", kTool, window.Error().c_str());
    return 1;
  }
  vp::Dispatcher& ui = window.GetDispatcher();
  ui.BindToCurrentThread();
  Common::WindowGlobalData::CreateForCurrentWindow();
  auto dialogs = vp::ui::MessageDialogHost::RegisterFor(window.Root(), ui);
  auto picker = std::make_shared<vp::ScriptedPickerProvider>();
  vp::SetPickerProvider(picker);

  auto host = vp::MakeRef<vp::ui::Grid>();
  host->SetBackground(vp::ui::Color{255, 20, 24, 32});
  window.Root().SetContent(host);
  auto recorder = std::make_shared<Recorder>();
  // Each round handles window events, waits up to 5 ms for posted work and runs it. The window's
  // frame is made once, after the last round.
  auto pump = [&](int rounds) {
    for (int i = 0; i < rounds; ++i) {
      vp::window::AppWindow::PumpAll();
      ui.WaitForWork(std::chrono::milliseconds(5));
      ui.ProcessPending();
    }
    window.Frame();
  };
  // Waits for pred, at most `seconds`.
  auto until = [&](auto pred, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred() && std::chrono::steady_clock::now() < end) pump(1);
    // Asked again after the loop, so a condition met in the last pump counts even when the time is
    // up.
    return pred();
  };
  // An information dialog a command left open is closed (its text was printed).
  auto closeDialog = [&] {
    // Command 0 answers the dialog; the two rounds let the closing take effect before the state is
    // printed.
    if (dialogs->Current()) dialogs->PressCommand(0);
    pump(2);
  };

  // One of audio, video and images is set, by --panel; the command loop tests audio, then video,
  // and takes the images branch otherwise.
  std::shared_ptr<UcAudioEffect> audio;
  std::shared_ptr<UcVideoAdjust> video;
  vp::Ref<UcToolBox> toolBox;
  UcImagesToVideoPanel* images = nullptr;
  std::unique_ptr<UcPlayer> player;
  std::shared_ptr<PlayerOwner> owner;
  if (panel == "audio") {
    audio = UcAudioEffect::Create();
    audio->Host = host;
    audio->SetMargin(vp::ui::Thickness(20));
    // The panel's callback is passed on to the application's own handler with the recorder as the
    // page, so a request such as ReopenCurrentMedia is printed and not carried out.
    audio->PageCallback = [&] {
      std::printf("page: PageCallback\n");
      OnAudioEffectPanelChanged(*recorder, g_options.aeOn);
    };
    audio->Show(true);
  } else if (panel == "video") {
    video = UcVideoAdjust::Create();
    video->SetMargin(vp::ui::Thickness(20));
    video->ChangeCallback = [&](bool on) {
      std::printf("page: ChangeCallback(%d)\n", on ? 1 : 0);
      OnVideoAdjustChanged(*recorder, on);
    };
    host->Children().Append(video);
  } else {
    if (play) {
      mpVer = 1;
      vp::media::MediaPlayerOptions o;
      o.audioOutputFactory = [] { return vp::audio::CreateNullOutput(nullptr, false); };
      auto backend = std::make_unique<MediaPlayerBackend>(&ui, o);
      backend->Player().SetFrameCallback([r = recorder.get()](const vp::Ref<vp::media::VideoFrame>&) { ++r->frames; });
      player = std::make_unique<UcPlayer>();
      owner = std::make_shared<PlayerOwner>();
      // Set before the owner is handed to the player, because its event methods use page at once.
      owner->page = recorder.get();
      player->SetOwnerPage(owner);
      player->Initialize(std::move(backend));
      recorder->player = player.get();
    }
    // The tool box joins the host collapsed; its panel is made and shown as
    // the tool box's show button does.
    ToolBoxHost boxHost;
    boxHost.addToHostPanel = [&host](vp::Ref<vp::ui::UIElement> e) { host->Children().Append(std::move(e)); };
    boxHost.windowSize = [w, h] { return vp::ui::Size{double(w), double(h)}; };
    toolBox = UcToolBox::Create(recorder, ui, std::move(boxHost));
    // The click makes the panel, so ImagesToVideo is read after it and not before.
    toolBox->ImagesToVideoShowButton().PerformClick();
    images = toolBox->ImagesToVideo();
    images->SetMargin(vp::ui::Thickness(20));
  }
  pump(3);

  int rc = 0;
  VideoEffectParams& params = GetVideoEffectParams();
  for (const std::string& cmd : SplitScript(script)) {
    std::istringstream in(cmd);
    std::string verb, arg, arg2;
    in >> verb;
    // The argument is the rest of the command, spaces included, so "preset-save my file.json"
    // keeps its name whole.
    std::getline(in >> std::ws, arg);
    {
      std::istringstream two(arg);
      std::string first;
      two >> first;
      // The rest is also cut into a first word and a remainder. Three verbs use that: "band 3 6.5"
      // gives arg "3" and arg2 "6.5". The others keep the whole text in arg.
      std::getline(two >> std::ws, arg2);
      if (verb == "band" || verb == "xband" || verb == "slider") arg = first;
    }
    std::printf("> %s\n", cmd.c_str());
    auto bad = [&](const std::string& why) {
      std::fprintf(stderr, "%s: '%s': %s\n", kTool, cmd.c_str(), why.c_str());
      // 2 ends the script after this command's state has been printed.
      rc = 2;
    };
    double v = 0;
    if (audio) {
      UcAudioEffect& p = *audio;
      // Read before the command acts: eq and flat go to the controls of the engine in use at this
      // point.
      const bool filter = !g_options.aeSYS;
      if (verb == "on" || verb == "off") {
        // The commands work the controls and do not write the settings themselves, so the panel's
        // own handlers make the change as they would for a user.
        p.MasterSwitch().SetIsOn(verb == "on");
      } else if (verb == "engine" && (arg == "xaudio" || arg == "ffmpeg")) {
        p.EngineBox().SetIsChecked(arg == "xaudio");
      } else if (verb == "eq" && (arg == "on" || arg == "off")) {
        (filter ? p.FilterEqSwitch() : p.XAudioEqSwitch()).SetIsOn(arg == "on");
      } else if (verb == "band") {
        const int i = std::atoi(arg.c_str());
        // The bands belong to the filter graph's part of the panel, which has to be built before
        // FilterBand can be asked for one.
        if (!filter || !p.FilterPanelBuilt()) bad("the bands of the filter graph need 'engine ffmpeg'");
        else if (i < 0 || i > 9 || !ReadDouble(arg2, v)) bad("band takes 0..9 and a gain in dB");
        else p.FilterBand(i).SetValue(v);
      } else if (verb == "xband") {
        const int i = std::atoi(arg.c_str());
        if (i < 0 || i > 3 || !ReadDouble(arg2, v)) bad("xband takes 0..3 and a level 0..100");
        else p.XAudioBand(i).SetValue(v);
      } else if (verb == "freqset") {
        p.OnFreqSetChosen(vp::Utf8ToWide(arg));
      } else if (verb == "flat") {
        (filter ? p.FilterFlatButton() : p.XAudioFlatButton()).PerformClick();
      } else if (verb == "dynnorm" && (arg == "on" || arg == "off")) {
        p.NormaliserBox().SetIsChecked(arg == "on");
      } else if (verb == "custom") {
        // Box, then text, then button: the Set click comes last so it finds both in place.
        p.CustomFilterBox().SetIsChecked(true);
        p.CustomFilterText().SetText(vp::Utf8ToWide(arg));
        p.SetButton().PerformClick();
      } else if (verb == "preset-load" && !arg.empty() && !fs::is_regular_file(arg)) {
        // Checked before the picker is given an answer, so a wrong path ends here at once and not
        // after the 10 s wait.
        bad("'" + arg + "': no such preset file");
      } else if ((verb == "preset-save" || verb == "preset-load") && !arg.empty()) {
        const bool save = verb == "preset-save";
        // Saving over an existing file is seen by its changed time, so the old time is kept. A
        // file that is not there yet gets the default value.
        const auto before = fs::exists(arg) ? fs::last_write_time(arg) : fs::file_time_type{};
        // Read before the click, since the import is known to be done when this number changes.
        const unsigned imports = p.PresetImportsFinished();
        picker->QueueAnswer(fs::absolute(arg));
        p.PresetButton(save ? 0 : 1).PerformClick();
        // Done once the picker took its answer and the file (or the panel) settled.
        until([&] { return picker->PendingAnswers() == 0; }, 5);
        // Each wait lasts up to 10 s. A load that does not change the import count in that time is
        // reported but does not fail the script.
        if (save)
          until([&] { return fs::exists(arg) && fs::last_write_time(arg) != before; }, 10);
        else if (!until([&] { return p.PresetImportsFinished() != imports; }, 10))
          std::printf("preset: nothing was loaded from %s\n", arg.c_str());
        pump(2);
      } else if (verb == "reset" && (arg == "yes" || arg == "no")) {
        p.ResetButton().PerformClick();
        pump(2);
        // 0 is yes and 1 is no. A false result means no dialog was open to press.
        if (!dialogs->PressCommand(arg == "yes" ? 0 : 1)) bad("the reset question was not shown");
        pump(2);
      } else if (verb == "save-settings" && !arg.empty()) {
        ZeJsonSetting store;
        store.Load(arg);
        WriteAudioFilterSettings(store, GetAudioFilterSettings());
        const AudioFilterSettings& f = GetAudioFilterSettings();
        // customFilter is stored just while the custom filter is switched on.
        if (f.customFilterOn) store["customFilter"] = f.customFilter;
        if (!store.Save()) {
          std::fprintf(stderr, "%s: cannot write the settings '%s'\n", kTool, arg.c_str());
          rc = 1;
        } else {
          std::printf("saved: %s\n", arg.c_str());
        }
      } else {
        bad("not an audio panel command");
      }
      closeDialog();
      PrintAudio();
    } else if (video) {
      UcVideoAdjust& p = *video;
      const std::string which = "bcsh";
      if (verb == "on" || verb == "off") {
        p.OnSwitch().SetIsOn(verb == "on");
      } else if (verb == "slider" && arg.size() == 1 && which.find(arg[0]) != std::string::npos && ReadDouble(arg2, v)) {
        // The place of the letter in "bcsh" is the slider index: "slider s 20" sets slider 2 to
        // 20. The length test above keeps a word such as "sat" from passing by its first letter.
        p.Slider(static_cast<int>(which.find(arg[0]))).SetValue(v);
      } else if (verb == "neutral") {
        p.NeutralButton().PerformClick();
      } else if (verb == "suggested") {
        p.SuggestedButton().PerformClick();
      } else if (verb == "sharpen" && (arg == "on" || arg == "off")) {
        p.SharpenSwitch().SetIsOn(arg == "on");
      } else if (verb == "close") {
        p.CloseButton().PerformClick();
      } else {
        bad("not a video panel command");
      }
      closeDialog();
      PrintVideo(params);
    } else {
      UcImagesToVideoPanel& p = *images;
      std::error_code ec;
      // "cancel" is kept as a word, so a folder of that name has to be given as "./cancel".
      if (verb == "pick" && !arg.empty() && arg != "cancel" && !fs::is_directory(arg, ec)) {
        bad("'" + arg + "' is not a folder");
      } else if (verb == "pick" && !arg.empty()) {
        if (arg == "cancel")
          picker->QueueCancel();
        else
          picker->QueueAnswer(fs::absolute(arg));
        bool done = false;
        p.PickImageFolder([&](vp::Ref<vp::StorageFolder> f) {
          std::printf("page: picked %s\n", f ? f->Path().c_str() : "(none)");
          done = true;
        });
        until([&] { return done; }, 5);
        // After the pick the stream source may still be in the making, so this waits for it up to
        // 10 s; a cancelled pick has none to wait for.
        if (arg != "cancel") until([&] { return p.Model().ImageSequence && p.Model().ImageSequence->StreamSource(); }, 10);
        pump(5);
      } else if (verb == "open" && !fs::is_regular_file(arg, ec)) {
        bad("'" + arg + "': no such file");
      } else if (verb == "open") {
        const int plays = recorder->plays;
        toolBox->OpenImage(vp::MakeRef<vp::StorageFile>(fs::absolute(arg)));
        if (!until([&] { return recorder->plays > plays; }, 10)) std::printf("images: %s was not played\n", arg.c_str());
        pump(5);
      } else if (verb == "fps") {
        p.FrameRateBox().SetText(vp::Utf8ToWide(arg));
        pump(10);
      } else if (verb == "show") {
        p.Show(true);
      } else if (verb == "transcode") {
        p.TranscodeButton().PerformClick();
        pump(5);
      } else if (verb == "wait") {
        // Returns at once when nothing is being transcoded, and gives up without an error after
        // 120 s.
        until([&] { return !p.Model().Transcoding(); }, 120);
        pump(5);
      } else if (verb == "wait-ended") {
        if (!player) bad("wait-ended needs --play");
        else if (!until([&] { return recorder->ended; }, 60)) bad("the player did not reach the end");
        else std::printf("player: ended after %d frames\n", recorder->frames);
      } else {
        bad("not an images panel command");
      }
      closeDialog();
      const auto& m = p.Model();
      std::printf("images: folder=%s fps=%s mode=%d size=%dx%d\n", m.ImageFolder ? m.ImageFolder->Path().c_str() : "",
                  G(m.FrameRate).c_str(), recorder->mode, recorder->width, recorder->height);
      if (!m.StatusText.empty()) std::printf("status: %ls\n", m.StatusText.c_str());
      if (!m.ErrorText.empty()) std::printf("error: %ls\n", m.ErrorText.c_str());
    }
    std::fflush(stdout);
    if (rc == 2) break;
  }

  // Skipped once a command has failed, so a picture shows the state the whole script led to.
  if (rc == 0 && !snapshot.empty()) {
    pump(5);
    window.Root().UpdateLayout();
    if (!vp::tool::WriteWindowSnapshot(kTool, window, snapshot)) rc = 1;
  }
  // The player stops while the recorder and window its callbacks use are still there. The picker
  // provider and trace sink are global, so they are cleared before main's objects go.
  if (player) player->Stop();
  dialogs->Unregister();
  vp::SetPickerProvider(nullptr);
  vp::SetTraceSink(nullptr);
  std::fflush(stdout);
  return rc;
}
