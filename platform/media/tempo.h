// Pitch-preserving tempo change of interleaved float sound: a libavfilter graph
// of `atempo` stages (each within 0.5 .. 2.0, chained for rates outside it).
#pragma once
#include <cstddef>
#include <vector>

struct AVFilterGraph;
struct AVFilterContext;

namespace vp::media::detail {

// Splits a tempo factor into atempo stages, each within [0.5, 2.0].
std::vector<double> TempoStages(double rate);

class TempoFilter {
 public:
  TempoFilter() = default;
  ~TempoFilter();
  TempoFilter(const TempoFilter&) = delete;
  TempoFilter& operator=(const TempoFilter&) = delete;

  // (Re)builds the graph; false when libavfilter refuses it.
  bool Configure(int channels, int sampleRate, double rate);
  bool Configured() const { return graph_ != nullptr; }
  double Rate() const { return rate_; }
  int Channels() const { return channels_; }
  int SampleRate() const { return sampleRate_; }
  // Feeds `frames` interleaved frames and appends whatever the graph gives back.
  bool Process(const float* in, std::size_t frames, std::vector<float>* out);
  // Ends the input and appends the graph's remaining sound; the graph is then reset.
  void Drain(std::vector<float>* out);
  void Reset();

 private:
  void Collect(std::vector<float>* out);

  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* src_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  int channels_ = 0, sampleRate_ = 0;
  double rate_ = 1.0;
  long long pts_ = 0;
};

}  // namespace vp::media::detail
