// playlist-run: the playlist panel in a real window on a recording page. The
// files are added as the page's open does (Clear, AddFile each, FinishAdding),
// then the script's commands run one by one; after each the list and its
// state are printed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "library/ui/uc_playlist.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/storage/pickers.h"
#include "platform/ui/dialog_host.h"
#include "platform/window/window.h"
#include "shell/window_data.h"

using namespace Quenda;

namespace {

const char* kUsage =
    "usage: playlist-run FILE... [--script \"CMD;CMD\"] [--snapshot out.png] [--size WxH]\n"
    "commands: next, next-ended, prev, shuffle on|off, repeat N, seed N, sort N|help, select I,\n"
    "  remove I, play-selected, clear yes|no, size, show, hide, drop PATH..., save PATH, load PATH,\n"
    "  snapshot PATH\n";

std::string Narrow(const std::wstring& w) { return vp::WideToUtf8(w); }

class RecordingPage final : public IPlaylistPage {
 public:
  UcPlaylist* list = nullptr;
  std::int64_t resume = 0;
  bool fromList = false;
  bool playing = false;
  double width = 1000;

  std::int64_t ResumePosition() const override { return resume; }
  void SetResumePosition(std::int64_t p) override { resume = p; }
  void SetResumePath(const std::wstring& p) override { std::printf("page: resume path %s\n", Narrow(p).c_str()); }
  bool ResumeFromList() const override { return fromList; }
  void SetResumeFromList(bool on) override { fromList = on; }
  vp::Ref<vp::StorageFile> CurrentFile() const override { return nullptr; }
  bool IsMainWindowPage() const override { return false; }
  double PageWidth() const override { return width; }
  int OpenedMediaCount() const override { return 0; }
  int RoamingRunCount() const override { return 1; }
  void ShowMessage(const std::wstring& text, double) override { std::printf("hint: %s\n", Narrow(text).c_str()); }
  bool IsPlaying() const override { return playing; }
  void OpenAndPlay() override {
    auto f = list ? list->GetCurrentFile() : nullptr;
    std::printf("page: open %s\n", f ? f->Name().empty() ? "?" : Narrow(f->Name()).c_str() : "(none)");
  }
  void PauseOnUiThread() override { std::printf("page: pause\n"); }
  void PostLoadProgress(int source, float f) override { std::printf("page: load progress %d %.2f\n", source, f); }
  void SetSeekBarValues(double v, double m, bool, bool) override { std::printf("page: seek bar %.0f / %.0f\n", v, m); }
  void BeginProgressStoryboard() override {}
  void UpdateOverlayVisibility(bool show, bool, bool, bool) override {
    std::printf("page: overlay %s\n", show ? "shown" : "hidden");
  }
  void ExecuteCommand(int id) override {
    std::printf("page: command %d\n", id);
    if (id == 5 && list) list->ShowPanel(list->GetVisibility() != vp::ui::Visibility::Visible, false, false);
  }
  void SetPlayerLeftMargin(double m) override { std::printf("page: player margin %.0f\n", m); }
  void ResetPlayerLeftMargin() override {}
  void ClosePlayer() override { std::printf("page: close player\n"); }
};

// Prints each dialog and answers it with the queued answer (0 when none).
class PrintingDialogs final : public vp::ui::IDialogHost {
 public:
  explicit PrintingDialogs(vp::Dispatcher* d) : d_(d) {}
  int nextAnswer = 0;
  bool ShowMessageDialog(const vp::ui::MessageDialogRequest& r, std::function<void(int)> closed) override {
    std::string text = Narrow(r.content);
    for (auto& c : text)
      if (c == '\n') c = ' ';
    std::printf("dialog: %s\n", text.c_str());
    int answer = r.commands.empty() ? 0 : nextAnswer;
    nextAnswer = 0;
    d_->RunAsync([closed, answer] { closed(answer); });
    return true;
  }

 private:
  vp::Dispatcher* d_;
};

void PrintState(UcPlaylist& pl) {
  std::string line = "items:";
  const auto& v = pl.Content().Items()->View();
  for (std::size_t i = 0; i < v.size(); ++i) {
    line += i ? " | " : " ";
    line += Narrow(v[i]->Title());
    if (v[i]->isCurrent) line += "*";
  }
  std::printf("%s\n", line.c_str());
  std::printf("state: index=%d count=%u counter=\"%s\" mode=%u\n", pl.CurrentIndex(), pl.GetItemCount(),
              Narrow(pl.Counter()->Text()).c_str(), pl.DialogSizeMode());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  std::string script, snapshot;
  int w = 1000, h = 700;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--script") {
      if (!next(script)) return std::fputs(kUsage, stderr), 2;
    } else if (a == "--snapshot") {
      if (!next(snapshot)) return std::fputs(kUsage, stderr), 2;
    } else if (a == "--size") {
      std::string s;
      if (!next(s) || std::sscanf(s.c_str(), "%dx%d", &w, &h) != 2 || w < 100 || h < 100)
        return std::fputs(kUsage, stderr), 2;
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "playlist-run: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    } else {
      files.push_back(a);
    }
  }

  vp::window::WindowOptions opts;
  opts.OpenGL = false;
  vp::window::AppWindow win("VorelPlayer playlist", w, h, opts);
  if (!win.Ok()) {
    std::fprintf(stderr, "playlist-run: no window: %s\n", win.Error().c_str());
    return 1;
  }
  vp::Dispatcher& ui = win.GetDispatcher();
  ui.BindToCurrentThread();
  auto dialogs = std::make_shared<PrintingDialogs>(&ui);
  vp::ui::RegisterDialogHost(&ui, dialogs);
  auto picker = std::make_shared<vp::ScriptedPickerProvider>();
  vp::SetPickerProvider(picker);
  Common::WindowGlobalData::CreateForCurrentWindow();
  Common::WindowGlobalData::GetForCurrentWindow()->PageMessage = [](const wchar_t* name, std::int64_t a,
                                                                    std::int64_t b) {
    std::printf("page: message %s %lld %lld\n", Narrow(name).c_str(), static_cast<long long>(a),
                static_cast<long long>(b));
    return 0;
  };

  RecordingPage page;
  page.width = w;
  auto pl = vp::MakeRef<UcPlaylist>(&page);
  page.list = pl.get();
  pl->PlayRequested = [&] { std::printf("page: play requested\n"), page.OpenAndPlay(); };
  pl->ItemCountChanged = [](int n) { std::printf("page: count %d\n", n); };
  pl->QueryPlaybackPosition = [](std::int64_t& p, std::int64_t& l) { return p = 0, l = 0, false; };
  auto stage = vp::MakeRef<vp::ui::Grid>();
  stage->SetBackground(vp::ui::Color::Rgb(0x101820));
  stage->Children().Append(pl);
  win.Root().SetContent(stage);

  auto pump = [&](int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      vp::window::AppWindow::PumpAll();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
  };
  auto snap = [&](const std::string& path) {
    pump(800);  // let the show and row animations settle
    win.Renderer().RenderAll(win.Root());
    if (!win.Renderer().SavePng(path)) {
      std::fprintf(stderr, "playlist-run: cannot write the snapshot %s\n", path.c_str());
      return false;
    }
    std::printf("snapshot: %s\n", path.c_str());
    return true;
  };

  pl->Clear();
  for (const auto& f : files) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(f, ec)) {
      std::fprintf(stderr, "playlist-run: %s: not a readable file, left out\n", f.c_str());
      continue;
    }
    pl->AddFile(vp::MakeRef<vp::StorageFile>(std::filesystem::absolute(f)));
  }
  pl->FinishAdding(true);
  pl->ShowPanel(true, false, false);
  pump(300);
  PrintState(*pl);

  int rc = 0;
  std::stringstream ss(script);
  std::string cmd;
  while (std::getline(ss, cmd, ';')) {
    std::istringstream cs(cmd);
    std::string verb, arg;
    cs >> verb;
    if (verb.empty()) continue;
    std::getline(cs >> std::ws, arg);
    std::printf("> %s\n", cmd.c_str());
    int wait = 50;
    if (verb == "next") {
      std::printf("result: %d\n", pl->PlayNext(false));
    } else if (verb == "next-ended") {
      std::printf("result: %d\n", pl->PlayNext(true));
    } else if (verb == "prev") {
      std::printf("result: %d\n", pl->PlayPrevious());
    } else if (verb == "shuffle") {
      pl->SetShuffle(arg == "on");
    } else if (verb == "repeat") {
      int m = std::atoi(arg.c_str());
      if (m == 1 || m == 2)
        (m == 1 ? pl->RepeatAllToggle() : pl->RepeatOneToggle())->SetIsChecked(true);
      else
        pl->SetRepeatMode(static_cast<std::uint32_t>(m));
    } else if (verb == "seed") {
      pl->SeedShuffle(static_cast<std::uint32_t>(std::strtoul(arg.c_str(), nullptr, 10)));
    } else if (verb == "sort") {
      pl->OnSortClicked(vp::Utf8ToWide(arg));
    } else if (verb == "select") {
      pl->PlaylistView()->SetSelectedIndex(std::atoi(arg.c_str()));
    } else if (verb == "remove") {
      pl->PlaylistView()->SetSelectedIndex(std::atoi(arg.c_str()));
      pl->RemoveSelected();
    } else if (verb == "play-selected") {
      pl->PlaySelected();
    } else if (verb == "clear") {
      dialogs->nextAnswer = arg == "yes" ? 0 : 1;
      pl->OnEmptyClicked();
    } else if (verb == "size") {
      pl->CycleDialogSize(true);
    } else if (verb == "show") {
      pl->ShowPanel(true, true, false);
    } else if (verb == "hide") {
      pl->OnClosePanelClicked();
    } else if (verb == "drop") {
      std::istringstream ps(arg);
      std::vector<std::filesystem::path> paths;
      for (std::string p; ps >> p;) paths.push_back(std::filesystem::absolute(p));
      pl->DropFiles(paths);
      wait = 300;
    } else if (verb == "save") {
      picker->QueueAnswer(std::filesystem::absolute(arg));
      pl->OnSaveLoadClicked(0);
      wait = 500;
    } else if (verb == "load") {
      picker->QueueAnswer(std::filesystem::absolute(arg));
      pl->OnSaveLoadClicked(1);
      wait = 800;
    } else if (verb == "snapshot") {
      if (!snap(arg)) rc = 1;
    } else {
      std::fprintf(stderr, "playlist-run: unknown command \"%s\"\n%s", verb.c_str(), kUsage);
      return 2;
    }
    pump(wait);
    PrintState(*pl);
  }
  if (!snapshot.empty() && !snap(snapshot)) rc = 1;
  vp::ui::RegisterDialogHost(&ui, nullptr);
  vp::SetPickerProvider(nullptr);
  return rc;
}
