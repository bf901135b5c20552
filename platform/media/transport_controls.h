// System media transport controls and casting, as interfaces with replaceable
// back ends. The controls object holds what the application shows (enabled
// buttons, playback status, title/artist) and hands each change to its back end;
// the back end reports button presses, raised as ButtonPressed on the UI
// dispatcher (or at once without one). The desktop's back end is MPRIS on the
// session bus; the recording one keeps everything in memory. The casting picker
// asks its back end for devices; the Linux back end finds the renderers of the
// home network (platform/upnp) and casts to them (casting_upnp.cpp).
#pragma once
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/dispatcher.h"
#include "platform/core/hresult.h"
#include "platform/core/runtime.h"
#include "platform/core/task.h"

namespace vp::dbus {
class MprisPlayer;
}

namespace vp::media {

class MediaPlayer;

enum class MediaPlaybackStatus { Closed = 0, Changing = 1, Stopped = 2, Playing = 3, Paused = 4 };

enum class SystemMediaTransportControlsButton {
  Play = 0, Pause = 1, Stop = 2, Record = 3, FastForward = 4, Rewind = 5, Next = 6, Previous = 7,
  ChannelUp = 8, ChannelDown = 9
};

enum class MediaPlaybackType { Unknown = 0, Music = 1, Video = 2, Image = 3 };

struct SystemMediaTransportControlsButtons {
  bool Play = false, Pause = false, Stop = false, Record = false, FastForward = false, Rewind = false,
       Next = false, Previous = false, ChannelUp = false, ChannelDown = false;
  bool IsEnabled(SystemMediaTransportControlsButton b) const;
  bool operator==(const SystemMediaTransportControlsButtons&) const = default;
};

struct MusicDisplayProperties {
  std::wstring Title, Artist, AlbumArtist, AlbumTitle;
  bool operator==(const MusicDisplayProperties&) const = default;
};

struct VideoDisplayProperties {
  std::wstring Title, Subtitle;
  bool operator==(const VideoDisplayProperties&) const = default;
};

// What the display updater last committed.
struct MediaDisplayInfo {
  MediaPlaybackType Type = MediaPlaybackType::Unknown;
  MusicDisplayProperties MusicProperties;
  VideoDisplayProperties VideoProperties;
  std::string SourceUri;     // where the media is (file:// or http(s)://); empty: not told
  std::string ThumbnailUri;  // a picture of it (file://); empty: none
  std::int64_t Duration = 0;  // 100-ns ticks; 0: not told
  bool operator==(const MediaDisplayInfo&) const = default;
};

// Where playback is in the media (100-ns ticks): the media's span and the position.
struct SystemMediaTransportControlsTimelineProperties {
  std::int64_t StartTime = 0, EndTime = 0, Position = 0;
  bool operator==(const SystemMediaTransportControlsTimelineProperties&) const = default;
};

struct SystemMediaTransportControlsButtonPressedEventArgs {
  SystemMediaTransportControlsButton Button = SystemMediaTransportControlsButton::Play;
};

// Where the controls' state goes (the desktop's media keys / overlay). A back end
// reports presses through the function given to Attach.
class ISystemMediaControlsBackend {
 public:
  virtual ~ISystemMediaControlsBackend() = default;
  virtual void Attach(std::function<void(SystemMediaTransportControlsButton)> pressed) = 0;
  virtual void Detach() = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual void SetButtons(const SystemMediaTransportControlsButtons& buttons) = 0;
  virtual void SetPlaybackStatus(MediaPlaybackStatus status) = 0;
  virtual void SetDisplay(const MediaDisplayInfo& info) = 0;
  virtual void SetTimeline(const SystemMediaTransportControlsTimelineProperties&) {}
  // Requests beyond the buttons: a volume (0..1) and a URI to open (false: it cannot be opened).
  virtual void AttachRequests(std::function<void(double)>, std::function<bool(const std::string&)>) {}
  // The player's volume (0..1).
  virtual void SetVolume(double) {}
};

// Keeps every call in order; Press simulates the system pressing a button.
class RecordingMediaControlsBackend : public ISystemMediaControlsBackend {
 public:
  void Attach(std::function<void(SystemMediaTransportControlsButton)> pressed) override;
  void Detach() override;
  void SetEnabled(bool enabled) override;
  void SetButtons(const SystemMediaTransportControlsButtons& buttons) override;
  void SetPlaybackStatus(MediaPlaybackStatus status) override;
  void SetDisplay(const MediaDisplayInfo& info) override;
  void SetTimeline(const SystemMediaTransportControlsTimelineProperties& timeline) override;

  void Press(SystemMediaTransportControlsButton b);

  // Recorded state and the call log ("Enabled=1", "Buttons", "Status=3", "Display").
  bool Enabled() const;
  SystemMediaTransportControlsButtons Buttons() const;
  MediaPlaybackStatus Status() const;
  MediaDisplayInfo Display() const;
  SystemMediaTransportControlsTimelineProperties Timeline() const;
  std::vector<std::string> Calls() const;
  std::vector<MediaPlaybackStatus> StatusHistory() const;
  bool Attached() const;

 private:
  mutable std::mutex m_;
  std::function<void(SystemMediaTransportControlsButton)> pressed_;
  bool enabled_ = false;
  SystemMediaTransportControlsButtons buttons_;
  MediaPlaybackStatus status_ = MediaPlaybackStatus::Closed;
  MediaDisplayInfo display_;
  SystemMediaTransportControlsTimelineProperties timeline_;
  std::vector<std::string> calls_;
  std::vector<MediaPlaybackStatus> statusHistory_;
};

// The desktop's media keys and player widgets: MPRIS on the session bus (or on
// the bus at busAddress). It owns org.mpris.MediaPlayer2.vorelplayer, or
// org.mpris.MediaPlayer2.vorelplayer.instancePID when another process has it.
// PlaybackStatus follows the status (Stopped for stopped and closed, Changing
// keeps the last one), Metadata the display (a Music display's title, artist,
// album artist and album, a Video display's title) and the timeline's length,
// Position the timeline's position (a jump in it sends Seeked), CanPlay/CanPause/CanGoNext/
// CanGoPrevious the enabled buttons while the controls are enabled. Play,
// Pause, PlayPause, Next, Previous and Stop from the bus press those buttons;
// a Volume set and OpenUri are the controls' requests; Volume shows SetVolume.
// Without a bus, or once it has gone, it keeps the state and sends nothing.
class MprisMediaControlsBackend : public ISystemMediaControlsBackend {
 public:
  explicit MprisMediaControlsBackend(const std::string& busAddress = {});
  ~MprisMediaControlsBackend() override;
  MprisMediaControlsBackend(const MprisMediaControlsBackend&) = delete;
  MprisMediaControlsBackend& operator=(const MprisMediaControlsBackend&) = delete;

  void Attach(std::function<void(SystemMediaTransportControlsButton)> pressed) override;
  void Detach() override;
  void SetEnabled(bool enabled) override;
  void SetButtons(const SystemMediaTransportControlsButtons& buttons) override;
  void SetPlaybackStatus(MediaPlaybackStatus status) override;
  void SetDisplay(const MediaDisplayInfo& info) override;
  void SetTimeline(const SystemMediaTransportControlsTimelineProperties& timeline) override;
  void AttachRequests(std::function<void(double)> volume, std::function<bool(const std::string&)> openUri) override;
  void SetVolume(double volume) override;

  // The bus name once owned; "" when there is no bus or every name is taken.
  Task<std::string> NameOwned() const;
  // The name is owned and the bus still open.
  bool OnBus() const;

 private:
  void PublishCapabilities();
  void OnBusPress(SystemMediaTransportControlsButton b);

  mutable std::mutex m_;
  std::function<void(SystemMediaTransportControlsButton)> pressed_;
  std::function<void(double)> volume_;
  std::function<bool(const std::string&)> openUri_;
  bool enabled_ = false;
  SystemMediaTransportControlsButtons buttons_;
  std::unique_ptr<dbus::MprisPlayer> mpris_;
};

// The back end of controls made without one: the recording one, until the
// program calls UseDesktopMediaControls once at start; from then on the MPRIS
// one, unless VORELPLAYER_MPRIS is "0" or no session bus is known (the reason
// is traced once).
void UseDesktopMediaControls();
std::shared_ptr<ISystemMediaControlsBackend> CreateDefaultMediaControlsBackend();

class SystemMediaTransportControls;

// Fields are edited freely; Update commits them to the back end.
class SystemMediaTransportControlsDisplayUpdater {
 public:
  MediaPlaybackType Type = MediaPlaybackType::Unknown;
  MusicDisplayProperties MusicProperties;
  VideoDisplayProperties VideoProperties;
  std::string SourceUri, ThumbnailUri;
  std::int64_t Duration = 0;
  // Commits the fields (nothing goes out when they are what was committed last).
  void Update();
  // Empties the fields; the next Update commits them.
  void ClearAll();

 private:
  friend class SystemMediaTransportControls;
  explicit SystemMediaTransportControlsDisplayUpdater(SystemMediaTransportControls* owner) : owner_(owner) {}
  SystemMediaTransportControls* owner_;
};

class SystemMediaTransportControls {
 public:
  // `backend` null: CreateDefaultMediaControlsBackend. `ui` null: presses are
  // raised on the reporting thread.
  explicit SystemMediaTransportControls(Dispatcher* ui = nullptr,
                                        std::shared_ptr<ISystemMediaControlsBackend> backend = nullptr);
  ~SystemMediaTransportControls();
  SystemMediaTransportControls(const SystemMediaTransportControls&) = delete;
  SystemMediaTransportControls& operator=(const SystemMediaTransportControls&) = delete;

  bool IsEnabled() const;
  void SetIsEnabled(bool e);
  bool IsButtonEnabled(SystemMediaTransportControlsButton b) const;
  void SetButtonEnabled(SystemMediaTransportControlsButton b, bool e);
  void SetIsPlayEnabled(bool e) { SetButtonEnabled(SystemMediaTransportControlsButton::Play, e); }
  void SetIsPauseEnabled(bool e) { SetButtonEnabled(SystemMediaTransportControlsButton::Pause, e); }
  void SetIsStopEnabled(bool e) { SetButtonEnabled(SystemMediaTransportControlsButton::Stop, e); }
  void SetIsNextEnabled(bool e) { SetButtonEnabled(SystemMediaTransportControlsButton::Next, e); }
  void SetIsPreviousEnabled(bool e) { SetButtonEnabled(SystemMediaTransportControlsButton::Previous, e); }
  SystemMediaTransportControlsButtons Buttons() const;

  MediaPlaybackStatus PlaybackStatus() const;
  void SetPlaybackStatus(MediaPlaybackStatus s);

  SystemMediaTransportControlsDisplayUpdater& DisplayUpdater() { return updater_; }
  // Hands the media's span and the playback position to the back end.
  void UpdateTimelineProperties(const SystemMediaTransportControlsTimelineProperties& timeline);
  ISystemMediaControlsBackend* Backend() const { return backend_.get(); }

  // Raised for a press of an enabled button while the controls are enabled.
  Event<SystemMediaTransportControls*, const SystemMediaTransportControlsButtonPressedEventArgs&> ButtonPressed;
  // The player's volume (0..1), shown by the back end.
  void SetVolume(double volume);
  // The desktop asks for a volume (0..1) or for a URI to be opened (a file:// URI of a
  // file that is there, or an http, https, rtsp or rtmp address), while the controls are
  // enabled; raised like ButtonPressed.
  Event<SystemMediaTransportControls*, double> VolumeRequested;
  Event<SystemMediaTransportControls*, const std::string&> OpenRequested;

 private:
  friend class SystemMediaTransportControlsDisplayUpdater;
  void OnPressed(SystemMediaTransportControlsButton b);
  bool OnOpenRequest(const std::string& uri);
  void OnVolumeRequest(double volume);
  // Runs f with the controls on the UI thread (at once without a dispatcher) while they live.
  void OnUi(std::function<void(SystemMediaTransportControls*)> f);
  MediaDisplayInfo committed_;
  bool everCommitted_ = false;

  struct Alive {
    std::mutex m;
    SystemMediaTransportControls* self;
  };
  Dispatcher* ui_;
  DispatcherRef uiRef_;  // presses come from the bus thread: the view may go first
  std::shared_ptr<ISystemMediaControlsBackend> backend_;
  std::shared_ptr<Alive> alive_;
  mutable std::mutex m_;
  bool enabled_ = false;
  SystemMediaTransportControlsButtons buttons_;
  MediaPlaybackStatus status_ = MediaPlaybackStatus::Closed;
  SystemMediaTransportControlsDisplayUpdater updater_{this};
};

// Keeps the controls in step with a player: its state becomes the playback
// status, Play/Pause are enabled, and their presses play or pause it. Call on the
// UI thread; the returned token object undoes the hook-up when destroyed.
class TransportControlsBinding {
 public:
  TransportControlsBinding(MediaPlayer* player, SystemMediaTransportControls* controls);
  ~TransportControlsBinding();
  TransportControlsBinding(const TransportControlsBinding&) = delete;
  TransportControlsBinding& operator=(const TransportControlsBinding&) = delete;

 private:
  MediaPlayer* player_;
  SystemMediaTransportControls* controls_;
  EventToken stateToken_{}, pressToken_{};
};

// ---------------------------------------------------------------------------
// Casting

enum class CastingPlaybackTypes { None = 0, Audio = 1, Video = 2, Picture = 4 };

struct CastingDevice {
  std::string Id;
  std::wstring FriendlyName;
  unsigned SupportedTypes = 0;  // CastingPlaybackTypes bits
};

// What is cast: a local file's path or an http(s) URL (a media server's file),
// its MIME type and its title.
struct CastingSource {
  std::string Uri;
  std::string MimeType;
  std::wstring Title;
};

enum class CastingConnectionState { Disconnected = 0, Connected = 1, Rendering = 2, Disconnecting = 3, Connecting = 4 };

enum class CastingConnectionErrorStatus {
  Succeeded = 0,
  DeviceDidNotRespond = 1,
  DeviceError = 2,
  DeviceLocked = 3,
  ProtectedPlaybackFailed = 4,
  InvalidCastingSource = 5,
  Unknown = 6
};

struct CastingConnectionErrorOccurredEventArgs {
  CastingConnectionErrorStatus ErrorStatus = CastingConnectionErrorStatus::Succeeded;
  std::wstring Message;  // the device's own text where it gave one
};

// What a renderer says of itself (AVTransport's GetTransportInfo and GetPositionInfo).
enum class CastingRendererState { Unknown = 0, Stopped = 1, Playing = 2, Paused = 3, Transitioning = 4 };
struct CastingRendererStatus {
  CastingRendererState State = CastingRendererState::Unknown;
  std::int64_t Position = -1;  // 100-ns ticks from the start; -1: not told
  std::int64_t Duration = -1;
};

// One connection's work on its device (blocking calls; the connection runs
// them on the thread pool).
class ICastingSession {
 public:
  virtual ~ICastingSession() = default;
  // Serves the source where needed and starts rendering it; message gets the
  // device's error text on failure.
  virtual CastingConnectionErrorStatus Start(const CastingSource& source, std::wstring& message) = 0;
  virtual CastingConnectionErrorStatus Play(std::wstring& message) = 0;
  virtual CastingConnectionErrorStatus Pause(std::wstring& message) = 0;
  // Moves the renderer to the position (100-ns ticks from the start).
  virtual CastingConnectionErrorStatus Seek(std::int64_t /*position*/, std::wstring& message) {
    message = L"the device cannot seek";
    return CastingConnectionErrorStatus::DeviceError;
  }
  // Asks the renderer where it is; false when it did not answer.
  virtual bool Query(CastingRendererStatus*) { return false; }
  // Stops rendering and ends the serving.
  virtual void Stop() = 0;
};

class ICastingBackend {
 public:
  virtual ~ICastingBackend() = default;
  // The devices known now (never waits on the network).
  virtual std::vector<CastingDevice> FindDevices() = 0;
  virtual HRESULT Connect(const CastingDevice& device) = 0;
  virtual void Disconnect() = 0;
  // True while devices may still answer (a discovery runs); the picker then waits.
  virtual bool Discovering() const { return false; }
  // Blocks (on the pool) until a device is known or the time passes.
  virtual bool WaitForDevices(std::chrono::milliseconds) { return !FindDevices().empty(); }
  // The work of a connection to the device; null when the back end cannot cast.
  virtual std::shared_ptr<ICastingSession> CreateSession(const CastingDevice&) { return nullptr; }
};

// The renderers of the home network (UPnP AVTransport) found by the process's
// control point; nothing when the home network is off.
std::shared_ptr<ICastingBackend> CreateLinuxCastingBackend();

// Offers a fixed device list and records the calls; its sessions record too and
// answer with StartResult.
class RecordingCastingBackend : public ICastingBackend {
 public:
  explicit RecordingCastingBackend(std::vector<CastingDevice> devices = {}) : devices_(std::move(devices)) {}
  std::vector<CastingDevice> FindDevices() override;
  HRESULT Connect(const CastingDevice& device) override;
  void Disconnect() override;
  std::shared_ptr<ICastingSession> CreateSession(const CastingDevice& device) override;
  std::vector<std::string> Calls() const;
  std::string ConnectedId() const;
  void Record(const std::string& call);

  CastingConnectionErrorStatus StartResult = CastingConnectionErrorStatus::Succeeded;
  std::wstring StartMessage;

 private:
  mutable std::mutex m_;
  std::vector<CastingDevice> devices_;
  std::vector<std::string> calls_;
  std::string connected_;
};

// A connection to one device. Its events are raised on the thread pool (the
// page brings them to its UI thread).
class CastingConnection : public std::enable_shared_from_this<CastingConnection> {
 public:
  CastingConnection(std::shared_ptr<ICastingSession> session, CastingDevice device);
  ~CastingConnection();
  const CastingDevice& Device() const { return device_; }
  CastingConnectionState State() const { return state_.load(); }

  // Starts casting the source: Connecting, then Rendering on success; a failure
  // raises ErrorOccurred with the device's text and leaves it Connected.
  Task<CastingConnectionErrorStatus> RequestStartCastingAsync(CastingSource source);
  // Stops the rendering and the serving: Disconnected.
  Task<CastingConnectionErrorStatus> DisconnectAsync();
  // The player's Play and Pause while the connection renders (errors raise ErrorOccurred).
  Task<CastingConnectionErrorStatus> PlayAsync();
  Task<CastingConnectionErrorStatus> PauseAsync();
  // The player's seek while the connection renders.
  Task<CastingConnectionErrorStatus> SeekAsync(std::int64_t position);
  // The renderer's state and position as last told, the position moved on by the time
  // since while it plays; asks the renderer again (on the pool) when the last answer
  // is older than a second. Never blocks.
  CastingRendererStatus RendererStatus();
  // Stops the renderer at once on the calling thread (the window closes): Disconnected.
  void StopNow();

  Event<CastingConnection*, const CastingConnectionErrorOccurredEventArgs&> ErrorOccurred;
  Event<CastingConnection*> StateChanged;
  // The renderer told a state other than the one before (playing, paused, stopped), on the pool.
  Event<CastingConnection*> RendererStateChanged;

 private:
  void SetState(CastingConnectionState s);
  void AskSoon();
  // Requests run one at a time, in the order they were made, on the pool.
  Task<CastingConnectionErrorStatus> Enqueue(std::function<CastingConnectionErrorStatus()> work);
  std::shared_ptr<ICastingSession> session_;
  CastingDevice device_;
  std::atomic<CastingConnectionState> state_{CastingConnectionState::Disconnected};
  std::mutex queueMutex_;
  std::vector<std::function<void()>> queue_;
  bool draining_ = false;
  std::mutex statusMutex_;
  CastingRendererStatus status_;
  std::chrono::steady_clock::time_point statusAt_{}, askedAt_{};
  bool asking_ = false;
};

struct CastingDeviceSelectedEventArgs {
  CastingDevice SelectedCastingDevice;
};

// The area the picker is shown beside (the caller's button, in the window's content).
struct CastingPickerSelection {
  double X = 0, Y = 0, Width = 0, Height = 0;
};

// Shows the devices matching the filter. Show picks nothing by itself: it lists
// the devices (Devices()), then the caller (a UI, a test) picks one with Select
// or dismisses with Hide. When no device is known yet it waits up to 3 s on the
// pool for one (DevicesChanged then); with none it is dismissed (NoDeviceFound).
class CastingDevicePicker {
 public:
  explicit CastingDevicePicker(std::shared_ptr<ICastingBackend> backend = nullptr);  // null: the Linux back end
  ~CastingDevicePicker();
  unsigned FilterSupportedTypes = 0;  // 0 = any
  // The sources the filter was given (the page appends the player's source once).
  std::vector<CastingSource> SupportedCastingSources;
  void Show();
  // Show for the area (the default placement: below it, or above near the bottom).
  void Show(const CastingPickerSelection& selection);
  CastingPickerSelection Selection() const { return selection_; }
  void Hide();
  bool IsShown() const { return shown_; }
  std::vector<CastingDevice> Devices() const;
  HRESULT Select(const std::string& id);
  CastingConnectionState ConnectionState() const { return state_; }
  void Disconnect();
  // True after a Show that ended because no device answered.
  bool NoDeviceFound() const { return noDevice_; }
  // A connection to a listed device (null for an unknown one or a back end that cannot cast).
  std::shared_ptr<CastingConnection> CreateCastingConnection(const CastingDevice& device);

  Event<CastingDevicePicker*, const CastingDeviceSelectedEventArgs&> CastingDeviceSelected;
  Event<CastingDevicePicker*> CastingDevicePickerDismissed;
  Event<CastingDevicePicker*> DevicesChanged;

 private:
  std::vector<CastingDevice> Filtered();
  std::shared_ptr<ICastingBackend> backend_;
  mutable std::mutex m_;
  std::vector<CastingDevice> devices_;
  std::atomic<bool> shown_{false}, noDevice_{false};
  CastingConnectionState state_ = CastingConnectionState::Disconnected;
  CastingPickerSelection selection_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  Task<void> waiting_;
};

}  // namespace vp::media
