// An audio output of this layer for tests and tools: pulls sound in 10 ms
// quanta paced by an IClock (a virtual clock makes it deterministic), or as fast
// as pulled when untimed, and optionally writes what it pulled to a float WAV file.
// Untimed and opened with a counted pull, it writes only the frames the source
// delivered: the file is as long as the sound, whatever the machine's load.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/audio/output.h"

namespace vp::media {

// A write to the WAV file that fails (a full disk, a device error) stops the
// writing and is reported once through onWriteFailed with its errno, from the
// output's thread or from Close; the sound is still pulled at its pace.
std::unique_ptr<audio::IAudioOutput> CreateClockedAudioOutput(IClock* clock, bool untimed,
                                                              const std::string& wavPath = {},
                                                              std::function<void(int err)> onWriteFailed = {});

}  // namespace vp::media
