/*
 * Loads the audio filter settings from a JSON store and saves them back. The store is opened once
 * and kept, and saving goes through the same object. The user filter chain and the band
 * frequencies are neither read nor written here.
 */
#include <memory>
#include <mutex>

#include "media/audio/audio_filter_graph.h"
#include "services/file_agent.h"
#include "services/json_setting.h"

namespace {
// Held for a whole load or save, with the settings lock taken inside it. Keep that order, as the
// reverse could deadlock.
std::mutex g_storeLock;
std::unique_ptr<ZeJsonSetting> g_store;
}  // namespace

void ReadAudioFilterSettings(ZeJsonSetting& store, AudioFilterSettings& s) {
  s.eqOn = static_cast<std::uint32_t>(store.GetInt("eqON", 1));
  s.freqSet = static_cast<std::uint32_t>(store.GetInt("eqFreqSet", 0));
  // With neither key present the gains keep their current values. Bands missing from a short array
  // become 0.
  if (store.HasKey("eqBandsValue")) {
    const auto gains = store.GetDoubleArray("eqBandsValue");
    for (std::size_t i = 0; i < 32; ++i) s.bandGains[i] = i < gains.size() ? gains[i] : 0.0;
  } else if (store.HasKey("eqBandsVal")) {
    const auto gains = store.GetIntArray("eqBandsVal");
    // The older key holds integers: 600 becomes 6.0 dB.
    for (std::size_t i = 0; i < 32; ++i) s.bandGains[i] = i < gains.size() ? gains[i] / 100.0 : 0.0;
  }
  s.dynNormOn = static_cast<std::uint32_t>(store.GetInt("dynNormON", 0));
  s.dynNormMaxGain = static_cast<float>(store.GetDouble("dynNormMaxGain", 5.0));
  s.dynNormWindow = store.GetInt("dynNormWinSize", 2);
  s.echoOn = static_cast<std::uint32_t>(store.GetInt("echoON", 0));
  s.chorusOn = static_cast<std::uint32_t>(store.GetInt("chorusON", 0));
}

void WriteAudioFilterSettings(ZeJsonSetting& store, const AudioFilterSettings& s) {
  store.SetInt("eqON", static_cast<int>(s.eqOn));
  store.SetInt("eqFreqSet", static_cast<int>(s.freqSet));
  Json::Value gains(Json::arrayValue);
  for (int i = 0; i < 10; ++i) gains.append(s.bandGains[i]);
  store["eqBandsValue"] = gains;
  store.SetInt("chorusON", static_cast<int>(s.chorusOn));
  store.SetInt("dynNormON", static_cast<int>(s.dynNormOn));
  store.SetReal("dynNormMaxGain", s.dynNormMaxGain);
  store.SetInt("dynNormWinSize", s.dynNormWindow);
  store.SetInt("echoON", static_cast<int>(s.echoOn));
}

void LoadAudioFilterSettings() {
  std::lock_guard<std::mutex> g(g_storeLock);
  if (g_store) return;
  g_store = std::make_unique<ZeJsonSetting>(L"mutex_rmglobal_jsssf");
  // The file is read before the settings lock is taken, so other threads do not wait for the disk.
  g_store->Load(GetFileAgent()->LocalPath(L"lcsfset.jss"));
  std::lock_guard<std::mutex> lock(AudioFilterSettingsLock());
  ReadAudioFilterSettings(*g_store, GetAudioFilterSettings());
}

bool SaveAudioFilterSettings() {
  std::lock_guard<std::mutex> g(g_storeLock);
  // Nothing was loaded, so there is nothing to write back, and this counts as success.
  if (!g_store) return true;
  AudioFilterSettings now;
  {
    std::lock_guard<std::mutex> lock(AudioFilterSettingsLock());
    now = GetAudioFilterSettings();
  }
  WriteAudioFilterSettings(*g_store, now);
  return g_store->Save();
}
