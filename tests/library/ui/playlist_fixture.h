// The recording page and the playlist fixture the playlist suites share.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "library/ui/uc_playlist.h"
#include "platform/core/appfolders.h"
#include "platform/core/clock.h"
#include "platform/storage/pickers.h"
#include "platform/ui/root.h"
#include "services/scripted_dialog_host.h"

namespace plt {
namespace fs = std::filesystem;
using namespace Quenda;

// Stands in for the player page. Tests set the public fields to choose what the playlist is told,
// and read them back to see what it asked for. Setters overwrite one value, while messages,
// progress and commands are appended in the order they arrive. The calls with empty bodies leave
// no trace, so a test cannot observe them here.
class RecordingPage : public IPlaylistPage {
 public:
  std::int64_t resume = 0;
  std::wstring resumePath;
  bool fromList = false;
  bool playing = false;
  double width = 1000;
  int runCount = 1;
  std::vector<std::wstring> hints;
  std::vector<int> commands;
  double margin = 0;

  std::int64_t ResumePosition() const override { return resume; }
  void SetResumePosition(std::int64_t p) override { resume = p; }
  void SetResumePath(const std::wstring& p) override { resumePath = p; }
  bool ResumeFromList() const override { return fromList; }
  void SetResumeFromList(bool on) override { fromList = on; }
  vp::Ref<vp::StorageFile> current;
  bool xbox = false;
  std::vector<std::pair<int, float>> progress;
  vp::Ref<vp::StorageFile> CurrentFile() const override { return current; }
  bool IsXbox() const override { return xbox; }
  bool mainPage = false;
  bool IsMainWindowPage() const override { return mainPage; }
  double PageWidth() const override { return width; }
  int OpenedMediaCount() const override { return 0; }
  int RoamingRunCount() const override { return runCount; }
  // Keeps the text and drops the second argument, so tests can check what was said but not that
  // number.
  void ShowMessage(const std::wstring& text, double) override { hints.push_back(text); }
  bool IsPlaying() const override { return playing; }
  void OpenAndPlay() override {}
  void PauseOnUiThread() override {}
  void PostLoadProgress(int source, float f) override { progress.emplace_back(source, f); }
  void SetSeekBarValues(double, double, bool, bool) override {}
  void BeginProgressStoryboard() override {}
  void UpdateOverlayVisibility(bool, bool, bool, bool) override {}
  void ExecuteCommand(int id) override { commands.push_back(id); }
  void SetPlayerLeftMargin(double m) override { margin = m; }
  void ResetPlayerLeftMargin() override { margin = 0; }
  void ClosePlayer() override { playing = false; }
};

// Builds a playlist with a page, clock, dialog host and UI queue of its own. Nothing queued runs
// until a test calls Layout, Pump or PumpUntil, so a test decides when pending results arrive.
class PlaylistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vp-plui-XXXXXX";
    dir_ = mkdtemp(tmpl);
    // The variable must be set before the folders are reloaded, or they would still point to the
    // home of the previous test.
    setenv("VORELPLAYER_HOME", (dir_ / "home").c_str(), 1);
    vp::ReloadAppFolders();
    vp::SetDefaultClock(&clock_);
    // These notices are tracked for the whole run, so without the reset the outcome would depend
    // on which tests ran earlier.
    UcPlaylist::ResetOncePerRunNotices();
    ui_.BindToCurrentThread();
    host_ = std::make_shared<ScriptedDialogHost>();
    vp::ui::RegisterDialogHost(&ui_, host_);
    pl_ = vp::MakeRef<UcPlaylist>(&page_, &clock_);
    // A fixed seed makes the shuffle order the same on every run.
    pl_->SeedShuffle(7);
    pl_->PlayRequested = [this] { ++played_; };
  }
  void TearDown() override {
    // The tree lets go of the playlist first, then the fixture drops its own reference, and the
    // shared registrations are undone while the objects they point to still exist.
    root_.SetContent(nullptr);
    pl_.reset();
    vp::ui::RegisterDialogHost(&ui_, nullptr);
    vp::SetPickerProvider(nullptr);
    vp::SetDefaultClock(nullptr);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path Make(const std::string& name) {
    fs::path p = dir_ / name;
    std::ofstream(p) << "x";
    return p;
  }
  // Creates the files on disk as well as adding them, so the entries refer to real files. A name
  // given twice is written twice to one path.
  void Fill(const std::vector<std::string>& names) {
    pl_->Clear();
    for (const auto& n : names) pl_->AddFile(vp::MakeRef<vp::StorageFile>(Make(n)));
    pl_->FinishAdding(true);
  }
  // Counting from 1000 keeps the names equally long for up to 9000 files, so sorting by name gives
  // the order of creation.
  void FillN(int n) {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back("f" + std::to_string(1000 + i) + ".mp4");
    Fill(names);
  }
  std::vector<std::wstring> Titles() const {
    std::vector<std::wstring> t;
    for (const auto& i : pl_->Content().Items()->View()) t.push_back(i->Title());
    return t;
  }
  // Exactly one item is current, it is currentIndex, and only its realised row shows it.
  void ExpectOneCurrent() {
    const auto& v = pl_->Content().Items()->View();
    int current = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (v[i]->isCurrent) {
        ++current;
        EXPECT_EQ(static_cast<int>(i), pl_->CurrentIndex());
      }
      // Only items with a realised row can be compared; the others have no row to show a state.
      if (v[i]->row) {
        EXPECT_EQ(v[i]->row->ShownPlaying(), v[i]->isCurrent) << i;
      }
    }
    EXPECT_EQ(current, 1);
  }
  // The default height fits twelve rows. A smaller height leaves more of the items without a row.
  void Show(double height = 12 * kPlaylistRowHeight) {
    root_.SetContent(pl_);
    pl_->ShowPanel(true, false, false);
    root_.SetSize({page_.width, height});
    Layout();
  }
  void Layout() {
    // Queued work can change the layout and a layout can queue more work, so the two alternate for
    // a few rounds.
    for (int i = 0; i < 4; ++i) {
      root_.UpdateLayout();
      ui_.ProcessPending();
    }
  }
  // Waits a fixed time, 200 rounds of 5 ms or about one second by default. It suits checks that
  // something did not happen, where no condition marks the end.
  void Pump(int rounds = 200) {
    for (int i = 0; i < rounds; ++i) {
      ui_.ProcessPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Runs the UI queue until done() holds (at most about 5 s); false when it never did.
  template <class F>
  bool PumpUntil(F done) {
    // The condition is tested after the queue has run and before the sleep, so one that already
    // holds returns without a delay.
    for (int i = 0; i < 1000; ++i) {
      ui_.ProcessPending();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Members are destroyed in reverse order. The playlist is given pointers to page_ and clock_, so
  // both must stay declared before pl_.
  fs::path dir_;
  vp::VirtualClock clock_;
  vp::Dispatcher ui_;
  std::shared_ptr<ScriptedDialogHost> host_;
  RecordingPage page_;
  vp::Ref<UcPlaylist> pl_;
  vp::ui::UIRoot root_;
  int played_ = 0;
};

}  // namespace plt
