// An audio output of this layer for tests and tools: pulls sound in 10 ms
// quanta paced by an IClock (a virtual clock makes it deterministic), or as fast
// as pulled when untimed, and optionally writes what it pulled to a float WAV file.
#pragma once
#include <memory>
#include <string>

#include "platform/audio/output.h"

namespace vp::media {

std::unique_ptr<audio::IAudioOutput> CreateClockedAudioOutput(IClock* clock, bool untimed,
                                                              const std::string& wavPath = {});

}  // namespace vp::media
