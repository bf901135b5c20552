/*
 * Plays short WAV files from the package as interface sounds, through a fixed set of voice slots
 * on one lazily created engine. PlayUISound checks the caller's flag and the time since the last
 * start, picks a slot, has PlayOnSlot load or reuse the samples and queue them on a new voice,
 * applies pan, volume and ratio, and starts the voice last. Decoded files stay in the engine's
 * cache under their names. SoundLock guards creating the engine and playing on it, and a failed
 * creation is remembered so that it is not repeated for each sound.
 */
#include "services/ui_sound.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "services/package.h"
#include "services/wav_reader.h"

namespace vp {

unsigned char TouchSoundFlag = 1;

namespace {

// Largest sound the player keeps in memory; UI sounds are a fraction of a second.
constexpr std::uint32_t kMaxSoundBytes = 32u << 20;

// A function-local static is built on first use, so the lock also works for calls made during
// static initialization.
std::recursive_mutex& SoundLock() {
  static std::recursive_mutex m;
  return m;
}
UISoundEngine* g_engine = nullptr;
bool g_engineFailed = false;
// Atomic because PlayUISound reads and writes it outside SoundLock.
std::atomic<std::int64_t> g_lastStartMs{0};
std::string g_folder;
std::function<HRESULT(std::unique_ptr<audio::AudioEngine>*)> g_factory;

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(DefaultClock().Now()).count();
}

std::string PackageFolder() {
  // A folder given to SetUISoundFolder takes precedence over the application package.
  if (!g_folder.empty()) return g_folder;
  return Quenda::PackageFolder();
}

// ext must be four characters in lower case, dot included; only the name's tail is lowered before
// comparing.
bool EndsWithIgnoreCase(const std::string& name, const char* ext) {
  if (name.size() < 4) return false;
  const std::string tail = name.substr(name.size() - 4);
  for (int i = 0; i < 4; ++i)
    if (std::tolower(static_cast<unsigned char>(tail[i])) != ext[i]) return false;
  return true;
}

}  // namespace

// Source voices go before the mastering voice they play into. The null checks matter because
// EnsureSoundEngine also deletes an engine whose Initialize stopped halfway.
UISoundEngine::~UISoundEngine() {
  for (UISoundVoice& v : slots)
    if (v.voice) v.voice->DestroyVoice();
  if (master) master->DestroyVoice();
}

void UISoundEngine::Initialize(const UISoundConfig& config) {
  // A factory set beforehand replaces the real audio engine. Success without an object is treated
  // as failure too.
  HRESULT hr = g_factory ? g_factory(&xaudio) : audio::AudioEngine::Create(&xaudio);
  lastResult = hr;
  if (FAILED(hr) || !xaudio) throw CXAudio2Error(hr, "Failed to create XAudio2");
  hr = xaudio->CreateMasteringVoice(&master, audio::AUDIO_DEFAULT_CHANNELS, audio::AUDIO_DEFAULT_SAMPLERATE, 0,
                                    nullptr, nullptr, 6);
  lastResult = hr;
  if (FAILED(hr)) throw CXAudio2Error(hr, "Failed to create XAudio2 mastering voice");
  maxFrequencyRatio = config.maxFrequencyRatio;
  operationSet = config.operationSet;
  slots.clear();
  for (int i = 0; i < config.voiceSlots; ++i) {
    UISoundVoice v;
    // index equals the position in slots; FindSlot returns it and the other methods use it as a
    // subscript.
    v.index = i;
    v.engine = this;
    slots.push_back(v);
  }
  SetMasterVolume(config.initialMasterVolume);
  running = true;
}

void UISoundEngine::SetMasterVolume(float volume) {
  // std::clamp would let NaN through, so non-finite values become 0 first. This makes infinity
  // silent as well, while 1.7 becomes 1.
  masterVolume = std::clamp(std::isfinite(volume) ? volume : 0.0f, 0.0f, 1.0f);
  if (master) master->SetVolume(masterVolume, operationSet);
}

// Returns the first slot that was never started or whose queue has drained. When all are busy it
// returns nextSlot, the one after the last free slot handed out, and PlayOnSlot then cuts off the
// sound there. With 4 slots and slot 3 taken last, nextSlot is (3 + 1) % 4 = 0, and it stays 0
// until a free slot is found again.
int UISoundEngine::FindSlot() {
  if (slots.empty()) return -1;
  for (UISoundVoice& v : slots) {
    bool free = !v.started;
    if (!free && v.voice) {
      audio::VoiceState st;
      v.voice->GetState(&st, audio::AUDIO_VOICE_NOSAMPLESPLAYED);
      free = st.buffersQueued == 0;
    }
    if (free) {
      nextSlot = static_cast<std::uint32_t>((v.index + 1) % static_cast<int>(slots.size()));
      return v.index;
    }
  }
  if (nextSlot >= slots.size()) return -1;
  return static_cast<int>(nextSlot);
}

// The voice is destroyed before the data is released, because it may still be reading those
// samples.
void UISoundEngine::ResetSlot(UISoundVoice& v) {
  if (v.voice) {
    v.voice->Stop(0, operationSet);
    v.voice->DestroyVoice();
    v.voice = nullptr;
  }
  if (v.data) {
    --v.data->users;
    v.data = nullptr;
  }
  v.started = false;
  v.volume = 0.0f;
  v.ratio = 1.0f;
}

// Reads a WAV file into the cache and returns a pointer that the cache owns. Throws for Ogg names,
// oversized data and mono PCM below 8 bits; the entry is added last, so a failed load leaves
// nothing behind.
UISoundData* UISoundEngine::Load(const std::string& name) {
  if (EndsWithIgnoreCase(name, ".ogg") || EndsWithIgnoreCase(name, ".oga"))
    throw CXAudio2Error(E_FAIL, "OGG not supported");
  const std::string path = (std::filesystem::path(PackageFolder()) / name).string();
  WavInFile wav(path.c_str());
  auto d = std::make_unique<UISoundData>();
  const WavFormat& h = wav.header.format;
  d->format.formatTag = static_cast<std::uint16_t>(h.fixed);
  d->format.channels = static_cast<std::uint16_t>(h.channel_number);
  d->format.samplesPerSec = static_cast<std::uint32_t>(h.sample_rate);
  d->format.avgBytesPerSec = static_cast<std::uint32_t>(h.byte_rate);
  // Despite its name, byte_per_sample is taken as the size of a whole frame across all channels.
  d->format.blockAlign = static_cast<std::uint16_t>(h.byte_per_sample);
  d->format.bitsPerSample = static_cast<std::uint16_t>(h.bits_per_sample);
  d->format.cbSize = 0;
  const std::uint32_t len = wav.header.data.data_len;
  // The length comes from the file, so it is checked before memory is reserved for it.
  if (len > kMaxSoundBytes) throw CXAudio2Error(E_OUTOFMEMORY, "Sound file too large");
  d->samples.resize(len);
  d->size = wav.Read(d->samples.data(), len);
  // Keeps only the bytes Read reported, which matters when the file ends before its header says.
  d->samples.resize(d->size);
  // Mono PCM is turned into stereo because SetPan works only on two channels. Five bytes of 16-bit
  // mono give width 2 and whole 2; the fifth byte is dropped and the result is 8 bytes with a
  // blockAlign of 4.
  if (d->format.formatTag == audio::WAVE_FORMAT_PCM && d->format.channels == 1) {
    const std::uint32_t width = d->format.bitsPerSample / 8u;
    if (width == 0) throw CXAudio2Error(E_INVALIDARG, "Mono samples below 8 bits are not supported");
    const std::uint32_t whole = d->size / width;  // a partial last sample is dropped
    std::vector<std::uint8_t> stereo(static_cast<std::size_t>(whole) * width * 2);
    for (std::uint32_t i = 0; i < whole; ++i) {
      std::copy_n(&d->samples[i * width], width, &stereo[i * width * 2]);
      std::copy_n(&d->samples[i * width], width, &stereo[i * width * 2 + width]);
    }
    d->samples = std::move(stereo);
    d->size = static_cast<std::uint32_t>(d->samples.size());
    d->format.channels = 2;
    d->format.blockAlign = static_cast<std::uint16_t>(width * 2);
    d->format.avgBytesPerSec = d->format.samplesPerSec * d->format.blockAlign;
  }
  d->duration = d->format.avgBytesPerSec ? static_cast<float>(d->size) / d->format.avgBytesPerSec : 0.0f;
  // Moving the unique_ptr into the map does not move the object, so raw stays valid.
  UISoundData* raw = d.get();
  cache[name] = std::move(d);
  loadedBytes += raw->size;
  return raw;
}

void UISoundEngine::PlayOnSlot(int slot, const std::string& name) {
  UISoundData* data = nullptr;
  auto it = cache.find(name);
  if (it != cache.end()) {
    data = it->second.get();
  } else {
    try {
      data = Load(name);
    } catch (const std::exception& e) {
      // A file that cannot be loaded is only traced, not thrown, so it does not set
      // g_engineFailed.
      TraceF("ui sound: %s: %s", name.c_str(), e.what());
      return;
    }
  }
  UISoundVoice& v = slots[static_cast<std::size_t>(slot)];
  // Counted before ResetSlot: when the slot already holds this sound, users goes from 1 to 2 and
  // back to 1 instead of touching 0.
  ++data->users;
  ResetSlot(v);
  // Set before the voice is created, so that the next ResetSlot gives the use back even if
  // creation throws.
  v.data = data;
  HRESULT hr = xaudio->CreateSourceVoice(&v.voice, &data->format, 0, maxFrequencyRatio, nullptr, nullptr, nullptr);
  lastResult = hr;
  if (FAILED(hr) || !v.voice) {
    v.voice = nullptr;
    throw CXAudio2Error(hr, "Failed to create a source voice");
  }
  audio::AudioBuffer b;
  b.flags = audio::AUDIO_END_OF_STREAM;
  b.audioBytes = data->size;
  // The buffer points into the cached samples, so they must outlive the voice's playback.
  b.audioData = data->samples.data();
  b.context = data;
  hr = v.voice->SubmitSourceBuffer(&b);
  lastResult = hr;
  if (FAILED(hr)) throw CXAudio2Error(hr, "Failed to submit a source buffer");
}

// Pan runs from -1 to 1 with 0 in the middle. At -0.25 channel 0 stays at 1 and channel 1 drops to
// 0.75. Values beyond 1 either way silence the other channel completely, and the stored pan is
// limited to 1000 in size.
void UISoundEngine::SetPan(int slot, float pan) {
  UISoundVoice& v = slots[static_cast<std::size_t>(slot)];
  if (!v.voice || !v.data || v.data->format.channels != 2) return;
  float vols[2];
  if (pan <= -1000.0f) {
    pan = -1000.0f;
    vols[0] = 1.0f, vols[1] = 0.0f;
  } else if (pan >= 1000.0f) {
    pan = 1000.0f;
    vols[0] = 0.0f, vols[1] = 1.0f;
  } else {
    // The side the pan points to keeps full volume; the other fades linearly to 0 at |pan| = 1.
    const float other = std::clamp(1.0f - std::fabs(pan), 0.0f, 1.0f);
    vols[0] = pan < 0 ? 1.0f : other;
    vols[1] = pan < 0 ? other : 1.0f;
  }
  v.pan = pan;
  v.voice->SetChannelVolumes(2, vols, operationSet);
}

void UISoundEngine::SetVolume(int slot, float volume) {
  UISoundVoice& v = slots[static_cast<std::size_t>(slot)];
  if (!v.voice) return;
  v.volume = std::clamp(volume, 0.0f, 1.0f);
  v.voice->SetVolume(v.volume, operationSet);
}

void UISoundEngine::SetRatio(int slot, float ratio) {
  UISoundVoice& v = slots[static_cast<std::size_t>(slot)];
  if (!v.voice) return;
  v.ratio = ratio;
  v.voice->SetFrequencyRatio(ratio, operationSet);
}

void UISoundEngine::StartSlot(int slot) {
  UISoundVoice& v = slots[static_cast<std::size_t>(slot)];
  if (!v.voice) return;
  HRESULT hr = v.voice->Start(0, operationSet);
  lastResult = hr;
  // From here on FindSlot judges the slot by its queued buffers rather than treating it as unused.
  v.started = true;
}

void EnsureSoundEngine() {
  std::lock_guard<std::recursive_mutex> lock(SoundLock());
  // After a failed creation every later call returns here, until ResetUISoundsForTest clears the
  // flag.
  if (g_engine || g_engineFailed) return;
  auto* e = new UISoundEngine();
  g_engine = e;
  try {
    e->Initialize(UISoundConfig{});
  } catch (const std::exception& ex) {
    TraceF("ui sound: %s", ex.what());
    delete e;
    g_engine = nullptr;
    g_engineFailed = true;
  }
}

void PlayUISound(const unsigned char* enabled, std::wstring name, float frequencyRatio, float pan, float volume) {
  if (!enabled || *enabled == 0) return;
  EnsureSoundEngine();
  {
    std::lock_guard<std::recursive_mutex> lock(SoundLock());
    if (!g_engine) return;
  }
  const std::int64_t now = NowMs();
  // At most one sound starts per 33 ms: after a start at 1000, a call at 1020 is dropped and one
  // at 1033 passes. The time is stored before a slot is sought, so an attempt that fails later
  // counts too.
  if (now - g_lastStartMs.load() < 33) return;
  g_lastStartMs = now;

  std::lock_guard<std::recursive_mutex> lock(SoundLock());
  // Read again because the lock was released after the first check.
  UISoundEngine* e = g_engine;
  if (!e) return;
  const int slot = e->FindSlot();
  if (slot < 0) return;
  try {
    e->PlayOnSlot(slot, WideToUtf8(name));
    if (pan >= 0.01f || pan <= -0.01f) e->SetPan(slot, pan);
    // A volume near 0 means "leave the new voice at its default", not silence; -1 passes this test
    // and is clamped to 0, which is silent. Pan near 0 and ratio near 1 are skipped in the same
    // way.
    if (volume >= 0.01f || volume <= -0.01f) e->SetVolume(slot, volume);
    if (frequencyRatio >= 1.01f || frequencyRatio <= 0.99f) e->SetRatio(slot, frequencyRatio);
    e->StartSlot(slot);
  } catch (const std::exception& ex) {
    TraceF("ui sound: %s", ex.what());
    // Here the flag only records the failure for UISoundEngineFailed. The engine is kept, so later
    // calls still try to play.
    g_engineFailed = true;
  }
}

void SetUISoundVolume(float volume) {
  EnsureSoundEngine();
  std::lock_guard<std::recursive_mutex> lock(SoundLock());
  // Without an engine the volume is dropped, not kept for later.
  if (g_engine) g_engine->SetMasterVolume(volume);
}

void StopUISoundsForBackground() {
  UISoundEngine* e = g_engine;
  // The running flag makes repeated calls harmless and tells the restart that there is something
  // to resume.
  if (e && e->running) {
    e->xaudio->StopEngine();
    e->running = false;
  }
}

void RestartUISoundsFromBackground() {
  UISoundEngine* e = g_engine;
  // running is set only on success, so a failed restart can be tried again by the next call.
  if (e && !e->running && SUCCEEDED(e->xaudio->StartEngine())) e->running = true;
}

void SetUISoundFolder(const std::string& folder) { g_folder = folder; }
void SetUISoundEngineFactory(std::function<HRESULT(std::unique_ptr<audio::AudioEngine>*)> factory) {
  g_factory = std::move(factory);
}
UISoundEngine* GetUISoundEngineForTest() { return g_engine; }
bool UISoundEngineFailed() { return g_engineFailed; }
void ResetUISoundsForTest() {
  std::lock_guard<std::recursive_mutex> lock(SoundLock());
  delete g_engine;
  g_engine = nullptr;
  g_engineFailed = false;
  // Clearing the time lets the next sound start without waiting out the 33 ms gap.
  g_lastStartMs = 0;
}

}  // namespace vp
