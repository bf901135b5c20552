/*
 * Shows the player's overlay panels over one media file and prints what they hold and ask for.
 * RunOverlaysGallery reads the options and opens the window, Build opens the media and creates the
 * panels in a State, and Show fills in what needs a finished layout. The order matters: the window
 * has to be laid out between Build and Show, since the preview is placed by actual sizes. The
 * panels reach the page through a PrintingPage inside the State, so the State has to stay alive
 * while they are in use.
 */
#include "media/player/still_backend.h"
#include "overlays_page.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <SDL2/SDL.h>

#include "controls/dialogs/media_info.h"
#include "controls/overlays/overlays.h"
#include "media/ffmpeg_media_source.h"
#include "media/player/uc_player.h"
#include "platform/core/text.h"
#include "platform/window/gfx_bridge.h"
#include "platform/window/window.h"
#include "appshared/overlay_page.h"
#include "appshared/page_commands.h"
#include "appshared/page_helpers.h"
#include "appshared/page_options.h"
#include "appshared/window_data.h"
#include "tools/controls-gallery/gallery_window.h"

namespace gallery {

using namespace vp::ui;
using vp::media::TimeSpan;

namespace {

// The page's side: prints what the panels ask of it.
struct PrintingPage final : Quenda::IOverlayPage {
  // Set by Build before the panels are made; the information panel and the others get the open
  // media through CurrentMediaSource.
  std::shared_ptr<FFmpegMediaSource> source;
  void ExecuteCommand(std::uint32_t id) override { std::printf("command: %u\n", id); }
  std::shared_ptr<FFmpegMediaSource> CurrentMediaSource() override { return source; }
  bool ExitCompactOverlay(bool report) override {
    std::printf("exit compact overlay: %s\n", report ? "report" : "quiet");
    return true;
  }
  void FitWindowToVideo(int w, int h) override { std::printf("fit window: %d x %d\n", w, h); }
  Quenda::VideoPictureSize CurrentVideoPictureSize() override {
    // Without a source the size is empty instead of a read through a null pointer.
    if (!source) return {};
    return {static_cast<double>(source->videoWidth), static_cast<double>(source->videoHeight)};
  }
  void PostFullDialog(const std::wstring& text) override {
    std::printf("full dialog: %s\n", vp::WideToUtf8(text).c_str());
  }
};


// Opens a file as a list of one stream with its file name as the title. Gives null when the file
// cannot be opened, and otherwise passes on what the source makes of it, so the caller has to test
// the result. The one flag soft stands for both the video and the audio decoder.
std::shared_ptr<FFmpegMediaSource> Open(const std::string& path, bool soft, const FFmpegOpenOptions& options) {
  auto stream = FileRandomAccessStream::Open(path);
  if (!stream) return nullptr;
  const std::wstring name = vp::Utf8ToWide(std::filesystem::path(path).filename().string());
  return FFmpegMediaSource::CreateFromStream({stream}, 1, {name}, soft, soft, options);
}

template <class T>
void Place(const vp::Ref<T>& e, HorizontalAlignment h, VerticalAlignment v, Thickness margin) {
  e->SetHorizontalAlignment(h);
  e->SetVerticalAlignment(v);
  e->SetMargin(margin);
}

constexpr const char* kUsage =
    "usage: controls-gallery --page overlays --media FILE [--soft-decode] [--system-decoder] [--size WxH]\n"
    "                        [--snapshot out.png]\n"
    "Opens FILE as the player page does and shows its overlay panels in a window (SDL offscreen by\n"
    "default): the track panel filled from the file, the media information (--system-decoder: the\n"
    "platform player decodes), a preview of the frame at half the duration above the seek bar, A-B\n"
    "marks at a quarter and three quarters, the amplification, scale and compact panels.\n"
    "--soft-decode has FFmpeg decode the video and the audio. Prints\n"
    "tracks: subtitle items N audio items M, mediainfo: with the shown text line by line, and\n"
    "preview: W x H (the preview's frame size) or preview: none.\n";

struct OverlaysOptions {
  std::string media;
  bool softDecode = false;
  bool systemDecoder = false;
};

// What has to outlive Build. It is kept on the heap because panels hold the address of page:
// returning the unique_ptr leaves that address unchanged, while moving the struct itself would
// not. The host is a plain pointer to the caller's grid, which must live as long as the State is
// used.
struct State {
  OverlaysOptions options;
  PrintingPage page;
  std::shared_ptr<FFmpegMediaSource> preview;
  std::shared_ptr<Quenda::UcPlayer> player;
  Grid* host = nullptr;
  vp::Ref<Grid> layer, seekRow;
  vp::Ref<Slider> seek;
  std::unique_ptr<Quenda::VideoPreviews> previews;
  vp::Ref<Quenda::UcTracks> tracks;
  vp::Ref<Quenda::UcMediaInfo> info;
  vp::Ref<Quenda::UcRepeatMarkers> markers;
  vp::Ref<Quenda::UcRepeatSegment> segment;
  vp::Ref<Quenda::UcWaveAmp> amp;
  vp::Ref<Quenda::UcScalePanel> scale;
  vp::Ref<Quenda::UcCompactPanel> compact;
};

// Opens the media and creates the panels under the host. A file that cannot be used gives null
// with the reason printed. Nothing here reads an actual size, as the host is not in the window
// yet.
std::unique_ptr<State> Build(Grid& host, const OverlaysOptions& options) {
  auto s = std::make_unique<State>();
  s->options = options;
  std::error_code ec;
  // Tested before exists, which is true for a folder too, so that a folder gets its own message.
  if (std::filesystem::is_directory(options.media, ec)) {
    std::fprintf(stderr, "controls-gallery: %s: is a folder, not a media file\n", options.media.c_str());
    return nullptr;
  }
  if (!std::filesystem::exists(options.media, ec)) {
    std::fprintf(stderr, "controls-gallery: %s: no such file\n", options.media.c_str());
    return nullptr;
  }
  s->page.source = Open(options.media, options.softDecode, {});
  if (!s->page.source) {
    std::fprintf(stderr, "controls-gallery: %s: cannot be opened as media\n", options.media.c_str());
    return nullptr;
  }
  FFmpegMediaSource& src = *s->page.source;
  if (src.bestVideoStream >= 0) {
    // The previews get a second source on the same file, opened in frame mode, so seeking for a
    // preview does not move the source that the panels describe. A file without video leaves it
    // null.
    FFmpegOpenOptions frameMode;
    frameMode.FrameMode = 1;
    s->preview = Open(options.media, false, frameMode);
  }
  s->player = std::make_shared<Quenda::UcPlayer>();
  // The lambda is called on the spot, so its references are still valid. The backend is given just
  // the duration of the file, which is enough to place the A-B markers without playing anything.
  s->player->Initialize([&] {
    auto b = std::make_unique<Quenda::StillPlayerBackend>();
    b->Duration = src.duration;
    return b;
  }());
  s->host = &host;

  // The overlay layer over the whole window; the previews go in below it.
  s->layer = vp::MakeRef<Grid>();
  host.Children().Append(s->layer);
  s->previews = std::make_unique<Quenda::VideoPreviews>(&host, s->layer.get());

  // The seek bar with the A-B markers over it.
  s->seekRow = vp::MakeRef<Grid>();
  s->seekRow->SetHeight(50);
  s->seekRow->SetBackground(Color{200, 20, 22, 28});
  Place(s->seekRow, HorizontalAlignment::Stretch, VerticalAlignment::Bottom, Thickness(0));
  s->seek = vp::MakeRef<Slider>();
  s->seek->SetMargin(Thickness(16, 0, 16, 0));  // its track runs from 24 to the width - 24
  s->seek->SetMaximum(100);
  s->seek->SetValue(50);
  s->seekRow->Children().Append(s->seek);
  s->markers = vp::MakeRef<Quenda::UcRepeatMarkers>();
  // The markers share the player, so they work with the same duration as the seek bar's page.
  s->markers->Player = s->player;
  s->seekRow->Children().Append(s->markers);
  s->layer->Children().Append(s->seekRow);

  // The track panel, filled as the page does when media opens.
  s->tracks = vp::MakeRef<Quenda::UcTracks>(&s->page);
  s->tracks->OnSubtitleTrackChosen = [](int i) { std::printf("subtitle track: %d\n", i); };
  s->tracks->OnAudioTrackChosen = [](int i) { std::printf("audio track: %d\n", i); };
  s->tracks->OnSubtitleDelayChanged = [](std::int64_t t) { std::printf("subtitle delay: %lld\n", (long long)t); };
  s->tracks->OnAudioDelayChanged = [](std::int64_t t) { std::printf("audio delay: %lld\n", (long long)t); };
  Place(s->tracks, HorizontalAlignment::Left, VerticalAlignment::Top, Thickness(10, 10, 0, 0));
  s->layer->Children().Append(s->tracks);
  const int subtitleCount = static_cast<int>(src.subtitleNames.size());
  // With subtitles off or no default track, the index passed is one past the named tracks: 3 for
  // three names. Otherwise the default track is selected.
  s->tracks->SetSubtitleTracks(src.subtitleNames,
                               src.defaultSubtitleIndex >= 0 && src.subtitlesOn ? src.defaultSubtitleIndex : subtitleCount);
  // A file without audio leaves the audio list as it was made, and the delay setting is not
  // touched then either.
  if (!src.audioNames.empty()) {
    s->tracks->SetAudioTracks(src.audioNames, src.currentAudioIndex);
    if (options.systemDecoder) s->tracks->SetDelayEnabled(false);
  }
  s->tracks->ResetDelay();
  s->tracks->SetDelay(0);
  s->tracks->SetShown(true);

  s->info = vp::MakeRef<Quenda::UcMediaInfo>(&s->page);
  s->info->SetWidth(600);
  s->info->SetHeight(300);
  Place(s->info, HorizontalAlignment::Right, VerticalAlignment::Top, Thickness(0, 10, 10, 0));
  // This panel is not appended to the layer here as the others are; it is given the layer as its
  // host and is shown later by Show.
  s->info->Host = s->layer;
  s->info->SystemDecoder = options.systemDecoder ? 1 : 0;

  s->amp = vp::MakeRef<Quenda::UcWaveAmp>();
  s->amp->OnGainChanged = [](float g) { std::printf("gain: %g\n", static_cast<double>(g)); };
  s->amp->OnPanelClosed = [] { std::printf("amplification closed\n"); };
  Place(s->amp, HorizontalAlignment::Right, VerticalAlignment::Top, Thickness(0, 320, 10, 0));
  s->layer->Children().Append(s->amp);
  // The value noted for the opening and the slider agree before the panel is shown, so it starts
  // without a pending change.
  s->amp->GainAtOpening = 6;
  s->amp->GainSlider().SetValue(6);
  s->amp->SetShown(true);

  s->scale = vp::MakeRef<Quenda::UcScalePanel>();
  s->scale->OnScaleButton = [](const std::wstring& t) { std::printf("scale: %s\n", vp::WideToUtf8(t).c_str()); };
  Place(s->scale, HorizontalAlignment::Right, VerticalAlignment::Bottom, Thickness(0, 0, 10, 60));
  s->layer->Children().Append(s->scale);
  s->scale->ZoomText().SetText(L"120% ");
  s->scale->SetShown(true);

  s->compact = vp::MakeRef<Quenda::UcCompactPanel>();
  s->compact->SetOwner(&s->page);
  s->compact->SetWidth(330);
  s->compact->SetHeight(50);
  Place(s->compact, HorizontalAlignment::Left, VerticalAlignment::Bottom, Thickness(10, 0, 0, 70));
  s->layer->Children().Append(s->compact);

  s->segment = vp::MakeRef<Quenda::UcRepeatSegment>();
  Place(s->segment, HorizontalAlignment::Left, VerticalAlignment::Bottom, Thickness(350, 0, 0, 75));
  s->layer->Children().Append(s->segment);
  return s;
}

// Prints the tracks and the information text, then sets the A-B marks and the preview. Call it
// after the host has been laid out, because the preview's place is worked out from actual widths
// and heights.
void Show(State& s) {
  FFmpegMediaSource& src = *s.page.source;
  std::printf("tracks: subtitle items %zu audio items %zu\n", s.tracks->SubtitleList().ItemCount(),
              s.tracks->AudioList().ItemCount());

  // Shown before its text is read, as the text box is expected to be filled by then.
  s.info->SetShown(true);
  std::printf("mediainfo:\n");
  const std::string text = vp::WideToUtf8(s.info->DetailBox().Text());
  // Prints the text line by line. For "a\nb" the lines start at 0 and 2, and then at = 4 is past
  // the length 3 and ends the loop. The <= makes an empty text, or the end after a last newline,
  // print as one empty line.
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::printf("%.*s\n", int(end - at), text.data() + at);
    at = end + 1;
  }

  // The A-B marks at a quarter and three quarters, the editor's toggles set.
  for (int i = 0; i < 2; ++i) {
    s.markers->PointSet[static_cast<std::size_t>(i)] = 1;
    // The factor 1 + 2 * i is 1 and then 3, so a duration of 100 s gives marks at 25 s and 75 s.
    s.markers->PointTime[static_cast<std::size_t>(i)] = src.duration * (1 + 2 * i) / 4;
    s.segment->PointToggle(i).SetIsChecked(true);
  }
  // Called once both points are set, so the markers are placed from a complete pair.
  s.markers->UpdateMarkers();

  // The preview of the frame at half the duration, above the seek bar's thumb.
  std::shared_ptr<FrameBitmap> frame;
  // The frame stays null when the file has no video or the seek fails. The preview is asked for
  // all the same, and its visibility decides below what is printed.
  if (s.preview && s.preview->Seek(src.duration / 2, 1)) frame = s.preview->GetCurrentFrameBitmap();
  const double w = s.host->ActualWidth();
  // The middle of the slider's track, which begins 24 in from each side: a width of 1280 gives 24
  // + 1232 * 0.5 = 640. The half matches the slider's value of 50 out of 100.
  const double x = 24 + (w - 48) * 0.5;
  // The upper edge of the seek row: a height of 720 less the row's 50 gives 670.
  const double y = s.host->ActualHeight() - s.seekRow->ActualHeight();
  s.previews->ShowPreview(frame, x, y, src.duration / 2, -1);
  Quenda::UcVideoPreview* p = s.previews->SlotPreview(s.previews->CurrentSlot());
  // A slot without a preview, or with a hidden one, counts as none; the frame's size is read just
  // for a visible one.
  if (p && p->GetVisibility() == Visibility::Visible)
    std::printf("preview: %g x %g\n", p->Frame().Width(), p->Frame().Height());
  else
    std::printf("preview: none\n");
}

}  // namespace

// Parses the options of this page, builds it and shows it for a moment. Gives 2 for a bad command
// line or a missing VORELPLAYER_HOME, and 1 when the window, the media or the snapshot fails.
int RunOverlaysGallery(int argc, char** argv) {
  OverlaysOptions options;
  std::string snapshot;
  int w = 1280, h = 720;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "controls-gallery: %s needs a value\n%s", a.c_str(), kUsage);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--page") {
      // The page name was already matched by the caller; its value is taken here just to step over
      // it.
      value();
    } else if (a == "--media") {
      options.media = value();
    } else if (a == "--soft-decode") {
      options.softDecode = true;
    } else if (a == "--system-decoder") {
      options.systemDecoder = true;
    } else if (a == "--size") {
      if (std::sscanf(value().c_str(), "%dx%d", &w, &h) != 2 || w < 100 || h < 100) {
        std::fprintf(stderr, "controls-gallery: --size takes WxH (at least 100x100)\n");
        return 2;
      }
    } else if (a == "--snapshot") {
      snapshot = value();
    } else {
      std::fprintf(stderr, "controls-gallery: unknown option '%s'\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (options.media.empty()) {
    std::fprintf(stderr, "controls-gallery: --page overlays needs --media FILE\n%s", kUsage);
    return 2;
  }
  if (!std::getenv("VORELPLAYER_HOME")) {
    std::fprintf(stderr, "controls-gallery: VORELPLAYER_HOME is not set\n");
    return 2;
  }
  ::setenv("VORELPLAYER_ASSETS", VP_GALLERY_ASSETS, 0);
  ::setenv("SDL_VIDEODRIVER", "offscreen", 0);

  // Opened after the environment variables are set, since SDL reads the video driver's name when
  // it starts.
  vp::window::AppWindow window("VorelPlayer overlays", w, h, vp::window::WindowOptions{});
  if (!window.Ok()) {
    std::fprintf(stderr, "controls-gallery: no window: %s\n", window.Error().c_str());
    return 1;
  }
  auto compositor = StartWindow(window);
  // Leaves out the layout step that the shared Round has, so the layout is asked for separately
  // before Show.
  auto round = [&] {
    vp::window::AppWindow::PumpAll();
    for (int i = 0; i < 4 && window.GetDispatcher().ProcessPending() > 0; ++i) {
    }
    window.Frame();
    std::fflush(stdout);
  };

  auto host = vp::MakeRef<Grid>();
  host->SetBackground(Color{255, 16, 20, 28});
  // Made after StartWindow, so the window data exists by the time the panels are created.
  auto state = Build(*host, options);
  if (!state) return 1;
  window.Root().SetContent(host);
  window.Show();
  // The order counts: the content is shown and drawn once, then laid out, and after that Show may
  // read sizes.
  round();
  window.Root().UpdateLayout();
  Show(*state);
  // Twenty rounds with 25 ms between them give the animation about half a second before the
  // picture is taken.
  for (int i = 0; i < 20; ++i) {  // the preview's show animation runs on the real clock
    SDL_Delay(25);
    round();
  }

  int rc = 0;
  if (!snapshot.empty()) {
    // Draws once more so that the picture read back holds the final state.
    window.Frame();
    if (!Snapshot(compositor.get(), snapshot)) rc = 1;
  }
  std::fflush(stdout);
  return rc;
}

}  // namespace gallery
