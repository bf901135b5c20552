// controls-gallery: the controls in a real window with a recording page.
//   controls-gallery --page commandbar|editor|popups [--device D] [--contract N]
//                    [--size WxH] [--background FILE] [--script FILE] [--snapshot out.png]
//   controls-gallery --page overlays --media FILE [...] (overlays_page.cpp)
// Prints, as they happen: command: ID, message: NAME A B, dialog: TEXT,
// store: FILE, closed: true|false, and commandbar: main N sub N top N centred L+C+R;
// the popups page also highlight: I, url: TEXT and readout lines.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <SDL2/SDL.h>

#include "controls/commandbar/commandbar.h"
#include "controls/common/controls_common.h"
#include "controls/widgets/widgets.h"
#include "overlays_page.h"
#include "tool_panels_page.h"
#include "tools/controls-gallery/gallery_window.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/ui/message_dialog_host.h"
#include "platform/ui/tooltip.h"
#include "services/ui_sound.h"
#include "appshared/localized.h"
#include "platform/window/gfx_bridge.h"
#include "platform/window/window.h"
#include "appshared/page_commands.h"
#include "appshared/page_helpers.h"
#include "appshared/window_data.h"

namespace {

// Goes to stdout with exit code 0 for --help, and to stderr behind the reason when an option or
// page is refused with exit code 2.
constexpr const char* kUsage =
    "usage: controls-gallery --page commandbar|editor|popups [--device desktop|touch|phone|xbox] [--contract N]\n"
    "                        [--size WxH] [--background FILE] [--script FILE] [--snapshot out.png]\n"
    "Shows the page in a window (SDL offscreen by default) over the layouts of VORELPLAYER_HOME.\n"
    "Script lines: click-command ID, answer N, wait MS; editor: row R, add ID, remove I,\n"
    "gesture SLOT ID, popup SLOT ID, ok, cancel, resetall; popups (over the PNG picture of\n"
    "--background): quick-slide A B, open-button N (0 files, 1 library, 2 folder), url TEXT,\n"
    "seek CUR OFFSET TARGET DURATION LIMIT (ticks, seconds, ticks, ticks, 0/1), volume V.\n\n"
    "--page overlays shows the player's overlay panels over a media file (--page overlays --help).\n"
    "--page settings shows the settings view (its options: --page settings --help).\n"
    "--page toolbox|timer|capture|secondary shows the tool panels (--page toolbox --help).\n";

// Registered by main with SetPageCommands, so a command that a control sends to the page is
// printed here instead of being carried out.
class RecordingPage final : public Quenda::IPageCommands {
 public:
  void ExecuteCommand(std::uint32_t id) override { std::printf("command: %u\n", id); }
};

// The window with the panels of the chosen page. The pointers of the pages not built stay null,
// and the script loop relies on that to tell which actions apply.
struct Gallery {
  vp::window::AppWindow* window = nullptr;
  std::shared_ptr<Quenda::UcCustomButtonPanel> main, sub, top;
  std::shared_ptr<Quenda::UcCustomButtonManager> editor;

  // One turn of the GUI loop. Events are pumped first so that work posted by their handlers runs
  // before the frame is drawn. It has no UpdateLayout of its own, so code that reads bounds
  // afterwards asks for the layout itself. The flush lets a reader on a pipe see the output as it
  // happens.
  void Round() {
    vp::window::AppWindow::PumpAll();
    // Posted work may post more work, hence the repeats. An empty pass ends the loop early, and
    // the limit of four keeps work that posts itself again from holding the round forever.
    for (int i = 0; i < 4 && window->GetDispatcher().ProcessPending() > 0; ++i) {
    }
    window->Frame();
    std::fflush(stdout);
  }
  // One SDL mouse event at a window point (button held or not).
  void Mouse(Uint32 type, int x, int y, bool held) {
    SDL_Event ev{};
    ev.type = type;
    if (type == SDL_MOUSEMOTION) {
      ev.motion.windowID = window->Id();
      ev.motion.x = x, ev.motion.y = y;
      // A move with the button held carries the left-button mask, which is what marks it as part
      // of a drag.
      ev.motion.state = held ? SDL_BUTTON_LMASK : 0;
    } else {
      ev.button.windowID = window->Id();
      ev.button.button = SDL_BUTTON_LEFT;
      ev.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
      ev.button.clicks = 1;
      ev.button.x = x, ev.button.y = y;
    }
    SDL_PushEvent(&ev);
    // A round after each single event has every step of a slide handled and drawn before the next
    // one is pushed.
    Round();
  }
  // Centre in root coordinates: X 80 with Width 40 gives 100. The bounds come from the last
  // layout, so the layout has to be current when this is called.
  static vp::ui::Point Centre(vp::ui::UIElement& e) {
    const auto r = e.BoundsInRoot();
    return {r.X + r.Width / 2, r.Y + r.Height / 2};
  }
  // Text typed into the focused element, as SDL text input.
  void Type(const std::string& utf8) {
    // Sends one event per UTF-8 character. Bytes of the form 10xxxxxx continue the character
    // before them, so n grows over them: a two-byte letter gives n = 2 and travels whole in one
    // event, and is not split into invalid halves.
    for (std::size_t i = 0; i < utf8.size();) {
      std::size_t n = 1;
      while (i + n < utf8.size() && (static_cast<unsigned char>(utf8[i + n]) & 0xC0) == 0x80) ++n;
      SDL_Event ev{};
      ev.type = SDL_TEXTINPUT;
      ev.text.windowID = window->Id();
      // The copy leaves the last byte of SDL's fixed buffer alone. As the event was zeroed, the
      // text stays terminated.
      std::memcpy(ev.text.text, utf8.data() + i, std::min<std::size_t>(n, sizeof ev.text.text - 1));
      SDL_PushEvent(&ev);
      i += n;
    }
    Round();
  }
  // A left click at the element's centre, as SDL mouse events.
  bool Click(vp::ui::UIElement* e) {
    // A null element, or below one without bounds after layout, gives false with no event sent.
    // Script steps that must hit something turn this into a failure.
    if (!e) return false;
    // Earlier events may have changed the tree, so the layout is brought up to date before the
    // bounds are turned into a click point.
    window->Root().UpdateLayout();
    const auto r = e->BoundsInRoot();
    if (r.IsEmpty()) return false;
    gallery::PushClick(*window, static_cast<int>(r.X + r.Width / 2), static_cast<int>(r.Y + r.Height / 2));
    Round();
    return true;
  }
};


// The page's pop-ups over a picture, as the main page hosts them.
struct PopupsPage {
  // Null until Build has run. The script loop and the snapshot step test it to see whether the
  // pop-ups page is up.
  std::shared_ptr<Quenda::UcQuickPanel> quick;
  std::shared_ptr<Quenda::UcPopButton> pop;
  std::shared_ptr<Quenda::UcSwipeText> swipe;
  std::shared_ptr<Quenda::UcOpenButtons> open;
  std::shared_ptr<Quenda::UcOpenURL> url;
  std::shared_ptr<Quenda::UcConfirmDialog> confirm;
  std::shared_ptr<Quenda::UcTitleValueSlider> titled;
  // In the order of the row on screen; HoldBandThumb takes the first, so Build must have run
  // before it.
  std::vector<std::shared_ptr<Quenda::UcEQSlider>> bands;

  // The quotes make an empty run or a trailing space visible in the printed readout.
  static std::string Q(const std::wstring& t) { return "\"" + vp::WideToUtf8(t) + "\""; }
  // Reads back what the swipe text holds at this moment. The three readouts share the same text
  // runs, so each print has to follow its own Show call directly.
  void PrintSeek() const {
    std::printf("readout seek: %s %s %s %s\n", Q(swipe->ValueRun()).c_str(), Q(swipe->UnitRun()).c_str(),
                Q(swipe->FirstDetail().Text()).c_str(), Q(swipe->SecondDetail().Text()).c_str());
  }
  void PrintVolume() const {
    std::printf("readout volume: %s %s\n", Q(swipe->ValueRun()).c_str(), Q(swipe->UnitRun()).c_str());
  }
  void PrintGesture() const {
    std::printf("readout gesture: %s %s\n", Q(swipe->ValueRun()).c_str(), Q(swipe->FirstDetail().Text()).c_str());
  }
  // A seek that runs past the start: at 10 s (100000000 ticks) an offset of -12.9 s leads to -2.9
  // s (-29000000 ticks), in a medium of 100 s, with the limit flag set.
  void ShowSeekCase() const { swipe->ShowSeek(100000000, -12.9, -29000000, 1000000000, true); }

  // The pointer held on the first band's thumb, so its tool tip shows.
  void HoldBandThumb(Gallery& g) const {
    auto& slider = bands[0]->InnerSlider();
    // The thumb position is worked out from the slider's actual size, so the layout must be
    // current first.
    g.window->Root().UpdateLayout();
    const double range = slider.Maximum() - slider.Minimum();
    // The value's share of the range: 75 in 0..100 gives 0.75. An empty range gives 0 and avoids
    // the division by zero.
    const double f = range > 0 ? (slider.Value() - slider.Minimum()) / range : 0;
    const double h = slider.ActualHeight();
    // The thumb's centre travels between 8 below the top and 8 above the bottom, with the minimum
    // at the bottom. For h = 116 and f = 0.75 that is 116 - 8 - 75 = 33 from the top.
    const vp::ui::Point p = slider.TransformToRoot().Apply({slider.ActualWidth() / 2, h - 8 - f * (h - 16)});
    // The pointer arrives first and presses then. No release follows, so the thumb is still held
    // when the caller draws the snapshot.
    g.Mouse(SDL_MOUSEMOTION, int(p.X), int(std::lround(p.Y)), false);
    g.Mouse(SDL_MOUSEBUTTONDOWN, int(p.X), int(std::lround(p.Y)), true);
  }

  // Shows the transient pieces again (the snapshot shows every piece).
  void ShowAll() {
    // A bar still closing finishes first (its storyboard runs on the real clock).
    for (int i = 0; i < 50 && open->CloseStoryboard().GetCurrentState() == vp::ui::ClockState::Active; ++i) {
      // At most 50 waits of 20 ms, so about a second. No frame is drawn in here, so the
      // storyboards are ticked by hand between the waits.
      SDL_Delay(20);
      vp::window::AppWindow::PumpAll();
      vp::ui::Storyboard::TickAll();
    }
    // Starts the show animation just for a hidden panel; one that is already open is not
    // restarted. The buttons bar below is treated the same way, which is why its closing had to
    // end first.
    if (quick->GetVisibility() != vp::ui::Visibility::Visible) {
      quick->SetVisibility(vp::ui::Visibility::Visible);
      quick->ShowAnimated();
    }
    pop->SetShown(true, {480, 140}, true);
    if (open->GetVisibility() != vp::ui::Visibility::Visible) open->SetShown(true);
    swipe->SetVisibility(vp::ui::Visibility::Visible);
  }

  // Creates the pieces and appends them to the host back to front: the picture, then one layer
  // with the pop-ups. Returns false, with the reason printed, when the background cannot be
  // loaded; main then exits with 1.
  bool Build(vp::ui::Grid& host, const std::string& background) {
    using namespace vp::ui;
    if (!background.empty()) {
      auto picture = vp::MakeRef<Image>();
      if (!picture->SetSourceFile(background)) {
        // With an error code passed in, exists reports a failed check as false instead of
        // throwing, so the message is printed either way.
        std::error_code ec;
        std::fprintf(stderr, "controls-gallery: %s: %s\n", background.c_str(),
                     std::filesystem::exists(background, ec) ? "cannot be read as a PNG picture" : "no such file");
        return false;
      }
      picture->Stretch = Stretch::UniformToFill;
      host.Children().Append(picture);
    }
    auto layer = vp::MakeRef<Grid>();
    host.Children().Append(layer);

    quick = vp::MakeRef<Quenda::UcQuickPanel>();
    quick->SetHorizontalAlignment(HorizontalAlignment::Left);
    quick->SetVerticalAlignment(VerticalAlignment::Top);
    quick->SetMargin(Thickness(80, 70, 0, 0));
    // The index is the button's place in the panel, and the command is looked up in the gesture
    // settings at the moment of the click.
    quick->OnActivate = [](int index) {
      vp::PlayUISound(&vp::TouchSoundFlag, L"aud/dl.wav", 1.0f, 0.0f, 0.5f);
      Quenda::ExecutePageCommand(Quenda::CbGestureSettings.PopMenuBtns[static_cast<std::size_t>(index)]);
    };
    quick->OnExit = [](int) {};
    for (int i = 0; i < 9; ++i) {
      auto& b = quick->Button(i);
      // The handler already on the button is copied into the new one before the assignment
      // replaces it, so the caption still follows the highlight. Dropping that call would leave
      // just the printing.
      b.OnHighlight = [caption = b.OnHighlight](int index) {
        if (caption) caption(index);
        // A negative index is passed on to the caption but not printed, so the output lists real
        // buttons alone.
        if (index >= 0) std::printf("highlight: %d\n", index);
      };
    }
    layer->Children().Append(quick);

    pop = vp::MakeRef<Quenda::UcPopButton>();
    pop->OnClick = [] { Quenda::ExecutePageCommand(static_cast<std::uint32_t>(Quenda::CBCommandEnum::WavAmp)); };
    layer->Children().Append(pop);

    swipe = vp::MakeRef<Quenda::UcSwipeText>();
    swipe->SetVerticalAlignment(VerticalAlignment::Top);
    swipe->SetMargin(Thickness(0, 60, 0, 0));
    layer->Children().Append(swipe);

    // A panel of the effect pages: a blurred backdrop with its shadow behind the sliders.
    auto panel = vp::MakeRef<Grid>();
    panel->SetWidth(380);
    panel->SetHorizontalAlignment(HorizontalAlignment::Right);
    panel->SetVerticalAlignment(VerticalAlignment::Top);
    panel->SetMargin(Thickness(0, 60, 40, 0));
    panel->SetBackground(Color{150, 24, 28, 36});
    auto backdrop = vp::MakeRef<Quenda::UcBackDrop>();
    // Appended before the column of sliders, so the sliders are drawn over the blur.
    panel->Children().Append(backdrop);
    backdrop->Apply({8.0f, 0xFFFFFFFF, false, 20.0f, 0.6f, 0xFF000000});
    auto column = vp::MakeRef<StackPanel>();
    column->SetMargin(Thickness(16));
    column->SetSpacing(8);
    titled = vp::MakeRef<Quenda::UcTitleValueSlider>();
    titled->SetTitle(L"Normaliser window");
    // Limits and step are set ahead of the value; 7.5 lies within 1..20 and on a half step.
    titled->SetMinimum(1);
    titled->SetMaximum(20);
    titled->SetStepFrequency(0.5);
    titled->SetValueTail(L" s");
    titled->SetValue(7.5);
    titled->AddRangeLabels(L"Smoother", L"Faster");
    column->Children().Append(titled);
    auto bandRow = vp::MakeRef<StackPanel>();
    bandRow->SetOrientation(Orientation::Horizontal);
    bandRow->SetSpacing(18);
    bandRow->SetHorizontalAlignment(HorizontalAlignment::Center);
    // As the audio effect panel's bands: 0..100 in whole steps, thumb texts by S2Formatter.
    const wchar_t* names[] = {L"60", L"250", L"1k", L"4k", L"12k"};
    const double values[] = {75, 30, 50, 99, 2};
    // The names and the values are read side by side, so both arrays need as many entries as the
    // loop has turns.
    for (int i = 0; i < 5; ++i) {
      auto b = vp::MakeRef<Quenda::UcEQSlider>();
      b->SetTitle(names[i]);
      b->SetRange(0, 100, 1);
      b->SetValue(values[i]);
      b->SetValueFormatMode(1);
      // The last band is switched off so that the page shows the inactive look next to the active
      // one.
      b->SetActive(i != 4);
      bandRow->Children().Append(b);
      bands.push_back(b);
    }
    column->Children().Append(bandRow);
    panel->Children().Append(column);
    layer->Children().Append(panel);

    url = vp::MakeRef<Quenda::UcOpenURL>();
    url->SetWidth(460);
    url->SetHorizontalAlignment(HorizontalAlignment::Left);
    url->SetVerticalAlignment(VerticalAlignment::Bottom);
    url->SetMargin(Thickness(80, 0, 0, 190));
    url->OnAddress = [](const std::wstring& a) { std::printf("url: %s\n", vp::WideToUtf8(a).c_str()); };
    layer->Children().Append(url);

    confirm = vp::MakeRef<Quenda::UcConfirmDialog>();
    confirm->SetWidth(420);
    confirm->SetHeight(220);
    confirm->SetHorizontalAlignment(HorizontalAlignment::Right);
    confirm->SetVerticalAlignment(VerticalAlignment::Bottom);
    confirm->SetMargin(Thickness(0, 0, 40, 180));
    layer->Children().Append(confirm);
    // Shown once here. ShowAll does not bring it back after it has been dismissed.
    confirm->Show(L"The playlist was saved.");

    open = vp::MakeRef<Quenda::UcOpenButtons>();
    open->SetVerticalAlignment(VerticalAlignment::Bottom);
    open->SetHeight(160);
    layer->Children().Append(open);

    // Runs through the three readouts and prints each before the next overwrites it. The seek case
    // is set again at the end, so it is the one left on screen.
    ShowSeekCase();
    PrintSeek();
    swipe->ShowVolume(55.3, 500);
    PrintVolume();
    swipe->ShowSideGesture(5);
    PrintGesture();
    ShowSeekCase();
    quick->ShowAnimated();  // as the page opens it at the pointer
    ShowAll();
    return true;
  }
};

}  // namespace

// The settings view's page (settings_gallery.cpp).
int RunSettingsGallery(int argc, char** argv);

// Hands pages with their own option parser over first, then parses the options, opens the window,
// builds the page, plays the script and writes the snapshot. Exit codes: 1 when the window, the
// page, a script step or the snapshot fails; 2 for a bad command line, a missing VORELPLAYER_HOME,
// an unreadable script or an unknown action.
int main(int argc, char** argv) {
  // These searches come before the parsing because the other pages take options that the loop
  // further down would refuse. Stopping one short of argc keeps argv[i + 1] an argument.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--page") == 0 && std::strcmp(argv[i + 1], "overlays") == 0)
      return gallery::RunOverlaysGallery(argc, argv);
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--page") == 0 && std::strcmp(argv[i + 1], "settings") == 0)
      return RunSettingsGallery(argc, argv);
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--page") == 0 &&
        (std::strcmp(argv[i + 1], "toolbox") == 0 || std::strcmp(argv[i + 1], "timer") == 0 ||
         std::strcmp(argv[i + 1], "capture") == 0 || std::strcmp(argv[i + 1], "secondary") == 0))
      return gallery::RunToolPanelsGallery(argc, argv);
  std::string page, script, snapshot, background;
  Quenda::DeviceFacts facts;
  int w = 1280, h = 720;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the argument after the option and moves i onto it, so the loop goes on behind the
    // value. It captures by reference for that reason, and ends the program when the option stands
    // last.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "controls-gallery: %s needs a value\n%s", a.c_str(), kUsage);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--page") {
      page = value();
    } else if (a == "--device") {
      const std::string d = value();
      // The contract set so far is handed in and written back with the device, so --contract and
      // --device work in either order.
      if (!gallery::DeviceFactsNamed(d, facts.highestContract, &facts)) {
        std::fprintf(stderr, "controls-gallery: unknown device '%s'\n%s", d.c_str(), kUsage);
        return 2;
      }
    } else if (a == "--contract") {
      facts.highestContract = std::atoi(value().c_str());
    } else if (a == "--size") {
      // Both numbers must be read: "1280x720" gives 2 conversions, "1280" gives 1 and is refused.
      if (std::sscanf(value().c_str(), "%dx%d", &w, &h) != 2 || w < 100 || h < 100) {
        std::fprintf(stderr, "controls-gallery: --size takes WxH (at least 100x100)\n");
        return 2;
      }
    } else if (a == "--script") {
      script = value();
    } else if (a == "--background") {
      background = value();
    } else if (a == "--snapshot") {
      snapshot = value();
    } else {
      std::fprintf(stderr, "controls-gallery: unknown option '%s'\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  // A missing --page leaves the name empty and is refused here as well.
  if (page != "commandbar" && page != "editor" && page != "popups") {
    std::fprintf(stderr, "controls-gallery: --page takes commandbar, editor or popups\n%s", kUsage);
    return 2;
  }
  if (!background.empty() && page != "popups") {
    std::fprintf(stderr, "controls-gallery: --background needs --page popups\n%s", kUsage);
    return 2;
  }
  // Checked before anything is opened. The two variables set after it are written without
  // overwriting, so values from the caller's environment win, and they have to be in place before
  // the window starts SDL.
  if (!std::getenv("VORELPLAYER_HOME")) {
    std::fprintf(stderr, "controls-gallery: VORELPLAYER_HOME is not set\n");
    return 2;
  }
  ::setenv("VORELPLAYER_ASSETS", VP_GALLERY_ASSETS, 0);
  ::setenv("SDL_VIDEODRIVER", "offscreen", 0);
  // The script is read whole before the window opens, so an unreadable file ends the run early.
  // Blank lines are kept, which keeps the index in step with the line numbers in the messages.
  std::vector<std::string> lines;
  if (!script.empty()) {
    std::ifstream in(script);
    if (!in) {
      std::fprintf(stderr, "controls-gallery: %s: cannot read the script\n", script.c_str());
      return 2;
    }
    for (std::string l; std::getline(in, l);) lines.push_back(l);
  }

  // Lets through just the trace lines that begin with one of the two prefixes. The length is
  // passed to printf because a string_view need not end in a zero.
  vp::SetTraceSink([](std::string_view t) {
    for (std::string_view p : {"dialog: ", "store: "})
      if (t.substr(0, p.size()) == p) std::printf("%.*s\n", int(t.size()), t.data());
  });
  // Set ahead of the layouts and the controls, so whatever reads the facts while they are made
  // sees the chosen device.
  Quenda::SetDeviceFacts(facts);
  // Registered by address, so it has to live until SetPageCommands(nullptr) at the end of main.
  RecordingPage recorder;
  Quenda::SetPageCommands(&recorder);

  vp::window::AppWindow window("VorelPlayer controls", w, h, vp::window::WindowOptions{});
  if (!window.Ok()) {
    std::fprintf(stderr, "controls-gallery: no window: %s\n", window.Error().c_str());
    return 1;
  }
  // Comes before the dialog host and the tool tips, which are given the window's dispatcher that
  // is bound here. The result may be null, and then a snapshot fails.
  auto compositor = gallery::StartWindow(window);
  auto dialogs = vp::ui::MessageDialogHost::RegisterFor(window.Root(), window.GetDispatcher());
  vp::ui::ElementToolTipService::Install();
  vp::ui::ToolTipController tips(window.Root(), window.GetDispatcher());
  Quenda::Controls::ToolTipOffsetFollower tipOffsets(window.Root(), tips, tips.Offset);

  // Has to run before the command bar page below copies its buttons out of CustomButtonLayout.
  Quenda::InitCustomButtonLayouts();
  Gallery g;
  g.window = &window;
  auto host = vp::MakeRef<vp::ui::Grid>();
  host->SetBackground(vp::ui::Color{255, 16, 20, 28});
  auto run = [](Quenda::CBCommandEnum id) { Quenda::ExecutePageCommand(static_cast<std::uint32_t>(id)); };
  // Stays empty on the other pages; its null pointers keep the pop-up actions and the pop-up part
  // of the snapshot from running there.
  PopupsPage popups;
  if (page == "popups") {
    if (!popups.Build(*host, background)) return 1;
  } else if (page == "commandbar") {
    // Five rows, of which the second takes the free height. That pushes the top panel to the upper
    // edge and the other three to the lower one.
    host->RowDefinitions() = {vp::ui::RowDefinition{vp::ui::GridLength::Auto()},
                              vp::ui::RowDefinition{vp::ui::GridLength::Star()},
                              vp::ui::RowDefinition{vp::ui::GridLength::Auto()},
                              vp::ui::RowDefinition{vp::ui::GridLength::Auto()},
                              vp::ui::RowDefinition{vp::ui::GridLength::Auto()}};
    g.top = Quenda::UcCustomButtonPanel::Make();
    g.sub = Quenda::UcCustomButtonPanel::Make();
    g.main = Quenda::UcCustomButtonPanel::Make();
    auto centred = Quenda::UcCustomButtonPanel::Make();
    const auto& L = Quenda::CustomButtonLayout;
    g.top->SetButtons(L.Top, run);
    g.sub->SetButtons(L.Sub, run);
    g.main->SetButtons(L.Main, run);
    centred->SetButtons(L.CentredLeft, run);
    // One panel shows three groups: the left buttons set just before, with the centre and right
    // ones added in rows of their own.
    centred->SetSplitButtons(L.CentredCentre, L.CentredRight);
    centred->SetButtonSize(8, 50, 50, 1.5);
    centred->SetButtonSize(11, 35, 35, 0.8);
    centred->SetButtonSize(12, 35, 35, 0.8);
    int row = 0;
    // The null entry stands for the stretching row: top goes to row 0, nothing to row 1, sub to 2,
    // main to 3 and centred to 4. The cast gives the list entries one common type.
    for (auto* p : {g.top.get(), static_cast<Quenda::UcCustomButtonPanel*>(nullptr), g.sub.get(), g.main.get(),
                    centred.get()}) {
      if (p) {
        vp::ui::Grid::SetRow(p, row);
        p->SetMargin(vp::ui::Thickness(8, 4, 8, 4));
        // The loop holds raw pointers, so the shared ownership for the child list is taken from
        // the panel itself.
        host->Children().Append(p->shared_from_this());
      }
      ++row;
    }
    // The first three counts are layout entries, while the centred ones are the elements that
    // ended up in the panel's rows.
    std::printf("commandbar: main %zu sub %zu top %zu centred %zu+%zu+%zu\n", L.Main.size(), L.Sub.size(), L.Top.size(),
                centred->FirstRow().Children().Size(), centred->CentredRow()->Children().Size(),
                centred->RightRow()->Children().Size());
  } else {
    g.editor = vp::MakeRef<Quenda::UcCustomButtonManager>();
    g.editor->SetEditorWidth(w);
    g.editor->Closed = [](bool changed) { std::printf("closed: %s\n", changed ? "true" : "false"); };
    host->Children().Append(g.editor);
  }
  window.Root().SetContent(host);
  window.Show();
  // A first round with the content in place, so the script starts on a window that has drawn once.
  g.Round();

  int rc = 0;
  // The first failing line ends the script, and the snapshot is skipped then too.
  for (std::size_t n = 0; n < lines.size() && rc == 0; ++n) {
    std::istringstream in(lines[n]);
    std::string action;
    if (!(in >> action) || action[0] == '#') continue;
    // A number left out at the end of the line keeps its -1, so "quick-slide 3" has b = -1 and
    // fails its range check. Actions with text, fractions or more numbers read the line again for
    // themselves.
    long a = -1, b = -1;
    in >> a >> b;
    // Records the failure with the script's line number but does not leave the loop body, so a
    // check that must stop the step adds its own continue.
    auto fail = [&](const std::string& why) {
      std::fprintf(stderr, "controls-gallery: %s:%zu: %s\n", script.c_str(), n + 1, why.c_str());
      rc = 1;
    };
    auto& E = g.editor;
    auto& P = popups;
    if (action == "wait") {
      if (a > 0) SDL_Delay(static_cast<Uint32>(a));
      g.Round();
    } else if (P.quick && action == "quick-slide") {
      if (a < 0 || a > 8 || b < 0 || b > 8) {
        fail("quick-slide takes two buttons 0..8");
        continue;
      }
      // An earlier step may have closed the panel, so it is shown again and laid out before the
      // button centres are read.
      P.ShowAll();
      g.Round();
      window.Root().UpdateLayout();
      auto at = [&](int i) { return Gallery::Centre(P.quick->Button(i)); };
      vp::ui::Point p = at(static_cast<int>(a));
      g.Mouse(SDL_MOUSEMOTION, int(p.X), int(p.Y), false);
      g.Mouse(SDL_MOUSEBUTTONDOWN, int(p.X), int(p.Y), true);
      const int step = b >= a ? 1 : -1;
      // Visits the buttons between a and b in turn: 2 to 5 passes 3, 4 and 5, and 5 to 2 goes
      // down. With a equal to b there is no move, just press and release on one button.
      for (long i = a; i != b;) {
        i += step;
        p = at(static_cast<int>(i));
        SDL_Delay(40);  // the click tones are at most one per 33 ms
        g.Mouse(SDL_MOUSEMOTION, int(p.X), int(p.Y), true);
        // The first move brings the pointer onto the button, and this one moves it by a pixel
        // while it is already there.
        g.Mouse(SDL_MOUSEMOTION, int(p.X) + 1, int(p.Y) + 1, true);
      }
      g.Mouse(SDL_MOUSEBUTTONUP, int(p.X) + 1, int(p.Y) + 1, false);
    } else if (P.open && action == "open-button") {
      if (a < 0 || a > 2) {
        fail("open-button takes 0, 1 or 2");
        continue;
      }
      P.ShowAll();
      g.Round();
      // Click gives false when the button has no bounds, which is reported as a failed step.
      if (!g.Click(&P.open->ChoiceButton(static_cast<int>(a)))) fail("open-button: the button is not shown");
    } else if (P.url && action == "url") {
      std::string text = lines[n].substr(lines[n].find("url") + 3);
      // The address is the rest of the line, so it may contain spaces. With nothing behind the
      // word the search returns npos, and min turns that into the text's length, which empties the
      // string.
      text.erase(0, std::min(text.size(), text.find_first_not_of(" \t")));
      // The click gives the box the focus, which the typed text needs. The box is emptied before
      // typing so that the text of an earlier step does not remain.
      g.Click(&P.url->AddressBox());
      P.url->AddressBox().SetText(L"");
      g.Type(text);
      g.Click(&P.url->OpenButton());
    } else if (P.swipe && action == "seek") {
      std::istringstream args(lines[n]);
      std::string word;
      long long cur = 0, target = 0, duration = 0;
      double offset = 0;
      int limit = 0;
      // All five values are required, and LIMIT is a number where anything but 0 means true.
      if (!(args >> word >> cur >> offset >> target >> duration >> limit)) {
        fail("seek takes CUR OFFSET TARGET DURATION LIMIT");
        continue;
      }
      P.swipe->ShowSeek(cur, offset, target, duration, limit != 0);
      P.PrintSeek();
      g.Round();
    } else if (P.swipe && action == "volume") {
      std::istringstream args(lines[n]);
      std::string word;
      double v = 0;
      if (!(args >> word >> v)) {
        fail("volume takes a number");
        continue;
      }
      // A refused volume counts as a result worth printing, not as a script error, so rc stays 0
      // and the script goes on.
      try {
        P.swipe->ShowVolume(v, 500);
        P.PrintVolume();
      } catch (const std::invalid_argument& e) {
        std::printf("readout volume: refused (%s)\n", e.what());
      }
      g.Round();
    } else if (action == "answer") {
      // Without an open dialog the command is not pressed at all; either way the step fails with
      // the same message.
      if (!dialogs->Current() || !dialogs->PressCommand(static_cast<int>(a))) fail("answer: no such dialog command");
      g.Round();
    } else if (action == "click-command") {
      std::shared_ptr<Quenda::UcCustomButton> btn;
      // Main, sub and top are searched in that order and the first match wins. On the other pages
      // the three are null, so the step ends in the failure below.
      for (auto* p : {g.main.get(), g.sub.get(), g.top.get()})
        if (p && !btn) btn = p->FindButton(static_cast<std::uint32_t>(a));
      if (!btn || !g.Click(&btn->InnerButton())) fail("click-command: no button " + std::to_string(a));
    } else if (!E) {
      // The actions from here on belong to the editor, so without one whatever has not matched
      // above ends up here, pop-up actions on another page included.
      fail("'" + action + "' needs --page editor");
    } else if (action == "row") {
      E->SelectRow(static_cast<int>(a));
    } else if (action == "add" || action == "gesture" || action == "popup") {
      // Three ways to open the command list, followed by one choice from it. For add the command
      // ID is the first number; for gesture and popup the first is the slot, so "gesture 2 11"
      // picks command 11 for slot 2.
      if (action == "add")
        g.Click(E->ButtonNamed(L"btnAdd"));
      else
        (action == "gesture" ? E->ClickGestureSetter(static_cast<int>(a)) : E->ClickPopupSetter(static_cast<int>(a)));
      if (!E->ChooseListCommand(static_cast<std::uint32_t>(action == "add" ? a : b))) fail("not offered");
      g.Round();
    } else if (action == "remove") {
      // The remove button works on the selected item, so the selection has to be made before the
      // click.
      E->RowGrid().SetSelectedIndex(static_cast<int>(a));
      g.Click(E->ButtonNamed(L"btnRemove"));
    } else if (action == "ok") {
      g.Click(E->ButtonNamed(L"btnOK"));
    } else if (action == "cancel") {
      g.Click(E->ButtonNamed(L"btnCancel"));
    } else if (action == "resetall") {
      g.Click(E->ButtonNamed(L"btnResetAll"));
    } else {
      std::fprintf(stderr, "controls-gallery: %s:%zu: unknown action '%s'\n", script.c_str(), n + 1, action.c_str());
      // An unknown action gives 2, as a bad command line does, while a step that could not be done
      // gives 1.
      rc = 2;
    }
  }
  if (rc == 0 && !snapshot.empty()) {
    if (popups.quick) {
      popups.ShowAll();
      // Twelve rounds with 25 ms between them give the storyboards about 300 ms.
      for (int i = 0; i < 12; ++i) {  // the show storyboards run on the real clock
        SDL_Delay(25);
        g.Round();
      }
      // Done last, once the pieces have finished moving, because the thumb position comes from the
      // layout of that moment.
      popups.HoldBandThumb(g);
    }
    window.Frame();
    if (!gallery::Snapshot(compositor.get(), snapshot)) rc = 1;
  }
  // Undoes the registrations while the window and the recorder still exist, so nothing keeps a
  // pointer to a local of main.
  dialogs->Unregister();
  Quenda::SetPageCommands(nullptr);
  vp::SetTraceSink(nullptr);
  std::fflush(stdout);
  return rc;
}
