// picker-run: one pick through a real picker provider in a real window, for a
// quick look and for end-to-end checks. Prints the provider, every picked path
// (its own bytes) and the result.
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/text.h"
#include "platform/pickers/picker_page.h"
#include "platform/pickers/pickers.h"
#include "platform/pickers/window_host.h"
#include "platform/window/window.h"

using namespace vp;
using namespace vp::pickers;
namespace fs = std::filesystem;

namespace {

const char* kUsage =
    "usage: picker-run [--provider inapp|portal|auto] [--pick open|multiple|folder|save] [--filter .a,.b]\n"
    "                  [--start LOCATION|DIR] [--name NAME] [--types \"Name=.x,.y;Other=.z\"]\n"
    "                  [--script ACTIONS] [--snapshot out.png] [--size WxH]\n"
    "  LOCATION: documents, computer, desktop, downloads, music, pictures, videos, unspecified\n"
    "  ACTIONS, comma-separated: select:NAME down up enter back escape ctrl+a type:TEXT place:KEY ok cancel\n"
    "           snapshot:PATH (a script that ends without an answer is followed by escape)\n"
    "  --snapshot writes the window once the first listing shows.\n";

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

bool Location(const std::string& s, PickerLocationId& out) {
  static const std::pair<const char*, PickerLocationId> names[] = {
      {"documents", PickerLocationId::DocumentsLibrary}, {"computer", PickerLocationId::ComputerFolder},
      {"desktop", PickerLocationId::Desktop},            {"downloads", PickerLocationId::Downloads},
      {"music", PickerLocationId::MusicLibrary},         {"pictures", PickerLocationId::PicturesLibrary},
      {"videos", PickerLocationId::VideosLibrary},       {"unspecified", PickerLocationId::Unspecified}};
  for (auto& [n, id] : names)
    if (s == n) {
      out = id;
      return true;
    }
  return false;
}

struct Run {
  window::AppWindow& win;
  bool Snapshot(const std::string& path) {
    win.Frame();
    if (!win.Renderer().SavePng(path)) {
      std::fprintf(stderr, "picker-run: cannot write the snapshot %s\n", path.c_str());
      return false;
    }
    std::printf("snapshot: %s\n", path.c_str());
    return true;
  }
  void Key(SDL_Keycode k, SDL_Keymod mod = KMOD_NONE) {
    SDL_SetModState(mod);
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = win.Id();
    e.key.keysym.sym = k;
    e.key.keysym.mod = Uint16(mod);
    win.HandleEvent(e);
    e.type = SDL_KEYUP;
    win.HandleEvent(e);
    SDL_SetModState(KMOD_NONE);
  }
  void Type(const std::string& text) {
    // Text input events carry at most 31 bytes; whole UTF-8 sequences each.
    std::size_t i = 0;
    while (i < text.size()) {
      std::size_t n = std::min<std::size_t>(24, text.size() - i);
      while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
      SDL_Event e{};
      e.type = SDL_TEXTINPUT;
      e.text.windowID = win.Id();
      std::memcpy(e.text.text, text.data() + i, n);
      win.HandleEvent(e);
      i += n;
    }
  }
  // False for an unknown action.
  bool Do(PickerPage* page, const std::string& a) {
    auto arg = [&](const char* prefix) { return a.substr(std::strlen(prefix)); };
    if (a.rfind("select:", 0) == 0) {
      if (!page || !page->SelectRowNamed(Utf8ToWide(arg("select:")))) std::printf("script: no row %s\n", arg("select:").c_str());
    } else if (a.rfind("place:", 0) == 0) {
      if (!page || !page->GoToPlace(arg("place:"))) std::printf("script: no place %s\n", arg("place:").c_str());
    } else if (a.rfind("type:", 0) == 0) {
      Type(arg("type:"));
    } else if (a.rfind("snapshot:", 0) == 0) {
      Snapshot(arg("snapshot:"));
    } else if (a == "down") {
      Key(SDLK_DOWN);
    } else if (a == "up") {
      Key(SDLK_UP);
    } else if (a == "enter") {
      Key(SDLK_RETURN);
    } else if (a == "back") {
      Key(SDLK_BACKSPACE);
    } else if (a == "escape") {
      Key(SDLK_ESCAPE);
    } else if (a == "ctrl+a") {
      Key(SDLK_a, KMOD_LCTRL);
    } else if (a == "ok") {
      if (page) page->PressOk();
    } else if (a == "cancel") {
      if (page) page->Cancel();
    } else {
      return false;
    }
    win.Frame();
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string provider = "auto", pick = "open", snapshot, script, start;
  PickRequest req;
  int w = 960, h = 640;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "picker-run: %s needs a value\n%s", a.c_str(), kUsage);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--provider") provider = value();
    else if (a == "--pick") pick = value();
    else if (a == "--filter") {
      for (auto& f : Split(value(), ',')) req.filter.push_back(Utf8ToWide(f));
    } else if (a == "--start") start = value();
    else if (a == "--name") req.suggestedName = Utf8ToWide(value());
    else if (a == "--types") {
      for (auto& t : Split(value(), ';')) {
        auto eq = t.find('=');
        std::vector<std::wstring> exts;
        for (auto& e : Split(eq == std::string::npos ? "" : t.substr(eq + 1), ',')) exts.push_back(Utf8ToWide(e));
        req.choices.emplace_back(Utf8ToWide(t.substr(0, eq)), exts);
      }
    } else if (a == "--script") script = value();
    else if (a == "--snapshot") snapshot = value();
    else if (a == "--size") {
      if (std::sscanf(value().c_str(), "%dx%d", &w, &h) != 2 || w < 200 || h < 150) {
        std::fprintf(stderr, "picker-run: --size wants WxH (at least 200x150)\n");
        return 2;
      }
    } else {
      std::fprintf(stderr, "picker-run: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (pick == "open") req.kind = PickKind::Open;
  else if (pick == "multiple") req.kind = PickKind::OpenMany;
  else if (pick == "folder") req.kind = PickKind::Folder;
  else if (pick == "save") req.kind = PickKind::Save;
  else {
    std::fprintf(stderr, "picker-run: --pick wants open, multiple, folder or save, not %s\n", pick.c_str());
    return 2;
  }
  if (provider != "inapp" && provider != "portal" && provider != "auto") {
    std::fprintf(stderr, "picker-run: --provider wants inapp, portal or auto, not %s\n", provider.c_str());
    return 2;
  }
  if (req.kind == PickKind::Save && req.choices.empty()) {
    std::vector<std::wstring> exts = req.filter.empty() ? std::vector<std::wstring>{L"*"} : req.filter;
    req.choices.emplace_back(L"Files", exts);
  }
  if (!start.empty() && !Location(start, req.start)) {
    std::error_code ec;
    if (!fs::is_directory(start, ec)) {
      std::fprintf(stderr, "picker-run: %s: not a folder and not a start location\n", start.c_str());
      return 1;
    }
    req.startFolder = fs::absolute(start);
  }

  window::AppWindow win("VorelPlayer picker", w, h, {false, true, false});
  if (!win.Ok()) {
    std::fprintf(stderr, "picker-run: no window: %s\n", win.Error().c_str());
    return 1;
  }
  RegisterPickerHostForWindow(win);
  Dispatcher& d = win.GetDispatcher();
  auto inApp = std::make_shared<InAppPickerProvider>();
  std::shared_ptr<PickerProviderBase> chosen;
  if (provider == "inapp") {
    chosen = inApp;
  } else if (provider == "portal") {
    chosen = std::make_shared<PortalPickerProvider>(nullptr, inApp);
  } else {
    auto desktop = std::make_shared<DesktopPickerProvider>(nullptr, inApp);
    auto avail = desktop->PortalAvailable();
    while (!avail.IsDone()) {
      window::AppWindow::PumpAll();
      avail.WaitFor(std::chrono::milliseconds(10));
    }
    bool portal = false;
    try {
      portal = avail.Get();
    } catch (...) {
    }
    provider = portal ? "portal" : "inapp";
    chosen = desktop;
  }
  std::printf("provider: %s\n", provider.c_str());
  std::fflush(stdout);

  auto task = chosen->Pick(req, &d, {});
  Run run{win};
  bool snapped = snapshot.empty(), scripted = false;
  auto actions = Split(script, ',');
  std::size_t next = 0;
  while (!task.IsDone()) {
    window::AppWindow::PumpAll();
    if (win.CloseRequested()) {
      if (auto* p = PickerPage::OpenOn(win.Root())) p->Cancel();
      else break;
    }
    PickerPage* page = PickerPage::OpenOn(win.Root());
    if (page) {
      if (!snapped) {
        snapped = true;
        if (!run.Snapshot(snapshot)) {
          page->Cancel();
          continue;
        }
      }
      if (next < actions.size()) {
        if (!run.Do(page, actions[next])) {
          std::fprintf(stderr, "picker-run: unknown script action %s\n", actions[next].c_str());
          page->Cancel();
        }
        ++next;
        continue;
      }
      if (!script.empty() && !scripted) {
        scripted = true;
        run.Do(page, "escape");
        continue;
      }
    }
    task.WaitFor(std::chrono::milliseconds(page ? 16 : 5));
  }
  window::AppWindow::PumpAll();
  UnregisterPickerHostForWindow(win);
  PickResult r;
  try {
    if (task.IsDone()) r = task.Get();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "picker-run: the pick failed: %s\n", e.what());
  }
  for (auto& p : r) {
    std::fputs("picked: ", stdout);
    std::fwrite(p.native().data(), 1, p.native().size(), stdout);
    std::fputc('\n', stdout);
  }
  if (r.empty())
    std::printf("result: cancelled\n");
  else
    std::printf("result: %zu picked\n", r.size());
  return 0;
}
