/*
 * Turns the text of the encoding boxes into a media profile and carries one transcode from the
 * click to a finished or deleted file. A click takes the page's stream source, or reopens the
 * image folder and waits for the ready notice; both ways lead to StartTranscode. There a chain of
 * tasks creates the file, prepares, transcodes and reports, sharing one Run, and OnChainEnded
 * closes it on success and failure. run_ names the newest run, so a late step of an older one can
 * be told apart. Cancelling swaps CancelSource, while a started run keeps its own token.
 */
#include "media/player/uc_images_to_video.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cwctype>

#include "platform/core/hresult.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"

namespace Quenda {

using namespace vp::media;
using vp::Ref;
using vp::StorageFile;

// ---- profile -----------------------------------------------------------------

std::int32_t ReadBoxInteger(const std::wstring& text) {
  std::size_t i = 0;
  while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
  bool negative = false;
  // At most one sign is taken: "-7" gives -7, while "+-7" meets a second sign where a digit is due
  // and gives 0.
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  long long v = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    v = v * 10 + (text[i] - L'0');
    // Capping at 2147483648 after each digit keeps the next v * 10 far inside long long, however
    // many digits are typed. The cap is one above INT_MAX so that "-2147483648" still comes out
    // exact; the clamp below lowers the positive case to 2147483647.
    if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) v = -v;
  return static_cast<std::int32_t>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

std::wstring ProgressText(double percent) {
  // NaN, infinities and values not above 0 show as 0, and the 1e9 cap keeps the cast in range.
  // 99.9 shows as 99, so 100% does not appear early.
  long long p = std::isfinite(percent) && percent > 0 ? static_cast<long long>(std::min(percent, 1e9)) : 0;
  return L"Progress:  " + std::to_wstring(p) + L"%";
}

std::wstring CompletedText(unsigned skippedImages) {
  if (skippedImages == 0) return L"Completed!";
  return L"Completed! (" + std::to_wstring(skippedImages) + (skippedImages == 1 ? L" image skipped)" : L" images skipped)");
}

double ClampFrameRate(double f) {
  // Written as a negated comparison because NaN fails both f < 0.1 and f > 60.0 and would
  // otherwise be returned unchanged.
  if (!(f >= 0.1)) return 0.1;  // NaN as well
  return f > 60.0 ? 60.0 : f;
}

std::wstring TranscodeFailureText(TranscodeFailureReason reason) {
  switch (reason) {
    case TranscodeFailureReason::InvalidProfile: return L"Invalid profile.";
    case TranscodeFailureReason::CodecNotFound: return L"Codec not found.";
    default: return L"Unknown failure.";
  }
}

EncodingBoxes DefaultEncodingBoxes(std::wstring* frameRateBox) {
  const MediaEncodingProfile p = MediaEncodingProfile::CreateMp4(VideoEncodingQuality::Wvga);
  EncodingBoxes b;
  if (p.Video) {
    b.Width = std::to_wstring(p.Video->Width);
    b.Height = std::to_wstring(p.Video->Height);
    b.VideoBitrate = std::to_wstring(p.Video->Bitrate);
    if (frameRateBox) *frameRateBox = std::to_wstring(p.Video->FrameRate.Numerator);
  }
  if (p.Audio) {
    b.AudioBitsPerSample = std::to_wstring(p.Audio->BitsPerSample);
    b.ChannelCount = std::to_wstring(p.Audio->ChannelCount);
    b.AudioBitrate = std::to_wstring(p.Audio->Bitrate);
    b.SampleRate = std::to_wstring(p.Audio->SampleRate);
  }
  return b;
}

namespace {

// The profile's fields are unsigned: a negative box counts as 0.
std::uint32_t BoxValue(const std::wstring& text) {
  return static_cast<std::uint32_t>(std::max<std::int32_t>(0, ReadBoxInteger(text)));
}

}  // namespace

void BuildImagesToVideoProfile(int formatIndex, const EncodingBoxes& boxes, bool imageSequence, double& frameRate,
                               MediaEncodingProfile& profile, std::wstring& outputName, bool& mp4) {
  const bool wmv = formatIndex == 1;
  // The preset replaces the whole profile, so nothing of an earlier build remains, such as the
  // encoder properties set for an image sequence.
  profile = wmv ? MediaEncodingProfile::CreateWmv(VideoEncodingQuality::Wvga)
                : MediaEncodingProfile::CreateMp4(VideoEncodingQuality::Wvga);
  outputName = wmv ? L"Transcoded Video.wmv" : L"Transcoded Video.mp4";
  mp4 = !wmv;
  if (!profile.Video || !profile.Audio) throw vp::PlatformError(E_FAIL, "the profile has no video or no audio");
  VideoEncodingProperties& v = *profile.Video;
  v.Width = BoxValue(boxes.Width);
  v.Height = BoxValue(boxes.Height);
  v.Bitrate = BoxValue(boxes.VideoBitrate);
  frameRate = ClampFrameRate(frameRate);
  // The clamp just before keeps the product between 100 and 60000, so the cast cannot overflow.
  // 12.5 becomes 12500/1000; digits beyond the third decimal are cut.
  v.FrameRate = {static_cast<std::uint32_t>(frameRate * 1000), 1000};
  AudioEncodingProperties& a = *profile.Audio;
  a.BitsPerSample = BoxValue(boxes.AudioBitsPerSample);
  a.ChannelCount = BoxValue(boxes.ChannelCount);
  a.Bitrate = BoxValue(boxes.AudioBitrate);
  a.SampleRate = BoxValue(boxes.SampleRate);
  if (!mp4) return;
  v.ProfileId = H264ProfileIds::High;
  if (imageSequence) {
    profile.VideoEncoderProperties[EncoderPropertyKeys::RateControlMode] = 3;  // quality-based
    profile.VideoEncoderProperties[EncoderPropertyKeys::Quality] = 100;
    profile.VideoEncoderProperties[EncoderPropertyKeys::QualityVsSpeed] = 100;
    profile.VideoEncoderProperties[EncoderPropertyKeys::MaxBitRate] = 1'000'000'000;
  }
}

// ---- panel -------------------------------------------------------------------

// One transcode chain: its token, the file it writes and the sequence it reads.
struct UcImagesToVideo::Run {
  vp::CancellationToken token;
  Ref<StorageFile> file;
  Ref<ImgSeqMSS> sequence;
  bool transcoding = false;  // between the start of the transcode and its end
};

Ref<UcImagesToVideo> UcImagesToVideo::Create(std::weak_ptr<IImagesToVideoPage> owner, vp::Dispatcher& uiDispatcher) {
  return Ref<UcImagesToVideo>(new UcImagesToVideo(std::move(owner), uiDispatcher));
}

UcImagesToVideo::UcImagesToVideo(std::weak_ptr<IImagesToVideoPage> owner, vp::Dispatcher& uiDispatcher)
    : owner_(std::move(owner)), ui_(uiDispatcher) {
  EncodingProfile = MediaEncodingProfile::CreateMp4(VideoEncodingQuality::Wvga);
  Boxes = DefaultEncodingBoxes(&FrameRateBox);
}

UcImagesToVideo::~UcImagesToVideo() { CancelSource.Cancel(); }

void UcImagesToVideo::SetInputsEnabled(bool enabled) {
  InputsEnabled = enabled;
  Changed();
}

void UcImagesToVideo::SetCancelEnabled(bool enabled) {
  CancelEnabled = enabled;
  Changed();
}

void UcImagesToVideo::ShowError(const std::wstring& text) {
  // The texts are set first because the two calls below raise StateChanged, where the drawn panel
  // re-reads them. StatusText is left as it is.
  ErrorColor = TextColor::Red;
  ErrorText = text;
  SetInputsEnabled(true);
  SetCancelEnabled(false);
}

void UcImagesToVideo::DeleteOutput(Ref<StorageFile> file) {
  if (!file) return;
  auto self = shared_from_this();
  ++pendingDeletes_;
  file->DeleteAsync().Then(&ui_, [self](vp::Task<void> t) {
    // Counted down before Get(), which throws if the deletion failed; otherwise a failure would
    // leave DeletePending() true for good.
    --self->pendingDeletes_;
    try {
      t.Get();
    } catch (const vp::PlatformError& e) {
      // Two deletions of one file are normal: a cancel click deletes the running file and
      // OnChainEnded deletes it again. The later one may find it gone, which is not shown to the
      // user.
      if (e.Code() != HR_FILE_NOT_FOUND) self->ShowError(vp::Utf8ToWide(e.what()));
    } catch (const std::exception& e) {
      self->ShowError(vp::Utf8ToWide(e.what()));
    }
  });
}

// Called for a refused transcode, just before the chain is ended with a cancellation. The error
// text set here stays, since that ending writes StatusText and not ErrorText.
void UcImagesToVideo::ReportTranscodeFailure(TranscodeFailureReason reason) {
  if (OutputFile) DeleteOutput(OutputFile);
  ShowError(TranscodeFailureText(reason));
}

void UcImagesToVideo::BuildEncodingProfile() {
  auto page = owner_.lock();
  const bool imageSequence = page && page->MediaKind() == 1;
  try {
    BuildImagesToVideoProfile(FormatIndex, Boxes, imageSequence, FrameRate, EncodingProfile, OutputName, IsMp4);
  } catch (const vp::PlatformError& e) {
    vp::TraceF("images to video: the profile stopped part way: %s", e.what());
  }
}

void UcImagesToVideo::OnTranscodeClick() {
  auto page = owner_.lock();
  if (!page) return;
  page->StopPlayer();
  TranscodeSource = nullptr;
  const int kind = page->MediaKind();
  if (kind == 0 || kind == 2) TranscodeSource = page->MediaSourceStreamSource();
  if (TranscodeSource) {
    StartTranscode();
    return;
  }
  // Reached for an image sequence, for other kinds, and when the FFmpeg source holds no stream.
  // The held sequence serves here as the sign that a folder was opened; LoadFolderImages builds a
  // new one for the encoder, stamped at the clamped rate.
  if (!ImageSequence) {
    StatusColor = TextColor::Red;
    StatusText = L"No source or current source not supported. ";
    Changed();
    return;
  }
  LoadFolderImages(false);
}

void UcImagesToVideo::LoadFolderImages(bool play) {
  if (!ImageFolder) return;
  auto self = shared_from_this();
  ImageFolder->GetFilesAsync().Then(&ui_, [self, play](vp::Task<std::vector<Ref<StorageFile>>> t) {
    std::vector<Ref<StorageFile>> files;
    try {
      files = t.Get();
    } catch (const std::exception& e) {
      if (!play) self->ShowError(vp::Utf8ToWide(e.what()));
      return;
    }
    self->OpenImageSequence(files, play);
  });
}

void UcImagesToVideo::OpenImageSequence(const std::vector<Ref<StorageFile>>& files, bool play) {
  ImageSequence.reset();
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const auto& f : files)
    if (f) paths.push_back(f->Path().string());
  // The panel holds the sequence and gives it this callback, so a shared pointer here could keep
  // both alive in a cycle.
  std::weak_ptr<UcImagesToVideo> weak = weak_from_this();
  // A sequence for the encoder is stamped at the rate the video is encoded at
  // (the profile clamps it), so no image is dropped or repeated.
  const double rate = play ? FrameRate : ClampFrameRate(FrameRate);
  // A sequence replaced before it was ready goes with its ready notice.
  ImageSequence = ImgSeqMSS::Create(
      paths, rate,
      [weak, play] {
        if (auto self = weak.lock()) self->OnImageSequenceReady(play);
      },
      &ui_);
}

void UcImagesToVideo::OnImageSequenceReady(bool play) {
  if (play) {
    auto page = owner_.lock();
    if (!page) return;
    if (!ImageSequence) {
      page->ShowMessageDialog(L"Cannot open images in folder. X2");
      return;
    }
    page->SetImageSequenceMedia(ImageSequence->Width, ImageSequence->Height, ImageSequence->FrameRate);
    Ref<MediaStreamSource> source = ImageSequence->StreamSource();
    if (!source) {
      page->ShowMessageDialog(L"Cannot open images in folder. X1");
      return;
    }
    ImageSequence->FlipVertically = false;
    page->SetPlayerMediaStreamSource(std::move(source));
    return;
  }
  if (!ImageSequence || !ImageSequence->StreamSource()) return;
  TranscodeSource = ImageSequence->StreamSource();
  // Our transcoder reads BGRA frames top row first, as the player shows them:
  // the frames stay upright.
  ImageSequence->FlipVertically = false;
  StartTranscode();
}

void UcImagesToVideo::StartTranscode() {
  SetInputsEnabled(false);
  BuildEncodingProfile();
  Transcoder.VideoProcessingAlgorithm =
      QualityIndex > 0 ? MediaVideoProcessingAlgorithm::MrfCrf444 : MediaVideoProcessingAlgorithm::Default;
  ErrorText.clear();
  Changed();
  if (!TranscodeSource) return;

  auto run = std::make_shared<Run>();
  run->token = CancelSource.Token();
  if (ImageSequence && ImageSequence->StreamSource() == TranscodeSource) run->sequence = ImageSequence;
  run_ = run;
  auto self = shared_from_this();
  vp::Dispatcher* ui = &ui_;
  // The later steps use these copies, so a change to the panel's fields after the click does not
  // reach a running transcode.
  Ref<MediaStreamSource> source = TranscodeSource;
  MediaEncodingProfile profile = EncodingProfile;
  std::wstring name = OutputName;

  vp::RunTask([name] {
    // An existing video of the same name is kept; the new file gets a different name.
    return vp::KnownFolders::VideosLibrary()->CreateFileAsync(name, vp::CreationCollisionOption::GenerateUniqueName);
  })
      .Then(ui,
            [self, run, source, profile](Ref<StorageFile> file) {
              // Stored before the cancellation check: if that throws, OnChainEnded finds the newly
              // created file here and deletes it.
              run->file = file;
              self->OutputFile = file;
              run->token.ThrowIfCanceled();
              // The transcoder writes the file by its path (through a temporary
              // file beside it), so there is no stream to open here.
              self->StatusText = L"Starting...";
              self->Changed();
              return self->Transcoder.PrepareMediaStreamSourceTranscodeAsync(source, file->Path().string(), profile);
            })
      .Then(ui,
            [self, run, ui](Ref<PrepareTranscodeResult> prepared) -> vp::Task<void> {
              run->token.ThrowIfCanceled();
              if (!prepared->CanTranscode()) {
                vp::TraceF("images to video: refused: %s", prepared->FailureMessage().c_str());
                self->ReportTranscodeFailure(prepared->FailureReason());
                throw vp::TaskCanceledError();
              }
              self->StatusColor = TextColor::Lime;
              self->StatusText = ProgressText(0);
              self->SetCancelEnabled(true);
              // Set before TranscodeAsync so that the first progress report passes the check in
              // the callback.
              run->transcoding = true;
              std::weak_ptr<UcImagesToVideo> weak = self;
              // Raised on the transcoding thread: the text changes on the UI thread.
              auto progress = [weak, run, ui = vp::WeakDispatcher(ui)](double percent) {
                ui.RunAsync([weak, run, percent] {
                  auto s = weak.lock();
                  // A report posted just before the end can run after it. Without these tests it
                  // would overwrite "Completed!" or "Cancelled!", or the text of a newer run.
                  if (!s || s->run_ != run || !run->transcoding || run->token.IsCanceled()) return;
                  s->StatusText = ProgressText(percent);
                  s->Changed();
                });
              };
              return prepared->TranscodeAsync(progress, run->token);
            })
      .Then(ui,
            [self, run] {
              // A cancel that comes as the transcode finishes still counts: the step throws and
              // OnChainEnded deletes the finished file.
              run->token.ThrowIfCanceled();
              run->transcoding = false;
              self->StatusText = CompletedText(run->sequence ? run->sequence->SkippedCount() : 0);
              self->OutputPathText = run->file->PathW();
              self->OutputButtonVisible = true;
              self->SetInputsEnabled(true);
              self->SetCancelEnabled(false);
            })
      .Then(ui, [self, run](vp::Task<void> t) { self->OnChainEnded(run, t.Error()); });
}

void UcImagesToVideo::OnChainEnded(const std::shared_ptr<Run>& run, std::exception_ptr error) {
  run->transcoding = false;
  // A newer run may have replaced this one and must stay current. The reset comes before the state
  // changes below, so listeners already see Transcoding() as false.
  if (run_ == run) run_.reset();
  if (!error) return;
  // A failed or cancelled transcode leaves no file behind.
  if (run->file) DeleteOutput(run->file);
  try {
    std::rethrow_exception(error);
  } catch (const vp::TaskCanceledError&) {
    StatusColor = TextColor::Red;
    StatusText = L"Cancelled!";
    SetInputsEnabled(true);
    SetCancelEnabled(false);
  } catch (const std::exception& e) {
    ShowError(vp::Utf8ToWide(e.what()));
  } catch (...) {
    ShowError(L"Unknown failure.");
  }
}

void UcImagesToVideo::OnCancelClick() {
  try {
    CancelSource.Cancel();
    // A cancelled source stays cancelled; without a new one the next transcode would stop at its
    // first check.
    CancelSource = vp::CancellationTokenSource();
    // Only the file of the running transcode: a finished video stays.
    if (OutputFile && run_ && run_->file == OutputFile) DeleteOutput(OutputFile);
  } catch (const std::exception& e) {
    ShowError(vp::Utf8ToWide(e.what()));
  }
  Changed();
}

}  // namespace Quenda
