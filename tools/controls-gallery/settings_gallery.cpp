// controls-gallery --page settings: the settings view in a real window over the
// store of VORELPLAYER_HOME, with a recording main page that holds the option
// variables and runs the view's closing order.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <SDL2/SDL.h>

#include "controls/options/options.h"
#include "library/position_store.h"
#include "platform/core/text.h"
#include "platform/ui/message_dialog_host.h"
#include "platform/window/gfx_bridge.h"
#include "platform/window/window.h"
#include "services/json_setting.h"
#include "appshared/page_commands.h"
#include "appshared/page_helpers.h"
#include "appshared/page_options.h"
#include "appshared/settings_page_host.h"
#include "appshared/window_data.h"
#include "tools/controls-gallery/gallery_window.h"

namespace {

// Printed whole to stdout by --help (return value 0) and to stderr by Usage() after the reason
// (return value 2), so an option added to the parser below needs its line here too.
constexpr const char* kSettingsUsage =
    "usage: controls-gallery --page settings [--section N] [--size WxH] [--device desktop|touch|phone|xbox]\n"
    "                        [--dialog screen-overlay] [--click KEY]... [--dump] [--close] [--snapshot out.png]\n"
    "Shows the settings view at section N (0 general, 1 subtitles, 2 controls, 3 decoders, 4 about;\n"
    "'expert' for the expert page) over the store of VORELPLAYER_HOME and prints\n"
    "settings: section N title \"TITLE\" pane CompactInline|CompactOverlay.\n"
    "--dump prints one line per stored option of the shown page: KEY VALUE [disabled];\n"
    "--dialog screen-overlay opens the screen-overlay dialog over the view;\n"
    "--click KEY clicks the control of that option with the mouse (it must be in view);\n"
    "--close runs the closing order (pages saved, options saved, store written): store: lcglobal.jss.\n";

// The main page as the option pages see it: a scene that starts at once on
// level 11.0 hardware.
class RecordingHost final : public Quenda::ISettingsPageHost {
 public:
  void StartDXScene() override {
    // Only the first call prints, so the output holds one scene line however often the pages ask
    // for the scene.
    if (!started_) std::printf("scene: started\n");
    started_ = true;
  }
  unsigned FeatureLevel() const override { return 0xb000; }

 private:
  bool started_ = false;
};

// The defaults are what a run without options gets: section 0 in a 1280x720 window with nothing
// clicked, dumped or closed. The clicks keep their order on the command line, and facts stays
// default-built unless --device fills it.
struct Args {
  std::string section = "0", snapshot, dialog;
  std::vector<std::string> clicks;
  int w = 1280, h = 720;
  bool dump = false, close = false;
  Quenda::DeviceFacts facts;
};

int Usage(const char* why) {
  std::fprintf(stderr, "controls-gallery: %s\n%s", why, kSettingsUsage);
  return 2;
}

// A left click at the element's centre, as SDL mouse events.
bool Click(vp::window::AppWindow& window, vp::ui::UIElement& e) {
  // The bounds are read right after a layout pass, because an earlier click or page change may
  // have moved the element.
  window.Root().UpdateLayout();
  const auto r = e.BoundsInRoot();
  // Empty bounds mean there is nothing to hit, and the bottom edge must lie within the window: in
  // a 720-high window a control ending at 700 is clicked and one ending at 730 is refused. The
  // caller reports the refusal and ends the run.
  if (r.IsEmpty() || r.Bottom() > window.Root().GetSize().Height) return false;
  gallery::PushClick(window, static_cast<int>(r.X + r.Width / 2), static_cast<int>(r.Y + r.Height / 2));
  gallery::Round(window);
  return true;
}

// Without a default label the compiler can warn when the enumeration grows. Inline leaves the
// switch and shares the last return with values outside the enumeration.
const char* ModeName(vp::ui::SplitViewDisplayMode m) {
  switch (m) {
    case vp::ui::SplitViewDisplayMode::CompactOverlay:
      return "CompactOverlay";
    case vp::ui::SplitViewDisplayMode::CompactInline:
      return "CompactInline";
    case vp::ui::SplitViewDisplayMode::Overlay:
      return "Overlay";
    case vp::ui::SplitViewDisplayMode::Inline:
      break;
  }
  return "Inline";
}

}  // namespace

// Returns 0 on success, 1 when the store, the window, a click or the snapshot fails, and 2 for
// wrong usage, an unset VORELPLAYER_HOME or a --click key the page lacks.
int RunSettingsGallery(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    const std::string s = argv[i];
    // Moves i onto the value, so the loop does not read it again as an option; null means the
    // command line ended. A following option is taken as the value too: "--dialog --dump" passes
    // "--dump" to the dialog check.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (s == "--help" || s == "-h") {
      std::fputs(kSettingsUsage, stdout);
      return 0;
    } else if (s == "--page") {
      value();
    } else if (s == "--section") {
      const char* v = value();
      if (!v) return Usage("--section needs a value");
      a.section = v;
      // Digits only, so "-1" and "3a" are refused here and std::stol below cannot meet text it
      // fails to parse.
      if (a.section != "expert" && (a.section.empty() || a.section.find_first_not_of("0123456789") != std::string::npos))
        return Usage("--section takes a number or 'expert'");
    } else if (s == "--size") {
      const char* v = value();
      if (!v || std::sscanf(v, "%dx%d", &a.w, &a.h) != 2 || a.w < 100 || a.h < 100)
        return Usage("--size takes WxH (at least 100x100)");
    } else if (s == "--device") {
      const char* v = value();
      // A missing value becomes an empty string, so that the lookup gets a string in both cases.
      if (!gallery::DeviceFactsNamed(v ? v : "", 7, &a.facts))
        return Usage("--device takes desktop, touch, phone or xbox");
    } else if (s == "--dialog") {
      const char* v = value();
      if (!v || std::strcmp(v, "screen-overlay") != 0) return Usage("--dialog takes screen-overlay");
      a.dialog = v;
    } else if (s == "--click") {
      const char* v = value();
      if (!v) return Usage("--click needs an option key");
      a.clicks.push_back(v);
    } else if (s == "--dump") {
      a.dump = true;
    } else if (s == "--close") {
      a.close = true;
    } else if (s == "--snapshot") {
      const char* v = value();
      if (!v) return Usage("--snapshot needs a file");
      a.snapshot = v;
    } else {
      return Usage(("unknown option '" + s + "'").c_str());
    }
  }
  // Tested after the options, so --help and usage errors work without the variable, and before the
  // stores are opened.
  if (!std::getenv("VORELPLAYER_HOME")) {
    std::fprintf(stderr, "controls-gallery: VORELPLAYER_HOME is not set\n");
    return 2;
  }

  Quenda::SetDeviceFacts(a.facts);
  Quenda::TouchFirstDevice = a.facts.touch;
  OpenGlobalSettingsStores();
  // Everything below relies on the store, and the closing order dereferences this pointer without
  // another test.
  if (!GlobalSettings) {
    std::fprintf(stderr, "controls-gallery: lcglobal.jss: the store could not be opened\n");
    return 1;
  }
  auto& bindings = Quenda::OptionsHooks();
  // The hooks take the addresses of the variables, not their values, and are filled before the
  // settings are loaded.
  bindings.pplOn = &Quenda::pplOn;
  bindings.pplSize = &Quenda::pplSize;
  bindings.pplAsk = &Quenda::pplAsk;
  Quenda::LoadGlobalSettings();
  Quenda::ReadApplySettingsOptions();
  Quenda::CurrentSubtitleFont = Quenda::g_options.sbtDefFont.load();
  RecordingHost host;
  // This passes the address of a local object; the end of the run sets it back to null before the
  // object goes away.
  Quenda::SetMainSettingsHost(&host);
  Quenda::RegisterOptionPages();

  vp::window::AppWindow window("VorelPlayer settings", a.w, a.h, vp::window::WindowOptions{});
  if (!window.Ok()) {
    std::fprintf(stderr, "controls-gallery: no window: %s\n", window.Error().c_str());
    return 1;
  }
  auto compositor = gallery::StartWindow(window);
  auto dialogs = vp::ui::MessageDialogHost::RegisterFor(window.Root(), window.GetDispatcher());

  auto frame = vp::MakeRef<vp::ui::Frame>();
  int rc = 0;
  bool closed = false;
  // Set before the view is navigated to, so messages sent while it opens are printed too. The
  // handler reaches frame, closed and rc by reference and depends on this function still running.
  Quenda::Common::WindowGlobalData::GetForCurrentWindow()->PageMessage = [&](const wchar_t* n, std::int64_t ma,
                                                                           std::int64_t mb) {
    const std::string name = vp::WideToUtf8(n ? n : L"");
    std::printf("message: %s %lld %lld\n", name.c_str(), (long long)ma, (long long)mb);
    // The flag makes the closing order run once, even if the message comes again.
    if (name == "M2A_hideSets" && !closed) {
      closed = true;
      // The order matters: the pages hand over their values, the options go into the store, and
      // then the store is written. Writing earlier would leave the last changes out of the file.
      if (auto* page = dynamic_cast<Quenda::SettingsPage*>(frame->CurrentPage())) page->SaveAllPages();
      Quenda::SaveGlobalSettings();
      if (GlobalSettings->Save()) {
        std::printf("store: lcglobal.jss\n");
      } else {
        std::fprintf(stderr, "controls-gallery: %s: the store could not be written\n",
                     vp::WideToUtf8(GlobalSettings->Path()).c_str());
        // The handler cannot end the run itself, so it leaves the failure in rc for the final
        // return.
        rc = 1;
      }
      Quenda::ReadApplySettingsOptions();
    }
    return 0;
  };

  // Nine digits at most keep the number within 32 bits and std::stol within its range:
  // "12345678901" becomes 123456789. The expert page has no section number, so it starts from
  // section 0 and is switched to after navigation.
  Quenda::SettingsSection = a.section == "expert" ? 0 : static_cast<std::int32_t>(std::stol(a.section.substr(0, 9)));
  window.Root().SetContent(frame);
  window.Show();
  frame->Navigate("Quenda.SettingsPage");
  auto* settings = dynamic_cast<Quenda::SettingsPage*>(frame->CurrentPage());
  settings->OpenPane(true);
  if (a.section == "expert") settings->ShowExpertPage();
  gallery::Round(window);
  gallery::Round(window);
  // The number printed is the list's actual selection rather than the one asked for, so a section
  // the view did not take shows up in the output.
  std::printf("settings: section %s title \"%s\" pane %s\n",
              a.section == "expert" ? "expert" : std::to_string(settings->NavigationList().SelectedIndex()).c_str(),
              vp::WideToUtf8(settings->TitleText().Text()).c_str(), ModeName(settings->Split().DisplayMode));
  for (const auto& key : a.clicks) {
    // Looked up anew for each key, because the click before may have changed the shown page.
    auto* page = settings->CurrentOptionPage();
    auto* control = page ? page->Bound(key) : nullptr;
    if (!control) {
      std::fprintf(stderr, "controls-gallery: --click %s: the shown page has no such option\n", key.c_str());
      return 2;
    }
    if (!Click(window, *control)) {
      std::fprintf(stderr, "controls-gallery: --click %s: the option is not in view\n", key.c_str());
      return 1;
    }
    std::printf("clicked: %s\n", key.c_str());
  }
  // The dump follows the clicks, so it shows the values they left.
  if (a.dump) {
    if (auto* page = settings->CurrentOptionPage()) {
      for (const auto& l : page->Describe())
        std::printf("%s %s%s\n", l.key.c_str(), l.shown.c_str(), l.disabled ? " disabled" : "");
      if (auto* misc = dynamic_cast<Quenda::MiscPage*>(page))
        std::printf("count: \"%s\"\n", vp::WideToUtf8(misc->CountText()).c_str());
    }
  }
  // Declared outside the block, so the dialog stays open for the snapshot and can be hidden
  // afterwards.
  vp::Ref<Quenda::CdScreenInfo> dialog;
  if (!a.dialog.empty()) {
    dialog = vp::MakeRef<Quenda::CdScreenInfo>();
    (void)dialog->ShowAsync(window.Root());
    gallery::Round(window);
    std::printf("dialog: screen overlay %s\n", dialog->OverlaySwitch().IsOn() ? "on" : "off");
  }
  if (!a.snapshot.empty()) {
    gallery::Round(window);
    // A failed snapshot is remembered but does not stop the run, so --close still gets its turn.
    if (!gallery::Snapshot(compositor.get(), a.snapshot)) rc = 1;
  }
  if (dialog) dialog->Hide();
  if (a.close) {
    // Goes through the view's own button; the store is written only if this brings M2A_hideSets to
    // the handler above, which may still set rc to 1.
    settings->CloseButton().PerformClick();
    gallery::Round(window);
  }
  // The dialog host, the settings host and the content are let go while the window and the locals
  // they refer to still exist.
  dialogs->Unregister();
  Quenda::SetMainSettingsHost(nullptr);
  window.Root().SetContent(nullptr);
  std::fflush(stdout);
  return rc;
}
