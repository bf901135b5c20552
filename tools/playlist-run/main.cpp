// playlist-run: the playlist panel in a real window on a recording page. The
// files are added as the page's open does (Clear, AddFile each, FinishAdding),
// then the script's commands run one by one; after each the list and its
// state are printed. With --play a real player (null sound and picture
// sinks) opens what the playlist asks for and steps on at each end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "library/autosave.h"
#include "library/ui/uc_history_list.h"
#include "library/ui/uc_playlist.h"
#include "library/ui/uc_prev_next_file.h"
#include "platform/core/hresult_text.h"
#include "platform/core/path_text.h"
#include "platform/core/text.h"
#include "platform/core/threadpool.h"
#include "platform/core/trace.h"
#include "platform/storage/pickers.h"
#include "platform/ui/dialog_host.h"
#include "platform/window/window.h"
#include "appshared/window_data.h"
#include "tools/common/printing_dialogs.h"
#ifdef VP_PLAYLIST_RUN_PLAYER
#include "media/player/uc_player.h"
#include "platform/audio/output.h"
#endif

using namespace Quenda;

namespace {

const char* kUsage =
    "usage: playlist-run FILE... [--script \"CMD;CMD\"] [--snapshot out.png] [--size WxH] [--play]\n"
    "                    [--recent \"PATH|POS|LEN\"]...\n"
    "commands: next, next-ended, prev, shuffle on|off, repeat N, seed N, sort N|help, select I,\n"
    "  remove I, play-selected, clear yes|no, size, show, hide, drop PATH..., save PATH, load PATH,\n"
    "  snapshot PATH,\n"
    "  temp-show, temp-add, temp-drop PATH..., temp-remove I, temp-clear yes|no, temp-copy yes|no,\n"
    "  temp-close, neighbours, expand yes|no, history, history-open K, history-jump K,\n"
    "  with --play: play, play-to-end\n"
    "--recent seeds the recent list under VORELPLAYER_HOME (positions in 100 ns; the last given is the\n"
    "  most recent); --play plays through a real player with null sinks.\n";

std::string Narrow(const std::wstring& w) { return vp::WideToUtf8(w); }

// Stands in for the player page: it prints the calls that matter to a script's output and keeps
// the few values the playlist reads back, such as the resume position. Calls with an empty body
// are accepted silently.
class RecordingPage final : public IPlaylistPage {
 public:
  // Not owned. Null until main has built the playlist, which itself needs the page first; hence
  // the null checks below.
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
  // The file "open" on this page: the playlist's current item.
  vp::Ref<vp::StorageFile> CurrentFile() const override {
    if (!list) return nullptr;
    const int i = list->CurrentIndex();
    const auto& v = list->Content().Items()->View();
    // No file is open when the index is negative or past the end, or when the item carries no
    // file.
    if (i < 0 || static_cast<std::size_t>(i) >= v.size() || !v[static_cast<std::size_t>(i)]->file) return nullptr;
    return vp::MakeRef<vp::StorageFile>(ToFsPath(v[static_cast<std::size_t>(i)]->file->Path()));
  }
  // Set only when a real player runs. While it is empty, OpenAndPlay just prints the file's name.
  std::function<void(const vp::Ref<vp::StorageFile>&)> open;
  bool IsMainWindowPage() const override { return false; }
  double PageWidth() const override { return width; }
  int OpenedMediaCount() const override { return 0; }
  int RoamingRunCount() const override { return 1; }
  void ShowMessage(const std::wstring& text, double) override { std::printf("hint: %s\n", Narrow(text).c_str()); }
  bool IsPlaying() const override { return playing; }
  void OpenAndPlay() override {
    auto f = list ? list->GetCurrentFile() : nullptr;
    std::printf("page: open %s\n", f ? f->Name().empty() ? "?" : Narrow(f->Name()).c_str() : "(none)");
    if (f && open) open(f);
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
    // Command 5 toggles the panel: it is shown unless it is visible now.
    if (id == 5 && list) list->ShowPanel(list->GetVisibility() != vp::ui::Visibility::Visible, false, false);
  }
  void SetPlayerLeftMargin(double m) override { std::printf("page: player margin %.0f\n", m); }
  void ResetPlayerLeftMargin() override {}
  void ClosePlayer() override { std::printf("page: close player\n"); }
};

// Prints each dialog and answers it with the queued answer (0 when none).
void PrintState(UcPlaylist& pl) {
  std::string line = "items:";
  const auto& v = pl.Content().Items()->View();
  for (std::size_t i = 0; i < v.size(); ++i) {
    line += i ? " | " : " ";
    line += Narrow(v[i]->Title());
    // The star marks the current item, so two files with the first one current print as "items: a*
    // | b".
    if (v[i]->isCurrent) line += "*";
  }
  std::printf("%s\n", line.c_str());
  std::printf("state: index=%d count=%u counter=\"%s\" mode=%u\n", pl.CurrentIndex(), pl.GetItemCount(),
              Narrow(pl.Counter()->Text()).c_str(), pl.DialogSizeMode());
  // Flushed after each command, so that a reader on a pipe sees the state before the next command
  // runs.
  std::fflush(stdout);
}

void PrintTemp(UcPlaylist& pl) {
  std::string line = "temp:";
  const auto& v = pl.TempList().Items()->View();
  for (std::size_t i = 0; i < v.size(); ++i) line += (i ? " | " : " ") + Narrow(v[i]->Title());
  std::printf("%s\n", line.c_str());
}

// A tile can be absent, hold no item, or hold an item without a storage item; each of these prints
// as "-".
std::string TileName(UcFileItem* t) {
  return t && t->Item() && t->Item()->storageItem ? Narrow(t->Item()->Title()) : "-";
}

void PrintNeighbours(UcPlaylist& pl) {
  UcPrevNextFile* c = pl.PrevNextControl();
  // The control's own flag is not enough, because its host in the playlist can be hidden around
  // it.
  const bool shown = c && c->Shown() && pl.PrevNextHost()->GetVisibility() == vp::ui::Visibility::Visible;
  std::printf("neighbours: prev=%s next=%s shown=%d\n", c ? TileName(c->PreviousTile()).c_str() : "-",
              c ? TileName(c->NextTile()).c_str() : "-", shown ? 1 : 0);
}

void PrintHistory(UcHistoryList& h) {
  const auto& v = h.Entries().Items()->View();
  std::printf("history: %zu entries\n", v.size());
  for (std::size_t k = 0; k < v.size(); ++k) {
    UcPlaylistItem* row = h.GetRowAt(static_cast<int>(k));
    std::string progress = "-";
    // The jump button's visibility tells whether the entry has a saved position; history-jump in
    // main uses the same test.
    if (row && row->BtnJmp()->GetVisibility() == vp::ui::Visibility::Visible)
      progress = Narrow(row->ProgressText()->Text());
    std::printf("entry %zu: %s progress=%s\n", k, Narrow(v[k]->Title()).c_str(), progress.c_str());
  }
}

#ifdef VP_PLAYLIST_RUN_PLAYER
// The player's side of the page: names what opened and ended.
class PlayerOwner final : public IPlayerOwner {
 public:
  std::string name;
  // Run after the end is printed. Main uses it to step the playlist on, so it may open the next
  // file from within this callback.
  std::function<void()> ended;
  void OnPlayerStateChanged() override {}
  void OnMediaOpened() override { std::printf("player: opened %s\n", name.c_str()), std::fflush(stdout); }
  void OnMediaEnded() override {
    std::printf("player: ended %s\n", name.c_str());
    std::fflush(stdout);
    if (ended) ended();
  }
  void OnMediaFailed(const vp::media::MediaPlayerFailedEventArgs& a) override {
    std::printf("player: failed %s: %s\n", name.c_str(), Narrow(a.ErrorMessage).c_str());
    failed = true;
  }
  void ReopenCurrentMedia(int, int) override {}
  void SetHasVideo(bool) override {}
  void SetStoredPlaybackRate(double) override {}
  void ShowMessage(const std::wstring& text, double, int) override { std::printf("hint: %s\n", Narrow(text).c_str()); }
  void ShowMessageDialog(const std::wstring& text) override { std::printf("dialog: %s\n", Narrow(text).c_str()); }
  // Set at the first failure and not cleared again; it ends the wait of play-to-end, which would
  // otherwise run to its time limit.
  bool failed = false;
};
#endif

}  // namespace

// Parses the options, seeds the recent list, builds window, page and playlist, adds the files,
// then runs the script on this one thread. Callbacks from the window and the player get their turn
// only while pump runs. Exit code 2 means bad usage, including an unknown script command; 1 means
// something failed at run time. Some failures only set rc, and the script goes on.
int main(int argc, char** argv) {
  std::vector<std::string> files;
  std::string script, snapshot;
  std::vector<std::string> recent;
  bool play = false;
  int w = 1000, h = 700;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the following argument as the option's value and moves i past it, so the loop does not
    // read it again as a file. At the end of the arguments it returns false and leaves out
    // unchanged.
    auto next = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--script") {
      // The comma operator prints the usage text and then returns 2.
      if (!next(script)) return std::fputs(kUsage, stderr), 2;
    } else if (a == "--snapshot") {
      if (!next(snapshot)) return std::fputs(kUsage, stderr), 2;
    } else if (a == "--play") {
      play = true;
    } else if (a == "--recent") {
      std::string r;
      if (!next(r)) return std::fputs(kUsage, stderr), 2;
      recent.push_back(r);
    } else if (a == "--size") {
      std::string s;
      // Both numbers must be read and be at least 100, so 800x600 passes and 800x50 does not.
      if (!next(s) || std::sscanf(s.c_str(), "%dx%d", &w, &h) != 2 || w < 100 || h < 100)
        return std::fputs(kUsage, stderr), 2;
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "playlist-run: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    } else {
      files.push_back(a);
    }
  }

#ifndef VP_PLAYLIST_RUN_PLAYER
  if (play) {
    std::fprintf(stderr, "playlist-run: --play: this build has no player\n");
    return 1;
  }
#endif
  // The recent list is seeded only in a folder of its own, never the user's.
  if (!recent.empty()) {
    const char* home = std::getenv("VORELPLAYER_HOME");
    if (!home || !*home) {
      std::fprintf(stderr, "playlist-run: --recent writes the recent list and needs VORELPLAYER_HOME\n");
      return 2;
    }
    auto list = vp::MostRecentlyUsedList();
    // Added in the order given, which is why the last one ends up as the most recent.
    for (const auto& r : recent) {
      std::vector<std::string> parts;
      std::stringstream rs(r);
      // For "a.mp3|50000000|1800000000" the parts are the path, 5 s and 180 s in units of 100 ns.
      // An empty last field yields no part, so "a.mp3|5|" has two parts and is refused.
      for (std::string part; std::getline(rs, part, '|');) parts.push_back(part);
      if (parts.size() != 3) {
        std::fprintf(stderr, "playlist-run: --recent \"%s\": give PATH|POS|LEN\n%s", r.c_str(), kUsage);
        return 2;
      }
      std::error_code ec;
      // Made absolute so that the stored path does not depend on the folder the tool was started
      // in.
      LVData::PLItem item(vp::MakeRef<LibraryFile>(vp::PathToWide(std::filesystem::absolute(parts[0], ec))));
      // Text that is not a number becomes 0 here rather than an error.
      item.savedPosition = std::strtoll(parts[1].c_str(), nullptr, 10);
      item.savedLength = std::strtoll(parts[2].c_str(), nullptr, 10);
      const HRESULT hr = AddToRecentList(list, item);
      if (FAILED(hr)) {
        std::fprintf(stderr, "playlist-run: %s: cannot put it in the recent list (%s)\n", parts[0].c_str(),
                     vp::HrText(hr));
        return 1;
      }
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
  // On every way out the pool's work (thumbnails, listings, saves) ends before the window's dispatcher goes.
  vp::ThreadPoolDrain drainPool;
  // Answers the file pickers from a queue, which the save and load commands fill before they
  // click.
  auto picker = std::make_shared<vp::ScriptedPickerProvider>();
  auto dialogs = vp::tool::StartPrintingWindow(win, picker);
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
  // Hands back zeros and false, so the playlist gets no playback position from this page, even
  // with a player running.
  pl->QueryPlaybackPosition = [](std::int64_t& p, std::int64_t& l) { return p = 0, l = 0, false; };
  auto stage = vp::MakeRef<vp::ui::Grid>();
  stage->SetBackground(vp::ui::Color::Rgb(0x101820));
  stage->Children().Append(pl);
  win.Root().SetContent(stage);
  vp::Ref<UcHistoryList> history;
  // Captures history by reference because the list does not exist yet; ensureHistory creates it
  // later and hands it this function.
  auto openHistoryEntry = [&](const vp::Ref<vp::StorageFile>& f, std::int64_t position, std::int64_t) {
    // As the page's OpenHistoryEntry: the history goes, the file alone is the playlist.
    std::printf("page: open history entry %s at %lld\n", Narrow(f->Name()).c_str(), static_cast<long long>(position));
    history->Show(false);
    pl->Clear();
    pl->AddFile(f);
    pl->FinishAdding(true);
    // Set after the list is rebuilt, so it replaces whatever the rebuild left there, and before
    // the open, so it is in place when the file is opened.
    page.SetResumePosition(position);
    page.OpenAndPlay();
  };
  // Only reports the files; the list stays as it is.
  pl->OpenActivatedFiles = [&](const std::vector<vp::Ref<vp::StorageFile>>& fs, const FileQueryRef&) {
    for (const auto& f : fs) std::printf("page: open activated %s\n", Narrow(f->Name()).c_str());
  };

  // Turns true when playback runs off the end of the list, and stays true for the rest of the run.
  // A later play-to-end therefore returns without waiting.
  bool listEnded = false;
#ifdef VP_PLAYLIST_RUN_PLAYER
  auto owner = std::make_shared<PlayerOwner>();
  std::unique_ptr<UcPlayer> player;
  // Without --play the player stays null and page.open stays empty. The play commands check the
  // play flag for that reason.
  if (play) {
    player = std::make_unique<UcPlayer>();
    player->SetOwnerPage(owner);
    vp::media::MediaPlayerOptions po;
    po.audioOutputFactory = [] { return vp::audio::CreateNullOutput(); };
    player->Initialize(&ui, true, po);
    page.open = [&](const vp::Ref<vp::StorageFile>& f) {
      // The name is set before the source, so the player's opened, ended and failed lines name the
      // right file.
      owner->name = Narrow(f->Name());
      player->SetSourceStream(f->Path().string());
      player->Play();
    };
    owner->ended = [&] {
      // The page's media-ended handling: the next item, or the end of the list.
      if (pl->PlayNext(true) >= 0) {
        page.SetResumePosition(0);
        page.OpenAndPlay();
      } else {
        std::printf("page: end of list\n");
        // Nothing follows the last file, so it is put in the recent list here explicitly.
        pl->AddCurrentToRecentList();
        listEnded = true;
      }
    };
  }
#endif

  // The history list is built on the first command that needs it and then reused. Scripts without
  // history commands never add it to the stage.
  auto ensureHistory = [&] {
    if (history) return;
    history = vp::MakeRef<UcHistoryList>(&page);
    history->OpenRequested = openHistoryEntry;
    stage->Children().Append(history);
  };
  // Runs the window's work for at least ms milliseconds. The loop tests the clock after a turn, so
  // even pump(0) handles one round, and a slow turn can overrun the time. The short sleep keeps
  // the loop from spinning.
  auto pump = [&](int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      vp::window::AppWindow::PumpAll();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
  };
  auto snap = [&](const std::string& path) {
    pump(800);  // let the show and row animations settle
    // Draws the tree explicitly, so the picture shows the state after the wait and not an earlier
    // frame.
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
    // The error code overload does not throw, so a missing path or a folder is reported and
    // skipped like any other unusable name. The run goes on with the remaining files and the exit
    // code does not change.
    if (!std::filesystem::is_regular_file(f, ec)) {
      std::fprintf(stderr, "playlist-run: %s: not a readable file, left out\n", f.c_str());
      continue;
    }
    pl->AddFile(vp::MakeRef<vp::StorageFile>(std::filesystem::absolute(f)));
  }
  pl->FinishAdding(true);
  pl->ShowPanel(true, false, false);
  // Gives the queued work of the adding and of the panel a chance to run before the first state is
  // printed.
  pump(300);
  PrintState(*pl);

  int rc = 0;
  std::stringstream ss(script);
  std::string cmd;
  // Commands are split at each semicolon, with no quoting, so a path in a script cannot contain
  // one.
  while (std::getline(ss, cmd, ';')) {
    std::istringstream cs(cmd);
    std::string verb, arg;
    cs >> verb;
    // Skips empty pieces, such as the one between two semicolons or a blank one at the end.
    if (verb.empty()) continue;
    // Everything after the verb is one argument, so save, load and snapshot take paths with
    // spaces. Blanks at its end are kept.
    std::getline(cs >> std::ws, arg);
    std::printf("> %s\n", cmd.c_str());
    // Milliseconds to pump after the command before its state is printed. Commands that start
    // background work or animations raise it; too small a value would print the state before their
    // results arrive.
    int wait = 50;
    if (verb == "next") {
      std::printf("result: %d\n", pl->PlayNext(false));
    } else if (verb == "next-ended") {
      // Passes the same flag as the player's media-ended handler, so the step at a file's end can
      // be tried without a player.
      std::printf("result: %d\n", pl->PlayNext(true));
    } else if (verb == "prev") {
      std::printf("result: %d\n", pl->PlayPrevious());
    } else if (verb == "shuffle") {
      // Any argument other than "on" turns shuffle off.
      pl->SetShuffle(arg == "on");
    } else if (verb == "repeat") {
      int m = std::atoi(arg.c_str());
      // Modes 1 and 2 go through the toggle buttons, as a user's click would. Other values are set
      // directly; a missing or unreadable number counts as 0.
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
      // RemoveSelected works on the selection, so the row is selected first and the selection
      // changes as a side effect.
      pl->PlaylistView()->SetSelectedIndex(std::atoi(arg.c_str()));
      pl->RemoveSelected();
    } else if (verb == "play-selected") {
      pl->PlaySelected();
    } else if (verb == "clear") {
      // The answer must be in place before the click, because the click is what raises the
      // question. 0 is yes and 1 is no; anything but "yes" counts as no.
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
      // Split at white space to allow several files, so unlike save and load, a dropped path
      // cannot contain spaces.
      for (std::string p; ps >> p;) paths.push_back(std::filesystem::absolute(p));
      pl->DropFiles(paths);
      wait = 300;
    } else if (verb == "save") {
      // Queued before the click, so that the picker finds its answer when it opens. The argument 0
      // below saves; the load command passes 1.
      picker->QueueAnswer(std::filesystem::absolute(arg));
      pl->OnSaveLoadClicked(0);
      wait = 500;
    } else if (verb == "load") {
      picker->QueueAnswer(std::filesystem::absolute(arg));
      pl->OnSaveLoadClicked(1);
      wait = 800;
    } else if (verb == "snapshot") {
      if (!snap(arg)) rc = 1;
    } else if (verb == "temp-show") {
      pl->ShowPanel(true, false, true);
    } else if (verb == "temp-add") {
      // The temporary list is shown first because its button is used next without a null check.
      // The commands further down do not open the list, so they test for null instead.
      pl->ShowPanel(true, false, true);
      pl->TempListButton(UcPlaylist::TempButton::Add)->PerformClick();
    } else if (verb == "temp-drop") {
      std::istringstream ps(arg);
      std::vector<std::filesystem::path> paths;
      for (std::string p; ps >> p;) paths.push_back(std::filesystem::absolute(p));
      pl->ShowPanel(true, false, true);
      pl->OnTempListDrop(paths);
    } else if (verb == "temp-remove") {
      if (auto* view = pl->TempListView()) view->SetSelectedIndex(std::atoi(arg.c_str()));
      if (auto* b = pl->TempListButton(UcPlaylist::TempButton::RemoveSelected)) b->PerformClick();
    } else if (verb == "temp-clear" || verb == "temp-copy") {
      dialogs->nextAnswer = arg == "yes" ? 0 : 1;
      auto which = verb == "temp-clear" ? UcPlaylist::TempButton::Empty : UcPlaylist::TempButton::CopyToPlaylist;
      if (auto* b = pl->TempListButton(which)) b->PerformClick();
    } else if (verb == "temp-close") {
      if (auto* b = pl->TempListButton(UcPlaylist::TempButton::Close)) b->PerformClick();
    } else if (verb == "neighbours") {
      // The neighbours belong to the open panel, so it is shown before the host is updated. The
      // long wait leaves time for the tiles to fill.
      pl->ShowPanel(true, false, false);
      pl->UpdatePrevNextHost();
      wait = 600;
    } else if (verb == "expand") {
      if (UcPrevNextFile* c = pl->PrevNextControl()) {
        // Set before the click, as with clear. The control can be absent, in which case nothing is
        // asked and a line says so.
        dialogs->nextAnswer = arg == "yes" ? 0 : 1;
        c->OnAddFolderClicked();
      } else {
        std::printf("neighbours: none shown\n");
      }
      wait = 600;
    } else if (verb == "history") {
      ensureHistory();
      history->Show(true);
      // Waits for the entries to load, at most 400 rounds of 10 ms or more, so about 4 s at the
      // least before giving up. The rows are then printed as they stand.
      for (int i = 0; i < 400 && history->Loading(); ++i) pump(10);
      wait = 700;
    } else if (verb == "history-open" || verb == "history-jump") {
      ensureHistory();
      const int k = std::atoi(arg.c_str());
      if (verb == "history-open") {
        history->HistoryView()->SetSelectedIndex(k);
        // Selection comes first, because the double tap carries no row of its own.
        history->OnEntryDoubleTapped();
      } else if (UcPlaylistItem* row = history->GetRowAt(k);
                 row && row->BtnJmp()->GetVisibility() == vp::ui::Visibility::Visible) {
        row->BtnJmp()->PerformClick();
      } else {
        std::printf("history: entry %d has no saved position\n", k);
      }
#ifdef VP_PLAYLIST_RUN_PLAYER
    } else if (play && verb == "play") {
      page.OpenAndPlay();
      wait = 300;
    } else if (play && verb == "play-to-end") {
      // Starts playback only when the player has no state yet, so after a play command it waits
      // for the running file instead of opening it again.
      if (!listEnded && !player->GetState()) page.OpenAndPlay();
      // Each round lasts at least 10 ms, so 6000 rounds allow a minute or more. The end of the
      // list or a player failure stops it early. A failure leaves listEnded false and is reported
      // below as not having reached the end.
      for (int i = 0; i < 6000 && !listEnded && !owner->failed; ++i) pump(10);
      if (!listEnded) {
        std::fprintf(stderr, "playlist-run: playback did not reach the end of the list\n");
        rc = 1;
      }
#endif
    } else {
      // Without --play the two play commands also land here. The run stops at once, so the
      // remaining commands and the final snapshot are dropped.
      std::fprintf(stderr, "playlist-run: unknown command \"%s\"\n%s", verb.c_str(), kUsage);
      return 2;
    }
    // Pumping comes before printing, so lines from callbacks appear above the state they led to.
    pump(wait);
    PrintState(*pl);
    // The extra lists are printed only after their own commands, which keeps the output of other
    // scripts short. The history also has to exist.
    if (verb.rfind("temp-", 0) == 0) PrintTemp(*pl);
    if (verb == "neighbours" || verb == "expand") PrintNeighbours(*pl);
    if (history && verb.rfind("history", 0) == 0) PrintHistory(*history);
  }
  if (!snapshot.empty() && !snap(snapshot)) rc = 1;
#ifdef VP_PLAYLIST_RUN_PLAYER
  // Closed while the page and the playlist still exist, since the handler for a file's end uses
  // both.
  if (player) player->Close();
#endif
  // The rows' late thumbnails and the copies' writes end while the rows and the list still live.
  vp::ThreadPool::Default().Drain(std::chrono::seconds(5));
  // Both registrations outlive this function unless removed, so they are cleared while the
  // dispatcher they were made for is still there.
  vp::ui::RegisterDialogHost(&ui, nullptr);
  vp::SetPickerProvider(nullptr);
  return rc;
}
