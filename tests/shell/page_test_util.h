// A main page on fakes: a player back end that records and raises events as a
// test says, a dialog host that records and answers, and a window that grants
// or refuses. The page runs on a virtual clock.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "library/position_store.h"
#include "media/player/player_backend.h"
#include "platform/core/appfolders.h"
#include "platform/core/clock.h"
#include "platform/ui/dialog_host.h"
#include "platform/ui/root.h"
#include "services/app_runtime_info.h"
#include "services/json_setting.h"
#include "appshared/app_environment.h"
#include "shell/directx_page.h"
#include "appshared/page_options.h"

namespace pagetest {

namespace fs = std::filesystem;
using vp::media::MediaPlaybackState;

// Stands in for the player under the page. The calls that change the source, ClearSource included,
// raise session first, so the events sent by the Raise methods carry the number of the newest
// source. A test steers the page by writing the public fields and reads back calls and seeks.
// Several setters do nothing and leave no entry.
class FakeBackend final : public Quenda::IPlayerBackend {
 public:
  void SetFileSource(const std::string& p) { ++session, calls.push_back("file:" + p); }
  void SetMediaStreamSource(vp::Ref<vp::media::MediaStreamSource>) { ++session, calls.push_back("mss"); }
  void SetUriSource(const std::string& u) { ++session, calls.push_back("uri:" + u); }
  void ClearSource() { ++session, calls.push_back("clear"); }
  Quenda::SessionId CurrentSession() const { return session; }
  void SetAutoPlay(bool) {}
  void Play() { calls.push_back("play"); }
  void Pause() { calls.push_back("pause"); }
  void StepForwardOneFrame() { ++framesForward; }
  void StepBackwardOneFrame() { ++framesBack; }
  int framesForward = 0, framesBack = 0;
  // With throwOnState set, the query fails as a platform error, which lets a test drive the page's
  // handling of a player that cannot be asked.
  MediaPlaybackState PlaybackState() const {
    if (throwOnState) throw vp::PlatformError(E_FAIL);
    return state;
  }
  vp::media::TimeSpan Position() const { return position; }
  // Seeks made through the interface are logged; a test that writes position directly moves the
  // player without an entry in seeks.
  void SetPosition(vp::media::TimeSpan t) { position = t, seeks.push_back(t); }
  vp::media::TimeSpan NaturalDuration() const { return duration; }
  unsigned NaturalVideoWidth() const { return width; }
  unsigned NaturalVideoHeight() const { return height; }
  double PlaybackRate() const { return rate; }
  void SetPlaybackRate(double r) { rate = r; }
  double Volume() const { return volume; }
  void SetVolume(double v) { volume = v; }
  void SetAudioBalance(double) {}
  int AudioTrackCount() const { return 1; }
  int SelectedAudioTrack() const { return 0; }
  void SelectAudioTrack(int) {}
  void ClearMarkers() {}
  void AddMarker(const vp::media::PlaybackMediaMarker&) {}
  HRESULT AddVideoEffect(const std::string& id, bool, IPropertySet*) {
    calls.push_back("video effect:" + id);
    return S_OK;
  }
  HRESULT AddAudioEffect(const std::string& id, bool, IPropertySet*) {
    calls.push_back("audio effect:" + id);
    return S_OK;
  }
  void RemoveAllEffects() {}
  vp::media::SphericalVideoProjection SphericalProjection() const { return projection; }
  void SetSphericalProjection(const vp::media::SphericalVideoProjection& p) {
    projection = p;
    calls.push_back(p.IsEnabled ? "360:on" : "360:off");
  }
  void SetVideoSink(vp::media::IVideoSink* s) { sink = s; }

  // What the test makes the player report.
  void RaiseOpened() { MediaOpened(session); }
  void RaiseEnded() { MediaEnded(session); }
  void RaiseFailed(const std::wstring& message) {
    vp::media::MediaPlayerFailedEventArgs a;
    a.ErrorMessage = message;
    MediaFailed(session, a);
  }
  // The state is stored before the event goes out, so a handler that asks PlaybackState gets the
  // new value.
  void RaiseState(MediaPlaybackState s) {
    state = s;
    PlaybackStateChanged(session);
  }
  // Counts the sources opened since the backend was made; "clear" is left out. With calls of
  // file:a, play, clear, uri:b the result is 2. rfind with position 0 is a prefix test.
  std::size_t Sources() const {
    std::size_t n = 0;
    for (auto& c : calls)
      if (c == "mss" || c.rfind("file:", 0) == 0 || c.rfind("uri:", 0) == 0) ++n;
    return n;
  }
  // Searches from the newest call backwards and skips "clear", so the last opened source is still
  // returned after ClearSource. Empty when nothing was opened.
  std::string LastSource() const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (*it == "mss" || it->rfind("file:", 0) == 0 || it->rfind("uri:", 0) == 0) return *it;
    return {};
  }

  Quenda::SessionId session = 1;
  std::vector<std::string> calls;
  vp::media::SphericalVideoProjection projection;
  MediaPlaybackState state = MediaPlaybackState::None;
  bool throwOnState = false;
  // Times are in units of 100 ns, so the default duration of 600000000 is 60 s.
  vp::media::TimeSpan position = 0, duration = 600000000;
  std::vector<vp::media::TimeSpan> seeks;
  unsigned width = 640, height = 360;
  double rate = 1.0, volume = 1.0;
  vp::media::IVideoSink* sink = nullptr;
};

// Keeps the requests in shown and the newest callback in pending. A second request replaces the
// callback of the first, which can then no longer be answered, so a test answers dialogs one at a
// time.
class RecordingDialogHost final : public vp::ui::IDialogHost {
 public:
  bool ShowMessageDialog(const vp::ui::MessageDialogRequest& r, std::function<void(int)> closed) override {
    shown.push_back(r);
    pending = std::move(closed);
    return true;
  }
  void Answer(int i) {
    // The callback is taken out of pending before it runs. If it opens another dialog, the new
    // callback lands in pending and stays there; clearing pending after the call would lose it.
    auto f = std::move(pending);
    pending = nullptr;
    if (f) f(i);
  }
  std::vector<vp::ui::MessageDialogRequest> shown;
  std::function<void(int)> pending;
};

// Makes an empty home folder and points the application at it. The process id in the name keeps
// test processes running side by side apart, and remove_all clears what an earlier run with the
// same id left.
inline fs::path FreshHome(const std::string& name) {
  fs::path home = fs::temp_directory_path() / ("vp-page-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  ::setenv("VORELPLAYER_HOME", home.c_str(), 1);
  // Comes after setenv, so that the reload meets the new home.
  vp::ReloadAppFolders();
  return home;
}

inline fs::path Fixture(const char* name) { return fs::path(VP_FIXTURE_DIR) / name; }

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    home = FreshHome(std::string(info->test_suite_name()) + "-" + info->name());
    Quenda::ResetStoredOptions();
    // These flags, like the options and settings below, are global to the process, so a value left
    // by the previous test has to be overwritten here.
    Quenda::AppEnvironment.FileActivated = false;
    Quenda::AppEnvironment.IsMobile = false;
    ::OpenGlobalSettingsStores();
    ::GlobalSettings->SetInt("gestureHintShowed", 1);
    Quenda::pplOn = 0;
    Quenda::pplAsk = 1;
    dispatcher.BindToCurrentThread();
    host = std::make_shared<RecordingDialogHost>();
    vp::ui::RegisterDialogHost(&dispatcher, host);
    view = std::make_shared<Quenda::RecordingPageView>(1280, 720);
    view->root = &root;
    Quenda::InstalledPageNeighbours() = {};
  }
  void TearDown() override {
    // The page goes first, while its dialog host is still registered. The host is then
    // unregistered because the registration is keyed by the address of a dispatcher that dies with
    // the fixture.
    TearDownPage();
    vp::ui::RegisterDialogHost(&dispatcher, nullptr);
    Quenda::InstalledPageNeighbours() = {};
  }
  // Closes the page; a scene started by the page waits on the virtual clock, so the
  // clock keeps moving while the page stops it.
  void TearDownPage() {
    // Shared by two threads, hence atomic. It is set once page.reset() has returned, and the
    // ticker is joined before the dispatcher is pumped.
    std::atomic<bool> done{false};
    std::thread ticker([&] {
      while (!done) {
        clock.Advance(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    page.reset();
    done = true;
    ticker.join();
    Pump();
    // Dialogs that came up during the closing are dropped, so a test that closes the page itself
    // starts again with an empty list.
    host->shown.clear();
  }
  Quenda::DirectXPage& MakePage(bool main = true) {
    Quenda::PageDeps d;
    d.view = view;
    // The page owns the backend; the fixture keeps a plain pointer to it, taken before the
    // unique_ptr is moved away.
    d.playerBackend = [this](vp::Dispatcher*) {
      auto b = std::make_unique<FakeBackend>();
      backend = b.get();
      return std::unique_ptr<Quenda::IPlayerBackend>(std::move(b));
    };
    page = std::make_unique<Quenda::DirectXPage>(&dispatcher, main, &clock, 1, d);
    root.SetSize({1280, 720});
    root.UpdateLayout();
    Pump();
    return *page;
  }
  // Runs the dispatcher until pred holds (work from the thread pool comes back to it).
  template <class P>
  bool PumpUntil(P pred, int ms = 5000) {
    // Waits in real time: 5000 ms gives 2500 rounds of 2 ms, with a last check at the end. The
    // virtual clock is not advanced here, so timers on it need clock.Advance from the test.
    for (int i = 0; i < ms / 2; ++i) {
      dispatcher.ProcessPending();
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
  }
  void Pump() {
    // Several rounds, so that work queued by an earlier round gets its turn. There is no waiting;
    // for results from other threads use PumpUntil.
    for (int i = 0; i < 5; ++i) dispatcher.ProcessPending();
  }
  // A copy of a fixture under another name in the test's home.
  fs::path Copy(const char* fixture, const std::string& as) {
    fs::path to = home / as;
    // The new name may hold folders, as in "sub/a.mp4".
    fs::create_directories(to.parent_path());
    fs::copy_file(Fixture(fixture), to, fs::copy_options::overwrite_existing);
    return to;
  }
  // n counts from the creation of the backend, so waiting for a second file takes n = 2.
  bool OpenedSource(std::size_t n = 1) {
    return PumpUntil([&] { return backend && backend->Sources() >= n; });
  }
  // A main page playing clip.mp4 with sound and picture, 100 s long, at 10 s.
  Quenda::DirectXPage& PlayingClip() {
    auto& p = MakePage();
    p.OpenAndPlay(vp::MakeRef<vp::StorageFile>(Fixture("clip.mp4")), 0, true);
    EXPECT_TRUE(OpenedSource());
    // Length and position are in place before the opened event, so handlers that read them see 100
    // s and 10 s.
    backend->duration = 1000000000;
    backend->position = 100000000;
    backend->RaiseOpened();
    backend->RaiseState(MediaPlaybackState::Playing);
    Pump();
    // Set after the pump, so these values stand whatever the queued work of the opening wrote.
    p.HasVideo = true;
    p.HasAudioStreams = true;
    return p;
  }
  std::wstring DialogText(std::size_t i) const { return i < host->shown.size() ? host->shown[i].content : L""; }

  fs::path home;
  // The order of these members matters: the dispatcher takes the clock's address, and destruction
  // runs in reverse, so page goes before the view, host, root, dispatcher and clock.
  vp::VirtualClock clock;
  vp::Dispatcher dispatcher{&clock};
  vp::ui::UIRoot root;
  std::shared_ptr<RecordingDialogHost> host;
  std::shared_ptr<Quenda::RecordingPageView> view;
  std::unique_ptr<Quenda::DirectXPage> page;
  FakeBackend* backend = nullptr;
};

}  // namespace pagetest
