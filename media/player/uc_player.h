// UcPlayer: the one object that drives the player of a page. The page hands it
// every source, calls its transport operations and receives every playback
// event through IPlayerOwner. The drawn control (the video element in its grid)
// is the UI layer's; this class holds what the page needs of it: the kind,
// the transport, effects, markers, the 360-degree view and the left margin.
//
// The player and its page do not own each other: the page owns the UcPlayer,
// the UcPlayer keeps only a weak reference to the page.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "media/player/player_backend.h"
#include "platform/core/dispatcher.h"
#include "platform/core/com.h"
#include "platform/media/mft/mft.h"
#include "platform/media/transport_controls.h"

namespace Quenda {

// Process-wide player API level: 0 the older element, 1 the newer element.
extern int mpVer;
// The new level after the options load read "useMPE" (a zero value keeps the level).
int ChoosePlayerApiLevel(int useMPE, bool hasContract4, int current);

// What UcPlayer calls on the page that owns it (all on the UI thread).
class IPlayerOwner {
 public:
  virtual ~IPlayerOwner() = default;
  virtual void OnPlayerStateChanged() = 0;
  virtual void OnMediaOpened() = 0;
  virtual void OnMediaEnded() = 0;
  virtual void OnMediaFailed(const vp::media::MediaPlayerFailedEventArgs& args) = 0;
  virtual void ReopenCurrentMedia(int a, int b) = 0;
  virtual void SetHasVideo(bool hasVideo) = 0;
  virtual void SetStoredPlaybackRate(double rate) = 0;
  // A timed notice on the page.
  virtual void ShowMessage(const std::wstring& text, double seconds, int flag) = 0;
  // A message dialog.
  virtual void ShowMessageDialog(const std::wstring& text) = 0;
};

enum class PlayerKind { MediaElement = 0, MediaPlayerElement = 1 };

inline constexpr const char* kVideoEffectClassId = "QuendaVE.VGEffect";
inline constexpr const char* kAudioEffectClassId = "QuendaVEAEQ.AeqEffect";
inline constexpr const wchar_t* kCastingNotAvailable = L"Casting: no casting device was found.";

// The player of a kind: the older element (MediaElementBackend) or the newer
// player (MediaPlayerBackend), raising its events on uiDispatcher.
std::unique_ptr<IPlayerBackend> CreatePlayerBackend(PlayerKind kind, vp::Dispatcher* uiDispatcher,
                                                    vp::media::MediaPlayerOptions options = {});

// The 360-degree view orientation (degrees in, single precision out).
vp::media::Quaternion QuaternionFromYawPitchRoll(float yaw, float pitch, float roll);

// A casting source: the current media's path or URI, MIME type and title.
using CastingSource = vp::media::CastingSource;

struct Thickness {
  double Left = 0, Top = 0, Right = 0, Bottom = 0;
};

class UcPlayer {
 public:
  UcPlayer();
  ~UcPlayer();
  UcPlayer(const UcPlayer&) = delete;
  UcPlayer& operator=(const UcPlayer&) = delete;

  // The page sets itself before Initialize.
  void SetOwnerPage(std::weak_ptr<IPlayerOwner> owner) { OwnerPage = std::move(owner); }
  // Once: takes the player (the kind is fixed from mpVer now) and hooks its events.
  // `hasContract4` says whether the 360-degree view is offered.
  void Initialize(std::unique_ptr<IPlayerBackend> backend, bool hasContract4 = true);
  // The same with the player of the kind mpVer names, built on the page's dispatcher.
  void Initialize(vp::Dispatcher* uiDispatcher, bool hasContract4 = true, vp::media::MediaPlayerOptions options = {});
  PlayerKind Kind() const { return kind_; }
  IPlayerBackend* Backend() const { return backend_.get(); }

  // Sources.
  void SetSourceStream(const std::string& path);
  void SetMediaStreamSource(vp::Ref<vp::media::MediaStreamSource> source);
  void SetSourceUri(const std::string& uri);
  void Close();
  bool Visible() const { return visible_; }
  void SetVisible(bool v) { visible_ = v; }

  // Transport.
  void Play();
  void Pause();
  void Stop();
  void StepFrame(int count);
  double GetPlaybackRate() const;
  void SetPlaybackRate(double rate);
  void ChangePlaybackRate(double delta);

  vp::media::TimeSpan GetPosition() const;
  void SetPosition(vp::media::TimeSpan t);
  vp::media::TimeSpan GetDuration() const;
  int GetState() const;
  double GetVolume() const;
  void SetVolume(double volume);  // 0 .. 1, as the player takes it
  // The window's video layer (null: none); the page sets it once the window is up.
  void SetVideoSink(vp::media::IVideoSink* sink);
  unsigned GetNaturalVideoWidth() const;
  unsigned GetNaturalVideoHeight() const;
  void SetAudioBalance(double balance);

  // Effects: the configuration holds "brightness" = the block's address in decimal.
  void AddVideoEffect(const void* parameterBlock, const std::string& classId = kVideoEffectClassId);
  void AddAudioEffect(const void* parameterBlock, const std::string& classId = kAudioEffectClassId);
  void RemoveAllEffects();
  IPropertySet* VideoEffectConfiguration() const { return VideoEffectProperties.Get(); }
  IPropertySet* AudioEffectConfiguration() const { return AudioEffectProperties.Get(); }

  // Left margin of the host grid: the video stands beside a panel at the left.
  void SetLeftMargin(double left);
  bool ResetLeftMargin();
  Thickness Margin() const { return margin_; }
  // Raised when the margin changed; the page gives it to the element that hosts the video.
  std::function<void(const Thickness&)> MarginChanged;

  // Audio track, casting.
  void SelectAudioTrack(int n);
  // The current media as a casting source; null when nothing is open. Sources
  // set by path or URI are known by themselves; a media stream source's file is
  // told with SetCastingMedia (the page does it at every open).
  vp::Ref<CastingSource> GetCastingSource();
  void SetCastingMedia(std::string pathOrUri, std::string mimeType, std::wstring title);
  // The connection that renders the media elsewhere (null: none). While it
  // renders, Play and Pause go to it and the local player stays paused.
  void SetCastingConnection(std::shared_ptr<vp::media::CastingConnection> connection);
  const std::shared_ptr<vp::media::CastingConnection>& CastingConnection() const { return casting_; }
  bool IsCastRendering() const;

  // 360-degree view.
  bool Is360ViewEnabled() const;
  void Enable360View(bool on);
  // The element's size as laid out (read when the view is switched on).
  void SetElementSize(double width, double height) { elementWidth_ = width, elementHeight_ = height; }
  void Begin360Drag() { ViewDragging = true; }
  void End360Drag();
  void Pan360View(double dx, double dy);
  void Zoom360View(int wheelDelta);

  // A-B repeat.
  void SetRepeatEndMarker(bool isEnd, int mode);
  void ClearMarkers();
  void OnRepeatMarkerReached();

  // State the page reads and writes.
  bool MediaEndedFlag = false;
  bool ReopenOnPlay = false;
  bool MarkerHandlerHooked = false;
  vp::media::TimeSpan RepeatStart = -1;
  vp::media::TimeSpan RepeatEnd = -1;
  double HalfWidth = 0, HalfHeight = 0, Yaw = 0, Pitch = 0, BaseYaw = 0, BasePitch = 0;
  bool ViewDragging = false;
  SessionId PlaybackSession = 0;

 private:
  std::shared_ptr<IPlayerOwner> Owner() const { return OwnerPage.lock(); }
  CastingSource castingMedia_;
  std::shared_ptr<vp::media::CastingConnection> casting_;
  void AfterSourceChange();
  void EndCast();
  void HasVideoTest();
  bool ViewOffered() const { return kind_ == PlayerKind::MediaPlayerElement && hasContract4_; }
  vp::ComPtr<IPropertySet> MakeConfiguration(const void* block);
  void OnOpened(SessionId s);
  void OnEnded(SessionId s);
  void OnFailed(SessionId s, const vp::media::MediaPlayerFailedEventArgs& a);
  void OnStateChanged(SessionId s);

  std::weak_ptr<IPlayerOwner> OwnerPage;
  std::unique_ptr<IPlayerBackend> backend_;
  PlayerKind kind_ = PlayerKind::MediaElement;
  bool hasContract4_ = false;
  bool visible_ = true;
  bool hasProjection_ = false;
  vp::media::SphericalVideoProjection SphericalProjection;
  vp::ComPtr<IPropertySet> VideoEffectProperties, AudioEffectProperties;
  Thickness margin_;
  double elementWidth_ = 0, elementHeight_ = 0;
  vp::EventToken tokens_[4];
  vp::EventToken markerToken_;
};

}  // namespace Quenda
