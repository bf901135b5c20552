// Short feedback sounds (clicks and ticks) of the package folder "aud", played
// through the audio engine independently of the media pipeline. Callers name a
// sound and give a frequency ratio, pan and volume; at most one sound starts per
// 33 ms. The engine is made on first use and lives for the rest of the run.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/xaudio.h"

namespace vp {

// The touch-sound option byte ("ctrlTouchSound") that every caller passes.
extern unsigned char TouchSoundFlag;

void PlayUISound(const unsigned char* enabled, std::wstring name, float frequencyRatio, float pan, float volume);
// Master volume of all UI sounds, clamped to [0, 1]; creates the engine when needed.
void SetUISoundVolume(float volume);
void EnsureSoundEngine();

// Errors of the sound code: a result code and a text.
class CXAudio2Error : public std::runtime_error {
 public:
  CXAudio2Error(HRESULT hr, const std::string& what) : std::runtime_error(what), hr_(hr) {}
  HRESULT Code() const noexcept { return hr_; }

 private:
  HRESULT hr_;
};

struct UISoundData {
  audio::WaveFormat format;
  std::vector<std::uint8_t> samples;
  std::uint32_t size = 0;
  float duration = 0.0f;
  int users = 0;
};

class UISoundEngine;

struct UISoundVoice {
  audio::SourceVoice* voice = nullptr;
  bool started = false;
  int index = 0;
  float volume = 0.0f;
  float pan = 0.0f;
  float ratio = 1.0f;
  UISoundEngine* engine = nullptr;
  UISoundData* data = nullptr;
};

struct UISoundConfig {
  int voiceSlots = 64;
  float maxFrequencyRatio = 5.0f;
  float initialMasterVolume = 1.0f;
  std::uint32_t operationSet = 0;
};

class UISoundEngine {
 public:
  ~UISoundEngine();
  void Initialize(const UISoundConfig& config);  // throws CXAudio2Error
  int FindSlot();                                 // -1 when none
  void PlayOnSlot(int slot, const std::string& name);
  void SetPan(int slot, float pan);
  void SetVolume(int slot, float volume);
  void SetRatio(int slot, float ratio);
  void StartSlot(int slot);
  void SetMasterVolume(float volume);
  void ResetSlot(UISoundVoice& v);
  UISoundData* Load(const std::string& name);  // throws

  std::unique_ptr<audio::AudioEngine> xaudio;
  audio::MasteringVoice* master = nullptr;
  std::atomic<bool> running{false};
  float masterVolume = 1.0f;
  std::vector<UISoundVoice> slots;
  std::uint32_t nextSlot = 0;
  float maxFrequencyRatio = 5.0f;
  std::uint32_t operationSet = 0;
  std::map<std::string, std::unique_ptr<UISoundData>> cache;
  std::uint32_t loadedBytes = 0;
  HRESULT lastResult = S_OK;
};

// Stopping and restarting for the background, on the engine object directly.
void StopUISoundsForBackground();
void RestartUISoundsFromBackground();

// For tests and tools: the folder the sound names are relative to (the package's
// assets folder by default), how the audio engine is made, and a look at the state.
void SetUISoundFolder(const std::string& folder);
void SetUISoundEngineFactory(std::function<HRESULT(std::unique_ptr<audio::AudioEngine>*)> factory);
UISoundEngine* GetUISoundEngineForTest();
bool UISoundEngineFailed();
// Forgets the engine and every flag (tests only; not thread-safe against players).
void ResetUISoundsForTest();

}  // namespace vp
