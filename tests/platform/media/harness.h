// Drives a player on a virtual clock: pumps the UI dispatcher and advances the
// clock in 10 ms steps whenever a media thread waits on it.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/dispatcher.h"
#include "platform/media/clocked_output.h"
#include "platform/media/player.h"

namespace vp::media::testing {

inline std::string Fixture(const char* name) { return std::string(VP_FIXTURE_DIR) + "/" + name; }

// A virtual clock and a UI dispatcher, pumped until a condition holds.
struct ClockPump {
  VirtualClock clock;
  Dispatcher ui;

  // Media threads may sleep on the virtual clock: keep it moving while f stops them.
  void WithClockRunning(const std::function<void()>& f) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      while (!done) {
        clock.Advance(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    f();
    done = true;
    t.join();
  }
  // Pumps until pred holds or `limit` of virtual time passed; false on the limit.
  bool RunUntil(const std::function<bool()>& pred, Duration limit = std::chrono::seconds(30)) {
    Duration start = clock.Now();
    auto realStart = std::chrono::steady_clock::now();
    for (;;) {
      ui.ProcessPending();
      if (pred()) return true;
      if (clock.Now() - start > limit) return false;
      if (std::chrono::steady_clock::now() - realStart > std::chrono::seconds(60)) return false;
      int sleepers = clock.Sleepers();
      if (sleepers == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        continue;
      }
      clock.Advance(std::chrono::milliseconds(10));
      // Let the woken thread run its step before time moves on again.
      auto woke = std::chrono::steady_clock::now();
      while (clock.Sleepers() >= sleepers &&
             std::chrono::steady_clock::now() - woke < std::chrono::milliseconds(20))
        std::this_thread::yield();
    }
  }
};

struct Harness : ClockPump {
  std::unique_ptr<MediaPlayer> player;
  std::vector<std::string> events;
  std::string wavPath;

  explicit Harness(std::string wav = {}) : wavPath(std::move(wav)) {
    MediaPlayerOptions o;
    o.clock = &clock;
    o.audioOutputFactory = [this] { return CreateClockedAudioOutput(&clock, false, wavPath); };
    player = std::make_unique<MediaPlayer>(&ui, o);
    player->MediaOpened.Add([this](MediaPlayer*) { events.push_back("Opened"); });
    player->MediaEnded.Add([this](MediaPlayer*) { events.push_back("Ended"); });
    player->MediaFailed.Add([this](MediaPlayer*, const MediaPlayerFailedEventArgs& a) {
      events.push_back("Failed");
      lastError = a;
    });
    player->PlaybackStateChanged.Add([this](MediaPlayer* p) {
      events.push_back("State" + std::to_string(static_cast<int>(p->PlaybackState())));
    });
  }
  ~Harness() { Destroy(); }
  void Destroy() {
    if (!player) return;
    WithClockRunning([&] { player.reset(); });
  }
  bool Has(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
  MediaPlayerFailedEventArgs lastError;
};

}  // namespace vp::media::testing
