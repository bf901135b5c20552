/*
 * Discards every block it is given; PacedOutput does the pulling.
 */
#include "platform/audio/output_paced.h"

namespace vp::audio {
namespace {

class NullOutput final : public PacedOutput {
 public:
  using PacedOutput::PacedOutput;
  // Closing here stops the thread while this class's Write still exists.
  ~NullOutput() override { Close(); }

 protected:
  bool Write(const float*, std::size_t) override { return true; }
};

}  // namespace

std::unique_ptr<IAudioOutput> CreateNullOutput(IClock* clock, bool untimed) {
  return std::make_unique<NullOutput>(clock, untimed);
}

}  // namespace vp::audio
