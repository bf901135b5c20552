/*
 * Changes the speed of interleaved float sound through an FFmpeg filter graph: a source, a chain
 * of atempo stages, a format stage and a sink. Configure builds the graph and has to succeed
 * first; Process then feeds sound in and appends whatever is ready, and Drain fetches the rest and
 * prepares a fresh graph. A null graph marks the unconfigured state, in which Process fails and
 * Drain does nothing.
 */
#include "platform/media/tempo.h"

#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

namespace vp::media::detail {

// Splits the rate into factors from 0.5 to 2 whose product is the rate: 5 gives 2, 2 and 1.25, and
// 0.2 gives 0.5, 0.5 and 0.8. Above 2 a single atempo would skip samples instead of blending them.
std::vector<double> TempoStages(double rate) {
  std::vector<double> stages;
  // The negated test catches NaN as well. With no stages, Configure links the source straight to
  // the format stage.
  if (!(rate > 0)) return stages;
  while (rate > 2.0) {
    stages.push_back(2.0);
    rate /= 2.0;
  }
  while (rate < 0.5) {
    stages.push_back(0.5);
    rate /= 0.5;
  }
  stages.push_back(rate);
  return stages;
}

TempoFilter::~TempoFilter() { Reset(); }

void TempoFilter::Reset() {
  // Frees the filters along with the graph and sets the pointer to null, so a repeated call is
  // harmless. src_ and sink_ belong to the graph and must not be freed separately.
  avfilter_graph_free(&graph_);
  src_ = sink_ = nullptr;
  pts_ = 0;
}

bool TempoFilter::Configure(int channels, int sampleRate, double rate) {
  Reset();
  channels_ = channels;
  sampleRate_ = sampleRate;
  rate_ = rate;
  graph_ = avfilter_graph_alloc();
  if (!graph_) return false;
  // Has to be set before filters are added to the graph.
  graph_->nb_threads = 1;
  AVChannelLayout layout;
  av_channel_layout_default(&layout, channels);
  char layoutName[64] = {};
  av_channel_layout_describe(&layout, layoutName, sizeof layoutName);
  av_channel_layout_uninit(&layout);
  char args[256];
  // With a time base of one sample period, pts_ can simply count frames. The format and layout
  // must agree with the frames that Process sends.
  std::snprintf(args, sizeof args, "time_base=1/%d:sample_rate=%d:sample_fmt=flt:channel_layout=%s", sampleRate,
                sampleRate, layoutName);
  if (avfilter_graph_create_filter(&src_, avfilter_get_by_name("abuffer"), "in", args, nullptr, graph_) < 0 ||
      avfilter_graph_create_filter(&sink_, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, graph_) <
          0) {
    Reset();
    return false;
  }
  AVFilterContext* last = src_;
  int i = 0;
  for (double s : TempoStages(rate)) {
    AVFilterContext* stage = nullptr;
    char tempo[64];
    std::snprintf(tempo, sizeof tempo, "tempo=%.9f", s);
    // Numbered names keep the stages apart within the graph.
    std::string name = "tempo" + std::to_string(i++);
    if (avfilter_graph_create_filter(&stage, avfilter_get_by_name("atempo"), name.c_str(), tempo, nullptr, graph_) <
            0 ||
        avfilter_link(last, 0, stage, 0) < 0) {
      Reset();
      return false;
    }
    last = stage;
  }
  // Keep the sound as interleaved float at the same rate and layout.
  AVFilterContext* fmt = nullptr;
  char fmtArgs[160];
  std::snprintf(fmtArgs, sizeof fmtArgs, "sample_fmts=flt:sample_rates=%d:channel_layouts=%s", sampleRate,
                layoutName);
  // Collect reads the sink's data as interleaved float, which this stage guarantees. The graph is
  // configured last, since formats are negotiated over the finished links.
  if (avfilter_graph_create_filter(&fmt, avfilter_get_by_name("aformat"), "fmt", fmtArgs, nullptr, graph_) < 0 ||
      avfilter_link(last, 0, fmt, 0) < 0 || avfilter_link(fmt, 0, sink_, 0) < 0 ||
      avfilter_graph_config(graph_, nullptr) < 0) {
    Reset();
    return false;
  }
  return true;
}

void TempoFilter::Collect(std::vector<float>* out) {
  AVFrame* f = av_frame_alloc();
  // The call returns a negative value both when more input is needed and at the end, so either
  // ends the loop. Output is appended, and what out already holds stays.
  while (av_buffersink_get_frame(sink_, f) >= 0) {
    std::size_t n = static_cast<std::size_t>(f->nb_samples) * static_cast<std::size_t>(channels_);
    const float* p = reinterpret_cast<const float*>(f->data[0]);
    out->insert(out->end(), p, p + n);
    av_frame_unref(f);
  }
  av_frame_free(&f);
}

bool TempoFilter::Process(const float* in, std::size_t frames, std::vector<float>* out) {
  if (!graph_) return false;
  if (frames == 0) return true;
  AVFrame* f = av_frame_alloc();
  if (!f) return false;
  f->format = AV_SAMPLE_FMT_FLT;
  f->sample_rate = sampleRate_;
  av_channel_layout_default(&f->ch_layout, channels_);
  f->nb_samples = static_cast<int>(frames);
  f->pts = pts_;
  if (av_frame_get_buffer(f, 0) < 0) {
    av_frame_free(&f);
    return false;
  }
  std::memcpy(f->data[0], in, frames * static_cast<std::size_t>(channels_) * sizeof(float));
  // Two blocks of 1024 frames are stamped 0 and 1024, so the graph sees sound without gaps.
  pts_ += static_cast<long long>(frames);
  // KEEP_REF leaves our reference in place, so the frame is freed here whether or not the graph
  // accepted it. Success may still add nothing to out, as atempo holds sound back.
  int r = av_buffersrc_add_frame_flags(src_, f, AV_BUFFERSRC_FLAG_KEEP_REF);
  av_frame_free(&f);
  if (r < 0) return false;
  Collect(out);
  return true;
}

void TempoFilter::Drain(std::vector<float>* out) {
  if (!graph_) return;
  // A null frame signals the end and releases the sound still held in the stages. The source takes
  // no input after that, so the graph is rebuilt with the same settings and time restarts at 0.
  if (av_buffersrc_add_frame_flags(src_, nullptr, 0) >= 0) Collect(out);
  int ch = channels_, sr = sampleRate_;
  double r = rate_;
  Configure(ch, sr, r);
}

}  // namespace vp::media::detail
