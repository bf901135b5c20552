// controls-gallery: the controls in a real window with a recording page.
//   controls-gallery --page commandbar|editor [--device D] [--contract N]
//                    [--size WxH] [--script FILE] [--snapshot out.png]
// Prints, as they happen: command: ID, message: NAME A B, dialog: TEXT,
// store: FILE, closed: true|false, and commandbar: main N sub N top N centred L+C+R.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <SDL2/SDL.h>

#include "controls/commandbar/commandbar.h"
#include "controls/common/tooltip_offset.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/ui/message_dialog_host.h"
#include "platform/ui/tooltip.h"
#include "platform/window/gfx_bridge.h"
#include "platform/window/window.h"
#include "shell/page_commands.h"
#include "shell/page_helpers.h"
#include "shell/window_data.h"

namespace {

constexpr const char* kUsage =
    "usage: controls-gallery --page commandbar|editor [--device desktop|touch|phone|xbox] [--contract N]\n"
    "                        [--size WxH] [--script FILE] [--snapshot out.png]\n"
    "Shows the page in a window (SDL offscreen by default) over the layouts of VORELPLAYER_HOME.\n"
    "Script lines: click-command ID, answer N, wait MS; editor: row R, add ID, remove I,\n"
    "gesture SLOT ID, popup SLOT ID, ok, cancel, resetall.\n";

class RecordingPage final : public Quenda::IPageCommands {
 public:
  void ExecuteCommand(std::uint32_t id) override { std::printf("command: %u\n", id); }
};

struct Gallery {
  vp::window::AppWindow* window = nullptr;
  std::shared_ptr<Quenda::UcCustomButtonPanel> main, sub, top;
  std::shared_ptr<Quenda::UcCustomButtonManager> editor;

  void Round() {
    vp::window::AppWindow::PumpAll();
    for (int i = 0; i < 4 && window->GetDispatcher().ProcessPending() > 0; ++i) {
    }
    window->Frame();
    std::fflush(stdout);
  }
  // A left click at the element's centre, as SDL mouse events.
  bool Click(vp::ui::UIElement* e) {
    if (!e) return false;
    window->Root().UpdateLayout();
    const auto r = e->BoundsInRoot();
    if (r.IsEmpty()) return false;
    const int x = static_cast<int>(r.X + r.Width / 2), y = static_cast<int>(r.Y + r.Height / 2);
    SDL_Event ev{};
    ev.type = SDL_MOUSEMOTION;
    ev.motion.windowID = window->Id();
    ev.motion.x = x, ev.motion.y = y;
    SDL_PushEvent(&ev);
    for (Uint32 type : {Uint32(SDL_MOUSEBUTTONDOWN), Uint32(SDL_MOUSEBUTTONUP)}) {
      SDL_Event b{};
      b.type = type;
      b.button.windowID = window->Id();
      b.button.button = SDL_BUTTON_LEFT;
      b.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
      b.button.clicks = 1;
      b.button.x = x, b.button.y = y;
      SDL_PushEvent(&b);
    }
    Round();
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string page, script, snapshot;
  Quenda::DeviceFacts facts;
  int w = 1280, h = 720;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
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
      const int c = facts.highestContract;
      if (d == "desktop") facts = {false, false, false, c};
      else if (d == "touch") facts = {true, false, false, c};
      else if (d == "phone") facts = {true, true, false, c};
      else if (d == "xbox") facts = {false, false, true, c};
      else {
        std::fprintf(stderr, "controls-gallery: unknown device '%s'\n%s", d.c_str(), kUsage);
        return 2;
      }
    } else if (a == "--contract") {
      facts.highestContract = std::atoi(value().c_str());
    } else if (a == "--size") {
      if (std::sscanf(value().c_str(), "%dx%d", &w, &h) != 2 || w < 100 || h < 100) {
        std::fprintf(stderr, "controls-gallery: --size takes WxH (at least 100x100)\n");
        return 2;
      }
    } else if (a == "--script") {
      script = value();
    } else if (a == "--snapshot") {
      snapshot = value();
    } else {
      std::fprintf(stderr, "controls-gallery: unknown option '%s'\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (page != "commandbar" && page != "editor") {
    std::fprintf(stderr, "controls-gallery: --page takes commandbar or editor\n%s", kUsage);
    return 2;
  }
  if (!std::getenv("VORELPLAYER_HOME")) {
    std::fprintf(stderr, "controls-gallery: VORELPLAYER_HOME is not set\n");
    return 2;
  }
  ::setenv("VORELPLAYER_ASSETS", VP_GALLERY_ASSETS, 0);
  ::setenv("SDL_VIDEODRIVER", "offscreen", 0);
  std::vector<std::string> lines;
  if (!script.empty()) {
    std::ifstream in(script);
    if (!in) {
      std::fprintf(stderr, "controls-gallery: %s: cannot read the script\n", script.c_str());
      return 2;
    }
    for (std::string l; std::getline(in, l);) lines.push_back(l);
  }

  vp::SetTraceSink([](std::string_view t) {
    for (std::string_view p : {"dialog: ", "store: "})
      if (t.substr(0, p.size()) == p) std::printf("%.*s\n", int(t.size()), t.data());
  });
  Quenda::SetDeviceFacts(facts);
  RecordingPage recorder;
  Quenda::SetPageCommands(&recorder);

  vp::window::AppWindow window("VorelPlayer controls", w, h, vp::window::WindowOptions{});
  if (!window.Ok()) {
    std::fprintf(stderr, "controls-gallery: no window: %s\n", window.Error().c_str());
    return 1;
  }
  std::unique_ptr<vp::window::GfxWindowCompositor> compositor;
  if (window.GLContext()) compositor = std::make_unique<vp::window::GfxWindowCompositor>(window);
  window.GetDispatcher().BindToCurrentThread();
  Quenda::Common::WindowGlobalData::CreateForCurrentWindow();
  Quenda::Common::WindowGlobalData::GetForCurrentWindow()->PageMessage = [](const wchar_t* n, std::int64_t a,
                                                                           std::int64_t b) {
    std::printf("message: %s %lld %lld\n", vp::WideToUtf8(n ? n : L"").c_str(), (long long)a, (long long)b);
    return 0;
  };
  auto dialogs = vp::ui::MessageDialogHost::RegisterFor(window.Root(), window.GetDispatcher());
  vp::ui::ElementToolTipService::Install();
  vp::ui::ToolTipController tips(window.Root(), window.GetDispatcher());
  Quenda::Controls::ToolTipOffsetFollower tipOffsets(window.Root(), tips, tips.Offset);

  Quenda::InitCustomButtonLayouts();
  Gallery g;
  g.window = &window;
  auto host = vp::MakeRef<vp::ui::Grid>();
  host->SetBackground(vp::ui::Color{255, 16, 20, 28});
  auto run = [](Quenda::CBCommandEnum id) { Quenda::ExecutePageCommand(static_cast<std::uint32_t>(id)); };
  if (page == "commandbar") {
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
    centred->SetSplitButtons(L.CentredCentre, L.CentredRight);
    centred->SetButtonSize(8, 50, 50, 1.5);
    centred->SetButtonSize(11, 35, 35, 0.8);
    centred->SetButtonSize(12, 35, 35, 0.8);
    int row = 0;
    for (auto* p : {g.top.get(), static_cast<Quenda::UcCustomButtonPanel*>(nullptr), g.sub.get(), g.main.get(),
                    centred.get()}) {
      if (p) {
        vp::ui::Grid::SetRow(p, row);
        p->SetMargin(vp::ui::Thickness(8, 4, 8, 4));
        host->Children().Append(p->shared_from_this());
      }
      ++row;
    }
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
  g.Round();

  int rc = 0;
  for (std::size_t n = 0; n < lines.size() && rc == 0; ++n) {
    std::istringstream in(lines[n]);
    std::string action;
    if (!(in >> action) || action[0] == '#') continue;
    long a = -1, b = -1;
    in >> a >> b;
    auto fail = [&](const std::string& why) {
      std::fprintf(stderr, "controls-gallery: %s:%zu: %s\n", script.c_str(), n + 1, why.c_str());
      rc = 1;
    };
    auto& E = g.editor;
    if (action == "wait") {
      g.Round();
    } else if (action == "answer") {
      if (!dialogs->Current() || !dialogs->PressCommand(static_cast<int>(a))) fail("answer: no such dialog command");
      g.Round();
    } else if (action == "click-command") {
      std::shared_ptr<Quenda::UcCustomButton> btn;
      for (auto* p : {g.main.get(), g.sub.get(), g.top.get()})
        if (p && !btn) btn = p->FindButton(static_cast<std::uint32_t>(a));
      if (!btn || !g.Click(&btn->InnerButton())) fail("click-command: no button " + std::to_string(a));
    } else if (!E) {
      fail("'" + action + "' needs --page editor");
    } else if (action == "row") {
      E->SelectRow(static_cast<int>(a));
    } else if (action == "add" || action == "gesture" || action == "popup") {
      if (action == "add")
        g.Click(E->ButtonNamed(L"btnAdd"));
      else
        (action == "gesture" ? E->ClickGestureSetter(static_cast<int>(a)) : E->ClickPopupSetter(static_cast<int>(a)));
      if (!E->ChooseListCommand(static_cast<std::uint32_t>(action == "add" ? a : b))) fail("not offered");
      g.Round();
    } else if (action == "remove") {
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
      rc = 2;
    }
  }
  if (rc == 0 && !snapshot.empty()) {
    window.Frame();
    std::vector<std::uint8_t> px;
    UINT pw = 0, ph = 0;
    if (!compositor || FAILED(compositor->ReadBack(&px, &pw, &ph))) {
      std::fprintf(stderr, "controls-gallery: %s: the window could not be read back\n", snapshot.c_str());
      rc = 1;
    } else {
      try {
        const auto png = Quenda::EncodePngToBuffer(px, pw, ph);
        std::ofstream out(snapshot, std::ios::binary);
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        if (!out) throw std::runtime_error("write failed");
      } catch (const std::exception& e) {
        std::fprintf(stderr, "controls-gallery: %s: cannot be written (%s)\n", snapshot.c_str(), e.what());
        rc = 1;
      }
    }
  }
  dialogs->Unregister();
  Quenda::SetPageCommands(nullptr);
  vp::SetTraceSink(nullptr);
  std::fflush(stdout);
  return rc;
}
