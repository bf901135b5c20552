// The FFmpeg audio filter graph that processes every block when the FFmpeg
// engine is chosen: a loudness normaliser alone, or a ten-band equaliser with
// optional echo and chorus, then an optional user filter chain, then a format
// filter pinning the output to the input's format.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/audio/audio_effect_cache.h"
#include "media/audio/audio_effect_state.h"

struct AVFilterGraph;
struct AVFilterContext;
struct AVFrame;

struct AudioFilterSettings {
  std::uint32_t eqOn = 1;
  double bandGains[32] = {};
  double bandFreqs[32] = {};
  std::uint32_t freqSet = 0;
  std::uint32_t echoOn = 0;
  std::uint32_t chorusOn = 0;
  std::uint32_t dynNormOn = 0;
  float dynNormMaxGain = 5.0f;
  std::int32_t dynNormWindow = 2;
  std::uint8_t customFilterOn = 0;
  std::string customFilter;
};

// Two sets of ten band frequencies in Hz.
extern const double EqBandFrequencySets[2][10];

AudioFilterSettings& GetAudioFilterSettings();
// Guards the settings: the panel writes them on the UI thread while the media
// thread builds the graph from them. Held only to copy or assign fields; nothing
// that takes this lock is called while it is held.
std::mutex& AudioFilterSettingsLock();
// Takes AudioFilterSettingsLock().
void ResetAudioFilterDefaults(AudioFilterSettings& s);

// The graph description for a format (packed float at sampleRate, layout mask).
std::string BuildAudioFilterDescription(const AudioFilterSettings& s, int sampleRate, std::uint64_t layout);

// Checks a user filter chain: one plain chain whose every filter name is in the
// allowed set (none of which reads or writes files or runs commands), and only
// then that FFmpeg parses it. The names are read from the text before FFmpeg sees
// it, since FFmpeg's parser starts each filter it names. On refusal, error says why.
bool ValidateCustomAudioFilter(const std::string& text, std::string& error);
// Sets the user filter when it is allowed; otherwise keeps the previous one and returns false.
// Takes AudioFilterSettingsLock() for the assignment.
bool SetCustomAudioFilter(AudioFilterSettings& s, const std::string& text, std::string& error);

class AudioFilterGraph {
 public:
  AudioFilterGraph();
  ~AudioFilterGraph();
  AudioFilterGraph(const AudioFilterGraph&) = delete;
  AudioFilterGraph& operator=(const AudioFilterGraph&) = delete;

  // 0 or a negative FFmpeg error. A failed build leaves no graph: blocks then pass unprocessed.
  // Reads s under AudioFilterSettingsLock(). A user chain naming a filter outside the
  // allowed set is dropped before FFmpeg sees it, as one that does not parse is.
  int Build(const AudioFilterSettings& s, int sampleRate, std::uint64_t layout);
  // 0 or -1.
  int Push(const AudioBlockMessage& message);
  // 0 served, 2 needs more input, 3 end of stream, -1 error, -10 no cache yet.
  int Pull(AudioBlockMessage& message);

  // Set on the UI thread, taken by the next block's build on the media thread.
  void RequestRebuild() { rebuildPending_ = true; }
  bool RebuildPending() const { return rebuildPending_; }
  bool HasGraph() const { return graph_ != nullptr; }
  void EmptyCache();
  AudioEffectCache* Cache() { return cache_.get(); }
  const std::string& LastError() const { return lastError_; }
  const std::string& Description() const { return description_; }

 private:
  void FreeGraph();
  // Replaces an output block holding NaN or infinity by the unprocessed one;
  // the first time it is reported (trace, notice, LastError).
  void CheckFinite(AudioBlockMessage& m, std::size_t bytes);
  std::vector<float> unprocessed_;
  bool nonFiniteReported_ = false;

  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  AVFrame* frame_ = nullptr;
  int sampleFormat_ = -1;
  int sampleRate_ = 0;
  std::uint64_t channelLayout_ = 0;
  std::atomic<bool> rebuildPending_{true};
  int frameBytes_ = 0;
  std::unique_ptr<AudioEffectCache> cache_;
  std::string lastError_;
  std::string description_;
};

AudioFilterGraph& GetAudioFilterGraph();
// Shown when the output cache overflows: the text and "(s-obc)" for 10 s, then playback pauses.
void ReportAudioFilterError(const std::wstring& text);

class ZeJsonSetting;
// The "lcsfset.jss" store of the filter settings. Load reads it once per process
// (later calls do nothing); Save writes the keys back when the store was opened.
void LoadAudioFilterSettings();
bool SaveAudioFilterSettings();
// Loads the keys of a store into settings (gains from "eqBandsValue", or the older
// "eqBandsVal" in hundredths of a dB); the band frequencies are left alone.
void ReadAudioFilterSettings(ZeJsonSetting& store, AudioFilterSettings& s);
void WriteAudioFilterSettings(ZeJsonSetting& store, const AudioFilterSettings& s);
