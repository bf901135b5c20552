// Equaliser preset files (".eqConfig"): a JSON object with "bandsValue" (the
// ten band gains in dB) and "bandsFreq" (their frequencies in Hz, for the
// reader's information), written through a settings store.
#pragma once
#include <memory>

class ZeJsonSetting;
struct AudioFilterSettings;

namespace Quenda {

inline constexpr double kPresetGainLimitDb = 12.0;

// A store guarded by the named mutex "mutex_rmglobal_jsseq".
std::shared_ptr<ZeJsonSetting> MakePresetStore();
// "bandsValue" and "bandsFreq" from the first ten gains and frequencies.
void WritePreset(ZeJsonSetting& store, const AudioFilterSettings& s);
// When the store holds "bandsValue": all 32 gains from its elements in order,
// 0 past its end (elements past the 32nd ignored). A file is outside input:
// an element that is not a finite number reads 0 and gains are clamped to
// -12..12 dB. false (nothing changed) without "bandsValue".
bool ReadPresetGains(const ZeJsonSetting& store, double (&gains)[32]);

}  // namespace Quenda
