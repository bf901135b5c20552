// play-headless FILE [--sink null|wav:out.wav] [--frames-to DIR] [--untimed]
// Plays a file through the media layer without a window and prints the
// states, events and positions it sees.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/audio/output.h"
#include "platform/core/dispatcher.h"
#include "platform/media/clocked_output.h"
#include "platform/media/player.h"

using namespace vp;
using namespace vp::media;

namespace {

const char* StateName(MediaPlaybackState s) {
  switch (s) {
    case MediaPlaybackState::None: return "None";
    case MediaPlaybackState::Opening: return "Opening";
    case MediaPlaybackState::Buffering: return "Buffering";
    case MediaPlaybackState::Playing: return "Playing";
    case MediaPlaybackState::Paused: return "Paused";
  }
  return "?";
}

void WritePpm(const std::string& path, const VideoFrame& f) {
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(f.Width) * f.Height * 4);
  if (!f.ConvertToBgra(bgra.data(), f.Width * 4)) return;
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return;
  std::fprintf(out, "P6\n%d %d\n255\n", f.Width, f.Height);
  for (std::size_t i = 0; i < bgra.size(); i += 4) {
    std::uint8_t rgb[3] = {bgra[i + 2], bgra[i + 1], bgra[i]};
    std::fwrite(rgb, 1, 3, out);
  }
  std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::string file, sink = "null", framesDir;
  bool untimed = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--sink" && i + 1 < argc) sink = argv[++i];
    else if (a == "--frames-to" && i + 1 < argc) framesDir = argv[++i];
    else if (a == "--untimed") untimed = true;
    else if (!a.empty() && a[0] != '-' && file.empty()) file = a;
    else {
      std::fprintf(stderr, "usage: play-headless FILE [--sink null|wav:out.wav] [--frames-to DIR] [--untimed]\n");
      return 2;
    }
  }
  if (file.empty()) {
    std::fprintf(stderr, "usage: play-headless FILE [--sink null|wav:out.wav] [--frames-to DIR] [--untimed]\n");
    return 2;
  }
  if (sink != "null" && sink.rfind("wav:", 0) != 0) {
    std::fprintf(stderr, "play-headless: unknown sink \"%s\"\n", sink.c_str());
    return 2;
  }
  Dispatcher ui;
  MediaPlayerOptions o;
  o.untimed = untimed;
  std::string wav = sink.rfind("wav:", 0) == 0 ? sink.substr(4) : std::string();
  o.audioOutputFactory = [&] { return CreateClockedAudioOutput(nullptr, untimed, wav); };
  MediaPlayer player(&ui, o);
  int frames = 0;
  bool done = false;
  int rc = 0;
  if (!framesDir.empty()) std::filesystem::create_directories(framesDir);
  player.SetFrameCallback([&](const Ref<VideoFrame>& f) {
    ++frames;
    if (!framesDir.empty()) {
      char name[64];
      std::snprintf(name, sizeof name, "/frame%05d.ppm", frames);
      WritePpm(framesDir + name, *f);
    }
  });
  player.PlaybackStateChanged.Add(
      [&](MediaPlayer* p) { std::printf("state %s\n", StateName(p->PlaybackState())); });
  player.MediaOpened.Add([&](MediaPlayer* p) {
    std::printf("opened duration=%.3f video=%ux%u audio-tracks=%zu\n", p->NaturalDuration() / 1e7,
                p->NaturalVideoWidth(), p->NaturalVideoHeight(), p->AudioTracks().size());
  });
  player.MediaEnded.Add([&](MediaPlayer* p) {
    std::printf("ended position=%.3f frames=%d\n", p->Position() / 1e7, frames);
    done = true;
  });
  player.MediaFailed.Add([&](MediaPlayer*, const MediaPlayerFailedEventArgs& a) {
    std::printf("failed %s %ls\n", HrHex(a.ExtendedErrorCode).c_str(), a.ErrorMessage.c_str());
    done = true;
    rc = 1;
  });
  player.EffectFailed.Add([&](MediaPlayer*, const EffectFailedEventArgs& a) {
    std::printf("effect-failed %s %s\n", a.ActivatableClassId.c_str(), HrHex(a.ErrorCode).c_str());
  });
  player.SetFileSource(file);
  auto lastPrint = std::chrono::steady_clock::now();
  while (!done) {
    ui.ProcessPending();
    ui.WaitForWork(std::chrono::milliseconds(50));
    if (!untimed && std::chrono::steady_clock::now() - lastPrint > std::chrono::seconds(1)) {
      lastPrint = std::chrono::steady_clock::now();
      std::printf("position %.3f\n", player.Position() / 1e7);
    }
  }
  ui.ProcessPending();
  return rc;
}
