// play-headless FILE [--sink null|wav:out.wav] [--frames-to DIR] [--untimed]
//               [--effects-manifest PATH]
//               [--audio-effect [--pregain DB]] [--video-effect [--saturation S]]
//               [--yaw DEG]
// Plays a file through the media layer without a window and prints the
// states, events and positions it sees.
//
// --audio-effect attaches "QuendaVEAEQ.AeqEffect" with the address of the
// application's audio effect hook (media/audio), so the plug-in calls the
// application's block callback; --pregain sets the callback's pre-gain in dB.
// --video-effect attaches "QuendaVE.VGEffect" with the address of a
// VideoEffectParams block owned by this process for its whole life;
// --saturation sets the block's saturation (0 grey, 1 neutral).
// --effects-manifest names the effects manifest (default: effects.json beside
// the program, else the one of the build the program belongs to).
// --yaw shows the file as 360-degree (equirectangular) video, turned DEG
// degrees about the vertical axis; the frames are the rendered viewport.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/audio/output.h"
#include "platform/core/dispatcher.h"
#include "platform/core/path_text.h"
#include "platform/media/clocked_output.h"
#include "platform/media/mft/host.h"
#include "platform/media/player.h"
#include "platform/media/transport_controls.h"
#include "platform/storage/media_info.h"
#include "tools/common/cli.h"
#ifdef VP_PLAY_HEADLESS_EFFECTS
#include "media/audio/audio_effect_state.h"
#include "plugins/common/video_effect_params.h"
#endif

using namespace vp;
using namespace vp::media;
namespace mft = vp::media::mft;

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

constexpr const char* kUsage =
    "usage: play-headless FILE [--sink null|wav:out.wav] [--frames-to DIR] [--untimed]\n"
    "                     [--effects-manifest PATH]\n"
    "                     [--audio-effect [--pregain DB]] [--video-effect [--saturation S]]\n"
    "                     [--yaw DEG] [--mpris]\n"
    "  --mpris  the player's media controls on the session bus (MPRIS): prints the bus name\n"
    "           and every button pressed from the bus\n"
    "  --untimed plays as fast as the sink takes it and ends at the media's end\n";

// The property set the effects take: "brightness" holds the decimal address
// of the parameter block.
vp::ComPtr<IPropertySet> BlockAddressConfig(const void* block) {
  vp::ComPtr<IPropertySet> set = mft::CreatePropertySet();
  vp::ComPtr<IPropertyValue> v = mft::CreateStringValue(std::to_wstring(reinterpret_cast<std::uintptr_t>(block)));
  BOOL replaced = FALSE;
  set->Insert(L"brightness", v.Get(), &replaced);
  return set;
}

bool ParseFloat(const char* text, float* out) {
  char* end = nullptr;
  const float v = std::strtof(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string file, sink = "null", framesDir;
  std::string manifest;
  bool untimed = false, audioEffect = false, videoEffect = false;
  bool pregainSet = false, saturationSet = false;
  float pregainDb = 0.0f, saturation = 1.0f, yaw = 0.0f;
  bool yawSet = false, mpris = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (vp::tool::IsHelp(a)) return vp::tool::Help(kUsage);
    if (a == "--sink" && i + 1 < argc) sink = argv[++i];
    else if (a == "--mpris") mpris = true;
    else if (a == "--frames-to" && i + 1 < argc) framesDir = argv[++i];
    else if (a == "--untimed") untimed = true;
    else if (a == "--effects-manifest" && i + 1 < argc) manifest = argv[++i];
    else if (a == "--audio-effect") audioEffect = true;
    else if (a == "--video-effect") videoEffect = true;
    else if (a == "--pregain" && i + 1 < argc && ParseFloat(argv[i + 1], &pregainDb)) pregainSet = true, ++i;
    else if (a == "--saturation" && i + 1 < argc && ParseFloat(argv[i + 1], &saturation)) saturationSet = true, ++i;
    else if (a == "--yaw" && i + 1 < argc && ParseFloat(argv[i + 1], &yaw)) yawSet = true, ++i;
    else if (!vp::tool::IsOption(a) && file.empty()) file = a;
    else if (a == "--sink" || a == "--frames-to" || a == "--effects-manifest" || a == "--pregain" ||
             a == "--saturation" || a == "--yaw")
      return vp::tool::BadUsage("play-headless", a + " needs a value", kUsage);
    else if (vp::tool::IsOption(a)) return vp::tool::UnknownOption("play-headless", a, kUsage);
    else return vp::tool::BadUsage("play-headless", "one FILE only ('" + a + "' is the second)", kUsage);
  }
  if (file.empty()) return vp::tool::BadUsage("play-headless", "needs a FILE", kUsage);
  if (pregainSet && !audioEffect) return vp::tool::BadUsage("play-headless", "--pregain goes with --audio-effect", kUsage);
  if (saturationSet && !videoEffect)
    return vp::tool::BadUsage("play-headless", "--saturation goes with --video-effect", kUsage);
  const HRESULT readable = vp::tool::CheckReadable(file);
  if (FAILED(readable)) {
    vp::tool::PrintFailure("play-headless", "open", file, readable);
    return 1;
  }
#ifndef VP_PLAY_HEADLESS_EFFECTS
  if (audioEffect || videoEffect) {
    std::fprintf(stderr, "play-headless: built without the effect records (media/audio)\n");
    return 2;
  }
#endif
#ifdef VP_BUILD_ROOT
  // Beside the program first, else the manifest of the build the program is part of.
  if (manifest.empty() && !std::filesystem::exists(mft::EffectsManifestPath()) &&
      std::filesystem::exists(VP_BUILD_ROOT "/effects.json"))
    manifest = VP_BUILD_ROOT "/effects.json";
#endif
  if (!manifest.empty()) mft::SetEffectsManifestPath(manifest);
  if (sink != "null" && sink.rfind("wav:", 0) != 0) {
    std::fprintf(stderr, "play-headless: unknown sink \"%s\"\n", sink.c_str());
    return 2;
  }
  Dispatcher ui;
  MediaPlayerOptions o;
  o.untimed = untimed;
  std::string wav = sink.rfind("wav:", 0) == 0 ? sink.substr(4) : std::string();
  if (!wav.empty()) {
    // A sink that cannot be written fails before the playback starts.
    std::FILE* probe = std::fopen(wav.c_str(), "wb");
    if (!probe) {
      vp::tool::PrintFailure("play-headless", "write the sink", wav, vp::tool::WriteError(errno));
      return 1;
    }
    std::fclose(probe);
  }
  // A sink that fails while written (a disk that fills up) ends the run with an error.
  static std::atomic<int> sinkError{0};
  o.audioOutputFactory = [&] {
    return CreateClockedAudioOutput(nullptr, untimed, wav, [](int err) { sinkError = err; });
  };
  auto playerOwner = std::make_unique<MediaPlayer>(&ui, o);
  MediaPlayer& player = *playerOwner;
  if (yawSet) {
    SphericalVideoProjection p;
    p.IsEnabled = true;
    p.FrameFormat = SphericalVideoFrameFormat::Equirectangular;
    const double half = yaw * 3.14159265358979323846 / 360.0;
    p.ViewOrientation = {0.0f, static_cast<float>(std::sin(half)), 0.0f, static_cast<float>(std::cos(half))};
    player.SetSphericalProjection(p);
    std::printf("360-view yaw=%.1f fov=%.1f\n", yaw, p.HorizontalFieldOfViewInDegrees);
  }
#ifdef VP_PLAY_HEADLESS_EFFECTS
  // Read by the video effect library through its raw address for as long as
  // the library may run: owned by the process, never freed.
  static VideoEffectParams* videoParams = new VideoEffectParams;
  if (audioEffect) {
    GetAudioEffectGlobals().AudioPreGainDb.store(pregainDb);
    AudioEffectHook& hook = GetAudioEffectHook();
    HRESULT hr = player.AddAudioEffect("QuendaVEAEQ.AeqEffect", false, BlockAddressConfig(&hook).Get());
    if (FAILED(hr)) {
      std::fprintf(stderr, "play-headless: audio effect not attached (manifest '%s'): %s\n",
                   mft::EffectsManifestPath().c_str(), vp::HrMessage(hr).c_str());
      return 1;
    }
    std::printf("audio-effect QuendaVEAEQ.AeqEffect pregain=%.2f dB\n", pregainDb);
  }
  if (videoEffect) {
    videoParams->saturation = saturation;
    HRESULT hr = player.AddVideoEffect("QuendaVE.VGEffect", false, BlockAddressConfig(videoParams).Get());
    if (FAILED(hr)) {
      std::fprintf(stderr, "play-headless: video effect not attached (manifest '%s'): %s\n",
                   mft::EffectsManifestPath().c_str(), vp::HrMessage(hr).c_str());
      return 1;
    }
    {
      // The library installs `changed` when it takes the block; it then reads the floats.
      std::lock_guard lock(videoParams->changedLock);
      if (videoParams->changed) videoParams->changed();
    }
    std::printf("video-effect QuendaVE.VGEffect saturation=%.3f\n", saturation);
  }
#endif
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
    std::fprintf(stderr, "play-headless: cannot play '%s': %s\n", file.c_str(),
                 vp::HrMessage(a.ExtendedErrorCode).c_str());
    done = true;
    rc = 1;
  });
  player.EffectFailed.Add([&](MediaPlayer*, const EffectFailedEventArgs& a) {
    std::printf("effect-failed %s %s\n", a.ActivatableClassId.c_str(), HrHex(a.ErrorCode).c_str());
  });
  // The controls the program gives the desktop: status from the player, Play
  // and Pause to it, the display from the file's tags.
  std::shared_ptr<vp::media::MprisMediaControlsBackend> bus;
  std::unique_ptr<vp::media::SystemMediaTransportControls> controls;
  std::unique_ptr<vp::media::TransportControlsBinding> binding;
  if (mpris) {
    bus = std::make_shared<vp::media::MprisMediaControlsBackend>();
    controls = std::make_unique<vp::media::SystemMediaTransportControls>(&ui, bus);
    binding = std::make_unique<vp::media::TransportControlsBinding>(&player, controls.get());
    controls->SetIsNextEnabled(true);
    controls->SetIsPreviousEnabled(true);
    controls->ButtonPressed.Add([](vp::media::SystemMediaTransportControls*,
                                   const vp::media::SystemMediaTransportControlsButtonPressedEventArgs& a) {
      static const char* const kNames[] = {"Play",   "Pause", "Stop",     "Record",    "FastForward",
                                           "Rewind", "Next",  "Previous", "ChannelUp", "ChannelDown"};
      const int b = static_cast<int>(a.Button);
      std::printf("button: %s\n", b >= 0 && b < 10 ? kNames[b] : "?");
      std::fflush(stdout);
    });
    const vp::MusicProperties tags = vp::ReadMusicProperties(file);
    auto& display = controls->DisplayUpdater();
    display.Type = vp::media::MediaPlaybackType::Music;
    display.MusicProperties.Title = tags.Title.empty() ? vp::PathToWide(std::filesystem::path(file).stem()) : tags.Title;
    display.MusicProperties.Artist = tags.Artist;
    display.Update();
    bus->NameOwned().Then(&ui, [](vp::Task<std::string> t) {
      std::string name;
      try {
        name = t.Get();
      } catch (...) {
      }
      std::printf("mpris: %s\n", name.empty() ? "(no session bus name)" : name.c_str());
      std::fflush(stdout);
    });
  }
  player.SetFileSource(file);
  auto lastPrint = std::chrono::steady_clock::now();
  while (!done && !sinkError) {
    ui.ProcessPending();
    if (done || sinkError) break;  // the end came with this turn: no wait after it
    ui.WaitForWork(std::chrono::milliseconds(50));
    if (!untimed && std::chrono::steady_clock::now() - lastPrint > std::chrono::seconds(1)) {
      lastPrint = std::chrono::steady_clock::now();
      std::printf("position %.3f\n", player.Position() / 1e7);
    }
  }
  ui.ProcessPending();
  // The sink's file is closed (and its last bytes written) with the player.
  binding.reset();
  controls.reset();
  playerOwner.reset();
  if (sinkError) {
    vp::tool::PrintFailure("play-headless", "write the sink", wav, vp::HrFromErrno(sinkError));
    return 1;
  }
  return rc;
}
