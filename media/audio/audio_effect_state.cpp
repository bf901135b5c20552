/*
 * Routes each audio block from the plug-in to one of two effect engines, the XAudio chain or the
 * FFmpeg filter graph, as the shared globals select. Input blocks are amplified and queued in the
 * engine; output blocks are first shown to the band analyser and then filled from the same engine.
 * A pending reset is carried out before the block is handled. The shared records are created on
 * first use and keep their addresses.
 */
#include "media/audio/audio_effect_state.h"

#include <cmath>
#include <exception>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "media/audio/audio_filter_graph.h"
#include "media/audio/xaudio_effect_chain.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"

namespace {

struct AudioEffectRecords {
  AudioEffectHook hook{};
  XAudioEffectSettings settings{};
  AudioEffectGlobals globals;

  AudioEffectRecords() {
    hook.xaudioSettings = &settings;
    hook.callback = &ProcessAudioEffectBlock;
    SetDefaults(settings);
    ResetAudioFilterDefaults(GetAudioFilterSettings());
  }
  // Assigns in place, so the settings pointer stored in the hook stays valid after a later reset
  // to defaults.
  static void SetDefaults(XAudioEffectSettings& s) {
    s = XAudioEffectSettings{0, 0, 1, 1, 500, 5, 1000, {67, 43, 78, 67}, 0};
  }
};

AudioEffectRecords& Records() {
  // lives for the whole process: a plug-in may still call in while statics are destroyed
  static AudioEffectRecords* r = new AudioEffectRecords;
  return *r;
}

}  // namespace

AudioEffectHook& GetAudioEffectHook() { return Records().hook; }
XAudioEffectSettings& GetXAudioEffectSettings() { return Records().settings; }
AudioEffectGlobals& GetAudioEffectGlobals() { return Records().globals; }

float AudioPreGainFactor(float db) {
  // Written as a negated test so that NaN also gives 1. Above it, 6 dB gives about 2, and 20 dB or
  // more gives 10.
  if (!(db >= 1.0f)) return 1.0f;
  return std::min(10.0f, static_cast<float>(std::pow(10.0, db / 20.0)));
}

// Exceptions stop here because they must not cross the C boundary into the plug-in. Results of the
// two handlers are dropped.
extern "C" std::int32_t ProcessAudioEffectBlock(AudioBlockMessage* message) {
  try {
    if (!message) return 0;
    AudioEffectHook& hook = GetAudioEffectHook();
    if (hook.resetPending) {
      // Cleared before the reset runs, so a request made during it is kept for the next block.
      hook.resetPending = 0;
      ResetAudioEffectStreams();
    }
    if (message->kind != 0)
      AudioEffectInputArrived(*message);
    else
      AudioEffectProduceOutput(*message);
  } catch (const std::exception& e) {
    vp::TraceF("audio effect block failed: %s", e.what());
  } catch (...) {
    vp::TraceLine("audio effect block failed");
  }
  return 0;
}

std::int32_t AudioEffectInputArrived(AudioBlockMessage& m) {
  AudioEffectGlobals& g = GetAudioEffectGlobals();
  const float factor = AudioPreGainFactor(g.AudioPreGainDb.load());
  // The gain changes the samples in place and applies even when effects are switched off.
  if (factor != 1.0f && m.input) {
    const std::size_t n = std::size_t(m.frameCount) * m.channelCount;
    for (std::size_t i = 0; i < n; ++i) m.input[i] *= factor;
  }
  if (!g.AudioEffectsActive.load()) return 0;
  AudioEffectHook& hook = GetAudioEffectHook();
  if (g.UseXAudioChain.load()) {
    XAudioEffectChain& chain = GetXAudioEffectChain();
    const HRESULT hr = SubmitXAudioInput(chain, m);
    hook.xaudioQueuedBytes = SUCCEEDED(hr) ? chain.QueuedBytes() : 0;
    return 0;
  }
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, static_cast<int>(m.channelCount));
  // A channel count without a native default layout gives mask 0; two channels give the stereo
  // mask 3.
  const std::uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
  av_channel_layout_uninit(&layout);
  AudioFilterGraph& graph = GetAudioFilterGraph();
  // Called for every input block, so settings or format changes reach the graph here; a negative
  // result means the block is not pushed.
  const int r = graph.Build(GetAudioFilterSettings(), static_cast<int>(m.sampleRate), mask);
  if (r < 0) {
    if (auto* n = g.Notices.load()) n->ShowDialog(vp::FormatWide(L"INVALID PARAMETER! Error=%d", r));
    return r;
  }
  graph.Push(m);
  return r;
}

std::int32_t AudioEffectProduceOutput(AudioBlockMessage& m) {
  AudioEffectGlobals& g = GetAudioEffectGlobals();
  // Runs before the effects check, so the analyser is fed even with effects off. An inactive
  // analyser gets the block only on request, with the flag at 0.
  if (IBandAnalyserFeed* a = g.BandAnalyser.load()) {
    if (a->IsActive()) {
      m.analyserFlag = 1;
      a->FeedAudio(m);
    } else if (g.EqvFeedRequest.load()) {
      m.analyserFlag = 0;
      a->FeedAudio(m);
    }
  }
  if (!g.AudioEffectsActive.load()) return 0;
  if (g.UseXAudioChain.load()) {
    ReadXAudioOutput(m);
  } else {
    GetAudioFilterGraph().Pull(m);
    // From here on, input refers to the buffer the graph's output was pulled into.
    m.input = m.output;
  }
  return 0;
}

// Clears both engines whichever is selected, so no old audio remains if the choice changes later.
void ResetAudioEffectStreams() {
  ResetXAudioStreams();
  AudioFilterGraph& graph = GetAudioFilterGraph();
  graph.EmptyCache();
  graph.RequestRebuild();
  if (IBandAnalyserFeed* a = GetAudioEffectGlobals().BandAnalyser.load()) a->Reset();
}

void ResetAudioEffectDefaults() {
  AudioEffectRecords::SetDefaults(Records().settings);
  ResetAudioFilterDefaults(GetAudioFilterSettings());
}
