// eqv-options: the visualiser's options panel in a window on a stand-in page,
// over a fresh options store, driven by a script. Prints what every line
// changed (options, page messages, stage commands, dialogs) and writes a
// snapshot of the panel.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/text.h"
#include "platform/ui/dialog_host.h"
#include "platform/window/window.h"
#include "services/json_setting.h"
#include "appshared/eqv_feed.h"
#include "appshared/page_options.h"
#include "appshared/window_data.h"
#include "tools/common/app_home.h"
#include "tools/common/cli.h"
#include "tools/common/window_snapshot.h"
#include "visualiser/ui/uc_eqv_option.h"

namespace Common = Quenda::Common;

namespace {

const char* kTool = "eqv-options";
const char* kUsage =
    "usage: eqv-options [--xbox] [--feature-level L] [--script FILE] [--snapshot out.png]\n"
    "  Shows the visualiser options panel 500 pixels wide on a stand-in page over a fresh options\n"
    "  store and runs the script, one command a line:\n"
    "    slider|check|select|text ROLE VALUE   (a check's value: on, off or mixed)\n"
    "    click ROLE                            answer yes|no\n"
    "  Roles: bandCount saturation hueStep hueSpeed frequency waveOffset visualiser particles hints\n"
    "  pictureFw textFw wave touchMode pictureSource engine textColour textMode preset1 preset2\n"
    "  preset3 applyText launchPictureFw starLight mouseFw reveal close.\n"
    "  --xbox: the console device family; --feature-level: the device's level (11.0, 10.1, 10.0, 9.3\n"
    "  or a number such as 0xB000; 11.0 by default). Prints per change \"option KEY VALUE\",\n"
    "  \"page NAME A B\", \"stage NAME A B\", \"dialog TEXT\", \"ask TEXT\", and the page's notices as\n"
    "  \"message TEXT\" and title texts as \"title TEXT\".\n";

// Output goes through printf's %s, so the panel's wide texts are turned into UTF-8 first.
std::string Narrow(const std::wstring& w) { return vp::WideToUtf8(w); }

// The page as the panel sees it.
class StandInHost final : public EQVisual::IEqvOptionHost {
 public:
  void RefreshEqvActive() override { std::printf("page RefreshEqvActive\n"); }
  // Does nothing and prints nothing, so a script's output shows no trace of this call.
  void StartDXScene() override {}
  std::uint32_t FeatureLevel() const override { return featureLevel; }
  void ShowMessage(const std::wstring& text, int) override { std::printf("message %s\n", Narrow(text).c_str()); }
  void StampPictureFireworkClock(std::uint64_t) override { std::printf("page picFwClock\n"); }
  void SetRenderFramesLeft(int frames) override { std::printf("page renderFramesLeft %d\n", frames); }
  bool CoverPictureSaved() const override { return false; }
  bool IsXboxFamily() const override { return xbox; }
  bool PlayerSceneExists() const override { return true; }
  void SetTitleText(const std::wstring& text) override { std::printf("title %s\n", Narrow(text).c_str()); }
  // The same value ParseLevel gives for "11.0", which makes that the default level.
  std::uint32_t featureLevel = 0xB000;
  bool xbox = false;
};

// Dialogs printed; a question waits for the script's answer.
class ScriptDialogs final : public vp::ui::IDialogHost {
 public:
  // A dialog with fewer than two commands is printed and closed with 0 before this call returns.
  // With two or more, the callback is kept until Answer runs it. While a question is open every
  // further dialog is refused with false, unprinted, and its callback is not called.
  bool ShowMessageDialog(const vp::ui::MessageDialogRequest& r, std::function<void(int)> onClosed) override {
    if (pending_) return false;
    if (r.commands.size() < 2) {
      std::printf("dialog %s\n", Narrow(r.content).c_str());
      onClosed(0);
      return true;
    }
    std::printf("ask %s\n", Narrow(r.content).c_str());
    pending_ = std::move(onClosed);
    return true;
  }
  // Gives the open question 0 for yes and 1 for no; false means that no question was open.
  bool Answer(bool yes) {
    if (!pending_) return false;
    auto f = std::move(pending_);
    // Cleared before the callback runs, because a callback may open the next question itself. With
    // pending_ still set, ShowMessageDialog would refuse it, and clearing it afterwards would lose
    // the new callback.
    pending_ = nullptr;
    f(yes ? 0 : 1);
    return true;
  }

 private:
  std::function<void(int)> pending_;
};

// Takes a copy of the options as text, which main compares before and after each command. An
// option missing from this list can change without an "option" line. The map sorts by key, so
// changes print in that order and not in the order they happened; capitals come first, which puts
// EQBandCount ahead of disableEQV.
std::map<std::string, std::string> OptionValues() {
  const auto& o = Quenda::EqvOptions;
  std::map<std::string, std::string> m;
  auto put = [&](const char* k, const std::atomic<std::int32_t>& v) { m[k] = std::to_string(v.load()); };
  put("EQBandCount", o.EQBandCount), put("disableEQV", o.disableEQV), put("eqvParticle", o.eqvParticle);
  put("eqvHintMsg", o.eqvHintMsg), put("eqvEngineId", o.eqvEngineId), put("eqvBsColSP", o.eqvBsColSP);
  put("eqvRbStpM", o.eqvRbStpM), put("eqvRbSpdM", o.eqvRbSpdM), put("eqvPfOn", o.eqvPfOn);
  put("eqvPfSrc", o.eqvPfSrc), put("eqvPfFreq", o.eqvPfFreq), put("eqvTfOn", o.eqvTfOn);
  put("eqvTfCol", o.eqvTfCol), put("eqvTfMode", o.eqvTfMode), put("eqvWavCld", o.eqvWavCld);
  put("eqvWavY", o.eqvWavY), put("eqvTouchFwMode", o.eqvTouchFwMode);
  m["eqvTfCustomText"] = Narrow(Quenda::EqvCustomText.Get());
  return m;
}

// Compares the current values with an earlier copy, so only the net change shows: an option moved
// from 1 to 0 and back to 1 between the two copies prints nothing.
void PrintChanges(const std::map<std::string, std::string>& before) {
  for (const auto& [k, v] : OptionValues()) {
    auto it = before.find(k);
    if (it == before.end() || it->second != v) std::printf("option %s %s\n", k.c_str(), v.c_str());
  }
}

// Takes a named level or a plain number up to 0xFFFF. On failure *out keeps its old value.
bool ParseLevel(const std::string& s, std::uint32_t* out) {
  const std::map<std::string, std::uint32_t> names = {
      {"11.0", 0xB000}, {"11.1", 0xB100}, {"10.1", 0xA100}, {"10.0", 0xA000}, {"9.3", 0x9300}, {"9.1", 0x9100}};
  // Names are looked up before numbers, because strtoul would stop at the dot of "11.0" and the
  // text would be refused.
  if (auto it = names.find(s); it != names.end()) {
    *out = it->second;
    return true;
  }
  char* end = nullptr;
  // Base 0 lets the prefix choose the notation: 0xB000 and 45056 give the same level, and a
  // leading 0 means octal.
  const unsigned long v = std::strtoul(s.c_str(), &end, 0);
  if (s.empty() || !end || *end || v > 0xFFFF) return false;
  *out = std::uint32_t(v);
  return true;
}

}  // namespace

// Works in stages: arguments, script text, settings store, window and panel, then the commands one
// by one. It returns 1 when a file, the window or the snapshot fails and 2 when a script line is
// wrong.
int main(int argc, char** argv) {
  std::string script, snapshot;
  StandInHost host;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument whatever it looks like and moves i past it, so the loop does not
    // read it again as an option. At the end of the list it returns false and leaves i alone.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (vp::tool::IsHelp(a)) return vp::tool::Help(kUsage);
    if (a == "--xbox") {
      host.xbox = true;
    } else if (a == "--feature-level") {
      std::string v;
      if (!value(v) || !ParseLevel(v, &host.featureLevel))
        return vp::tool::BadUsage(kTool, "--feature-level takes 11.0, 10.1, 10.0, 9.3 or a number", kUsage);
    } else if (a == "--script") {
      if (!value(script)) return vp::tool::BadUsage(kTool, "--script takes a file", kUsage);
    } else if (a == "--snapshot") {
      if (!value(snapshot)) return vp::tool::BadUsage(kTool, "--snapshot takes a file", kUsage);
    } else {
      return vp::tool::UnknownOption(kTool, a, kUsage);
    }
  }
  std::vector<std::string> lines;
  if (!script.empty()) {
    std::error_code ec;
    // A folder needs its own test: on Linux a stream can open one and then yield no lines, which
    // would pass for an empty script.
    if (std::filesystem::is_directory(script, ec)) {
      std::fprintf(stderr, "%s: '%s': the script is a folder, not a file\n", kTool, script.c_str());
      return 1;
    }
    if (const HRESULT hr = vp::tool::CheckReadable(script); FAILED(hr)) {
      vp::tool::PrintFailure(kTool, "open", script, hr);
      return 1;
    }
    std::ifstream f(script);
    // Blank lines and remarks are kept, so that index n + 1 is the line number in the file when an
    // error is reported.
    for (std::string line; std::getline(f, line);) lines.push_back(line);
  }
  // Without a chosen driver or a display, SDL is told to work off screen. This must come before
  // the window is made, as SDL reads the variable when its video part starts.
  if (!std::getenv("SDL_VIDEODRIVER") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
  // A fresh store: the caller's VORELPLAYER_HOME, else a scratch one.
  std::filesystem::path scratch;
  // The home is settled before the stores are opened and the settings loaded. A scratch path is
  // filled in only when this tool made the folder, and the end of main relies on that.
  if (!vp::tool::UseHomeUnlessSet(kTool, &scratch)) return 1;
  OpenGlobalSettingsStores();
  Quenda::LoadEqvSettings();
  // Set after LoadEqvSettings, so these two values hold whatever the load gave.
  if (host.xbox) {
    // The console family's defaults, as the page's loaders give them.
    Quenda::EqvOptions.EQBandCount = 20;
    Quenda::EqvOptions.eqvEngineId = 0;
  }

  vp::window::AppWindow window("VorelPlayer visualiser options", 500, 980,
                               vp::window::WindowOptions{false, false, false});
  if (!window.Ok()) {
    std::fprintf(stderr, "%s: no window: %s\n", kTool, window.Error().c_str());
    return 1;
  }
  vp::Dispatcher& ui = window.GetDispatcher();
  // The dispatcher is tied to this thread because pump drains it from here.
  ui.BindToCurrentThread();
  Common::WindowGlobalData::CreateForCurrentWindow();
  // Kept here as well as registered, since the "answer" command has to reach the same object that
  // holds the open question.
  auto dialogs = std::make_shared<ScriptDialogs>();
  vp::ui::RegisterDialogHost(&ui, dialogs);
  // Set before the panel is made, so that messages sent while it is built or first shown are
  // printed too. The reply is 0 whatever the message.
  Common::WindowGlobalData::GetForCurrentWindow()->PageMessage = [](const wchar_t* name, std::int64_t a,
                                                                    std::int64_t b) {
    std::printf("page %s %lld %lld\n", Narrow(name).c_str(), static_cast<long long>(a), static_cast<long long>(b));
    return 0;
  };
  // This hook is global rather than part of the window, so it is taken off again before main
  // returns.
  Common::PostStageCommand.Bind([](const wchar_t* name, std::int64_t a, std::int64_t b) {
    std::printf("stage %s %lld %lld\n", Narrow(name).c_str(), static_cast<long long>(a), static_cast<long long>(b));
    return 0;
  });

  auto page = vp::MakeRef<vp::ui::Grid>();
  page->SetBackground(vp::ui::Color{255, 10, 12, 18});
  // The panel works with the host declared at the top of main, which therefore outlives it.
  auto panel = vp::MakeRef<EQVisual::UcEqvOption>(host);
  panel->SetWidth(500);
  panel->SetHorizontalAlignment(vp::ui::HorizontalAlignment::Left);
  page->Children().Append(panel);
  window.Root().SetContent(page);
  // Each round handles the window's events first and then the work they queued on the dispatcher;
  // a second round picks up what that work caused. One frame is drawn at the end, however many
  // rounds ran.
  auto pump = [&](int rounds) {
    for (int i = 0; i < rounds; ++i) {
      vp::window::AppWindow::PumpAll();
      ui.ProcessPending();
    }
    window.Frame();
  };

  // Copied before the panel is shown, so that options changed by showing it are printed ahead of
  // the first command's.
  auto before = OptionValues();
  panel->ShowOptions(true);
  PrintChanges(before);
  pump(2);

  EQVisual::UcEqvOption& p = *panel;
  // The maps from here on tie the script's role names to the panel's controls. They hold plain
  // pointers into the panel, so they are good only while it lives. A new control needs an entry
  // here and its name in kUsage.
  const std::map<std::string, Quenda::UcTitleValueSlider*> sliders = {
      {"bandCount", p.bandCountSlider}, {"saturation", p.saturationSlider}, {"hueStep", p.hueStepSlider},
      {"hueSpeed", p.hueSpeedSlider},   {"frequency", p.frequencySlider},   {"waveOffset", p.waveOffsetSlider}};
  const std::map<std::string, vp::ui::CheckBox*> checks = {
      {"visualiser", p.visualiserCheck}, {"particles", p.particlesCheck}, {"hints", p.hintsCheck},
      {"pictureFw", p.pictureFwCheck},   {"textFw", p.textFwCheck},       {"wave", p.waveCheck}};
  const std::map<std::string, vp::ui::ComboBox*> selects = {{"touchMode", p.touchModeBox},
                                                            {"pictureSource", p.pictureSourceBox},
                                                            {"engine", p.engineBox},
                                                            {"textColour", p.textColourBox},
                                                            {"textMode", p.textModeBox}};
  const std::map<std::string, vp::ui::Button*> buttons = {
      {"preset1", p.preset1Button},   {"preset2", p.preset2Button},
      {"preset3", p.preset3Button},   {"applyText", p.applyTextButton},
      {"launchPictureFw", p.launchPictureFwButton}, {"starLight", p.starLightButton},
      {"mouseFw", p.mouseFwButton},   {"reveal", p.revealButton},
      {"close", p.closeButton}};

  int rc = 0;
  // The first wrong line sets rc and ends the run; later lines are not tried, as they may depend
  // on the failed one.
  for (std::size_t n = 0; n < lines.size() && rc == 0; ++n) {
    std::istringstream in(lines[n]);
    std::string verb, role;
    in >> verb;
    // Reading with >> skips leading spaces, so indented commands and remarks work. A skipped line
    // neither pumps nor prints.
    if (verb.empty() || verb[0] == '#') continue;
    in >> role;
    std::string rest;
    std::getline(in, rest);
    // Only the one space after the role is removed, so further spaces stay part of a text value.
    // "text customText" with nothing after it gives an empty text.
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    // Sets rc besides printing, which both skips the pump for this line and stops the loop.
    auto bad = [&](const std::string& why) {
      std::fprintf(stderr, "%s: %s line %zu: %s\n", kTool, script.c_str(), n + 1, why.c_str());
      rc = 2;
    };
    before = OptionValues();
    if (verb == "slider") {
      auto it = sliders.find(role);
      char* end = nullptr;
      // strtod also accepts "inf" and "nan", hence the isfinite test below. The text must be used
      // up entirely, so "20px" is refused.
      const double v = std::strtod(rest.c_str(), &end);
      if (it == sliders.end()) bad("no slider '" + role + "'");
      else if (rest.empty() || !end || *end || !std::isfinite(v)) bad("a slider wants a number");
      else it->second->SetValue(v);
    } else if (verb == "check") {
      auto it = checks.find(role);
      if (it == checks.end()) {
        bad("no check box '" + role + "'");
      } else if (rest != "on" && rest != "off" && rest != "mixed") {
        bad("a check box is on, off or mixed");
      } else if (rest == "mixed" && !it->second->IsThreeState) {
        // Refused up front, since clicking a two-state box would never reach the mixed state.
        bad("'" + role + "' has no mixed state");
      } else {
        // Clicked as a user would until it shows the state (-1 mixed, 0 off, 1 on).
        const int want = rest == "mixed" ? -1 : rest == "on" ? 1 : 0;
        // An empty IsChecked result means mixed and becomes -1, so the three states can be
        // compared as numbers.
        auto state = [&] { const auto c = it->second->IsChecked(); return c ? int(*c) : -1; };
        // Clicking runs the box's own handlers, as setting the state directly might not. A box
        // already in the wanted state gets no click. The limit of three covers a full cycle of
        // states and keeps a box that a handler puts back from looping for ever.
        for (int k = 0; k < 3 && state() != want; ++k) it->second->PerformClick();
      }
    } else if (verb == "select") {
      auto it = selects.find(role);
      char* end = nullptr;
      const long v = std::strtol(rest.c_str(), &end, 10);
      if (it == selects.end()) bad("no selector '" + role + "'");
      else if (rest.empty() || !end || *end || v < 0 || v >= long(it->second->Items().size()))
        bad("'" + role + "' has items 0 to " + std::to_string(it->second->Items().size() - 1));
      else it->second->SetSelectedIndex(int(v));
    } else if (verb == "text") {
      // There is one text box, so its role name is checked directly instead of through a map.
      // Setting the text is one step; a script clicks applyText as another.
      if (role != "customText") bad("the text box is 'customText'");
      else p.customTextBox->SetText(vp::Utf8ToWide(rest));
    } else if (verb == "click") {
      auto it = buttons.find(role);
      if (it == buttons.end()) bad("no button '" + role + "'");
      else it->second->PerformClick();
    } else if (verb == "answer") {
      // Answer runs the question's callback inside this call, so what it changes is printed under
      // this line.
      if (role != "yes" && role != "no") bad("answer yes or no");
      else if (!dialogs->Answer(role == "yes")) bad("no question is open");
    } else {
      bad("unknown command '" + verb + "'");
    }
    if (rc == 0) {
      // Pumped before comparing, so that changes made by work the command queued are counted with
      // this command.
      pump(2);
      PrintChanges(before);
    }
    // Flushed after each command, so that the lines printed so far are not lost if a later one
    // brings the process down.
    std::fflush(stdout);
  }

  // Written only after a script without errors. The extra rounds and the layout pass bring the
  // panel up to date before the picture is taken.
  if (rc == 0 && !snapshot.empty()) {
    pump(3);
    window.Root().UpdateLayout();
    if (!vp::tool::WriteWindowSnapshot(kTool, window, snapshot)) rc = 1;
  }
  Common::PostStageCommand.Unbind();
  // The registration is keyed by the window's dispatcher, which goes away with the window when
  // main returns, so it is withdrawn first.
  vp::ui::RegisterDialogHost(&ui, nullptr);
  std::fflush(stdout);
  std::error_code ec;
  // The path is empty when the caller chose the home, whose files are then left in place.
  if (!scratch.empty()) std::filesystem::remove_all(scratch, ec);
  return rc;
}
