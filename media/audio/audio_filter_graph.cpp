/*
 * Builds an FFmpeg filter graph from the audio filter settings and runs sample blocks through it.
 * Build() turns the settings into a text description, parses it between a buffer source and a
 * buffer sink, and keeps the result until the format changes or a rebuild is requested. Push()
 * copies a block into the source; Pull() drains the sink into a byte cache and hands out exactly
 * one block from it, because filters may return frames of another size than they were given. The
 * settings are shared between threads under one mutex, so Build() works from a copy. User filter
 * text is checked against a list of allowed names before FFmpeg parses it.
 */
#include "media/audio/audio_filter_graph.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

#include "media/audio/audio_effect_notices.h"
#include "media/audio/filtergraph_names.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"

// The graph description reads bandFreqs and not freqSet, so choosing another set has an effect on
// the sound only once its row is copied into bandFreqs.
const double EqBandFrequencySets[2][10] = {
    {31.5, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000},
    {60, 170, 310, 600, 1000, 3000, 6000, 12000, 14000, 16000},
};

AudioFilterSettings& GetAudioFilterSettings() {
  static AudioFilterSettings s;
  return s;
}

std::mutex& AudioFilterSettingsLock() {
  static std::mutex m;
  return m;
}

// The mutex is not recursive, so the caller must not hold it here. Band frequencies come from row
// 0 to match freqSet = 0, and gains past the tenth band are zeroed since only ten bands reach the
// graph.
void ResetAudioFilterDefaults(AudioFilterSettings& s) {
  static constexpr double kGains[10] = {0, 6, 3, -2, 0, 2, 5, 7, 8, 5};
  std::lock_guard<std::mutex> lock(AudioFilterSettingsLock());
  s.eqOn = 1;
  for (int i = 0; i < 32; ++i) s.bandGains[i] = i < 10 ? kGains[i] : 0.0;
  s.freqSet = 0;
  for (int i = 0; i < 10; ++i) s.bandFreqs[i] = EqBandFrequencySets[0][i];
  s.echoOn = 0;
  s.chorusOn = 0;
  s.dynNormOn = 0;
  s.dynNormMaxGain = 5.0f;
  s.dynNormWindow = 2;
  s.customFilterOn = 0;
  s.customFilter.clear();
}

namespace {

std::string ErrorText(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// The normaliser's Gaussian window must be odd and within 3..301.
int DynNormWindowFrames(int window) {
  // Turns a half width into a full window: 2 gives 5, 0 gives 1 and is raised to 3, and 200 gives
  // 401 and is cut to 301.
  long g = 2L * window + 1;
  g = std::clamp(g, 3L, 301L);
  if (g % 2 == 0) --g;
  return static_cast<int>(g);
}

// Audio filters that only transform samples: no file access, no commands, no sources.
const std::set<std::string>& AllowedFilters() {
  static const std::set<std::string> names = {
      "acompressor", "acontrast",  "acrusher",   "adeclick",   "adeclip",   "adelay",     "aecho",
      "aemphasis",   "aeval",      "afade",      "aformat",    "agate",     "alimiter",   "allpass",
      "anull",       "aphaser",    "apulsator",  "aresample",  "asetrate",  "asoftclip",  "atempo",
      "bandpass",    "bandreject", "bass",       "biquad",     "channelmap", "chorus",    "compand",
      "crossfeed",   "crystalizer", "dcshift",   "deesser",    "dynaudnorm", "earwax",    "equalizer",
      "extrastereo", "flanger",  "haas",       "highpass",  "highshelf",  "loudnorm",
      "lowpass",     "lowshelf",   "pan",        "speechnorm", "stereotools", "stereowiden", "superequalizer",
      "treble",      "tremolo",    "vibrato",    "volume",     "virtualbass", "asubboost", "asupercut",
      "asubcut",     "aexciter",   "adenorm",
  };
  return names;
}

}  // namespace

// Joins the enabled stages into one comma-separated chain. Each stage is written with a trailing
// comma, which works because the aformat stage at the end is always present. With the default
// settings at 48000 Hz this gives eight equalizer stages, as the 31.5 Hz and 500 Hz bands have
// zero gain, and then aformat.
std::string BuildAudioFilterDescription(const AudioFilterSettings& s, int sampleRate, std::uint64_t layout) {
  std::string d;
  char buf[256];
  // The normaliser takes the place of equaliser, echo and chorus, even when those are switched on.
  // Only the user chain can be combined with it.
  if (s.dynNormOn) {
    std::snprintf(buf, sizeof buf, "dynaudnorm=g=%d:m=%f,", DynNormWindowFrames(s.dynNormWindow),
                  static_cast<double>(s.dynNormMaxGain));
    d += buf;
  } else {
    if (s.eqOn) {
      for (int i = 9; i >= 0; --i) {
        // A band with no gain would change nothing, so it costs no filter.
        if (std::fabs(s.bandGains[i]) < 0.0001) continue;
        // A peaking band at or above half the sample rate has no stable filter
        // (its output turns to NaN): such a band is left out at that rate.
        if (!(s.bandFreqs[i] > 0) || s.bandFreqs[i] >= sampleRate / 2.0) continue;
        // At 22050 Hz the limit checked above is 11025 Hz, so the 16000 Hz band is left out while
        // the 8000 Hz band stays.
        std::snprintf(buf, sizeof buf, "equalizer=f=%g:width_type=o:width=1:g=%g,", s.bandFreqs[i], s.bandGains[i]);
        d += buf;
      }
    }
    if (s.echoOn) d += "aecho,";
    if (s.chorusOn) d += "chorus=0.5:0.9:50|60|40:0.4|0.32|0.3:0.25|0.4|0.3:2|2.3|1.3,";
  }
  if (s.customFilterOn && !s.customFilter.empty()) {
    d += s.customFilter;
    // The user text may already end in a comma, and a second one would leave an empty filter name
    // that does not parse.
    if (d.back() != ',') d += ',';
  }
  // Pins the output to packed float at the input's rate and layout, whatever the stages before it
  // produce. Pull() relies on this: it sizes blocks by the input's blockAlign and copies plane 0
  // only.
  std::snprintf(buf, sizeof buf, "aformat=sample_fmts=%s:sample_rates=%d:channel_layouts=0x%" PRIx64,
                av_get_sample_fmt_name(AV_SAMPLE_FMT_FLT), sampleRate, layout);
  d += buf;
  return d;
}

namespace {

// The user chain without the trailing commas the description adds back.
std::string ChainWithoutTrailingCommas(const std::string& text) {
  std::string chain = text;
  while (!chain.empty() && chain.back() == ',') chain.pop_back();
  return chain;
}

// Reads the filter names of a user chain without handing it to FFmpeg (FFmpeg
// initialises every filter it parses, and a file or network source opens its
// input right then): every name must be on the allow-list and the text one
// plain chain.
bool CheckCustomFilterNames(const std::string& chain, std::string& error) {
  FiltergraphOutline outline;
  if (!ReadFiltergraphOutline(chain, outline, error)) return false;
  for (const std::string& name : outline.names) {
    if (!AllowedFilters().count(name)) {
      error = "The filter \"" + name + "\" is not allowed.";
      return false;
    }
  }
  // The text is pasted between other stages joined by commas, so a ';' or a link label would
  // change how those stages are wired together.
  if (outline.chains != 1 || outline.labels != 0) {
    error = "Only a single chain of audio filters is allowed.";
    return false;
  }
  return true;
}

}  // namespace

// Empty text is accepted because that is how the user filter is switched off. The parse runs in a
// scratch graph that is freed again, so the playing graph is not touched.
bool ValidateCustomAudioFilter(const std::string& text, std::string& error) {
  if (text.empty()) return true;
  // Text made only of commas becomes empty here and is then refused, as it names no filter.
  const std::string chain = ChainWithoutTrailingCommas(text);
  if (!CheckCustomFilterNames(chain, error)) return false;
  // Only allowed filters reach FFmpeg's parser, which checks their options.
  AVFilterGraph* g = avfilter_graph_alloc();
  if (!g) {
    error = "Out of memory.";
    return false;
  }
  AVFilterInOut* inputs = nullptr;
  AVFilterInOut* outputs = nullptr;
  // The chain stands alone here, so its open ends come back in inputs and outputs. That is
  // expected and not an error, but both lists must be freed.
  const int r = avfilter_graph_parse2(g, chain.c_str(), &inputs, &outputs);
  bool ok = r >= 0;
  if (!ok) error = "The filter text does not parse: " + ErrorText(r);
  // Checks the filters FFmpeg really created, in case it read a name differently from the outline
  // reader.
  for (unsigned i = 0; ok && i < g->nb_filters; ++i) {
    const AVFilter* f = g->filters[i]->filter;
    if (!AllowedFilters().count(f->name)) {
      error = std::string("The filter \"") + f->name + "\" is not allowed.";
      ok = false;
    }
  }
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  avfilter_graph_free(&g);
  return ok;
}

// The check runs before the lock is taken, so the media thread does not wait for FFmpeg's parser.
// Storing the text does not rebuild anything: the graph keeps its old chain until RequestRebuild()
// is called or the format changes.
bool SetCustomAudioFilter(AudioFilterSettings& s, const std::string& text, std::string& error) {
  if (!ValidateCustomAudioFilter(text, error)) return false;
  std::lock_guard<std::mutex> lock(AudioFilterSettingsLock());
  s.customFilter = text;
  s.customFilterOn = text.empty() ? 0 : 1;
  return true;
}

AudioFilterGraph::AudioFilterGraph() = default;

AudioFilterGraph::~AudioFilterGraph() {
  FreeGraph();
  av_frame_free(&frame_);
}

// The source and sink belong to the graph and are freed with it, so their pointers must be cleared
// at the same time.
void AudioFilterGraph::FreeGraph() {
  avfilter_graph_free(&graph_);
  source_ = sink_ = nullptr;
}

void AudioFilterGraph::EmptyCache() {
  if (cache_) cache_->Reset();
}

// Meant to be called for each block: it returns 0 at once while the format is the same and no
// rebuild is requested. Otherwise the old graph is freed first, and the new one is stored only
// after it has been configured.
int AudioFilterGraph::Build(const AudioFilterSettings& s, int sampleRate, std::uint64_t layout) {
  if (!rebuildPending_ && sampleFormat_ == AV_SAMPLE_FMT_FLT && sampleRate_ == sampleRate && channelLayout_ == layout)
    return 0;
  if (!cache_) {
    cache_ = std::make_unique<AudioEffectCache>(AudioEffectCache::kGrowStep);
    cache_->SetErrorCallback(ReportAudioFilterError);
  }
  // Cleared before the settings are copied, so a request that arrives during the build stays set
  // and causes another one. The format is also recorded before anything can fail, so a failed
  // build is not repeated for every block; blocks pass through until the next request or format
  // change.
  rebuildPending_ = false;
  sampleFormat_ = AV_SAMPLE_FMT_FLT;
  sampleRate_ = sampleRate;
  channelLayout_ = layout;

  // Whatever happens below, the old graph is not used with the new format.
  const bool hadGraph = graph_ != nullptr;
  FreeGraph();
  // The cached bytes came from the old graph and may be in the old format, so they must not be
  // played after the switch.
  if (hadGraph) cache_->Reset();

  AVFilterGraph* g = avfilter_graph_alloc();
  if (!g) {
    std::fputs("Unable to create filter graph.\n", stderr);
    return AVERROR(ENOMEM);
  }
  // Freeing the graph also frees the filters created in it, so src and sink need no cleanup of
  // their own.
  auto fail = [&](int err) {
    avfilter_graph_free(&g);
    return err;
  };
  const AVFilter* abuffer = avfilter_get_by_name("abuffer");
  if (!abuffer) {
    std::fputs("Could not find the abuffer filter.\n", stderr);
    return fail(AVERROR_FILTER_NOT_FOUND);
  }
  char args[256];
  // A time base of one sample makes the sampleTime that Push() stores as pts a sample count: at
  // 48000 Hz, a pts of 48000 is one second.
  std::snprintf(args, sizeof args, "time_base=1/%d:sample_rate=%d:sample_fmt=%s:channel_layout=0x%" PRIx64, sampleRate,
                sampleRate, av_get_sample_fmt_name(AV_SAMPLE_FMT_FLT), layout);
  AVFilterContext* src = nullptr;
  if (avfilter_graph_create_filter(&src, abuffer, "in", args, nullptr, g) < 0) {
    std::fputs("Could not allocate the abuffer instance.\n", stderr);
    return fail(AVERROR(ENOMEM));
  }
  const AVFilter* abuffersink = avfilter_get_by_name("abuffersink");
  if (!abuffersink) return fail(AVERROR_FILTER_NOT_FOUND);
  AVFilterContext* sink = nullptr;
  if (avfilter_graph_create_filter(&sink, abuffersink, "out", nullptr, nullptr, g) < 0) {
    std::fputs("Could not allocate the abuffer instance.\n", stderr);
    return fail(AVERROR(ENOMEM));
  }
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  if (!outputs || !inputs) {
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    return fail(AVERROR(ENOMEM));
  }
  // The names are seen from outside the chain: the source's output feeds the chain's open input,
  // which FFmpeg calls "in" when it has no label, and the chain's open output feeds the sink as
  // "out". They are duplicated because avfilter_inout_free() frees them.
  outputs->name = av_strdup("in");
  outputs->filter_ctx = src;
  outputs->pad_idx = 0;
  outputs->next = nullptr;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = sink;
  inputs->pad_idx = 0;
  inputs->next = nullptr;

  // The settings as they are now; the panel may change them while this builds.
  AudioFilterSettings used;
  {
    std::lock_guard<std::mutex> lock(AudioFilterSettingsLock());
    used = s;
  }
  // A user chain is dropped so that the next build succeeds; a newer one set
  // meanwhile is left for the next build to try.
  auto dropUserChain = [&] {
    // The parameter s is const, so the change goes through the global object, and is skipped when
    // s is some other settings object. This takes the settings lock, so it must not be called with
    // that lock held.
    auto& settings = GetAudioFilterSettings();
    if (&settings != &s) return;
    std::lock_guard<std::mutex> lock(AudioFilterSettingsLock());
    if (settings.customFilter == used.customFilter) {
      settings.customFilterOn = 0;
      settings.customFilter.clear();
    }
  };
  // However the chain got into the settings, FFmpeg sees only allowed filter names.
  std::string refusal;
  if (used.customFilterOn && !used.customFilter.empty() &&
      !CheckCustomFilterNames(ChainWithoutTrailingCommas(used.customFilter), refusal)) {
    vp::TraceF("audio filters: the user chain is dropped: %s", refusal.c_str());
    dropUserChain();
    // The copy is cleared too, so this build goes on without the user chain instead of failing.
    used.customFilterOn = 0;
    used.customFilter.clear();
  }
  description_ = BuildAudioFilterDescription(used, sampleRate, layout);
  int r = avfilter_graph_parse_ptr(g, description_.c_str(), &inputs, &outputs, nullptr);
  // The parser leaves any unlinked ends in these lists, so they are freed on success and on
  // failure alike.
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  if (r < 0) {
    dropUserChain();
    lastError_ = ErrorText(r);
    return fail(r);
  }
  r = avfilter_graph_config(g, nullptr);
  if (r < 0) {
    lastError_ = ErrorText(r);
    return fail(r);
  }
  // The members take over the graph only now, so HasGraph() is never true for a graph that failed
  // to parse or configure.
  graph_ = g;
  source_ = src;
  sink_ = sink;
  av_frame_free(&frame_);
  frame_ = av_frame_alloc();
  return frame_ ? 0 : AVERROR(ENOMEM);
}

// Copies the block into a buffer owned by the frame, so the caller may reuse m.input afterwards.
// Without a graph it returns -1, and Pull() then lets the block through unchanged.
int AudioFilterGraph::Push(const AudioBlockMessage& m) {
  if (!graph_ || !frame_) return -1;
  av_frame_unref(frame_);
  frame_->sample_rate = sampleRate_;
  frame_->format = sampleFormat_;
  av_channel_layout_from_mask(&frame_->ch_layout, channelLayout_);
  frame_->nb_samples = static_cast<int>(m.frameCount);
  frame_->pts = m.sampleTime;
  // Format, layout and sample count must be set before this call, which sizes the buffer from
  // them.
  int r = av_frame_get_buffer(frame_, 0);
  if (r < 0) {
    lastError_ = ErrorText(r);
    return -1;
  }
  // The copy is bounded by both sizes: 480 stereo float frames are 480 * 8 = 3840 bytes, while
  // linesize may be larger because of padding.
  const std::size_t bytes = std::min<std::size_t>(std::size_t(m.blockAlign) * m.frameCount, frame_->linesize[0]);
  std::memcpy(frame_->data[0], m.input, bytes);
  // On success the source takes over the buffer and leaves the frame empty; on failure the frame
  // still holds it and has to be released.
  r = av_buffersrc_add_frame(source_, frame_);
  if (r < 0) {
    av_frame_unref(frame_);
    lastError_ = ErrorText(r);
    return -1;
  }
  return 0;
}

// Serves one whole block, from the cache if it holds enough, otherwise after draining the sink.
// outputWritten must be clear on entry. A result of 2 means the sink is drained, not that nothing
// was delivered: a block served from newly drained frames also returns 2, with outputWritten set.
int AudioFilterGraph::Pull(AudioBlockMessage& m) {
  if (!cache_) return -10;
  const std::size_t need = std::size_t(m.frameCount) * m.blockAlign;
  if (!graph_) {
    // no graph (its build failed): the block passes through as it is
    m.outputWritten = 1;
    return 0;
  }
  // The unprocessed block, kept for the case that the graph's output is not
  // finite (the output may overwrite the input in place).
  if (m.input && m.output) unprocessed_.assign(m.input, m.input + need / sizeof(float));
  else unprocessed_.clear();
  if (cache_->Count() >= need) {
    cache_->Read(m.output, need);
    m.outputWritten = 1;
    CheckFinite(m, need);
    GetAudioEffectHook().filterCachedBytes = cache_->Count();
    return 0;
  }
  int r = 0;
  // Takes every frame that is ready, not just enough for this block; the surplus waits in the
  // cache for later calls.
  while ((r = av_buffersink_get_frame(sink_, frame_)) >= 0) {
    const int bytesPerSample = av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame_->format));
    // A packed frame keeps all channels in plane 0, so stereo float takes 4 * 2 = 8 bytes per
    // sample; plane 0 of a planar frame holds a single channel.
    const int channels = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame_->format)) ? 1 : frame_->ch_layout.nb_channels;
    frameBytes_ = bytesPerSample * channels;
    const std::size_t bytes = std::min<std::size_t>(std::size_t(frame_->nb_samples) * frameBytes_, frame_->linesize[0]);
    cache_->Write(frame_->data[0], bytes);
    av_frame_unref(frame_);
  }
  if (cache_->Count() >= need) {
    cache_->Read(m.output, need);
    m.outputWritten = 1;
    CheckFinite(m, need);
  } else if (r != AVERROR(EAGAIN)) {
    // The sink has ended or failed, so the cache will not fill up any further. What is left goes
    // out and the rest of the block becomes silence: with 3000 of 8192 bytes, the last 5192 are
    // zeroed.
    const std::size_t got = cache_->Read(m.output, need);
    if (got < need) std::memset(reinterpret_cast<std::uint8_t*>(m.output) + got, 0, need - got);
    CheckFinite(m, need);
  }
  GetAudioEffectHook().filterCachedBytes = cache_->Count();
  if (r == AVERROR(EAGAIN)) {
    if (!m.outputWritten) m.needMoreInput = 1;
    return 2;
  }
  if (r == AVERROR_EOF) return 3;
  lastError_ = ErrorText(r);
  return -1;
}

// The scan stops at the first bad sample, and one is enough to replace the whole block. If no
// input copy was kept, the block becomes silence.
void AudioFilterGraph::CheckFinite(AudioBlockMessage& m, std::size_t bytes) {
  const std::size_t n = bytes / sizeof(float);
  bool finite = true;
  for (std::size_t i = 0; i < n && finite; ++i) finite = std::isfinite(m.output[i]);
  if (finite) return;
  // Never pass NaN or infinity on: the block plays unprocessed, and the graph
  // (whose filter state is now poisoned) is built afresh for the next block.
  if (unprocessed_.size() >= n) std::memcpy(m.output, unprocessed_.data(), n * sizeof(float));
  else std::memset(m.output, 0, bytes);
  // The rebuild also empties the cache, so bad samples still queued there are dropped with the old
  // graph.
  rebuildPending_ = true;
  // The flag is not cleared by a rebuild, so the user sees the notice once and not for every bad
  // block.
  if (!nonFiniteReported_) {
    nonFiniteReported_ = true;
    lastError_ = "the filter graph gave samples that are not finite";
    vp::TraceF("audio filters: %s (%s); the block plays unprocessed", lastError_.c_str(), description_.c_str());
    if (auto* notices = GetAudioEffectGlobals().Notices.load())
      notices->ShowMessage(L"The audio filters gave invalid sound; it plays unfiltered.", 10);
  }
}

AudioFilterGraph& GetAudioFilterGraph() {
  static AudioFilterGraph g;
  return g;
}

// Build() installs this as the cache's error callback. The pointer is loaded once, so the null
// check and both calls use the same object; with none set, nothing happens.
void ReportAudioFilterError(const std::wstring& text) {
  if (auto* n = GetAudioEffectGlobals().Notices.load()) {
    n->ShowMessage(text + L"(s-obc)", 10);
    n->PausePlayback();
  }
}
