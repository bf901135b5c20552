// Inside the player: one Session per opened media. The reader thread demuxes a
// file (or, for a MediaStreamSource, answers Starting while one pull thread per
// stream raises SampleRequested); one decoder thread per active stream; the
// audio output pulls decoded sound (the master clock) and the presenter thread
// shows each picture when the clock reaches it.
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/output.h"
#include "platform/media/ffmpeg_util.h"
#include "platform/media/player.h"

namespace vp::media::detail {

class EffectChain;

// What a session reports to its player (called on session threads).
struct SessionEvents {
  std::function<void(HRESULT hr, const std::wstring& message)> failed;
  std::function<void()> opened;
  std::function<void()> ended;
  std::function<void()> seekCompleted;
  std::function<void(TimeSpan from, TimeSpan to)> positionAdvanced;
  std::function<void(const std::string& classId, HRESULT hr)> effectFailed;
  // A stream source could not keep up: playback holds (true) until enough is queued again (false).
  std::function<void(bool buffering)> buffering;
};

struct SessionSettings {
  IClock* clock = nullptr;
  bool untimed = false;
  std::function<std::unique_ptr<audio::IAudioOutput>()> audioOutputFactory;
  std::function<void(const Ref<VideoFrame>&)> present;
  // A seek made the pictures presented so far out of date (see IVideoSink::Withdraw).
  std::function<void()> withdraw;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(SessionSettings settings, SessionEvents events);
  ~Session();

  // Starts opening on the reader thread; the result arrives through the events.
  void OpenFile(const std::string& path);
  void OpenStreamSource(Ref<MediaStreamSource> source);
  void Shutdown();

  void SetPlaying(bool playing);
  bool Playing() const { return playing_; }
  bool Buffering() const;
  void Seek(TimeSpan t);
  void StepForward();
  void StepBackward();
  void SetRate(double r);
  void SetVolume(double v, double balance, bool muted);

  TimeSpan Position() const;
  // Known once the media opened (the reader writes them before it says so).
  TimeSpan Duration() const { return opened_ ? duration_ : 0; }
  unsigned VideoWidth() const { return opened_ ? videoWidth_ : 0; }
  unsigned VideoHeight() const { return opened_ ? videoHeight_ : 0; }
  bool Ended() const { return ended_; }
  std::vector<AudioTrackInfo> AudioTracks() const;
  int SelectedAudioTrack() const { return selectedAudio_; }
  void SelectAudioTrack(int index);
  audio::IAudioOutput* Output() const { return output_.get(); }
  // S_OK, or why the audio output did not open (the sound then goes to a silent sink).
  HRESULT AudioOutputFailure() const { return audioOutputFailure_; }

  void SetEffects(std::shared_ptr<EffectChain> audioFx, std::shared_ptr<EffectChain> videoFx);

 private:
  struct Track;
  struct Unit;
  struct PacketQueue;
  struct AudioChunk;
  struct Slot;

  void ReaderFileMain(std::string path);
  void ReaderMssMain();
  void PullMain(Slot* slot);
  void DecoderMain(Slot* slot);
  void PresenterMain();
  HRESULT SetUpOutputs();
  void StartThreads();
  bool Stopping() const { return stop_; }
  void Fail(HRESULT hr, const std::wstring& msg);
  bool EnoughBuffered();
  void PushUnit(Slot* slot, Unit&& u);
  void FlushDecoded();
  void DecodeAudioFrame(Slot* slot, AVFrame* f, int serial);
  void EmitAudio(AudioChunk&& c, int serial);  // audio effects, then the ring
  void EmitTempoOutput(Slot* slot, std::vector<float>&& data, double rate, int serial);
  void DrainTempo(Slot* slot, int serial);
  void DecodeVideoFrame(Slot* slot, AVFrame* f, int serial);
  // False when a key packet or a decoded picture shows the stream's size claim
  // unbacked by its data (not decoded, not shown; the stream is given up after a few).
  bool PacketBacked(Slot* slot, const AVPacket* p);
  bool PictureBacked(Slot* slot, const AVFrame* f);
  // Counts one unbacked picture; true when the stream was given up for them.
  bool UnbackedPicture(Slot* slot, int width, int height, int bytes);
  // Decoder thread: whether a picture of time t is too late to be shown (the
  // clock has passed its end); keeps the decoder's skipping in step.
  bool PictureTooLate(TimeSpan t, TimeSpan dur, int serial);
  // Whether a video packet's picture ends before the target of the last seek.
  bool PacketBeforeTarget(const Slot* slot, const AVPacket* p) const;
  // Sends a packet (nullptr: the end of input) and takes what it gives.
  void Decode(Slot* slot, AVPacket* packet, AVFrame* frame, int serial);
  void NoteDecodeError(Slot* slot, int err);
  // A video stream that gives no picture: playback goes on with the sound, or fails without one.
  void GiveUpVideo(Slot* slot, int err, const std::wstring& reason = {});
  void SetVideoSize(const Track& t);  // the natural size: the picture's, turned upright
  // Fills an output block; returns the frames that are the media's (its sound
  // and, untimed, the silence of a gap in its timestamps), the rest is padding.
  std::size_t Pull(float* out, std::size_t frames);
  TimeSpan MasterClock() const;  // holds clockM_
  // Buffering of a stream source (clockM_ held): +1 when it started, -1 when it ended, else 0.
  int UpdateBuffering();
  bool SourceStarved(Slot* slot);
  void ReportBuffering(int change, std::unique_lock<std::mutex>& l);
  void RebaseWall(TimeSpan media);
  void CheckEnded();
  HRESULT OpenDecoder(Slot* slot);

  SessionSettings settings_;
  SessionEvents events_;
  IClock* clock_;

  std::atomic<bool> stop_{false};
  std::atomic<bool> playing_{false};
  bool pullMayWait_ = false;  // the output's pull may sleep while paused (set before the output starts)
  std::atomic<bool> opened_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> failed_{false};  // a failed session does not end afterwards
  std::atomic<int> serial_{0};
  std::atomic<double> rate_{1.0};
  std::atomic<double> volume_{1.0};
  std::atomic<double> balance_{0.0};
  std::atomic<bool> muted_{false};
  TimeSpan duration_ = 0;
  unsigned videoWidth_ = 0, videoHeight_ = 0;
  std::atomic<int> selectedAudio_{-1};

  // Inputs.
  AVFormatContext* fmt_ = nullptr;
  TimeSpan startOffset_ = 0;  // container start time in ticks
  Ref<MediaStreamSource> mss_;
  std::vector<std::unique_ptr<Track>> tracks_;
  std::vector<int> audioTracks_;  // indexes into tracks_
  std::unique_ptr<Slot> audio_, video_;

  // Commands to the reader.
  std::mutex cmdM_;
  std::condition_variable cmdCv_;
  std::optional<TimeSpan> seekRequest_;
  std::optional<int> switchRequest_;

  // Decoded audio (the ring the output pulls from) and decoded pictures.
  mutable std::mutex clockM_;
  std::condition_variable clockCv_;
  std::deque<AudioChunk> audioRing_;
  std::size_t audioRingFrames_ = 0;
  std::deque<Ref<VideoFrame>> videoQueue_;
  std::deque<int> videoQueueSerial_;
  bool audioEos_ = false, videoEos_ = false;  // the decoder delivered its last data (current serial)
  bool audioDone_ = true, videoDone_ = true;  // the output played it
  TimeSpan audioClock_ = 0;
  TimeSpan wallBaseMedia_ = 0;
  vp::Duration wallBase_{0};
  TimeSpan seekTarget_ = 0;
  bool seeking_ = false;
  bool prerollPending_ = false;
  bool presenting_ = false;  // the presenter is handing a picture to the outputs
  bool buffering_ = false;
  std::optional<std::chrono::steady_clock::time_point> starvedSince_;
  int stepRequests_ = 0;
  TimeSpan lastShown_ = -1;
  bool firstPictureTold_ = false;
  // Pictures decoded too late for the clock: not shown, and while the decoder
  // stays behind it skips the pictures nothing refers to (decoder thread only,
  // the count read at the end).
  int latePictures_ = 0;
  std::atomic<int> droppedPictures_{0};
  bool skippingPictures_ = false;
  TimeSpan lastReported_ = 0;
  int endedSerial_ = -1;

  std::unique_ptr<audio::IAudioOutput> output_;
  HRESULT audioOutputFailure_ = S_OK;
  audio::AudioFormat outFormat_;
  std::shared_ptr<EffectChain> audioFx_, videoFx_;
  std::mutex fxM_;

  std::thread reader_, presenter_;
  std::vector<std::thread> workers_;
};

}  // namespace vp::media::detail
