#include "platform/media/mft/effect_chain.h"

namespace vp::media::detail {

struct EffectChain::Stage {};

EffectChain::EffectChain(bool audio) : audio_(audio) {}
EffectChain::~EffectChain() = default;
HRESULT EffectChain::Add(const std::string&, bool, IPropertySet*) { return E_NOTIMPL; }
HRESULT EffectChain::AddTransform(const std::string&, IMFTransform*) { return E_NOTIMPL; }
bool EffectChain::Empty() const { return true; }
std::vector<PcmBlock> EffectChain::ProcessAudio(PcmBlock in) { return {std::move(in)}; }
std::vector<BgraImage> EffectChain::ProcessVideo(BgraImage in) { return {std::move(in)}; }
void EffectChain::Flush() {}
std::vector<PcmBlock> EffectChain::DrainAudio() { return {}; }

}  // namespace vp::media::detail
