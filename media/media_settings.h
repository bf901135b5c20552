// Process-wide values the main page sets for the media pipeline: codec options
// from the settings store and the page's live playback state. Every field is
// an atomic because the media worker threads read them while the UI thread writes.
#pragma once
#include <atomic>
#include <cstdint>

struct MediaPipelineSettings {
  // Codec options.
  std::atomic<bool> cdcAllowDropFrame{false};
  std::atomic<bool> cdcForceDropFrame{false};
  std::atomic<bool> forceSystemPlayer{false};
  // Attached fonts on (sbtSdFFF) and the art-font drawing option (UseArtFont).
  std::atomic<bool> sbtSdFFF{true};
  std::atomic<bool> useArtFont{true};
  // Device and session state.
  std::atomic<bool> touchScreenPresent{false};
  std::atomic<bool> batteryDischarging{false};
  std::atomic<bool> simplifiedChineseUI{false};
  std::atomic<bool> appInBackground{false};
  // The page's playback lag score and its quick-seek flags (FFmpeg seek flags
  // for the preview's quick seeks: 1 backward, 0 forward).
  std::atomic<int> DecodeLagScore{0};
  std::atomic<int> SeekDirectionHint{0};
  // The largest coded picture a video may have; a stream claiming more is
  // refused (played without its video when it has sound).
  std::atomic<int> maxVideoSide{16384};
  std::atomic<std::int64_t> maxVideoPixels{std::int64_t{1} << 26};
  // The bytes the stream source keeps in its reusable sample buffers; a sample
  // past them gets a buffer of its own, freed with the sample.
  std::atomic<std::int64_t> maxPoolBytes{std::int64_t{128} << 20};
  // Statistics written by the video providers.
  std::atomic<int> DroppedFrameCount{0};
  std::atomic<float> deliveredFrameRate{0.0f};
};

MediaPipelineSettings& MediaSettings();
