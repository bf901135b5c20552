// UcImagesToVideo: the images-to-video panel. It turns the images of a folder
// (an ImgSeqMSS) or the media the page plays through its FFmpeg stream source
// into an MP4 or WMV file in the Videos library.
//
// The panel's texts and control states are plain state here: the drawn panel
// binds to them and re-reads them on StateChanged. Every handler and every
// step of the transcode chain runs on the panel's UI dispatcher; the
// transcoder's progress, raised on its own thread, is posted there.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/player/image_sequence.h"
#include "platform/core/dispatcher.h"
#include "platform/core/runtime.h"
#include "platform/core/task.h"
#include "platform/media/stream_source.h"
#include "platform/media/transcoder.h"
#include "platform/storage/storage_file.h"

namespace Quenda {

// What the panel asks of the page that owns it (all on the UI thread).
class IImagesToVideoPage {
 public:
  virtual ~IImagesToVideoPage() = default;
  // UcPlayer::Stop on the page's player.
  virtual void StopPlayer() = 0;
  // The MediaStreamSource of the page's FFmpeg stream source; null when the page holds none.
  virtual vp::Ref<vp::media::MediaStreamSource> MediaSourceStreamSource() = 0;
  // 0 a file through the FFmpeg source, 1 an image sequence, 2 a stream, other kinds above.
  virtual int MediaKind() const = 0;

  // Playing a ready image sequence (OpenImageSequence with play true), in this order:
  // the page's media state: MediaKind (its OpenMode) 1, MediaWidth and MediaHeight
  // the sequence's picture size, MediaFrameRate the sequence's rate, HasVideo true.
  virtual void SetImageSequenceMedia(int width, int height, double frameRate) = 0;
  // UcPlayer::SetMediaStreamSource on the page's player.
  virtual void SetPlayerMediaStreamSource(vp::Ref<vp::media::MediaStreamSource> source) = 0;
  // A message dialog with the text.
  virtual void ShowMessageDialog(const std::wstring& text) = 0;

  // The page's picture size and frame rate of the current media (its
  // VideoWidth, VideoHeight, FrameRate), which the drawn panel shows.
  virtual int VideoWidth() const { return 0; }
  virtual int VideoHeight() const { return 0; }
  virtual double FrameRate() const { return 1.0; }
};

enum class TextColor { Default, Red, Lime };

// The seven encoding boxes as the user typed them.
struct EncodingBoxes {
  std::wstring AudioBitsPerSample;
  std::wstring SampleRate;
  std::wstring AudioBitrate;
  std::wstring ChannelCount;
  std::wstring Width;
  std::wstring Height;
  std::wstring VideoBitrate;
};

// A box's integer: its leading decimal integer (optional blanks and sign), 0
// when the text starts with no digits; out-of-range values saturate.
std::int32_t ReadBoxInteger(const std::wstring& text);
// "Progress:  " with the percentage truncated to an integer, then "%".
std::wstring ProgressText(double percent);
// "Completed!", with the number of images left out when some were.
std::wstring CompletedText(unsigned skippedImages);

// The panel's frame rate as it is encoded: 0.1..60 (anything else, NaN too, to the nearer end).
double ClampFrameRate(double frameRate);
// The error text for a refused transcode.
std::wstring TranscodeFailureText(vp::media::TranscodeFailureReason reason);

// The boxes as the panel fills them at construction: the MP4 WVGA profile's values.
EncodingBoxes DefaultEncodingBoxes(std::wstring* frameRateBox = nullptr);

// The images-to-video encoding: MP4 unless the format index is 1 (WMV), sizes
// and rates from the boxes, frame rate clamped to 0.1..60 (the clamped value is
// stored back into frameRate) as a ratio over 1000; for MP4 the H.264 High
// profile and, for an image sequence, the quality-based encoder properties.
// Fields are set one by one, so a failure part way keeps those set before it.
void BuildImagesToVideoProfile(int formatIndex, const EncodingBoxes& boxes, bool imageSequence, double& frameRate,
                               vp::media::MediaEncodingProfile& profile, std::wstring& outputName, bool& mp4);

class UcImagesToVideo : public std::enable_shared_from_this<UcImagesToVideo> {
 public:
  // The page is held weakly: the page owns its panels.
  static vp::Ref<UcImagesToVideo> Create(std::weak_ptr<IImagesToVideoPage> owner, vp::Dispatcher& uiDispatcher);
  ~UcImagesToVideo();
  UcImagesToVideo(const UcImagesToVideo&) = delete;
  UcImagesToVideo& operator=(const UcImagesToVideo&) = delete;

  // Handlers.
  void OnTranscodeClick();
  void OnCancelClick();

  // Runs one transcode from TranscodeSource into the Videos library.
  void StartTranscode();
  void BuildEncodingProfile();
  void ShowError(const std::wstring& text);
  void ReportTranscodeFailure(vp::media::TranscodeFailureReason reason);
  void SetInputsEnabled(bool enabled);
  void SetCancelEnabled(bool enabled);

  // Opens every file of ImageFolder as an image sequence; with play false the
  // ready sequence is transcoded. Without a folder nothing happens.
  void LoadFolderImages(bool play);
  // Holds a new sequence of the files at FrameRate (none when no file is an
  // accepted image). Once it is ready: with play, the page plays it
  // (IImagesToVideoPage); without, it is transcoded. A sequence replaced by a
  // later call before it was ready is dropped unseen.
  void OpenImageSequence(const std::vector<vp::Ref<vp::StorageFile>>& files, bool play);

  // Fields.
  std::wstring OutputName = L"Output.mp4";
  vp::media::MediaEncodingProfile EncodingProfile;
  vp::Ref<vp::StorageFile> OutputFile;
  vp::media::MediaTranscoder Transcoder;
  vp::CancellationTokenSource CancelSource;
  bool IsMp4 = true;
  vp::Ref<vp::media::MediaStreamSource> TranscodeSource;
  double FrameRate = 10.0;
  vp::Ref<ImgSeqMSS> ImageSequence;
  vp::Ref<vp::StorageFolder> ImageFolder;

  // Texts and control states of the panel.
  std::wstring StatusText;
  TextColor StatusColor = TextColor::Default;
  std::wstring ErrorText;
  TextColor ErrorColor = TextColor::Default;
  std::wstring OutputPathText;
  bool OutputButtonVisible = false;
  bool InputsEnabled = true;   // format selector and Transcode button
  bool CancelEnabled = false;  // Cancel button
  EncodingBoxes Boxes;
  std::wstring FrameRateBox;
  int FormatIndex = 0;   // 1 = WMV, any other = MP4
  int QualityIndex = 0;  // above 0: the higher-quality video processing

  // Raised on the UI thread after the state above changed.
  vp::Event<> StateChanged;

  // True while a transcode chain runs (from StartTranscode to its end).
  bool Transcoding() const { return run_ != nullptr; }
  // True while the deletion of an output file has not yet reported back.
  bool DeletePending() const { return pendingDeletes_ > 0; }

 private:
  int pendingDeletes_ = 0;  // UI thread only
  struct Run;
  UcImagesToVideo(std::weak_ptr<IImagesToVideoPage> owner, vp::Dispatcher& uiDispatcher);
  void OnImageSequenceReady(bool play);
  void OnChainEnded(const std::shared_ptr<Run>& run, std::exception_ptr error);
  // Deletes a written or partial file; a file that is already gone is no error.
  void DeleteOutput(vp::Ref<vp::StorageFile> file);
  void Changed() { StateChanged(); }

  std::weak_ptr<IImagesToVideoPage> owner_;
  vp::Dispatcher& ui_;
  std::shared_ptr<Run> run_;
};

}  // namespace Quenda
