/*
 * Writes ten equaliser bands into a JSON store and reads gains back as 32 bounded numbers.
 */
#include "media/ui/eq_presets.h"

#include <algorithm>
#include <cmath>

#include "media/audio/audio_filter_graph.h"
#include "services/json_setting.h"

namespace Quenda {

std::shared_ptr<ZeJsonSetting> MakePresetStore() {
  return std::make_shared<ZeJsonSetting>(L"mutex_rmglobal_jsseq");
}

void WritePreset(ZeJsonSetting& store, const AudioFilterSettings& s) {
  Json::Value gains(Json::arrayValue), freqs(Json::arrayValue);
  for (int i = 0; i < 10; ++i) {
    gains.append(s.bandGains[i]);
    freqs.append(s.bandFreqs[i]);
  }
  store["bandsValue"] = gains;
  store["bandsFreq"] = freqs;
}

bool ReadPresetGains(const ZeJsonSetting& store, double (&gains)[32]) {
  if (!store.HasKey("bandsValue")) return false;
  const Json::Value& member = store.root["bandsValue"];
  // A member that is not an array counts as empty: all 32 gains become 0 and the result is still
  // true.
  const Json::ArrayIndex n = member.isArray() ? member.size() : 0;
  for (Json::ArrayIndex i = 0; i < 32; ++i) {
    double v = 0.0;
    if (i < n && member[i].isNumeric()) v = member[i].asDouble();
    // clamp lets NaN through, so it is replaced first; a stored 15 then becomes 12.
    if (!std::isfinite(v)) v = 0.0;
    gains[i] = std::clamp(v, -kPresetGainLimitDb, kPresetGainLimitDb);
  }
  return true;
}

}  // namespace Quenda
