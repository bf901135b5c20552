// The main page of every window: its element tree (page_markup.cpp), the
// window's data and message sinks, the stored options, notices, the open road
// from a file to playback (page_open.cpp), the player's events
// (page_events.cpp), the open commands, state load and save, and the scene
// start with its render state, frame gate and visualiser feed.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "controls/commandbar/custom_button_panel.h"
#include "controls/common/tooltip_offset.h"
#include "library/ui/playlist_page.h"
#include "media/audio/audio_effect_state.h"
#include "media/ffmpeg_media_source.h"
#include "media/player/uc_images_to_video.h"
#include "media/player/uc_player.h"
#include "platform/core/dispatcher.h"
#include "platform/core/runtime.h"
#include "platform/storage/storage_file.h"
#include "platform/ui/animation.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog_host.h"
#include "platform/ui/gesture.h"
#include "platform/ui/panels.h"
#include "platform/ui/text.h"
#include "platform/ui/tooltip.h"
#include "shell/app.h"
#include "appshared/page_commands.h"
#include "appshared/page_neighbours.h"
#include "shell/page_playlist.h"
#include "shell/page_view.h"
#include "shell/device_resources.h"
#include "appshared/eqv_feed.h"
#include "shell/quenda_main.h"
#include "shell/view_lifetime.h"

class RtTimer;

namespace Quenda {

// Runs continuations on the page's dispatcher until the page closes it; work
// that finishes later (a file read, a download) is then dropped instead of
// reaching a dispatcher that may be gone. Continuations hold a reference.
class PageExecutor final : public vp::IExecutor {
 public:
  explicit PageExecutor(vp::Dispatcher* d) : d_(d) {}
  void Post(std::function<void()> work) override {
    std::lock_guard<std::mutex> g(m_);
    if (d_) d_->RunAsync(vp::DispatchPriority::Normal, std::move(work));
  }
  void Close() {
    std::lock_guard<std::mutex> g(m_);
    d_ = nullptr;
  }

 private:
  std::mutex m_;
  vp::Dispatcher* d_;
};

// What a page is built with besides its dispatcher: the window, the player's
// back end and sound output. Empty members take the program's defaults.
struct PageDeps {
  std::shared_ptr<IPageView> view;
  std::function<std::unique_ptr<IPlayerBackend>(vp::Dispatcher*)> playerBackend;
  std::function<std::unique_ptr<vp::audio::IAudioOutput>()> audioOutput;
  // Plays a list of image files as a sequence (the images-to-video panel).
  std::function<void(const std::vector<vp::Ref<vp::StorageFile>>&, bool play)> openImageSequence;
};

using FileRef = vp::Ref<vp::StorageFile>;

class DirectXPage;

// The page as its playlist control sees it: the page's fields, its notices
// and its player. Every call comes on the page's UI thread.
class PagePlaylistOwner final : public IPlaylistPage {
 public:
  explicit PagePlaylistOwner(DirectXPage& page) : page_(&page) {}
  // The page is going: later calls reach nothing.
  void Detach() { page_ = nullptr; }

  std::int64_t ResumePosition() const override;
  void SetResumePosition(std::int64_t position) override;
  void SetResumePath(const std::wstring& path) override;
  bool ResumeFromList() const override { return resumeFromList_; }
  void SetResumeFromList(bool on) override { resumeFromList_ = on; }
  vp::Ref<vp::StorageFile> CurrentFile() const override;
  bool IsMainWindowPage() const override;
  double PageWidth() const override;
  int OpenedMediaCount() const override;
  bool IsXbox() const override;
  bool IsMobile() const override;
  int RoamingRunCount() const override;

  void ShowMessage(const std::wstring& text, double seconds) override;
  bool IsPlaying() const override;
  void OpenAndPlay() override;
  void PauseOnUiThread() override;
  void PostLoadProgress(int source, float fraction) override;
  void SetSeekBarValues(double value, double maximum, bool setMaximum, bool flag) override;
  void BeginProgressStoryboard() override;
  void UpdateOverlayVisibility(bool show, bool a, bool b, bool c) override;
  void ExecuteCommand(int id) override;

  void SetPlayerLeftMargin(double margin) override;
  void ResetPlayerLeftMargin() override;
  void ClosePlayer() override;

 private:
  DirectXPage* page_;
  bool resumeFromList_ = false;
};

// Process-wide page values: the volume slider's value (0..100), the controls
// lock, the audio-only mode and the audio amplification switch.
extern float VolumeLevel;
extern bool ControlsLocked;
// A command or the panel toggle asked the overlay to stay while the pointer is away.
extern bool OverlayHold;
extern bool PsmcMode;
extern bool WaveAmpActive;
// The brightness a vertical swipe set (5..100).
extern int ScreenBrightness;

// What lies over what on the page, bottom to top. Every child of grRoot and
// of grContent takes its layer when it is made (SetLayer); a panel drawn by
// the ZIndex of its layer covers the layers below it whenever it was made, and
// elements of one layer lie in the order they were added. The message dialogs
// of the view lie over the whole page (the view's overlay layer).
enum class RootLayer : int {
  Background = -10,  // the custom background picture
  Player = 0,        // grTitleArea and grContent (see ContentLayer)
  Panels = 10,       // media library, large cover, settings, button editor, visualiser options
  Notices = 20,      // timed message, progress strip, touch preview, gesture read-out, callout, statistics
  Prompts = 30,      // rating prompt, gesture hint, full dialog, address dialog, busy ring
};
// Inside grContent, bottom to top.
enum class ContentLayer : int {
  Video = 0,          // grPlayerHost
  Input = 1,          // grInput: taps, swipes and the wheel over the picture
  Subtitles = 2,      // plain subtitles
  StartPanel = 3,     // usage text and the small cover
  TopBar = 4,         // the top bar
  MusicPanel = 5,     // the secondary panel: every panel the page opens lies over it
  SidePanels = 6,     // grSidePanelHost: playlist, tracks, effects, media info
  History = 7,        // grHistoryArea: the history and the notice area
  OverlayPanels = 8,  // grWaveAmpHost: hints, tool box, images-to-video, amplification, quick panel
  Controls = 9,       // grControls: the command bars
  Popups = 10,        // grPopupHost: open buttons, art-font picker
  BigPlay = 11,       // the big play button
};
void SetLayer(vp::ui::UIElement& element, RootLayer layer);
void SetLayer(vp::ui::UIElement& element, ContentLayer layer);

// The page's elements that its code reads and writes, by their markup names.
struct PageElements {
  vp::Ref<vp::ui::Page> page;
  vp::Ref<vp::ui::Grid> grInput;
  vp::Ref<vp::ui::Grid> grRoot, grPlayerHost, grControls, grMessage, grSubtitle, grSidePanelHost, grListHost,
      grHistoryArea, grTopBar, grPlaybackRow, grSubPanel, grWaveAmpHost, grTitleArea, grStartPanel;
  vp::Ref<vp::ui::Border> bdControlPanel, bdTitleArea, player;
  vp::Ref<vp::ui::TextBlock> tbMessage, tbTime, tbDuration, tbTitle, tbSubtitle, tbSubtitleShadow, tbDecoder;
  vp::Ref<vp::ui::Slider> sldSeek, sldVolume, sldBalance;
  vp::Ref<vp::ui::Image> imgCover;
  vp::Ref<vp::ui::Button> btnNoticeClose, hlMoreLink;
  vp::Ref<vp::ui::TextBlock> tbNotice;
  vp::Ref<vp::ui::Grid> grContent, grMainPanel, grCoverHost;
  vp::Ref<vp::ui::TextBlock> tbTimeShadow, tbTimeLeft, tbTimeLeftShadow;
  vp::Ref<vp::ui::Button> btnPanelToggle, btnBigPlay;
  // The three command bars (main, secondary, top) and the flyouts of their buttons.
  std::shared_ptr<UcCustomButtonPanel> cbpMain, cbpSub, cbpTop;
  vp::Ref<vp::ui::Grid> grPopupHost;
  std::shared_ptr<vp::ui::Flyout> flyVolume, flySpeed, flyStreamURL;
  std::shared_ptr<vp::ui::MenuFlyout> mfVideoAdjust, mfRotationLock;
  // The volume flyout's two commands (audio effects, amplification) and the speed buttons.
  vp::Ref<vp::ui::Button> btnVolumeCmd1, btnVolumeCmd2;
  vp::Ref<vp::ui::Button> btnSpeedDown, btnSpeedDownFine, btnSpeedReset, btnSpeedUpFine, btnSpeedUp;
  vp::Ref<vp::ui::Storyboard> sbControlsShow, sbControlsHide, sbBackdropIn;
  // The frame drawn around grListHost while the notice panel shows.
  vp::Ref<vp::ui::Border> bdListHost;
  // The thin progress strip at the top (seek feedback, load progress) and its fade-out.
  vp::Ref<vp::ui::Grid> grProgressStrip;
  vp::Ref<vp::ui::ProgressBar> pbPrimary, pbSecondary;
  vp::Ref<vp::ui::Storyboard> sbProgressStripHide;
  // The top bar's status texts: rate, view-transform mark, battery, clock.
  vp::Ref<vp::ui::TextBlock> runRate, runStatus, runBattery, runClock;
  // The callout button (snapshots, art-font hint), the statistics text, the
  // gesture read-out's host and the seek slider's time tip.
  vp::Ref<vp::ui::Button> btnCallout;
  vp::Ref<vp::ui::TextBlock> tbStats, tbPreviewTime;
  vp::Ref<vp::ui::Grid> grSwipeHost, grPreviewBox, grTouchPreview;
  vp::Ref<vp::ui::Slider> sldTouchPreview;
};
PageElements BuildPageMarkup();

class UcCustomButtonManager;
class UcOpenButtons;
class UcFileManager;
class UcHistoryList;
class IFileManagerPage;
class LibraryFile;
class UcOpenURL;
class UcSwipeText;
class UcQuickPanel;
class UcPopButton;
class UcScalePanel;
using UcQuickPanelRef = std::shared_ptr<UcQuickPanel>;
using UcPopButtonRef = std::shared_ptr<UcPopButton>;
using UcScalePanelRef = std::shared_ptr<UcScalePanel>;

// The figures of the statistics overlay and its text.
struct StatisticsFigures {
  long long workingSetMiB = 0, pageFileMiB = 0, userMs = 0, kernelMs = 0;
  double samplesPerSecond = 0;
  int passCount = 0, frameCounter = 0;
  double engineFps = 0;
  bool renderWorkerRunning = false;
  int pendingFrames = 0;
  double volume = 0;
  int inputKiB = 0, outputKiB = 0;
  int dxMajor = 0, dxMinor = 0, playerKind = 0;
};
std::wstring FormatStatisticsText(const StatisticsFigures& figures);

class DirectXPage : public IAppPage, public IRenderPage, public std::enable_shared_from_this<DirectXPage> {
  friend class PagePlaylistOwner;

 public:
  // On the window's UI thread (its dispatcher is the thread's). viewId is the
  // application-view id of the window. A page of a further view is made with
  // std::make_shared (its view's release closes it through a weak reference).
  DirectXPage(vp::Dispatcher* dispatcher, bool isMainPage, vp::IClock* clock = nullptr, int viewId = 0,
              PageDeps deps = {});
  ~DirectXPage() override;

  // The first page made; cleared when it goes.
  static DirectXPage* MainInstance;

  // --- construction and set-up ---
  void FirstLoad();
  const PageElements& Elements() const { return el_; }
  UcPlayer& Player() { return *player_; }
  PagePlaylist* Playlist() const { return playlist_.get(); }
  IPageView* View() const { return view_.get(); }
  // Runs the page's part of the 100 ms UI tick.
  void OnUiTimerTick();
  // The heartbeat's rate, and its rate while nothing it drives is due.
  static constexpr std::chrono::milliseconds kUiTick{100}, kRestingUiTick{1000};
  bool UiTickResting() const { return uiTickResting_; }
  // Brings a resting heartbeat back to its rate (input, player events, messages).
  void WakeUiTick();
  std::uint64_t UiTicks() const { return uiTicks_; }
  // A timed notice (any thread; posted to the page).
  void ShowMessage(const std::wstring& text, float seconds, int flag);
  int MessageTicksLeft() const { return MessageTicks; }
  bool IsPlaying();
  void PauseOnUiThread();
  void ShowProgressRing(bool show);
  void UpdateOverlayVisibility(bool show, bool a, bool b, bool c);
  bool OverlayShown() const;
  void ApplySettings();
  void ApplySubtitleLayout();
  void ApplyPanelBackground();
  void UnlockControls();
  void ShowNoticePanel(bool show);
  void UpdateNoticeArea(bool first, bool second);
  void ShowSettingsPanel(bool show);
  bool SettingsPanelShown() const { return settingsShown_; }
  void SaveOptions();

  // --- layout, panels, title area and cover (page_layout.cpp) ---
  // The control panel (keepToggle: hidden with its toggle button left on screen).
  void SetMainPanelShown(bool show, bool keepToggle);
  void ShowSubPanel(bool show);
  // Closes every open panel before another one opens.
  void CloseAllPanels();
  // The page's root was laid out at a new size (device-independent pixels).
  void OnRootSizeChanged(float width, float height);
  void UpdateLayoutForSize();
  void AdaptCommandBarToWidth(double width);
  // A side panel in a small window: no margin below a height of 400, stretched below a width of 600.
  void FitSidePanel(vp::ui::FrameworkElement& panel);

  // --- command bars and command execution (page_commandbar.cpp) ---
  // Fills the three bars from the stored layout and remembers the page's buttons.
  void BuildCommandBars();
  // Calls fn on the command's button in the secondary, top and main bar (each
  // when there) and returns the one found last (main before top before secondary).
  std::shared_ptr<UcCustomButton> ForEachCommandButton(std::uint32_t id,
                                                       const std::function<void(UcCustomButton&)>& fn = {});
  void OnFlyoutOpening(vp::ui::FlyoutBase* sender);
  // A command of the command table (bar, gestures, quick panel, panels).
  void ExecuteCommand(int id);
  // Opens the button editor; true when a further view refused it.
  bool OpenButtonEditor();
  void OnButtonEditorClosed(bool changed);
  void RemoveButtonEditor();
  UcCustomButtonManager* ButtonEditor() const { return buttonEditor_.get(); }
  void TogglePlaylist();
  void ShowOpenButtons();
  // The media library (shown or hidden) and its callbacks.
  void ShowMediaLibrary();
  int OnLibraryFileChosen(const vp::Ref<LibraryFile>& file);
  int OnLibraryFilesChosen(bool replace, const std::vector<vp::Ref<LibraryFile>>& files,
                           const vp::Ref<LibraryFile>& start);
  UcFileManager* MediaLibrary() const { return fileManager_.get(); }
  // The history list in the list host, and the History command.
  void ShowHistoryList(bool show);
  void OnHistoryItemChosen(const FileRef& file, std::int64_t position);
  void ShowHistoryCommand();
  UcHistoryList* HistoryList() const { return history_.get(); }
  // Adds the playing file to the temp list beside the playlist.
  void AddCurrentToTempList();
  void PickFolderToPlay();
  UcOpenButtons* OpenButtons() const { return openButtons_.get(); }
  UcOpenURL* OpenUrlDialog() const { return openUrl_.get(); }
  void StopCommand();
  // Command 22: software or platform video decoding, asked once a run.
  void SwitchDecoderCommand();
  // Command 23: the controls locked until unlocked.
  void LockControls();
  void ToggleFullScreen();
  void SpeedUp(float step);
  void SpeedDown(float step);
  // The buttons the page reaches by role: a test's recording ones when
  // installed, else the page's own bars.
  std::shared_ptr<ICommandButtons> CommandButtons() const;
  // The main bar's remembered buttons (null until the bars are built).
  struct MainBarButtons {
    std::shared_ptr<UcCustomButton> open, play, stop, prev, next, subPanel;
  };
  const MainBarButtons& MainButtons() const { return mainButtons_; }
  // The media library's layout callback: docks it at the left of a root of
  // 800 or more (mode 1 half, mode 2 0.7 of it) or lets it fill the page.
  // Returns the mode in force (0: not docked).
  int DockMediaLibrary(int mode);
  // The window's size or full-screen state changed.
  void OnWindowSizeChanged();
  void ApplyTitleBarLayout();
  void ToggleTitleBar();
  void OnTitleAreaTapped();
  void OnTitleAreaPointerEntered();
  void OnTitleAreaPointerExited();
  // Scales the player's picture about the window's centre, on top of the zoom so far.
  void ZoomBy(float factor);
  void OnCoverTapped();
  // The large cover closed: the content and the small cover come back.
  void OnLargeCoverClosed();
  class UcLargePreviewImage* LargeCover() const { return largeCover_.get(); }
  // The playing file's cover as the page holds it (null: none).
  const vp::Ref<vp::ui::ImageSource>& CoverPicture() const { return coverBitmap_; }
  // The usage hints over the player (first runs, "HideInst" clear), in their
  // area behind them (grHintsBackdrop) on the host panel.
  void ShowUsageHints();
  // The hints area hidden and the user told how to bring the hints back.
  void HideHints();
  // Appends an element to the page's host panel (grWaveAmpHost).
  void AddToHostPanel(vp::Ref<vp::ui::UIElement> element);
  class UcHints* Hints() const { return hints_.get(); }
  // Asks for the current file's cover: the large form (beside the player) or the small one.
  void LoadCoverPicture(bool large, int size);
  // Asks for the current file's picture for the start tile (video view, music view for audio).
  void UpdateTileThumbnail(bool isAudio);
  vp::Ref<vp::StorageItemThumbnail> TileThumbnail;
  // 360-degree playback is on for this page (it comes back on with the next media).
  bool Is360Mode = false;
  struct CoverRequest {
    FileRef file;
    bool large = false;
    int size = 0;
  };
  void OnCoverThumbnail(const CoverRequest& request, vp::Ref<vp::StorageItemThumbnail> thumbnail);
  // Writes the cover (JPEG bytes) as "audioimg.jpg" for the picture fireworks; false when it cannot.
  bool SaveCoverForFireworks(const std::string& jpegBytes);
  void OnControlsHideCompleted();
  // The page's buttons show designed glyph code points, drawn from the icon font.
  static void ShowGlyph(vp::ui::ContentControl& button, char32_t glyph);
  static char32_t GlyphOf(const vp::ui::ContentControl& button);
  bool IsCompactOverlay() const;

  float WindowWidth = 0, WindowHeight = 0;
  bool ControlsShown = false;
  int IdleTicks = 0;
  bool MainPanelHidden = false;
  bool CompactBar = false;
  // View modes: the compact overlay is on; its size; a size request is under way.
  bool CompactOverlayActive = false;
  float CompactWidth = 0, CompactHeight = 0;
  bool CompactRequestPending = false;
  // The window is to be fitted to the video at the next size change.
  bool FitPending = false;
  vp::Ref<vp::ui::Transform> BaseTransform, CurrentTransform;
  float ScaleFactor = 1.0f;
  // What the scale panel shows ("144% ").
  std::wstring ScalePercentText;
  // The swipe text's font size for the current size (36 ... 80).
  double SwipeTextSize = 36;
  // The library's item size (its item-size table) and the width it is docked with (0: full width).
  int LibraryItemSize = 128;
  double DockedLibraryWidth = 0;
  // The cover asked for last.
  CoverRequest LastCoverRequest;
  // The cover was saved for the picture fireworks since the last open.
  static std::atomic<bool> CoverSaved;

  // --- the UI tick, the seek slider and snapshots (page_tick.cpp) ---
  void UpdateTimeDisplay(bool updateSlider);
  void UpdateRateAndStatusText();
  void UpdateScreenOverlay();
  void ShowCallout(int kind, const std::wstring& text, int ticks);
  // The progress strip: value over maximum, and a second bar (the position while seeking).
  void SetSeekBarValues(double value, double maximum, bool show, double second);
  // Load progress of source 1 or 2 (any thread); a fraction above 1.0001 ends that source.
  void PostLoadProgress(int source, float fraction);
  void OnSeekValueChanged();
  // x: the mouse's horizontal position on the seek slider; pagePoint: on the page.
  void OnSeekPointerMoved(float x, vp::ui::Point pagePoint);
  void OnSeekPointerExited();
  void OnTouchPreviewValueChanged();
  void OnPreviewChosen(std::int64_t position);
  void HidePreviews();
  void TakeSnapshot();
  // --- the sound and picture panels (page_media_panels.cpp) ---
  void ShowAudioEffectPanel(bool show);
  void EnsureVideoAdjustPanel();
  // Commands 19, 20, 44 and 45.
  void ToggleAudioEffectPanel();
  void ToggleVideoAdjustPanel();
  void ToggleAudioEffectsOn();
  void ToggleVideoEffectOn();
  // The video adjustment's effect switch as last applied.
  bool VideoEffectActive = false;
  // --- the overlay panels (page_overlays.cpp) ---
  // Commands 17 (mode 1, audio) and 18 (mode 0, subtitles).
  void ToggleTracks(int mode);
  void ToggleMediaInfo();
  void ShowWaveAmp(bool show);
  void StartWaveAmp();
  // "RepeatSetPt": point 0 (A) or 1 (B) set or cleared at the current position.
  void SetRepeatPoint(int point, int mode);
  void ShowRepeatSegmentEditor(bool show);
  void ClearOverlayRepeatMarks();
  // The last amplification gain chosen, in dB.
  float WaveAmpGain = 0;
  // The callout was clicked: a snapshot's opens its folder with the file selected.
  void OnCalloutClicked();
  // The sleep timer: armed to stop playback at a system time (100-ns ticks of the clock).
  void ArmSleepTimer(std::int64_t stopTime);
  // The page's time line position of a slider value (0 without a positive duration).
  std::int64_t SliderTime(const vp::ui::RangeBase& slider) const;
  // Waits until no preview work runs on the preview source (tests, snapshots).
  void WaitForPreviewWork();
  // The page's clock (the program's default one when none was given).
  vp::IClock& PageClock() const;

  std::uint64_t TickCount = 0;
  std::wstring LastSubtitleText;
  std::int64_t LastTimePosition = -1;
  int CalloutTicks = 0, CalloutKind = 0;
  std::int64_t IdleMs = 0;
  // Milliseconds without any input; after a few seconds with nothing playing the
  // continuous scene paces itself down (its frame gate's idle pacing).
  std::int64_t SceneQuietMs = 0;
  int StallTicks = 0, StallEpisodes = 0, StallRetried = 0;
  std::uint64_t PictureFireworkTick = 0;
  int OverlayHideTicks = 0;
  int PreviewTicks = 0, PreviewHideTicks = -1;
  bool BatteryRefreshPending = true;
  float LoadFraction1 = 0, LoadFraction2 = 0;
  bool LoadActive1 = false, LoadActive2 = false;
  // Pointer gestures (set by the pointer handlers): area, axis, delta; the read-out's hold.
  int GestureArea = 0, GestureAxis = 0;
  double GestureDelta = 0;
  int FeedbackHoldMs = 0;
  int ActivePointerId = -1;
  bool SeekGuard = false;
  // The pending seek-preview request.
  std::int64_t PreviewRequestPosition = 0;
  int PreviewRequestPointerId = -1;
  vp::ui::Point PreviewRequestPoint{};
  static std::atomic<bool> PreviewRequestPending;
  // Sleep timer.
  std::int64_t StopTime = 0;
  bool StopTimerArmed = false;
  vp::Ref<vp::ui::TextBlock> StopTimerText;
  // The statistics overlay is on (the key table switches it).
  static bool StatisticsShown;
  static int DxFeatureMajor, DxFeatureMinor;
  static bool BatteryUnavailable;
  // Snapshots.
  vp::Ref<vp::StorageFolder> SnapshotFolder;
  FileRef LastSnapshotFile;
  // The read-out of gestures (made at the first odd tick), the preview strip.
  UcSwipeText* SwipeText() const { return swipeText_.get(); }
  IVideoPreviewStrip* Previews() const { return previews_.get(); }
  // The last callout and plain-subtitle texts traced (tools).
  float SubtitleFontSize = 24;
  // The picture is zoomed or moved by the user (the top bar shows a mark).
  bool ViewTransformMode = false;
  // The engine's frames per second as the stage last published them.
  static std::atomic<float> EngineFramesPerSecond;

  // --- pointer input and keys (page_input.cpp) ---
  // Positions are in the input layer's coordinates (it covers the page).
  void OnInputPointerPressed(const vp::ui::PointerPoint& point);
  void OnInputPointerMoved(const vp::ui::PointerPoint& point, const std::vector<vp::ui::PointerPoint>& intermediate);
  // tracked: the pointer of the gesture was released (false: it left the layer).
  void OnInputPointerReleased(bool tracked, const vp::ui::PointerPoint& point);
  void OnInputPointerCanceled(const vp::ui::PointerPoint& point);
  void OnInputDoubleTapped(vp::ui::Point position);
  // True when the wheel changed something (the event is handled).
  bool OnInputPointerWheelChanged(const vp::ui::PointerPoint& point);
  void OnWindowPointerPressed(const vp::ui::PointerPoint& point);
  void OnWindowPointerMoved(const vp::ui::PointerPoint& point);
  void OnWindowPointerExited();
  void OnControlBarPointerEntered(bool mouse);
  void OnControlBarPointerExited(bool mouse);
  void SeekBySeconds(float seconds);
  void ShowVolumeFeedback(int holdMs, bool withSound);
  void ShowSwipeFeedback(bool show);
  void ShowSideArrows(bool show, float x, float y);
  void ShowQuickPanel(vp::ui::Point at);
  void ShowPopButton(vp::ui::Point at);
  void CancelGestureFeedback();
  // Keys: the window's key (true when it was used), the table, and whether
  // keys belong to another part of the page.
  bool OnWindowKeyDown(int virtualKey);
  bool OnPreviewKeyDown(int virtualKey);
  void HandleKey(int virtualKey);
  bool IsKeyboardTaken() const;
  // One back step; false when nothing was left to close (the request passes).
  bool HandleBack();
  // The platform's back request: saves the playback state when it passes.
  bool OnBackRequested();
  // The modifier keys held now (VirtualKeyModifiers bits); tests replace it.
  std::function<unsigned()> KeyModifierState;
  // Every UI sound the page plays (file, frequency ratio, volume); tests watch it.
  static std::function<void(const std::wstring&, float, float)> UiSoundObserver;
  void PlayPageSound(const wchar_t* file, float ratio, float volume);
  bool VisualiserPointerMode() const;
  // The page's laid-out size (the window's before the first layout).
  double PageWidth() const;
  double PageHeight() const;
  // The page's full-page message with its OK button (any thread; posted).
  void PostFullDialog(const std::wstring& text);
  void ShowFullDialog(const std::wstring& text);
  bool VisualiserKeyMode() const;
  // Gesture state.
  vp::ui::Point PressPos{}, CurrentPos{}, LastMovePos{}, LastTapPos{}, LastPointerPos{};
  std::uint64_t LastPressTick = 0, LastTapTick = 0, LastSeekTick = 0;
  int SideIndex = -1, StartValue = 0, LastShownValue = 0, LastTapZone = 1;
  bool BrightnessMode = false, DoubleTapCandidate = false, SecondFinger = false, DoubleTapSeen = false;
  bool OverBar = false, HasPressed = false;
  // A text box of the page has the keyboard while this is positive.
  int TextEntryCount = 0;
  UcQuickPanelRef QuickPanel() const { return quickPanel_; }
  UcPopButtonRef PopButton() const { return popButton_; }
  vp::ui::UIElement* SideArrows() const { return sideArrows_.get(); }
  vp::ui::GestureRecognizer& Recognizer() { return recognizer_; }
  bool LongPressRunning() const;

  // --- view modes (page_view_modes.cpp) ---
  void EnterCompactOverlay();
  bool ExitCompactOverlay(bool report);
  void FitWindowToVideo(int width, int height);
  void Toggle360Playback();
  void EnterScaleMode();
  void OnScaleManipulationStarted(const vp::ui::ManipulationStartedEventArgs& args);
  void OnScaleManipulationUpdated(const vp::ui::ManipulationUpdatedEventArgs& args);
  void OnScaleManipulationCompleted(const vp::ui::ManipulationCompletedEventArgs& args);
  void OnScalePanelButton(const std::wstring& name);
  void ResetScale();
  void StepFrameForward();
  void JumpBackOneFrame();
  // Items 0 uniform, 1 uniform to fill, 2 fill, 3 none.
  void OnStretchMenuItem(int item);
  void OnAspectOrOrientationItem(int tag);
  void ApplyAspectRatio();
  // Fills the VideoAdjust button's menu (stretch, aspect ratio, mirror, the
  // audio-only mode, the scale button) and the RotationLock button's
  // (orientations) with their items as the page's state has them.
  void BuildViewModeMenus();
  // The page's three playback toggles (0 mirror left to right, 1 mirror top
  // to bottom, 2 the audio-only mode "PSMC") switched to on.
  void OnPlaybackOptionToggled(int which, bool on);
  // The stretch item marked in the menu.
  int StretchItemChecked = 0;
  // The page's scale button (in the VideoAdjust menu) is offered.
  bool ScaleButtonShown = true;
  bool CompactEntryRequested = false, CompactExitRequested = false;
  bool ScaleMode = false, ScaleManipulating = false, ResumeAfterScale = false;
  int StretchMode = 0;
  static int AspectNumerator, AspectDenominator;
  static bool OrientationLocked;
  // Orientation preferences (mask of 1 landscape, 2 portrait, 4 landscape flipped, 8 portrait flipped).
  static int AutoRotationPreferences;
  // The last start left the window in full screen (the next one opens so).
  static bool LaunchesFullScreen();
  // The frame gate skips the next few frames (a mode change redraws the window).
  void SkipFrames();
  UcScalePanelRef ScalePanel() const { return scalePanel_; }

  // --- casting to a renderer of the home network (page_casting.cpp) ---
  // Command 21: the effects notice, the console's notice, the pause and the
  // device picker at the cast button.
  void ShowCastingPicker();
  // The picker's and the connection's events (any thread; the work runs on the UI thread).
  void OnCastingDeviceSelected(const vp::media::CastingDevice& device);
  void OnCastingPickerDismissed();
  void OnCastingError(const std::wstring& message);
  void OnCastingStateChanged();
  void OnCastRendererStateChanged();
  // The picker's back end (null: the renderers of the home network); set before the first cast.
  std::shared_ptr<vp::media::ICastingBackend> CastingBackend;
  vp::media::CastingDevicePicker* CastingPicker() const { return castingPicker_.get(); }
  const std::shared_ptr<vp::media::CastingConnection>& CastConnection() const { return castConnection_; }
  // The device menu the picker shows on the page (null until the first cast command).
  vp::ui::MenuFlyout* CastingMenu() const { return castingMenu_.get(); }
  // The player was playing when the picker opened.
  bool CastWasPlaying = false;
  // The cast button's rectangle in the window's content when the picker last opened.
  vp::ui::Rect CastPickerRect{};

 private:
  void ShowCastingMenu();
  std::unique_ptr<vp::media::CastingDevicePicker> castingPicker_;
  std::shared_ptr<vp::media::CastingConnection> castConnection_;
  std::shared_ptr<vp::ui::MenuFlyout> castingMenu_;
  // The open menu is shown again (its close is no dismissal).
  bool castingMenuReopening_ = false;

 public:
  // --- notice panel (page_notice_panel.cpp) ---
  // A finished load of the notice page. loaded: a 2xx answer arrived whole,
  // within the fetch's time-out and size cap; title and text are its HTML title
  // and visible text (empty otherwise).
  struct NoticePage {
    bool loaded = false;
    std::wstring title, text;
  };
  void OnNoticeNavigated(const NoticePage& notice);
  // The link shows the panel; the usage instructions show the gesture hint.
  void OnNoticeElementTapped(vp::ui::UIElement* sender);
  // The start-up tick's part (called on every UI tick): once per process, on the
  // main page, the panel shows, and hides again at once when "HideInst" is set.
  void ShowStartupNotice();
  static constexpr std::uint64_t kStartupNoticeTick = 11;  // 1.1 s after construction
  static std::atomic<bool> StartupNoticeShown;
  // The notice page's address with this page's query; empty when "miscNoticeUrl"
  // holds no address that may be fetched (https, or http to 127.0.0.1).
  std::wstring NoticeAddress() const;
  // Time-out and size cap of the notice fetch; they apply to a fetch not yet started.
  void SetNoticeFetchLimits(int timeoutMs, std::uint64_t maxBytes);
  int NoticeFetches() const { return noticeFetches_; }
  int NoticeLoads() const { return noticeLoads_; }
  const std::wstring& RegionCode() const { return regionCode_; }
  // The territory of the locale (LC_ALL, else LANG: "en_GB.UTF-8" gives "GB");
  // "??" when there is none of two letters.
  static std::wstring LocaleRegionCode();
  // Title and visible text of an HTML page (tags left out, entities decoded,
  // white space collapsed, both cut to a length a panel can show).
  static NoticePage ParseNoticePage(const std::string& html);

  // --- opening media ---
  void OpenAndPlay(FileRef file, std::int64_t startPosition, bool noPrompt);
  void OpenMedia(std::int64_t startPosition, FileRef file);
  void ReopenCurrentMedia(std::int64_t position, bool keepPaused);
  void OpenImage(FileRef file);
  void ClearRepeatMarks();
  void OpenFileList(const std::vector<FileRef>& items, bool closePanels);
  void OpenUrl(const std::wstring& address);
  void PlayPauseCommand(bool updateOverlay);
  void PlayNextCommand();
  void PlayPreviousCommand();
  void PickAndOpenFiles();
  void OnGestureHintTapped();
  void ShowGestureHint();
  void EnsureTracksPanel();
  // A second stream source on the playing file for seek previews.
  void OpenPreviewSource();
  void OnBufferingTimerTick();
  void ShowBusyRing(bool show);
  void ApplyMirror();
  void SetMirror(bool horizontal, bool vertical);
  // A visualiser style file: asks, and on yes copies it over the local
  // "DlStyleTemp.eqvdat" and has the stage build its visualiser from it.
  void AskLoadStyleFile(FileRef file);
  // The stage forgets the styled-subtitle rectangles of the media before (when it exists).
  void ClearStageSubtitleRects();

  // The player's events (through the page's owner object).
  void OnPlayerStateChanged();
  void OnMediaOpened();
  void OnMediaEnded();
  void OnMediaFailed(const vp::media::MediaPlayerFailedEventArgs& args);
  void SetHasVideo(bool hasVideo) { HasVideo = hasVideo; }
  void SetStoredPlaybackRate(double rate) { PlaybackRate = rate; }
  void ShowMessageDialog(const std::wstring& text);
  // Reads the file's music properties and shows them in the title (E of the events).
  void OnMusicPropertiesRead(FileRef file, const vp::MusicProperties& properties);

  // Media state (read by tests and the other page parts).
  FileRef CurrentFile, PreviousFile, SeekPreviewFile, StreamFile, ExtraSubtitleFile, ExtraSubtitleOwner;
  std::wstring CurrentFileName;
  int OpenMode = 0;
  bool IsAudioFile = false, IsImageFile = false, HasVideo = false;
  int VideoWidth = 0, VideoHeight = 0;
  double FrameRate = 1.0;
  std::int64_t StartPosition = 0, ResumePosition = 0;
  std::wstring ResumePath;
  std::shared_ptr<FFmpegMediaSource> StreamSource, PreviewSource;
  vp::Ref<vp::media::MediaStreamSource> SourceStream;
  int ForceStreamSource = 0;
  bool SystemFallback = false, RetrySoftwareVideo = false, HardwareFirst = false;
  int ReopenAudioStream = -1, ReopenSubtitleStream = -1;
  bool IsReopen = false, PauseAfterReopen = false, AudioEffectAttached = false;
  std::wstring UrlSource;
  bool SteppedByUser = false;
  // Player events.
  bool PlayingMarker = false;
  int DisplayRequestCount = 0;
  bool DecoderIsSoftware = false;
  std::wstring DecoderText;
  bool AutoAdvanced = false;
  int SubtitleStreamCount = 0;
  bool HasAudioStreams = false;
  double PlaybackRate = 1.0;
  // The audio-effects switch of the sound panel, as the page last saw it: the
  // process-wide value the effect callback reads, so what the page sets is heard.
  std::atomic<bool>& AudioEffectsActive = GetAudioEffectGlobals().AudioEffectsActive;
  bool SeekEnabled = false;
  bool ArtFontSubtitles = false;
  bool RatingPromptMarker = false;
  int MirrorHorizontal = 0, MirrorVertical = 0;
  std::shared_ptr<ITracksPanel> TracksPanel() const { return tracks_; }
  // The last "opened:" summary (tests, tools).
  std::string LastOpenedSummary;

  // --- playback state across runs and suspension, window events, prompts, the
  // live tile and removable storage (page_state.cpp, page_prompts.cpp) ---
  // Position, volume, list index, options, stores and the crash marker.
  void SavePlaybackState();
  // Once, 1060 ms after the first state load.
  void OnStartupTimer();
  // A slider moved: sldVolume or sldBalance (value as the slider has it); other senders are ignored.
  void OnVolumeOrBalanceChanged(const vp::ui::UIElement* sender, double value);
  void ShowRatePrompt();
  // 1: rate now; anything else: not now.
  void OnRatePromptResult(int result);
  void OnWindowActivated(bool active);
  // visible: shown and not minimised.
  void OnVisibilityChanged(bool visible);
  void OnBackgroundPlayAnswer(bool yes);
  // The opened file's tile picture (310 pixels) is there: "thumbnailTile310s.jpg" and the tile record.
  void UpdateLiveTile(const vp::Ref<vp::StorageItemThumbnail>& thumbnail);
  void CheckExternalStorage();
  void OnExternalStorageListed(const std::vector<std::string>& items);
  // The user's removable mounts (under /media/USER and /run/media/USER); tests replace it.
  std::function<std::vector<std::string>()> ListRemovableStorage;
  // The position kept under "lastPlayPos": above 2 s and more than 1 s before the end, else 0.
  static std::int64_t PositionToRemember(std::int64_t position, std::int64_t duration);
  // The first state load's rating decision (runs 3..49, by the day's count and the run's last digit).
  static bool RatePromptDue(int runCount, int dayCount, int dayShow, int rtd, int rated);
  // The usage instructions show in the first five runs and every tenth.
  static bool UsageInstructionsShown(int runCount);
  // A stored "volValue" as a slider value within 0..100 (100 for what is not a number).
  static double SliderVolumeFromSetting(double stored);
  bool RatePromptOpen() const { return ratePromptOpen_; }
  class UcRate* RatePrompt() const;
  bool StartupTimerRunning() const;
  bool PausedByDeactivation = false, PausedWhileHidden = false;
  bool WindowVisible = true, PreviousWindowVisible = true;
  // The rating prompt was shown in this process.
  static std::atomic<bool> RatePromptShownThisRun;

 private:
  std::unique_ptr<::RtTimer> startupTimer_;
  std::shared_ptr<class UcRate> ratePrompt_;
  bool stateLoadPending_ = true;
  // A failed write of the saved state (local settings, "ppl.dat", the tile picture): one report a save.
  void ReportSaveFailures(const std::vector<std::wstring>& paths);

 public:
  // IAppPage
  void LoadState() override;
  void SaveState() override;
  void OpenFiles(const std::vector<std::string>& files) override;
  void OnEnteredBackground() override;
  void OnLeavingBackground() override;
  // The FFmpeg stream source is open and the player plays from it.
  bool StreamSourceInUse() const;
  // What holds the screen on while playing: a video, or music with the visualiser drawn.
  bool KeepsScreenOn() const;
  void Activate() override;
  // Shows and activates the page's window (set by whoever owns the window).
  std::function<void()> onActivate;

  // IRenderPage
  bool ShouldSkipFrame() override { return gate.ShouldSkipFrame(); }
  void FeedVisualiser(std::uint64_t position) override;
  vp::Dispatcher* UiDispatcher() override { return dispatcher_; }
  // After a device loss: the scene leaves interactive mode, and the stream
  // source selects its subtitle stream again (its styled drawing is rebuilt).
  void OnSceneDeviceLost() override;
  // The window's size changes: while they come, the frame gate renders only
  // every third pass; once they stop for a while, every pass again.
  void OnResizeStep();

  int OnNamedMessage(const std::wstring& name, std::int64_t a, std::int64_t b);
  // --- what the named messages reach (page_messages.cpp) ---
  void OpenSettings();
  void OpenButtonEditorTab(int tab);
  void OpenLibraryToAddToPlaylist();
  void PausePlayback();
  void SetLightMode(bool light);
  void SetBandCount(std::int64_t count);
  void ShowVisualiserOptions(bool open);
  void ShowSleepTimerDialog();
  void ShowExpertSettings();
  void OpenFrameCapture();
  void SetTouchFireworksMode(bool on);
  bool TouchFireworksMode = false;
  // The engine's tools (the art-font notepad and its font builder) take the
  // window: the history area and the notices step aside until they close.
  void SetEngineToolsShown(bool shown);
  bool EngineToolsShown() const { return engineToolsShown_; }
  void StartDXScene();
  void UpdateRenderState();
  void SetSceneInteractive(bool on);
  bool IsSceneInteractive() const { return panel_ && interactive_; }
  // The panel exists and is shown (not collapsed).
  bool PanelVisible() const { return panel_ && panelVisible_; }
  // The panel was laid out at a new size (device-independent pixels).
  void OnSwapChainPanelSizeChanged(float width, float height);
  void ApplyPanelSize();
  // Under the render lock: the size-dependent resources again, and the scales to the input agent and the engine.
  void RebuildSizeDependentResources(bool rebuildDevice);
  // The window's display changed: its density (logical DPI), its turn (the
  // display-orientation number), the ratio of drawn pixels to window units,
  // or the set of displays (the device is checked).
  void OnDpiChanged(float logicalDpi);
  void OnOrientationChanged(int orientation);
  void OnCompositionScaleChanged(float scaleX, float scaleY);
  void OnDisplayContentsInvalidated();
  int displayOrientation_ = 0;
  // The main view was consolidated (its window closed); byUser: the user closed it.
  void OnMainViewConsolidated(bool byUser);

  // The command bar's share of the control row at content width w, and
  // whether the time texts fit in the button row beside the bar and the durations.
  double BarRowWidth(double w) const;
  bool TimeTextsFitBesideBar(double w, double add) const;
  // The band analyser's entry: the frame due at a position (empty when none).
  std::function<std::shared_ptr<const BandVInfo>(std::uint64_t)> takeDueFrame;
  // Keeps the page's analyser, makes the secondary panel and starts the 32 ms
  // media-position report that paces the visualiser feed.
  void AttachBandInfo(std::shared_ptr<IBandAnalyser> analyser);
  // Whether the visualiser runs, from the visualiser options, at once.
  void RefreshEqvActive();
  // Analysed frames handed to the player stage so far (render worker writes).
  std::uint64_t FeedsApplied() const { return feedsApplied_.load(); }

  // Binds a page of a further view to its view: the page closes itself and
  // its window once the view is released.
  void SetViewLifetimeControl(std::shared_ptr<Common::ViewLifetimeControl> control,
                              std::shared_ptr<IViewWindow> window);
  std::shared_ptr<Common::ViewLifetimeControl> ViewControl() const { return viewControl_; }
  // False on the main page. On a further view's page asks whether further
  // views should be switched off and returns true: the caller does not run its command.
  bool RejectInSecondaryView();
  // Cancels pending work, stops the scene, unbinds the window's data and lets go of the view.
  void Close();
  bool IsClosed() const { return closed_; }
  bool IsMainPage() const { return isMain_; }
  int ViewId() const { return viewId_; }
  // Set while the page has pending asynchronous work to give up when it closes.
  std::shared_ptr<std::atomic<bool>> Cancellation() const { return cancel_; }

  FrameGate gate;
  bool modeNeedsScene = false, videoNeedsScene = false, visualiserNeedsScene = false;
  bool IsActivated() const { return activated_; }
  const std::vector<std::string>& OpenedFiles() const { return opened_; }
  int StateLoads() const { return loads_; }
  int StateSaves() const { return saves_; }
  DX::SwapChainPanel* Panel() const { return panel_.get(); }
  QuendaMain* Main() const { return main_.get(); }
  std::shared_ptr<DX::DeviceResources> Resources() const { return deviceResources_; }
  // The scene device's Direct3D feature level (0: no scene yet).
  std::uint32_t DeviceFeatureLevel() const;

 private:
  void SetUpViewEvents();
  void OnViewReleased();
  void InitOptionsAndSinks();
  void SetupOverlay();
  void SetupPageControls();
  void CreatePlaylistPanel();
  void ApplyStartUpSize();
  void OpenStreams(FileRef file, std::vector<std::shared_ptr<IRandomAccessStream>> streams,
                   std::vector<std::wstring> names, std::wstring type);
  void ShowOpenFailure(const std::wstring& name);
  void EnableTransportButtons();
  void FitWindowOnOpen();
  void ShowMediaTitle();
  void ApplyPlayerPlacement();
  void AfterPlaylistFilesAdded(int count);
  // Traces "playlist: count N, current I: PATH" when the count or the current item changed.
  void TracePlaylistChange();
  bool QueryPlaybackProgress(std::int64_t* position, std::int64_t* duration);
  void ShowMessageNow(const std::wstring& text, float seconds, int flag);
  void OnTransportButton(int button);
  void SetupMediaTransportControls();
  void SetDisplayRequest(bool active);

  PageDeps deps_;
  PageElements el_;
  std::shared_ptr<IPageView> view_;
  std::shared_ptr<UcPlayer> player_;
  // The control's view of the page; the control keeps it while it lives.
  std::shared_ptr<PagePlaylistOwner> playlistOwner_;
  std::unique_ptr<PagePlaylist> playlist_;
  std::uint32_t tracedCount_ = 0;
  int tracedIndex_ = -1;
  std::string tracedPath_;
  std::shared_ptr<ITracksPanel> tracks_;
  std::shared_ptr<IBandAnalyser> analyser_;
  // The 32 ms media-position report (runs from AttachBandInfo for the page's life).
  std::unique_ptr<::RtTimer> positionReport_;
  void ReportPosition();
  std::atomic<std::uint64_t> feedsApplied_{0};
  std::unique_ptr<vp::DispatcherTimer> uiTimer_;
  std::uint64_t uiTicks_ = 0;
  bool uiTickResting_ = false;
  int MessageTicks = 0;
  bool firstLoadPending_ = true;
  bool settingsShown_ = false;
  bool artFontPanelOpened_ = false;
  bool gestureHintShown_ = false;
  bool overlayShown_ = false;
  int openGeneration_ = 0;
  std::shared_ptr<IPlayerOwner> ownerProxy_;
  // The images-to-video panel's view of the page, and the panel (made on first image).
  std::shared_ptr<IImagesToVideoPage> imagesOwner_;
  std::shared_ptr<vp::ui::IDialogHost> dialogHost_;
  // The window's tool tips; each element may ask for its own vertical offset.
  std::unique_ptr<vp::ui::ToolTipController> toolTips_;
  std::unique_ptr<Controls::ToolTipOffsetFollower> toolTipOffsets_;
  bool ringRealised_ = false;
  bool overlayTraced_ = false;
  std::wstring rateText_;
  vp::Ref<vp::ui::Frame> settingsFrame_;
  std::unique_ptr<vp::DispatcherTimer> bufferingTimer_;
  // Command bars.
  MainBarButtons mainButtons_;
  std::shared_ptr<UcCustomButton> rotationLockButton_, streamUrlButton_, castButton_, hwSwButton_, fullScreenButton_;
  std::shared_ptr<ICommandButtons> ownButtons_;
  std::shared_ptr<UcCustomButtonManager> buttonEditor_;
  std::unique_ptr<IPageCommands> pageCommands_;
  std::shared_ptr<UcOpenButtons> openButtons_;
  std::shared_ptr<UcOpenURL> openUrl_;
  std::shared_ptr<IFileManagerPage> libraryOwner_;
  std::shared_ptr<UcFileManager> fileManager_;
  std::shared_ptr<UcHistoryList> history_;
  bool subPanelBlinked_ = false;
  std::unique_ptr<class ISettingsPageHost> settingsHost_;
  vp::Ref<class CdTimer> sleepTimerDialog_;
  class IMediaPanelsPage& MediaPanelsOwner();
  void ReleaseMediaPanels();
  // The side panels of the sound, picture and media information close (CloseAllPanels).
  void CloseSidePanels();
  void CloseOverlayPanels();
  std::shared_ptr<class IMediaPanelsPage> mediaPanelsOwner_;
  std::shared_ptr<class UcAudioEffect> audioEffect_;
  // What the audio path tells the user, brought to this page (the main one).
  std::unique_ptr<IAudioEffectNotices> audioNotices_;
  void InstallAudioEffectNotices();
  std::shared_ptr<class UcVideoAdjust> videoAdjust_;
  // --- members of page_overlays.cpp ---
  class IOverlayPage& OverlayOwner();
  std::shared_ptr<ITracksPanel> MakeOwnTracksPanel();
  std::shared_ptr<IVideoPreviewStrip> MakeOwnPreviews();
  std::shared_ptr<class IOverlayPage> overlayOwner_;
  vp::Ref<class UcMediaInfo> mediaInfo_;
  vp::Ref<class UcWaveAmp> waveAmp_;
  vp::Ref<class UcRepeatMarkers> repeatMarkers_;
  vp::Ref<class UcRepeatSegment> repeatSegment_;
  // --- members of page_input.cpp and page_view_modes.cpp ---
  void SetupInputHandlers();
  // While the scene is interactive its panel lies over the page: the pointer
  // goes to the engine (true), and the page's own gestures do not act on it.
  bool PointerToScene(int baseKind, const vp::ui::PointerPoint& point);
  // Keys and typed characters to the engine while the scene has the keyboard.
  bool KeyToScene(int vk, bool pressed);
  void OnLongPressTick();
  void HoverMove(const vp::ui::PointerPoint& point);
  void ApplyCompactLayout(bool on);
  void SaveHintBit(int bit);
  std::uint64_t NowMs() const;
  vp::Ref<vp::ui::Grid> inputLayer_;
  std::shared_ptr<UcQuickPanel> quickPanel_;
  std::shared_ptr<UcPopButton> popButton_;
  std::shared_ptr<UcScalePanel> scalePanel_;
  // The compact overlay's control row, made when the compact view is first laid out.
  vp::Ref<class UcCompactPanel> compactPanel_;
  vp::Ref<vp::ui::Image> sideArrows_;
  std::unique_ptr<::RtTimer> longPress_;
  vp::ui::GestureRecognizer recognizer_;
  bool playlistShownByHover_ = false;
  std::uint64_t lastBackTick_ = 0;
  vp::ui::Point hoverLast_{};
  bool titleBarBeforeCompact_ = false;
  // The scene starts rendering when the next media opened (a file the program started with).
  bool renderOnOpen_ = false;
  // The rating prompt is open (pointer presses then leave the cursor alone).
  bool ratePromptOpen_ = false;
  vp::Ref<vp::ui::Button> unlockButton_;
  vp::Ref<vp::ui::TextBlock> touchPlay_;
  vp::Ref<vp::ui::Storyboard> touchPlayFade_;
  vp::ui::TextBlock& TouchPlayIndicator();
  bool TracksShown() const;
  void HideTracks();
  vp::Ref<class UcConfirmDialog> confirmDialog_;
  // --- members of page_tick.cpp ---
  void TickSubtitles(bool playing);
  bool TickStallWatchdog();
  void RunUiTick();
  bool UiTickQuiet() const;
  void RestUiTickWhenQuiet();
  void TickStatistics();
  void TickClock();
  void TickCountdowns();
  void StartPreviewWork();
  void SaveSnapshotNow(std::int64_t position);
  IVideoPreviewStrip* EnsurePreviews();
  std::shared_ptr<UcSwipeText> swipeText_;
  std::shared_ptr<IVideoPreviewStrip> previews_;
  std::shared_ptr<std::atomic<bool>> previewBusy_ = std::make_shared<std::atomic<bool>>(false);
  // Held while a thread seeks the preview source (shared with running preview work).
  std::shared_ptr<std::mutex> previewSeek_ = std::make_shared<std::mutex>();
  bool artFontHintShown_ = false, openOnStartDone_ = false, snapshotAsking_ = false;
  std::vector<std::int64_t> pendingSnapshots_;
  bool cursorHidden_ = false;
  std::wstring lastRunBattery_;

 public:
  bool eqvEnabled = true;

 private:
  // --- members of page_layout.cpp ---
  void SetupLayoutControls();
  void ApplyTitleAreaRule();
  void ApplyCustomBackground();
  int PlayerStateOrNone();
  vp::ui::FrameworkElement* Realised(const std::wstring& name) const;
  vp::Ref<vp::ui::ImageSource> coverBitmap_;
  bool engineToolsShown_ = false;
  vp::Ref<class UcLargePreviewImage> largeCover_;
  vp::Ref<class UcHints> hints_;
  vp::Ref<vp::ui::Grid> hintsBackdrop_;
  vp::Ref<vp::ui::Image> customBackground_;
  bool LargeCoverShown() const;

  // --- members of the notice panel ---
  struct NoticeFetch;
  // Region code and the link's handler (construction).
  void SetUpNoticePanel();
  void StartNoticeFetch();
  std::wstring regionCode_ = L"??";
  bool noticeStarted_ = false;
  int noticeFetches_ = 0, noticeLoads_ = 0;
  int noticeTimeoutMs_ = 30000;
  std::uint64_t noticeMaxBytes_ = 1u << 20;
  std::shared_ptr<NoticeFetch> noticeFetch_;

  // --- members of page_command_targets.cpp (panels of commands and messages) ---
 public:
  void ToggleToolBox();
  void EnsureToolBox();
  void PickFileToOpen();
  void ShowArtFontPanel();
  void ToggleCursorLight();
  void Show3DVR();
  void RefreshCursorLight();
  void EnsureSecondaryPanel();
  void EnsureFrameCapture();
  // The shared click handler of the page's own buttons.
  void OnPageButtonClick(vp::ui::UIElement* sender);
  class UcToolBox* ToolBox() const { return toolBox_.get(); }
  class UcArtFontPanel* ArtFontPanel() const { return artFontPanel_.get(); }
  class UIFXParent* CursorLightFx() const { return cursorLight_.get(); }
  class Uc3DVR* VrPanel() const { return vrPanel_.get(); }
  class UcSecondaryPanel* SecondaryPanel() const { return secondaryPanel_.get(); }
  class UcVideoAdjust* VideoAdjust() const { return videoAdjust_.get(); }

 private:
  vp::Ref<class UcToolBox> toolBox_;
  vp::Ref<class UcArtFontPanel> artFontPanel_;
  std::shared_ptr<class UIFXParent> cursorLight_;
  vp::Ref<class Uc3DVR> vrPanel_;
  vp::Ref<class UcSecondaryPanel> secondaryPanel_;
  std::shared_ptr<class ISecondaryPanelPage> secondaryOwner_;
  vp::Ref<class UcFrameCapture> frameCapture_;

  vp::Dispatcher* dispatcher_;
  bool isMain_;
  int viewId_;
  bool closed_ = false;
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<PageExecutor> uiExecutor_;
  std::shared_ptr<Common::ViewLifetimeControl> viewControl_;
  std::weak_ptr<IViewWindow> viewWindow_;
  vp::EventToken releasedToken_{};
  vp::Dispatcher* mainDispatcher_ = nullptr;
  int mainViewId_ = 0;
  vp::IClock* clock_;
  bool activated_ = false;
  bool interactive_ = false;
  bool renderLoopStarted_ = false;
  bool panelVisible_ = false;
  float pendingPanelWidth_ = 0, pendingPanelHeight_ = 0;
  int loads_ = 0, saves_ = 0;
  std::vector<std::string> opened_;
  std::unique_ptr<DX::SwapChainPanel> panel_;
  std::shared_ptr<DX::DeviceResources> deviceResources_;
  std::unique_ptr<QuendaMain> main_;
  // Ends the resize throttle once the window's size has been still for a while.
  std::unique_ptr<vp::DispatcherTimer> resizeSettle_;
};

}  // namespace Quenda
