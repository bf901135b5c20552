// The open road of the main page: a file (or the playlist's current item)
// becomes playback through the platform's decoders or the FFmpeg stream
// source; the open commands and file-type dispatch that feed it.
#include <algorithm>
#include <cmath>
#include <map>

#include "library/position_store.h"
#include "media/audio/audio_effect_state.h"
#include "media/audio/xaudio_effect_chain.h"
#include "media/media_settings.h"
#include "media/player/image_sequence.h"
#include "platform/d2d/dwrite.h"
#include "platform/core/appfolders.h"
#include "platform/core/percent_encode.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/media/transport_controls.h"
#include "platform/storage/file_io.h"
#include "platform/storage/file_kind.h"
#include "platform/storage/folder_query.h"
#include "platform/storage/media_info.h"
#include "services/image_helpers.h"
#include "services/json_setting.h"
#include "services/ui_services.h"
#include "appshared/app_environment.h"
#include "controls/dialogs/tool_box.h"
#include "shell/directx_page.h"
#include "appshared/localized.h"
#include "shell/page_decoder.h"
#include "appshared/page_options.h"
#include "appshared/page_helpers.h"
#include "appshared/window_data.h"

namespace Quenda {

namespace {

// An open-for-reading request on the thread pool: a folder or a file that
// cannot be read fails the task.
vp::Task<std::shared_ptr<IRandomAccessStream>> OpenForReading(const FileRef& file) {
  // Remote files skip the path check below, which knows only local files.
  if (file->IsRemote()) {
    // A media server's file is read over HTTP in ranges.
    return vp::RunTask([url = file->RemoteUri()]() -> std::shared_ptr<IRandomAccessStream> {
      std::string error;
      auto s = HttpRandomAccessStream::Open(url, &error);
      if (!s) throw vp::PlatformError(HR_FILE_NOT_FOUND, "the media server's file cannot be read: " + error);
      return s;
    });
  }
  // The path is copied into the task, so the pool thread does not use the file object.
  return vp::RunTask([p = file->Path().string()]() -> std::shared_ptr<IRandomAccessStream> {
    // Only a regular file is opened: a pipe, a device or a file of /proc would
    // block this thread (and the exit that waits for it) or never end.
    std::string why;
    // Each refusal is thrown, and reaches the caller when it reads the task's result. A folder and
    // the special kinds count as access denied, a missing file as not found.
    switch (vp::ClassifyPath(p, &why)) {
      case vp::FileKind::Regular: break;
      case vp::FileKind::Folder: throw vp::PlatformError(E_ACCESSDENIED, "a folder");
      case vp::FileKind::Missing: throw vp::PlatformError(HR_FILE_NOT_FOUND, why);
      default: throw vp::PlatformError(E_ACCESSDENIED, why);
    }
    auto s = FileRandomAccessStream::Open(p);
    // A regular file can still fail to open, for instance when its permissions forbid reading.
    if (!s) throw vp::PlatformError(HR_FILE_NOT_FOUND, "cannot be read");
    return s;
  });
}

// No file gives an empty string, so OpenMedia can take the path before it tests for a missing
// file.
std::wstring PathOf(const FileRef& f) { return f ? f->PathW() : std::wstring(); }

// What the platform player opens and a renderer is given: a media server's
// file by its URL, any other by its path.
std::string PlayableLocation(const FileRef& f) { return f->IsRemote() ? f->RemoteUri() : f->Path().string(); }

// The file as a URI for the desktop: a media server's own address, else file:// and the
// path's bytes percent-encoded (all but the unreserved characters and "/").
std::string DesktopUri(const FileRef& f) {
  if (f->IsRemote()) return f->RemoteUri();
  return "file://" + vp::PercentEncode(f->Path().string(), "/");
}

// The cover of the track for the desktop, as a JPEG in the temporary folder (a name of
// its own each time, so a desktop that keeps the last one's address never shows the
// next one's picture); "" when there is none.
std::string WriteDesktopCover(const vp::Ref<vp::StorageItemThumbnail>& t) {
  static int serial = 0;
  // Checked before the sizes are computed: height - 1 below would wrap around for a height of 0.
  if (!t || t->Width <= 0 || t->Height <= 0 || t->Pixels.empty()) return {};
  const auto width = static_cast<std::size_t>(t->Width), height = static_cast<std::size_t>(t->Height);
  // A stride of 0 or less is taken as rows packed without padding, four bytes to a pixel.
  const std::size_t stride = t->Stride > 0 ? static_cast<std::size_t>(t->Stride) : width * 4;
  // The last row needs only its pixels, not a whole stride. At 256 by 256 with a stride of 1100
  // the buffer must hold 1100 * 255 + 1024 = 281,524 bytes.
  if (stride < width * 4 || t->Pixels.size() < stride * (height - 1) + width * 4) return {};
  // The encoder is told only width and height, so the padding at the end of each row has to go
  // first.
  std::vector<std::uint8_t> packed(width * height * 4);
  for (std::size_t y = 0; y < height; ++y)
    std::copy_n(t->Pixels.data() + y * stride, width * 4, packed.data() + y * width * 4);
  ImageBlob jpeg;
  if (FAILED(EncodeBgraImage(packed.data(), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                             ImageFormat::Jpeg, EncodeOptions{}, jpeg)))
    return {};
  std::error_code ec;
  const std::filesystem::path folder = vp::GetAppFolders().temp;
  // The two latest covers are removed before the next is written: with serial at 5, covers 5 and 4
  // go and cover 6 is made. A file that is not there is no error, since the error code is ignored.
  for (int i = 0; i < 2; ++i) std::filesystem::remove(folder / ("desktop-cover-" + std::to_string(serial - i) + ".jpg"), ec);
  const std::filesystem::path path = folder / ("desktop-cover-" + std::to_string(++serial) + ".jpg");
  if (FAILED(vp::WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()))))
    return {};
  return "file://" + path.string();
}

// With a start position the platform player starts there (nothing before it is heard).
void SetPlayerSource(UcPlayer& player, const FileRef& f, std::int64_t startPosition) {
  // The source comes before the position, because the position belongs to the new source. A start
  // of 0 leaves the player at its own beginning.
  player.SetSourceStream(PlayableLocation(f));
  if (startPosition > 0) player.SetPosition(startPosition);
  player.SetCastingMedia(PlayableLocation(f), f->ContentType(), f->DisplayName());
}

// Where the platform player starts: a remembered position past 5 s, or any position of a reopen.
std::int64_t PlatformStart(std::int64_t startPosition, bool reopen) {
  // The whole "or" is the condition of the choice. At 3 s (30,000,000 ticks of 100 ns) an ordinary
  // open starts at 0, while a reopen starts at 3 s.
  return startPosition > 50000000 || (reopen && startPosition > 0) ? startPosition : 0;
}

// The process-wide audio-only mode and its companions.
bool g_xaudioChainStarted = false;
// Made by the first main page that opens audio and then used for later media too; OpenMedia resets
// it each time instead of making a new one.
std::shared_ptr<IBandAnalyser> g_bandAnalyser;
// One object for the whole process, made by the first open that gets as far as
// SetupMediaTransportControls. Continuations test it again because it may have been released while
// they waited.
std::unique_ptr<vp::media::SystemMediaTransportControls> g_transport;

}  // namespace

bool AudioPathPrepared() { return g_bandAnalyser != nullptr; }

// While on, files are treated as audio: the scene and analyser are prepared and the stream source
// is opened without video.
bool PsmcMode = false;
// Prepares the scene and analyser and attaches the audio hook as an audio file does, but does not
// by itself count as audio mode.
bool WaveAmpActive = false;
int OpenedMediaCount = 0;

// --- A. OpenAndPlay ---------------------------------------------------------

void DirectXPage::OpenAndPlay(FileRef file, std::int64_t startPosition, bool noPrompt) {
  // Picks the file, settles where it starts and chooses the road. A remembered position may end
  // this call early; the method then calls itself again with noPrompt set, at once or from the
  // answer. Pictures go to OpenImage, everything else to OpenMedia, which may run later through
  // the dispatcher.
  player_->ReopenOnPlay = false;
  if (!AppEnvironment.FileActivated) RatingPromptMarker = false;
  SystemFallback = false;
  IsImageFile = false;

  ArtFontSubtitles = isMain_ && g_options.UseArtFont != 0;
  if (isMain_) VolumeLevel = static_cast<float>(el_.sldVolume->Value());

  if (!file) {
    // No file means the playlist's current item; Play, Next, Previous and the open commands rely
    // on this.
    file = playlist_ ? playlist_->GetCurrentFile() : nullptr;
    TracePlaylistChange();
    if (!file) {
      // OpenUrl empties the playlist, so playing an address again ends up here and opens the
      // stored address.
      if (OpenMode == 3) OpenUrl(UrlSource);
      return;
    }
    playlist_->ApplyResumePosition();
  }
  // The old media is paused before the question below, so it does not play on behind the dialog.
  player_->Pause();

  auto* store = GetPlaybackPositionStore();
  // Asked only for a plain open from the start: a caller that gives a position or sets noPrompt
  // has already decided.
  if (pplOn && store && startPosition == 0 && !noPrompt) {
    PlaybackPositionRecord record;
    if (store->Take(file->PathW(), record) && record.position >= 1) {
      // Cleared because OpenMedia falls back on this value when the start is 0. Left in place, it
      // could override the choice to begin again.
      ResumePosition = 0;
      const std::int64_t position = record.position;
      // With pplAsk at 0 the file resumes without a question. The nested call passes noPrompt, so
      // it cannot look for a record again.
      if (pplAsk == 0) {
        OpenAndPlay(file, position, true);
        return;
      }
      const int percent = ResumePercent(position, record.length);
      std::wstring text = GetLocalizedString(L"msgPPLAsk") + L"\r\n\"" + record.path + L"\"\r\n@ " +
                          std::to_wstring(percent) + L"%\r\n\r\n" + GetLocalizedString(L"msgPPLAsk1");
      std::wstring first = GetLocalizedString(L"msgPPLLast") + L" (" + std::to_wstring(percent) + L"%)";
      auto cancel = cancel_;
      // Either answer reopens the same file with noPrompt set; "begin" passes 0. The file is
      // captured, so a playlist that changes while the dialog is open does not change what opens.
      AskYesNo(text, first, GetLocalizedString(L"msgPPLBegin"), [this, cancel, file, position](bool resume) {
        if (*cancel) return;
        OpenAndPlay(file, resume ? position : 0, true);
      });
      return;
    }
  }

  // Lower-cased first, because the extensions it is compared with are in lower case.
  const std::wstring type = LowerFileType(file->FileType());
  IsAudioFile = IsOneOf(type, {L".mp3", L".wma", L".ogg", L".wav", L".ape", L".aac", L".m4a", L".flac"});
  // A picture needs neither the audio preparation nor OpenMedia, so it leaves here.
  if (IsMediaFileType(type, 4)) {
    IsImageFile = true;
    OpenImage(file);
    return;
  }
  if (isMain_) {
    if (IsAudioFile || PsmcMode || WaveAmpActive) {
      StartDXScene();
      // The settings are loaded and the analyser is made only while there is none yet. Without a
      // factory installed it stays null, and this is tried again at the next audio open.
      if (!g_bandAnalyser) {
        LoadEqvSettings();
        auto& n = InstalledPageNeighbours();
        if (n.makeBandAnalyser) g_bandAnalyser = n.makeBandAnalyser();
        if (g_bandAnalyser) AttachBandInfo(g_bandAnalyser);
      }
    }
    if (g_options.aeOn && !g_xaudioChainStarted) {
      // Set before the start is tried, so a chain that fails is not started again on every open.
      // The failure is traced and the file still opens.
      g_xaudioChainStarted = true;
      if (FAILED(InitXAudioEffectChain())) vp::TraceLine("page: the audio effect chain did not start");
      auto cancel = cancel_;
      // The open is queued rather than run inside this call; the cancel flag is read first because
      // the page may have gone by then.
      dispatcher_->RunAsync(vp::DispatchPriority::Normal, [this, cancel, startPosition, file] {
        if (!*cancel) OpenMedia(startPosition, file);
      });
      return;
    }
  }
  OpenMedia(startPosition, file);
}

// --- C. OpenMedia -----------------------------------------------------------

void DirectXPage::OpenMedia(std::int64_t startPosition, FileRef file) {
  MediaSettings().SeekDirectionHint = 1;
  VideoWidth = VideoHeight = 0;
  FrameRate = 1.0;
  CoverSaved = false;
  // A reopen comes back to the same media, so its repeat marks still apply.
  if (!IsReopen) ClearRepeatMarks();
  // Until the gesture hint has been tapped once, the open stops here. The tap stores the setting
  // and calls OpenAndPlay, which starts again with the playlist's current item.
  if (GlobalSettings && GlobalSettings->GetInt("gestureHintShowed", 0) == 0) {
    ShowGestureHint();
    return;
  }
  el_.imgCover->SetVisibility(vp::ui::Visibility::Collapsed);

  StartPosition = 0;
  const std::wstring path = PathOf(file);
  // A reopen keeps any position; other opens take one only past 2 s.
  if (startPosition > 20000000 || (IsReopen && startPosition > 0)) {
    // The path is kept with the position, so a later open can tell whether the position belongs to
    // its file. At 1.5 s (15,000,000 ticks) an ordinary open does not come this way, but a reopen
    // does.
    StartPosition = startPosition;
    ResumePath = path;
  } else {
    if (tracks_) tracks_->ResetSubtitleDelay();
    // An open without a start of its own continues from the last position only if it is past 2 s
    // and the path is the same; another file starts at 0.
    if (ResumePosition > 20000000 && path == ResumePath) StartPosition = ResumePosition;
  }
  ResumePosition = StartPosition;

  const std::int64_t delay = playlist_ ? playlist_->GetCurrentSubtitleDelay() : 0;
  // Delays are in ticks of 100 ns, so 10,000 is one millisecond. A smaller delay does not make the
  // panel, but a panel that exists is still given the value.
  if (delay < -10000 || delay > 10000) EnsureTracksPanel();
  if (tracks_) tracks_->SetSubtitleDelay(delay);
  if (auto cb = CommandButtons()) {
    cb->SetBlinking(PageButton::Play, false);
    cb->SetBlinking(PageButton::Open, false);
  }
  // A media server's file is read by our stream source (through HTTP in ranges).
  if (file && (path.empty() || file->IsRemote())) ForceStreamSource = 1;
  // Changes only when the path differs, so reopening a file does not make it its own predecessor.
  if (CurrentFile && file && CurrentFile->PathW() != path) PreviousFile = CurrentFile;
  CurrentFile = file;

  // Cleared before the block below decides afresh; the decoder choice reads it later.
  AudioEffectAttached = false;
  SetupMediaTransportControls();

  if (isMain_) {
    // The player is kept from one media to the next, so effects of the last one must go before new
    // ones are added.
    player_->RemoveAllEffects();
    if (auto va = InstalledPageNeighbours().videoAdjust; va && va->EffectOn()) {
      try {
        player_->AddVideoEffect(va->EffectParams());
      } catch (const vp::PlatformError& e) {
        // Without the effect the media still opens.
        vp::TraceF("page: the video effect did not attach: %s", e.what());
      }
    }
    const bool audioMode = IsAudioFile || PsmcMode;
    if (g_xaudioChainStarted || g_bandAnalyser) {
      if (g_options.aeOn || audioMode || WaveAmpActive) {
        // An audio file gets the hook even with the effects switched off; AudioEffectsActive then
        // stays false while AudioEffectAttached is true.
        player_->AddAudioEffect(&GetAudioEffectHook());
        AudioEffectAttached = true;
      }
      // Every block of this media goes through the chosen engine while the switch is on.
      AudioEffectsActive = AudioEffectAttached && g_options.aeOn;
      if (AudioEffectsActive)
        vp::TraceF("audio: effects on through the %s", GetAudioEffectGlobals().UseXAudioChain ? "chain" : "filter graph");
      if (g_bandAnalyser) {
        // Reset before the mode is set, so frames of the last media do not run into the new one.
        g_bandAnalyser->Reset();
        g_bandAnalyser->SetAudioMode(audioMode);
      }
      if (!audioMode) {
        visualiserNeedsScene = false;
        EqvFeed.active = 0;
      } else {
        // Audio wants the scene even when the visualiser is switched off; that switch only decides
        // whether the feed is active. If there is no scene to start yet, renderOnOpen_ puts
        // rendering off.
        visualiserNeedsScene = true;
        EqvFeed.active = eqvEnabled ? 1 : 0;
        // A file the program was started with renders once its media opened.
        if (!AppEnvironment.FileActivated && main_)
          main_->StartRendering();
        else
          renderOnOpen_ = true;
      }
    }
  }
  // Without a file the effects and flags are still set up; the controls are shown and nothing is
  // opened.
  if (!file) {
    UpdateOverlayVisibility(true, false, false, false);
    return;
  }
  CurrentFileName = file->Name();
  el_.tbTitle->SetText(CurrentFileName);
  // The window title carries the file name while the page's own top bar is collapsed.
  if (view_ && el_.grTopBar->GetVisibility() == vp::ui::Visibility::Collapsed) view_->SetTitle(CurrentFileName);
  if (player_->Kind() == PlayerKind::MediaElement && StartPosition == 0 && player_->GetState() != 0) player_->Pause();
  ApplySettings();
  Common::PostStageCommand(L"hideAll", 0, 0);

  // Companion subtitles, then the extra subtitle file of this media.
  std::vector<FileRef> files{file};
  if (playlist_)
    for (auto& s : playlist_->FindSubtitlesFor(file)) files.push_back(s);
  // Files are compared by path: the playlist hands out a new file object on each call.
  if (ExtraSubtitleFile && (!ExtraSubtitleOwner || !file || ExtraSubtitleOwner->Path() != file->Path()))
    ExtraSubtitleFile.reset();
  // A subtitle file the playlist has already found is not added a second time.
  if (ExtraSubtitleFile && std::none_of(files.begin(), files.end(), [&](const FileRef& f) {
        return f && f->Path() == ExtraSubtitleFile->Path();
      }))
    files.push_back(ExtraSubtitleFile);

  // Both lists are filled in the order of the files: the media first, then its subtitles. The
  // source gets streams and names together, so the same index must mean the same file in both.
  std::vector<vp::Task<std::shared_ptr<IRandomAccessStream>>> requests;
  std::vector<std::wstring> names;
  for (auto& f : files) {
    names.push_back(f->Name());
    requests.push_back(OpenForReading(f));
  }
  // Numbers the opens so that a slow one cannot replace a newer one. If file A takes 7 and B then
  // takes 8, A's streams arrive to find 7 against 8 and are dropped. OpenImage draws from the same
  // counter.
  const int generation = ++openGeneration_;
  auto cancel = cancel_;
  std::wstring type = LowerFileType(file->FileType());
  // The continuation is given the executor as a bare pointer, so the captured guard keeps the
  // executor alive until it has run.
  vp::WhenAll(std::move(requests))
      .Then(uiExecutor_.get(), [this, guard = uiExecutor_, cancel, generation, file, names, type](
                             vp::Task<std::vector<std::shared_ptr<IRandomAccessStream>>> joined) {
        // The cancel flag is tested first, because the generation is a member of a page that may
        // be gone.
        if (*cancel || generation != openGeneration_) return;
        std::vector<std::shared_ptr<IRandomAccessStream>> streams;
        try {
          // Get throws here when the reading failed; that is reported apart from errors of the
          // opening step below.
          streams = joined.Get();
        } catch (const std::exception& e) {
          vp::TraceF("page: open of %s failed (%s)", vp::WideToUtf8(file->PathW()).c_str(), e.what());
          ShowOpenFailure(file->Name());
          return;
        }
        try {
          // Errors thrown while the source is made or the decoder is chosen are caught here, so
          // they end in the same dialog instead of escaping into the executor.
          OpenStreams(file, std::move(streams), names, type);
        } catch (const std::exception& e) {
          vp::TraceF("page: open of %s failed (%s)", vp::WideToUtf8(file->PathW()).c_str(), e.what());
          ShowOpenFailure(file->Name());
        }
      });
}

// The dialog names only the file; callers that know the reason trace it before they call.
void DirectXPage::ShowOpenFailure(const std::wstring& name) {
  const std::wstring text = L"Cannot open media:" + name;
  vp::TraceF("page: media failed: %s", vp::WideToUtf8(text).c_str());
  ::ShowMessageDialog(text);
}

// --- D. OpenStreams and the decoder choice ---------------------------------

void DirectXPage::OpenStreams(FileRef file, std::vector<std::shared_ptr<IRandomAccessStream>> streams,
                              std::vector<std::wstring> names, std::wstring type) {
  // Until the new media has opened, the seek bar shows where the old one stood:
  // a tick that moves it then must not seek the new media there.
  SeekEnabled = false;
  // The preview, the stream source and the file references of the old media are all dropped before
  // a new source is made, so a failed open leaves none of them behind.
  PreviewSource.reset();
  // The stage draws the styled subtitles from the source's state: it lets go first.
  ClearStageSubtitleRects();
  StreamSource.reset();
  SourceStream = nullptr;
  // Dropped here and set again only for media with video, so OpenPreviewSource finds nothing to do
  // for audio.
  SeekPreviewFile.reset();
  StreamFile.reset();

  const auto& o = g_options;
  // Software decoding is wanted by the option or by a retry, but HardwareFirst overrides both.
  const bool forceVideo = (o.softVideoDecode || RetrySoftwareVideo) && !HardwareFirst;
  if (isMain_ && type == L".mkv") StartDXScene();
  // Must come before the options are filled, since PsmcMode decides there whether video is left
  // out.
  if (o.forceSystemPlayer) PsmcMode = false;

  FFmpegOpenOptions options;
  options.StartPosition = StartPosition;
  options.FrameMode = 0;
  options.NoVideo = PsmcMode ? 1 : 0;
  // A Matroska file's attached fonts join the text factory the art-font drawing uses.
  vp::ComPtr<IDWriteFactory> fonts;
  if (isMain_ && type == L".mkv" &&
      SUCCEEDED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, IDWriteFactory::Iid,
                                    reinterpret_cast<IUnknown**>(fonts.GetAddressOf()))))
    options.FontFactory = fonts.Get();
  // The first stream is the media and the rest are its subtitles, with the names in the same
  // order.
  StreamSource = FFmpegMediaSource::CreateFromStream(streams, static_cast<std::uint32_t>(streams.size()), names,
                                                     o.softAudioDecode != 0, forceVideo, options);
  if (!StreamSource) {
    // Marks that the platform player is used because our source could not be made, not because the
    // decoder choice picked it. OpenMode is 0 for the stream source, 1 for an image sequence, 2
    // for the platform player with a file and 3 for an address.
    SystemFallback = true;
    OpenMode = 2;
    SetPlayerSource(*player_, file, PlatformStart(StartPosition, IsReopen));
    return;
  }
  OpenMode = 0;
  float rate = StreamSource->frameRateDenominator != 0.0f
                   ? StreamSource->frameRateNumerator / StreamSource->frameRateDenominator
                   : 0.0f;
  // Anything not finite or below 0.1 becomes 1. 30000 / 1001 gives about 29.97 and is kept; a zero
  // denominator gives 0 and so ends as 1.
  FrameRate = (std::isfinite(rate) && rate >= 0.1f) ? rate : 1.0;
  // Suppressed video counts as none, even though the file holds a video stream.
  HasVideo = StreamSource->bestVideoStream >= 0 && !StreamSource->videoSuppressed;
  // Only noted here; OpenPreviewSource takes it later and opens the file a second time for the
  // previews.
  if (HasVideo && o.ctrlSeekPreview) SeekPreviewFile = file;
  if (g_transport) {
    // The desktop's media controls show the file from its tags: a song's title,
    // artist and album, a video's title; without a title tag, the file's name.
    // Its address, length and cover go with them; all of it is committed once.
    auto tags = std::make_shared<vp::MusicProperties>();
    // Tags come first, then the cover, then one update of the display. The tags travel in a shared
    // object because the second step receives only the cover.
    file->Properties()
        .GetMusicPropertiesAsync()
        .Then(uiExecutor_.get(),
              [guard = uiExecutor_, tags, file](vp::Task<vp::MusicProperties> t) {
                // Unreadable tags leave the empty properties in place, and the cover is still
                // asked for. The title then falls back to the file's name.
                try {
                  *tags = t.Get();
                } catch (...) {
                }
                return file->GetThumbnailAsync(vp::ThumbnailMode::MusicView, 256,
                                               vp::ThumbnailOptions::ResizeThumbnail);
              })
        .Then(uiExecutor_.get(), [guard = uiExecutor_, cancel = cancel_, video = HasVideo, tags, file,
                                  name = file->DisplayName()](vp::Task<vp::Ref<vp::StorageItemThumbnail>> t) {
          // Both are checked again, since the page or the controls may have gone while the tags
          // and the cover were read.
          if (*cancel || !g_transport) return;
          vp::Ref<vp::StorageItemThumbnail> cover;
          try {
            cover = t.Get();
          } catch (...) {
          }
          auto& updater = g_transport->DisplayUpdater();
          const vp::MusicProperties& m = *tags;
          const std::wstring title = m.Title.empty() ? name : m.Title;
          // Cleared first, so a video does not keep the artist and album of the song before it.
          updater.ClearAll();
          if (video) {
            updater.Type = vp::media::MediaPlaybackType::Video;
            updater.VideoProperties.Title = title;
          } else {
            updater.Type = vp::media::MediaPlaybackType::Music;
            updater.MusicProperties.Title = title;
            updater.MusicProperties.Artist = m.Artist;
            updater.MusicProperties.AlbumTitle = m.Album;
          }
          updater.SourceUri = DesktopUri(file);
          // A cover that could not be read is null here and gives an empty address.
          updater.ThumbnailUri = WriteDesktopCover(cover);
          updater.Duration = m.Duration;
          updater.Update();
        });
  }
  StreamFile = file;
  SourceStream = StreamSource->mediaStreamSource;
  // A source can be made and still offer no stream to play; that counts as a failed open.
  if (!SourceStream) {
    ShowOpenFailure(file->Name());
    return;
  }

  // The choice works on these collected values rather than on the page. The flags are turned into
  // plain booleans; pixelFormatPresent is the opposite of the source's guessed flag.
  DecoderChoiceInputs in;
  in.type = type;
  in.forceSystemPlayer = o.forceSystemPlayer != 0;
  in.cdcMP4nosys = o.cdcMP4nosys != 0;
  in.cdcAVInosys = o.cdcAVInosys != 0;
  in.forceStreamSource = ForceStreamSource != 0;
  in.hardwareFirst = HardwareFirst;
  in.forceVideo = forceVideo;
  in.audioEffectAttached = AudioEffectAttached;
  in.hasVideo = HasVideo;
  in.videoDecodedByFFmpeg = StreamSource->videoDecodedByFFmpeg != 0;
  in.audioDecodedByFFmpeg = StreamSource->audioDecodedByFFmpeg != 0;
  in.videoSuppressed = StreamSource->videoSuppressed != 0;
  in.pixelFormatPresent = StreamSource->pixelFormatGuessed == 0;
  in.isMpeg4Part2 = StreamSource->isMpeg4Part2 != 0;
  in.isHevc = StreamSource->isHevc != 0;
  in.subtitleStreams = static_cast<int>(StreamSource->subtitleNames.size());
  in.isMobile = AppEnvironment.IsMobile;
  // A function rather than a value, so the scene is started for this only if ChooseDecoder asks
  // for the level. Without device resources the answer is 0.
  in.featureLevel = [this] {
    StartDXScene();
    return deviceResources_ ? static_cast<int>(deviceResources_->GetDeviceFeatureLevel()) : 0;
  };
  // The stream source is kept even when the platform player plays the file. OpenMode, not the
  // presence of a source, tells who is playing, which is why the audio-delay handler tests both.
  if (ChooseDecoder(in) == DecoderChoice::Platform) {
    OpenMode = 2;
    SetPlayerSource(*player_, file, PlatformStart(StartPosition, IsReopen));
    return;
  }
  // The wish holds for one open: it is dropped once the stream source has been chosen.
  ForceStreamSource = 0;
  // The source takes over the start position and the page's copy goes to 0. ResumePosition still
  // holds the value from OpenMedia.
  StreamSource->pendingStartPosition = StartPosition;
  StreamSource->options.StartPosition = StartPosition;
  StartPosition = 0;
  // Left by ReopenCurrentMedia. The index is used only if the new source has that many streams,
  // and it is picked before the player gets the source, so playback begins on the right track.
  if (ReopenAudioStream >= 0 && ReopenAudioStream < static_cast<int>(StreamSource->audioNames.size())) {
    StreamSource->SelectAudioStream(static_cast<std::uint32_t>(ReopenAudioStream));
    ReopenAudioStream = -1;
  }
  player_->SetMediaStreamSource(SourceStream);
  player_->SetCastingMedia(PlayableLocation(file), file->ContentType(), file->DisplayName());
  if (StreamSource->audioSetupFailed) ShowMessage(GetLocalizedString(L"msgSomeNoDecoder"), 5.0f, 0);
}

// --- E. ReopenCurrentMedia --------------------------------------------------

void DirectXPage::ReopenCurrentMedia(std::int64_t position, bool keepPaused) {
  // Must be read before the pause below, after which the page would no longer count as playing.
  if (keepPaused && !IsPlaying()) PauseAfterReopen = true;
  player_->Pause();
  std::int64_t p = player_->GetPosition();
  // Only a position past 1 s (10,000,000 ticks) replaces the player's own. A caller that passes 0
  // therefore means "where it stands".
  if (position > 10000000) p = position;
  // The file comes back where it was, however early that is (a switched effect
  // does not restart it), and without the playback-position question.
  const std::int64_t start = std::max<std::int64_t>(p, 0);
  if (StreamSource) {
    // Subtitles switched off come back off (the count selects the no-subtitles row).
    ReopenSubtitleStream = StreamSource->subtitlesOn ? StreamSource->defaultSubtitleIndex
                                                     : static_cast<int>(StreamSource->subtitleNames.size());
    // Stream indexes are remembered here because OpenStreams drops the old source; without a
    // source, -1 means no particular track.
    ReopenAudioStream = StreamSource->currentAudioIndex;
  } else {
    ReopenAudioStream = -1;
  }
  // Set before the open, because OpenMedia reads it to keep the repeat marks and to accept a start
  // below 2 s.
  IsReopen = true;
  vp::TraceF("page: reopen at %.3f s (%s)", static_cast<double>(start) / 10000000.0,
             PauseAfterReopen ? "paused" : "playing");
  OpenAndPlay(CurrentFile, start, true);
}

// --- G, H, I ------------------------------------------------------------------

namespace {
// What the images-to-video panel asks of the page; the page detaches it when it goes.
class ImagesOwner final : public IImagesToVideoPage {
 public:
  explicit ImagesOwner(DirectXPage* page) : page_(page) {}
  // The panel can hold its shared reference longer than the page lives. After this call the object
  // does nothing and answers with null, zeros and a frame rate of 1, instead of reaching a page
  // that is gone.
  void Detach() { page_ = nullptr; }
  void StopPlayer() override {
    if (page_) page_->Player().Stop();
  }
  vp::Ref<vp::media::MediaStreamSource> MediaSourceStreamSource() override {
    return page_ ? page_->SourceStream : nullptr;
  }
  int MediaKind() const override { return page_ ? page_->OpenMode : 0; }
  int VideoWidth() const override { return page_ ? page_->VideoWidth : 0; }
  int VideoHeight() const override { return page_ ? page_->VideoHeight : 0; }
  double FrameRate() const override { return page_ ? page_->FrameRate : 1.0; }
  void SetImageSequenceMedia(int width, int height, double frameRate) override {
    if (!page_) return;
    // Puts the page into image-sequence mode and fills in what OpenStreams would otherwise have
    // read from the source.
    page_->OpenMode = 1;
    page_->VideoWidth = width;
    page_->VideoHeight = height;
    page_->FrameRate = frameRate;
    page_->HasVideo = true;
  }
  void SetPlayerMediaStreamSource(vp::Ref<vp::media::MediaStreamSource> source) override {
    if (page_) page_->Player().SetMediaStreamSource(std::move(source));
  }
  void ShowMessageDialog(const std::wstring& text) override {
    if (page_) ::ShowMessageDialog(text);
  }

 private:
  // Not owned: the page must detach itself before it goes.
  DirectXPage* page_;
};
}  // namespace

std::shared_ptr<IImagesToVideoPage> MakeImagesOwner(DirectXPage* page) { return std::make_shared<ImagesOwner>(page); }

void DetachImagesOwner(IImagesToVideoPage* owner) {
  // A null owner or another implementation of the interface is ignored, as the cast then gives
  // null.
  if (auto* o = dynamic_cast<ImagesOwner*>(owner)) o->Detach();
}

void DirectXPage::OpenImage(FileRef file) {
  // The stage lets go of the subtitle state before the source that holds it is dropped.
  ClearStageSubtitleRects();
  StreamSource.reset();
  PreviewSource.reset();
  // An installed sequence opener takes the picture over, and the test decoding below is skipped.
  if (deps_.openImageSequence) {
    deps_.openImageSequence({file}, true);
    return;
  }
  // The picture is decoded once on the pool first: one that does not decode
  // gets the ERROR notice a damaged video gets, not an empty window.
  const int generation = ++openGeneration_;
  auto cancel = cancel_;
  // An empty result means the picture decodes. The decoded image is thrown away, since the tool
  // box opens the file again for itself.
  vp::RunTask([p = file->Path().string()]() -> std::string {
    BgraImage image;
    std::string error;
    if (DecodeImageFile(p, &image, &error)) return {};
    return error.empty() ? std::string("the picture does not decode") : error;
  }).Then(uiExecutor_.get(), [this, guard = uiExecutor_, cancel, generation, file](vp::Task<std::string> t) {
    if (*cancel || generation != openGeneration_) return;
    std::string error;
    try {
      error = t.Get();
    } catch (const std::exception& e) {
      // An exception is turned into text as well, so both kinds of failure end in the one notice
      // below.
      error = e.what();
    }
    if (!error.empty()) {
      const std::wstring message = L"ERROR\nThe picture \"" + file->Name() + L"\" cannot be shown: " +
                                   vp::Utf8ToWide(error) + L"\n\nHINT\nThe file may be damaged or not a picture.";
      vp::TraceF("page: picture failed: %s: %s", file->Path().c_str(), error.c_str());
      ShowMessage(message, 3.0f, 0);
      ::ShowMessageDialog(message);
      // After a failure no media will open, so the controls are released and shown here.
      UnlockControls();
      UpdateOverlayVisibility(true, false, false, false);
      return;
    }
    // A picture plays as a one-frame sequence through the tool box's images-to-video panel.
    EnsureToolBox();
    toolBox_->OpenImage(file);
  });
}

void DirectXPage::ClearRepeatMarks() {
  // Marks live in two places, in the player and on the overlay, and both are cleared.
  player_->ClearMarkers();
  ClearOverlayRepeatMarks();
}

void DirectXPage::SetupMediaTransportControls() {
  // Called on every open but does its work once. The handlers belong to the page that came first,
  // and its cancel flag silences them when that page goes.
  if (g_transport) return;
  g_transport = std::make_unique<vp::media::SystemMediaTransportControls>(dispatcher_);
  auto& smtc = *g_transport;
  smtc.SetIsEnabled(true);
  auto cancel = cancel_;
  smtc.ButtonPressed.Add(
      [this, cancel](vp::media::SystemMediaTransportControls*,
                     const vp::media::SystemMediaTransportControlsButtonPressedEventArgs& a) {
        if (!*cancel) OnTransportButton(static_cast<int>(a.Button));
      });
  // The desktop's volume is the volume slider's; its OpenUri opens like a file given on the command line.
  smtc.VolumeRequested.Add([this, cancel](vp::media::SystemMediaTransportControls*, double v) {
    // The desktop sends 0.0 to 1.0 and the slider runs to 100, so 0.35 becomes 35; values outside
    // are clamped first.
    if (!*cancel && el_.sldVolume) el_.sldVolume->SetValue(std::clamp(v, 0.0, 1.0) * 100.0);
  });
  smtc.OpenRequested.Add([this, cancel](vp::media::SystemMediaTransportControls*, const std::string& what) {
    if (*cancel) return;
    // Text with "://" is opened as an address and must pass the check in OpenUrl; anything else is
    // taken as a path.
    if (what.find("://") != std::string::npos)
      OpenUrl(vp::Utf8ToWide(what));
    else
      OpenFiles({what});
  });
  smtc.SetVolume(player_->GetVolume());
  smtc.SetIsPlayEnabled(true);
  smtc.SetIsPauseEnabled(true);
  smtc.SetIsStopEnabled(true);
  smtc.SetIsNextEnabled(true);
  smtc.SetIsPreviousEnabled(true);
  smtc.SetPlaybackStatus(vp::media::MediaPlaybackStatus::Closed);
}

// Null before the first open has made the controls and after they were released.
vp::media::SystemMediaTransportControls* PageTransportControls() { return g_transport.get(); }
void UpdatePageTransportTimeline(std::int64_t position, std::int64_t duration) {
  if (!g_transport) return;
  vp::media::SystemMediaTransportControlsTimelineProperties t;
  t.EndTime = std::max<std::int64_t>(duration, 0);
  // With an unknown length (0) the position is its own upper limit and passes unchanged: position
  // 90 stays 90. With a length of 60 it is cut to 60.
  t.Position = std::clamp<std::int64_t>(position, 0, t.EndTime > 0 ? t.EndTime : position);
  g_transport->UpdateTimelineProperties(t);
}
void ReleasePageTransportControls() { g_transport.reset(); }

// --- Open commands ----------------------------------------------------------

void DirectXPage::OpenFiles(const std::vector<std::string>& files) {
  FirstLoad();
  std::vector<FileRef> items;
  for (const auto& f : files) {
    // Records each name as it was given, also one that OpenFileList refuses afterwards.
    opened_.push_back(f);
    vp::TraceF("page: open %s", f.c_str());
    items.push_back(vp::MakeRef<vp::StorageFile>(f));
  }
  OpenFileList(items, true);
}

namespace {

// The video, audio and image files directly inside a folder, in the library's
// name order (natural order: "clip2" before "clip10"). Empty when the folder
// cannot be listed.
std::vector<FileRef> FolderMediaFiles(const std::filesystem::path& folder) {
  std::vector<FileRef> out;
  try {
    auto query = vp::QueryFolder::FromPath(folder)->CreateFileQueryWithOptions(
        vp::QueryOptions(vp::CommonFileQuery::OrderByName, {}));
    for (const auto& e : query->GetItems(0, query->Count())) {
      // Tested by extension alone; the files are not opened here.
      if (e && IsMediaFileType(vp::Utf8ToWide(e->Path.extension().string()), kMediaVideo | kMediaAudio | kMediaImage))
        out.push_back(vp::MakeRef<vp::StorageFile>(e->Path));
    }
  } catch (const std::exception& e) {
    vp::TraceF("page: cannot list the folder %s: %s", folder.c_str(), e.what());
  }
  return out;
}

}  // namespace

// Works in stages: refuse what cannot be opened, replace folders by their media files, handle a
// single file of a special type, then rebuild the playlist and open its current item. The early
// returns come before the playlist is cleared, so up to that point a request that leads nowhere
// does not empty it.
void DirectXPage::OpenFileList(const std::vector<FileRef>& given, bool closePanels) {
  // Files and folders are opened; whatever else is named (missing, a pipe, a
  // device, a file of /proc) is told in one notice and left out.
  constexpr std::size_t kNamedAtMost = 8;
  std::vector<FileRef> items;
  std::wstring refused;
  std::size_t refusedCount = 0;
  for (const auto& f : given) {
    if (!f) continue;
    std::string why;
    // A remote file has no local path to classify, so it is accepted here and fails later if it
    // cannot be read.
    const vp::FileKind kind = f->IsRemote() ? vp::FileKind::Regular : vp::ClassifyPath(f->Path(), &why);
    if (kind == vp::FileKind::Regular || kind == vp::FileKind::Folder) {
      items.push_back(f);
      continue;
    }
    vp::TraceF("page: not opened: %s: %s", f->Path().c_str(), why.c_str());
    if (++refusedCount <= kNamedAtMost)
      refused += (refused.empty() ? L"" : L"\n") + std::wstring(L"\"") + f->Name() + L"\": " + vp::Utf8ToWide(why);
  }
  // With 11 refused, eight are named and the notice ends with "... and 3 more".
  if (refusedCount > kNamedAtMost) refused += L"\n... and " + std::to_wstring(refusedCount - kNamedAtMost) + L" more";
  if (!refused.empty()) ShowMessage(L"Cannot open:\n" + refused, 10.0f, 0);
  // Shared by the checks below so that is_directory does not throw; on an error it returns false
  // and the item counts as a file.
  std::error_code ec;
  auto isFile = [&](const FileRef& f) { return f && !std::filesystem::is_directory(f->Path(), ec); };
  // A folder stands for its media files, added after the files given by name;
  // a folder without any says so.
  std::vector<FileRef> folderFiles;
  bool anyFile = false;
  for (const auto& f : items) {
    if (!f) continue;
    if (isFile(f)) {
      anyFile = true;
      continue;
    }
    std::vector<FileRef> found = FolderMediaFiles(f->Path());
    std::string names;
    // The trace names at most 20 files, though all of them are added.
    for (std::size_t i = 0; i < found.size() && i < 20; ++i) names += (i ? ", " : ": ") + vp::WideToUtf8(found[i]->Name());
    vp::TraceF("page: folder %s: %zu media files%s%s", f->Path().c_str(), found.size(), names.c_str(),
               found.size() > 20 ? ", ..." : "");
    if (found.empty()) ShowMessage(L"The folder \"" + f->Name() + L"\" has no video, music or picture files.", 5.0f, 0);
    folderFiles.insert(folderFiles.end(), found.begin(), found.end());
  }
  if (!anyFile && folderFiles.empty()) return;  // nothing to play: the playlist stays as it was
  // The special types count only when given alone; a subtitle file named together with a video
  // goes on to the playlist code below.
  if (items.size() == 1 && isFile(items[0])) {
    const FileRef& file = items[0];
    const std::wstring type = file->FileType();
    if (type == L".sdsave") {
      ::ShowMessageDialog(
          L"Experimental Function\nCurrently you can only load this file from [Ink FX]->[Load FX] while playing "
          L"music.\n\nI may improve this if more people like it.");
      return;
    }
    if (type == L".eqvdat") {
      AskLoadStyleFile(file);
      return;
    }
    // True means the file was taken as a playlist, so there is nothing more to do here.
    if (playlist_ && playlist_->TryOpenPlaylistFile(file)) return;
    // Loaded means playing or in state 4, the state from which PlayPauseCommand resumes.
    const bool loaded = IsPlaying() || player_->GetState() == 4;
    if (playlist_ && PagePlaylist::IsSubtitleFile(file)) {
      if (!loaded) {
        ::ShowMessageDialog(
            L"It seems that you are opening a subtitle file separately. Subtitle file can not be displayed alone. "
            L"Please open and play a video or audio file first, then open the subtitle file for it.");
        return;
      }
      // Tied to the media it was given for: OpenMedia drops it as soon as a file with another path
      // opens.
      ExtraSubtitleFile = file;
      ExtraSubtitleOwner = CurrentFile;
      // The subtitles join when the sources are opened, so the media is opened again at its
      // present position.
      OpenAndPlay(nullptr, player_->GetPosition(), false);
      ShowMessage(L"Additional subtitle loaded!", 5.0f, 0);
      return;
    }
  }
  if (!playlist_) return;
  playlist_->Clear();
  TracePlaylistChange();
  // Ordered by the names' UTF-16 code units; the first file of each name stays.
  std::map<std::u16string, FileRef> byName;
  for (const auto& f : items) {
    if (!isFile(f)) continue;
    const std::wstring n = f->Name();
    std::u16string key;
    for (wchar_t c : n) {
      // wchar_t holds a whole character here, so those above 0xFFFF are split into two units.
      // U+1F600 becomes D83D DE00 and therefore sorts before U+FF01, which it would not do by
      // character value.
      if (c > 0xFFFF) {
        char32_t v = static_cast<char32_t>(c) - 0x10000;
        key.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
        key.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
      } else {
        key.push_back(static_cast<char16_t>(c));
      }
    }
    byName.emplace(std::move(key), f);
  }
  for (auto& [name, f] : byName) playlist_->AddFile(f);
  // Folder files stay outside the name map, so they keep their natural order and follow the files
  // given by name.
  for (const auto& f : folderFiles) playlist_->AddFile(f);
  playlist_->FinishAdding(true);
  SteppedByUser = false;
  if (closePanels) {
    CloseAllPanels();
    ShowSettingsPanel(false);
  }
  // The playlist may have accepted none of the files; there is then nothing to open.
  if (!playlist_->GetCurrentFile()) return;
  // The subtitle files beside the new files are found before the first one opens.
  auto cancel = cancel_;
  // The result is not looked at: the open goes ahead even when collecting the subtitles failed.
  playlist_->CollectFolderSubtitles().Then(uiExecutor_.get(), [this, cancel](vp::Task<void>) {
    if (!*cancel) OpenAndPlay(nullptr, 0, false);
  });
}

void DirectXPage::PickAndOpenFiles() {
  ShowMessage(GetLocalizedString(L"msgOpeningFilePicker"), 5.0f, 0);
  if (mainButtons_.open) mainButtons_.open->InnerButton().SetIsEnabled(false);
  if (!playlist_) return;
  auto cancel = cancel_;
  playlist_->PickFilesToAdd(true).Then(uiExecutor_.get(), [this, cancel](vp::Task<std::uint64_t> t) {
    if (*cancel) return;
    std::uint64_t added = 0;
    try {
      // A failed picker leaves the count at 0 and is treated like one where nothing was chosen.
      added = t.Get();
    } catch (...) {
    }
    // Enabled again before the result is judged, so a cancelled picker does not leave the button
    // dead.
    if (mainButtons_.open) mainButtons_.open->InnerButton().SetIsEnabled(true);
    // The empty text replaces the notice that the picker is opening.
    ShowMessage(L"", 5.0f, 0);
    if (added == 0) return;
    SteppedByUser = false;
    // Cleared so that picking the file that played last does not silently continue from the old
    // position in OpenMedia.
    ResumePosition = 0;
    CloseAllPanels();
    if (playlist_->GetCurrentFile()) OpenAndPlay(nullptr, 0, false);
  });
}

void DirectXPage::PlayPauseCommand(bool updateOverlay) {
  if (IsPlaying()) {
    player_->Pause();
    return;
  }
  // State 4 is resumed and state 0 opens the current item; in other states the command is ignored.
  const int state = player_->GetState();
  if (state == 4) {
    // Media that has ended, or a player that is not visible, is not resumed; control falls through
    // to a fresh open.
    if (player_->Visible() && !player_->MediaEndedFlag) {
      player_->Play();
      if (updateOverlay) UpdateOverlayVisibility(false, false, false, false);
      return;
    }
  } else if (state != 0) {
    return;
  }
  OpenAndPlay(nullptr, 0, false);
}

void DirectXPage::PlayNextCommand() {
  if (!playlist_) return;
  // With a single item there is nowhere to go, so the command ends with the notice.
  if (playlist_->Count() == 1) {
    ShowMessage(GetLocalizedString(L"msgOnly1inPL"), 2.0f, 0);
    return;
  }
  // A negative result means there was no item to step to, and playback is left alone.
  if (playlist_->PlayNext(false) >= 0) {
    OpenAndPlay(nullptr, 0, false);
    SteppedByUser = true;
  }
}

void DirectXPage::PlayPreviousCommand() {
  if (!playlist_) return;
  // Unlike Next this does not return: with one item the notice is shown and PlayPrevious still
  // decides whether that item opens again.
  if (playlist_->Count() == 1) ShowMessage(GetLocalizedString(L"msgOnly1inPL"), 3.0f, 0);
  if (playlist_->PlayPrevious() >= 0) {
    // Stepping back to a file starts it without the position left over from the last open.
    ResumePosition = 0;
    OpenAndPlay(nullptr, 0, false);
    SteppedByUser = true;
  }
}

// The numbers are the platform's button values, cast by the ButtonPressed handler: 0 play, 1
// pause, 2 stop, 6 next, 7 previous. The others are ignored.
void DirectXPage::OnTransportButton(int button) {
  switch (button) {
    case 0:
      // In state 0 the player has nothing to resume, so the playlist's current item is opened.
      if (player_->GetState() == 0)
        OpenAndPlay(nullptr, 0, false);
      else
        player_->Play();
      break;
    case 1: player_->Pause(); break;
    case 2:
      // The desktop's Stop: playback ends; Play opens the item again from its start.
      player_->Stop();
      vp::TraceLine("page: stopped");
      break;
    case 6: PlayNextCommand(); break;
    case 7: PlayPreviousCommand(); break;
    default: break;
  }
}

bool IsAllowedStreamAddress(const std::wstring& address) {
  auto colon = address.find(L"://");
  if (colon == std::wstring::npos || colon == 0) return false;
  std::wstring scheme = LowerFileType(address.substr(0, colon));
  if (!IsOneOf(scheme, {L"http", L"https", L"rtsp", L"rtmp"})) return false;
  return address.size() > colon + 3;
}

void DirectXPage::OpenUrl(const std::wstring& address) {
  // Refused before anything is stopped, so a bad address does not disturb what is playing.
  if (!IsAllowedStreamAddress(address)) {
    ShowMessage(GetLocalizedString(L"msgUrlRefused"), 5.0f, 0);
    return;
  }
  UrlSource = address;
  // An empty playlist is what later leads OpenAndPlay, called without a file, back to the stored
  // address.
  if (playlist_) playlist_->Clear();
  TracePlaylistChange();
  player_->Stop();
  SeekPreviewFile.reset();
  StreamFile.reset();
  ClearStageSubtitleRects();
  StreamSource.reset();
  PreviewSource.reset();
  player_->SetSourceUri(vp::WideToUtf8(address));
  OpenMode = 3;
  FrameRate = 1.0;
  // Assumed, since no stream source looks into an address as OpenStreams does for a file.
  HasVideo = true;
  ShowBusyRing(true);
}

void DirectXPage::ShowBusyRing(bool show) { ShowProgressRing(show); }

void DirectXPage::AskLoadStyleFile(FileRef file) {
  auto cancel = cancel_;
  AskYesNo(L"EQV Style file (*.eqvdat) is currently for testing/debugging only. Old version files may not work, "
           L"or may have problems in new version app. \nContinue loading?",
           GetLocalizedString(L"a_YES"), GetLocalizedString(L"a_NO"), [this, cancel, file](bool yes) {
             // Nothing is read or written until the user has agreed.
             if (!yes || *cancel) return;
             // The chosen file's bytes become the local "DlStyleTemp.eqvdat" (replaced
             // whole); the copy runs to its end even when the page changes meanwhile.
             const std::filesystem::path from = file->Path();
             const std::filesystem::path to = vp::ApplicationData::Current().LocalFolder()->Path() / "DlStyleTemp.eqvdat";
             vp::RunTask([from, to] {
               std::string bytes;
               // Errors travel as a result code; the write is tried only after the whole file was
               // read.
               HRESULT hr = vp::ReadFileBytes(from, bytes);
               if (SUCCEEDED(hr)) hr = vp::WriteFileAtomic(to, bytes);
               return hr;
             }).Then(uiExecutor_.get(), [this, guard = uiExecutor_, cancel](vp::Task<HRESULT> t) {
               // Stays a failure if Get throws, so that case is handled like a failed copy.
               HRESULT hr = E_FAIL;
               try {
                 hr = t.Get();
               } catch (...) {
               }
               if (FAILED(hr)) {
                 vp::TraceF("page: the style file was not copied (0x%08x)", static_cast<unsigned>(hr));
                 return;
               }
               vp::TraceLine("page: style file copied to DlStyleTemp.eqvdat");
               // Sent even when the page has gone, because the stage command does not use the
               // page; only the test of main_ below needs it.
               Common::PostStageCommand(L"EqvRecreate", 1, 0);
               // Without a scene yet the style applies when it starts.
               if (!*cancel && !main_) EqvOptions.styleScene = 1;
             });
           });
}

// A null pointer makes the stage let go of the rectangles. Callers do this before dropping
// StreamSource, whose state those rectangles come from. Without a scene or a hook there is nothing
// to release.
void DirectXPage::ClearStageSubtitleRects() {
  auto& engine = InstalledPageNeighbours().engine;
  if (main_ && engine.setAssSubRects) engine.setAssSubRects(nullptr);
}

void DirectXPage::SetMirror(bool horizontal, bool vertical) {
  MirrorHorizontal = horizontal ? 1 : 0;
  MirrorVertical = vertical ? 1 : 0;
  ApplyMirror();
}

void DirectXPage::ApplyMirror() {
  if (!MirrorHorizontal && !MirrorVertical) {
    el_.player->SetRenderTransform(nullptr);
  } else {
    // A scale of -1 about the centre swaps the sides: in a player 800 wide the centre is 400 and a
    // point at 100 lands at 700. The centre comes from the size at the time of the call, so a
    // player that changes size needs another call.
    auto t = vp::MakeRef<vp::ui::ScaleTransform>();
    t->ScaleX = MirrorHorizontal ? -1 : 1;
    t->ScaleY = MirrorVertical ? -1 : 1;
    t->CenterX = el_.player->ActualWidth() / 2;
    t->CenterY = el_.player->ActualHeight() / 2;
    el_.player->SetRenderTransform(t);
  }
  // The placement is applied after the transform has changed, also when mirroring is switched off.
  ApplyPlayerPlacement();
}

void DirectXPage::EnsureTracksPanel() {
  if (tracks_) return;
  auto& n = InstalledPageNeighbours();
  // An installed factory is preferred to the page's own panel. Either may give null, so callers
  // test tracks_ afterwards.
  tracks_ = n.makeTracksPanel ? n.makeTracksPanel() : MakeOwnTracksPanel();
  if (!tracks_) return;
  auto cancel = cancel_;
  // The callbacks can outlive the page's use of them, so each one reads the captured cancel flag
  // before it touches a member.
  tracks_->SubtitleStreamChosen = [this, cancel](int index) {
    if (*cancel) return;
    if (StreamSource) {
      // -1 (the no-subtitles row): an index past the streams turns them off.
      StreamSource->SelectSubtitleStream(index >= 0 ? static_cast<std::uint32_t>(index) : UINT32_MAX);
      vp::TraceF("page: subtitles %s", StreamSource->subtitlesOn ? "on" : "off");
      // With subtitles off no new ones will replace what the stage still shows, so both the styled
      // and the plain kind are cleared there.
      if (!StreamSource->subtitlesOn) {
        auto& engine = InstalledPageNeighbours().engine;
        if (engine.setAssSubRects) engine.setAssSubRects(nullptr);
        if (engine.setSubtitleText) engine.setSubtitleText(L"");
      }
    }
    el_.tbSubtitle->SetText(L"   ");
    // The remembered text is cleared along with the shown one, so the two do not disagree.
    LastSubtitleText.clear();
  };
  tracks_->AudioTrackChosen = [this, cancel](int index) {
    if (*cancel || !StreamSource || index < 0) return;
    // The player and the source must switch to the same track. The position then goes back 1 s
    // (10,000,000 ticks), but not below 0: from 0.4 s it goes to 0.
    player_->SelectAudioTrack(index);
    StreamSource->SelectAudioStream(static_cast<std::uint32_t>(index));
    player_->SetPosition(std::max<std::int64_t>(0, player_->GetPosition() - 10000000));
  };
  tracks_->SubtitleDelayChanged = [this, cancel](double seconds) {
    if (*cancel) return;
    el_.tbSubtitle->SetText(L"   ");
    LastSubtitleText.clear();
    // Seconds become ticks of 100 ns: 1.5 is stored as 15,000,000. OpenMedia reads the value back
    // on the next open.
    if (playlist_) playlist_->SetCurrentSubtitleDelay(static_cast<std::int64_t>(seconds * 10000000.0));
  };
  tracks_->AudioDelayChanged = [this, cancel](std::int64_t ticks) {
    if (*cancel) return;
    // The audio delay reaches only the stream source; the platform's decoders have none.
    if (OpenMode == 0 && StreamSource) StreamSource->timing.audioTimeOffset = ticks;
  };
}

void DirectXPage::OpenPreviewSource() {
  PreviewSource.reset();
  // The file is taken and the member cleared, so a second call makes no second source; it does
  // drop the one that exists.
  if (!SeekPreviewFile) return;
  FileRef file = SeekPreviewFile;
  SeekPreviewFile.reset();
  // Copied now, because StartPosition may have changed by the time the stream is open.
  const std::int64_t start = StartPosition;
  auto cancel = cancel_;
  OpenForReading(file).Then(uiExecutor_.get(), [this, guard = uiExecutor_, cancel, file, start](vp::Task<std::shared_ptr<IRandomAccessStream>> t) {
    if (*cancel) return;
    std::shared_ptr<IRandomAccessStream> stream;
    try {
      stream = t.Get();
    } catch (...) {
      return;  // no previews for a file that went away
    }
    FFmpegOpenOptions options;
    options.StartPosition = start;
    // The preview differs from the playing source, which uses frame mode 0; video decoding by
    // FFmpeg is forced and no subtitle streams are passed.
    options.FrameMode = 1;
    PreviewSource = FFmpegMediaSource::CreateFromStream({stream}, 1, {file->Name()}, false, true, options);
  });
}

void DirectXPage::ShowGestureHint() {
  auto* hint = el_.grRoot->FindName(L"grHint");
  if (!hint) return;
  hint->SetVisibility(vp::ui::Visibility::Visible);
  // The hint can be shown many times, but its handler is added once; otherwise one tap would open
  // the file several times.
  if (!gestureHintShown_) {
    gestureHintShown_ = true;
    hint->Tapped.Add([this](vp::ui::UIElement*, vp::ui::TappedRoutedEventArgs&) { OnGestureHintTapped(); });
  }
}

void DirectXPage::OnGestureHintTapped() {
  if (auto* hint = el_.grRoot->FindName(L"grHint")) hint->SetVisibility(vp::ui::Visibility::Collapsed);
  // Stored before the open, because OpenMedia reads the setting and would show the hint again
  // instead of playing.
  if (GlobalSettings) GlobalSettings->SetInt("gestureHintShowed", 1);
  OpenAndPlay(nullptr, 0, false);
}

}  // namespace Quenda
