// The records the application shares with the audio effect plug-in, and the
// callback the plug-in calls for every audio block. The plug-in is built apart
// and reaches these through raw addresses, so the two shared records keep fixed
// byte layouts (64-bit, little-endian, natural alignment).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

struct AudioBlockMessage;

using AudioEffectCallback = std::int32_t (*)(AudioBlockMessage*);

enum AudioBlockKind : std::uint64_t { ProduceOutput = 0, InputArrived = 1 };

// Twelve 32-bit values edited by the audio effects panel, applied by the effect chain.
struct XAudioEffectSettings {
  std::int32_t echoOn;
  std::int32_t reverbOn;
  std::int32_t limiterOn;
  std::int32_t eqOn;
  std::int32_t echoDelayMs;
  std::int32_t reverbDecaySeconds;
  std::int32_t limiterLoudness;
  std::int32_t eqLevels[4];
  std::int32_t lastParameterMask;
};
static_assert(sizeof(XAudioEffectSettings) == 48);

struct AudioEffectHook {
  AudioEffectCallback callback;       // 0
  std::int32_t resetPending;          // 8 (the plug-in sets 1, the application clears)
  std::int32_t padding0;              // 12
  std::int64_t currentSampleTime;     // 16
  XAudioEffectSettings* xaudioSettings;  // 24
  std::uint32_t xaudioQueuedBytes;    // 32
  std::uint32_t filterCachedBytes;    // 36
};
static_assert(offsetof(AudioEffectHook, callback) == 0);
static_assert(offsetof(AudioEffectHook, resetPending) == 8);
static_assert(offsetof(AudioEffectHook, currentSampleTime) == 16);
static_assert(offsetof(AudioEffectHook, xaudioSettings) == 24);
static_assert(offsetof(AudioEffectHook, xaudioQueuedBytes) == 32);
static_assert(offsetof(AudioEffectHook, filterCachedBytes) == 36);
static_assert(sizeof(AudioEffectHook) == 40);

struct AudioBlockMessage {
  std::uint64_t kind;          // 0  AudioBlockKind
  float* output;               // 8
  float* input;                // 16
  std::uint32_t frameCount;    // 24
  std::uint32_t channelCount;  // 28
  std::uint32_t sampleRate;    // 32
  std::uint32_t blockAlign;    // 36
  std::uint32_t analyserFlag;  // 40
  std::uint32_t outputWritten; // 44
  std::uint32_t needMoreInput; // 48
  std::uint32_t padding0;      // 52
  std::int64_t sampleTime;     // 56
};
static_assert(offsetof(AudioBlockMessage, kind) == 0);
static_assert(offsetof(AudioBlockMessage, output) == 8);
static_assert(offsetof(AudioBlockMessage, input) == 16);
static_assert(offsetof(AudioBlockMessage, frameCount) == 24);
static_assert(offsetof(AudioBlockMessage, channelCount) == 28);
static_assert(offsetof(AudioBlockMessage, sampleRate) == 32);
static_assert(offsetof(AudioBlockMessage, blockAlign) == 36);
static_assert(offsetof(AudioBlockMessage, analyserFlag) == 40);
static_assert(offsetof(AudioBlockMessage, outputWritten) == 44);
static_assert(offsetof(AudioBlockMessage, needMoreInput) == 48);
static_assert(offsetof(AudioBlockMessage, sampleTime) == 56);
static_assert(sizeof(AudioBlockMessage) == 64);

// What the audio path needs of the band analyser of the visualiser.
class IBandAnalyserFeed {
 public:
  virtual ~IBandAnalyserFeed() = default;
  virtual bool IsActive() const = 0;
  virtual void FeedAudio(const AudioBlockMessage& message) = 0;
  virtual void Reset() = 0;
};

// How the audio path tells the user about a failure. Implementations bring the
// call to the UI thread (the media thread never touches the UI itself).
class IAudioEffectNotices {
 public:
  virtual ~IAudioEffectNotices() = default;
  virtual void ShowDialog(const std::wstring& text) = 0;
  virtual void ShowMessage(const std::wstring& text, int seconds) = 0;
  virtual void PausePlayback() = 0;
};

// Process-wide values written on the UI thread and read on the media thread.
struct AudioEffectGlobals {
  std::atomic<float> AudioPreGainDb{0.0f};
  std::atomic<bool> AudioEffectsActive{false};
  std::atomic<bool> UseXAudioChain{true};
  std::atomic<bool> EqvFeedRequest{false};
  std::atomic<IBandAnalyserFeed*> BandAnalyser{nullptr};
  std::atomic<IAudioEffectNotices*> Notices{nullptr};
};

AudioEffectHook& GetAudioEffectHook();
XAudioEffectSettings& GetXAudioEffectSettings();
AudioEffectGlobals& GetAudioEffectGlobals();

// The plug-in's entry point; never throws, always returns 0.
extern "C" std::int32_t ProcessAudioEffectBlock(AudioBlockMessage* message);
std::int32_t AudioEffectInputArrived(AudioBlockMessage& message);
std::int32_t AudioEffectProduceOutput(AudioBlockMessage& message);
void ResetAudioEffectStreams();
void ResetAudioEffectDefaults();
// The pre-gain factor for a gain in dB: 1 below 1 dB, at most 10.
float AudioPreGainFactor(float db);
