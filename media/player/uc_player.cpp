/*
 * Presents one set of playback calls over two interchangeable backends and keeps what they do not:
 * the cast connection, the 360-degree view angles, the A-B repeat points and the margin.
 * Initialize has to run first, since the source and transport methods use backend_ unchecked.
 * Backend events carry a session id and are compared with PlaybackSession, which AfterSourceChange
 * renews, so events of replaced media go no further. While a cast renderer plays, Play, Pause and
 * SetPosition steer it as well as the backend, and position and state are read from it first.
 */
#include "media/player/uc_player.h"

#include <algorithm>
#include <cmath>

#include "media/player/media_element_backend.h"
#include "media/player/media_player_backend.h"
#include "platform/core/hresult.h"
#include "platform/core/text.h"
#include "platform/media/mft/host.h"

namespace Quenda {

using vp::media::MediaPlaybackState;
using vp::media::TimeSpan;

// 0 selects the MediaElement backend, 1 and above the MediaPlayerElement one. Initialize reads it,
// so it has to be set before; a later change does not affect a player already initialized.
int mpVer = 0;

int ChoosePlayerApiLevel(int useMPE, bool hasContract4, int current) {
  if (useMPE == 0) return current;
  return hasContract4 ? 1 : 0;
}

// Builds the rotation from half angles, turned from degrees to radians, with the pitch negated.
// Yaw turns about Y, pitch about Z and roll about X: yaw 90 alone gives (0, 0.7071, 0, 0.7071) and
// pitch 90 alone gives (0, 0, -0.7071, 0.7071). The result has length 1 up to rounding, so it is
// not normalized.
vp::media::Quaternion QuaternionFromYawPitchRoll(float yaw, float pitch, float roll) {
  constexpr float kDegToRad = 0.017453292f;
  const float a = yaw * kDegToRad * 0.5f;
  const float b = -pitch * kDegToRad * 0.5f;
  const float c = roll * kDegToRad * 0.5f;
  const float sa = std::sin(a), ca = std::cos(a);
  const float sb = std::sin(b), cb = std::cos(b);
  const float sc = std::sin(c), cc = std::cos(c);
  vp::media::Quaternion q;
  q.X = sb * sa * cc + cb * ca * sc;
  q.Y = sb * ca * sc + cb * sa * cc;
  q.Z = sb * ca * cc - cb * sa * sc;
  q.W = cb * ca * cc - sb * sa * sc;
  return q;
}

std::unique_ptr<IPlayerBackend> CreatePlayerBackend(PlayerKind kind, vp::Dispatcher* uiDispatcher,
                                                    vp::media::MediaPlayerOptions options) {
  if (kind == PlayerKind::MediaElement) return std::make_unique<MediaElementBackend>(uiDispatcher, std::move(options));
  return std::make_unique<MediaPlayerBackend>(uiDispatcher, std::move(options));
}

UcPlayer::UcPlayer() = default;

UcPlayer::~UcPlayer() {
  // The window closes: a renderer playing its media stops with it.
  if (casting_ && IsCastRendering()) casting_->StopNow();
  if (!backend_) return;
  // The handlers capture this, so they must be gone before the object is. The indexes match the
  // order in which Initialize adds them.
  backend_->MediaOpened.Remove(tokens_[0]);
  backend_->MediaEnded.Remove(tokens_[1]);
  backend_->MediaFailed.Remove(tokens_[2]);
  backend_->PlaybackStateChanged.Remove(tokens_[3]);
  if (markerToken_) backend_->MarkerReached.Remove(markerToken_);
}

void UcPlayer::Initialize(std::unique_ptr<IPlayerBackend> backend, bool hasContract4) {
  if (backend_ || !backend) throw vp::PlatformError(E_ILLEGAL_METHOD_CALL, "UcPlayer::Initialize");
  backend_ = std::move(backend);
  hasContract4_ = hasContract4;
  // Taken from mpVer and not from the backend, so a caller that passes its own backend must pass
  // the kind that mpVer names.
  kind_ = mpVer >= 1 ? PlayerKind::MediaPlayerElement : PlayerKind::MediaElement;
  PlaybackSession = backend_->CurrentSession();
  tokens_[0] = backend_->MediaOpened.Add([this](SessionId s) { OnOpened(s); });
  tokens_[1] = backend_->MediaEnded.Add([this](SessionId s) { OnEnded(s); });
  tokens_[2] = backend_->MediaFailed.Add(
      [this](SessionId s, const vp::media::MediaPlayerFailedEventArgs& a) { OnFailed(s, a); });
  tokens_[3] = backend_->PlaybackStateChanged.Add([this](SessionId s) { OnStateChanged(s); });
  backend_->SetAutoPlay(true);
}

void UcPlayer::Initialize(vp::Dispatcher* uiDispatcher, bool hasContract4, vp::media::MediaPlayerOptions options) {
  const PlayerKind kind = mpVer >= 1 ? PlayerKind::MediaPlayerElement : PlayerKind::MediaElement;
  Initialize(CreatePlayerBackend(kind, uiDispatcher, std::move(options)), hasContract4);
}

// ---- events ------------------------------------------------------------------

void UcPlayer::OnStateChanged(SessionId s) {
  if (s != PlaybackSession) return;
  if (auto owner = Owner()) owner->OnPlayerStateChanged();
}

void UcPlayer::OnOpened(SessionId s) {
  const SessionId current = backend_->CurrentSession();
  if (s != current) return;  // media that has been replaced since
  auto owner = Owner();
  if (PlaybackSession != current) {
    PlaybackSession = current;
    if (owner) owner->ShowMessageDialog(L"err: playback session");
  }
  MediaEndedFlag = false;
  HasVideoTest();
  if (owner) owner->OnMediaOpened();
}

void UcPlayer::OnEnded(SessionId s) {
  // Both ids count: while PlaybackSession and the backend disagree, a change of media is under
  // way, and the end of the old media must not set the flag for the new.
  if (s != PlaybackSession || s != backend_->CurrentSession()) return;
  MediaEndedFlag = true;
  if (auto owner = Owner()) owner->OnMediaEnded();
}

void UcPlayer::OnFailed(SessionId s, const vp::media::MediaPlayerFailedEventArgs& a) {
  if (s != PlaybackSession || s != backend_->CurrentSession()) return;
  if (auto owner = Owner()) owner->OnMediaFailed(a);
}

void UcPlayer::HasVideoTest() {
  // A size of 1 by 1 counts as no video, so both sides have to exceed 1.
  const bool hasVideo = GetNaturalVideoWidth() > 1 && GetNaturalVideoHeight() > 1;
  if (auto owner = Owner()) owner->SetHasVideo(hasVideo);
}

// ---- sources -----------------------------------------------------------------

void UcPlayer::AfterSourceChange() {
  EndCast();
  // Read after the backend has its new source, so callers must set or clear the source before
  // calling this.
  PlaybackSession = backend_->CurrentSession();
}

void UcPlayer::SetSourceStream(const std::string& path) {
  // The type and title are left empty for GetCastingSource to derive. An earlier SetCastingMedia
  // call is overwritten here, so that call has to follow the source.
  castingMedia_ = {path, {}, {}};
  backend_->SetFileSource(path);
  AfterSourceChange();
}

void UcPlayer::SetMediaStreamSource(vp::Ref<vp::media::MediaStreamSource> source) {
  backend_->SetAutoPlay(true);
  backend_->SetMediaStreamSource(std::move(source));
  AfterSourceChange();
}

void UcPlayer::SetSourceUri(const std::string& uri) {
  castingMedia_ = {uri, {}, {}};
  backend_->SetUriSource(uri);
  AfterSourceChange();
}

void UcPlayer::Close() {
  visible_ = false;
  // Unlike Stop, this forgets the casting media, so GetCastingSource returns null afterwards.
  castingMedia_ = {};
  backend_->Pause();
  backend_->ClearSource();
  AfterSourceChange();
}

// ---- transport -----------------------------------------------------------------

void UcPlayer::Play() {
  if (ReopenOnPlay) {
    // Cleared before the reopening, so a Play that comes out of it starts the media instead of
    // reopening again.
    ReopenOnPlay = false;
    if (auto owner = Owner()) owner->ReopenCurrentMedia(0, 0);
    return;
  }
  if (IsCastRendering()) {
    // The renderer plays; the local session stays paused.
    backend_->Pause();
    casting_->PlayAsync();
    return;
  }
  backend_->Play();
}

void UcPlayer::Pause() {
  backend_->Pause();
  if (IsCastRendering()) casting_->PauseAsync();
}

void UcPlayer::Stop() {
  if (kind_ == PlayerKind::MediaElement) backend_->Pause();
  backend_->ClearSource();
  AfterSourceChange();
}

void UcPlayer::StepFrame(int count) {
  auto owner = Owner();
  if (kind_ == PlayerKind::MediaElement) {
    if (owner) owner->ShowMessageDialog(L"Not support. mpVer=0");
    return;
  }
  if (count == 1) {
    backend_->StepForwardOneFrame();
  } else if (count == -1) {
    backend_->StepBackwardOneFrame();
  } else if (owner) {
    owner->ShowMessageDialog(L"Only support 1 frame.");
  }
}

double UcPlayer::GetPlaybackRate() const { return backend_->PlaybackRate(); }
void UcPlayer::SetPlaybackRate(double rate) { backend_->SetPlaybackRate(rate); }

void UcPlayer::ChangePlaybackRate(double delta) {
  const double r = GetPlaybackRate();
  // At a limit, a further step outward changes nothing and stores nothing. Elsewhere the sum is
  // clamped: 7.5 + 1 becomes 8, and 0.5 - 0.5 becomes 0.25.
  if ((r >= 8.0 && delta >= 0) || (r <= 0.25 && delta <= 0)) return;
  const double n = std::max(0.25, std::min(8.0, r + delta));
  if (auto owner = Owner()) owner->SetStoredPlaybackRate(n);
  SetPlaybackRate(n);
}

TimeSpan UcPlayer::GetPosition() const {
  // While a renderer plays the media, the position shown is the renderer's.
  if (IsCastRendering()) {
    const auto s = casting_->RendererStatus();
    if (s.Position >= 0) return s.Position;
  }
  return backend_->Position();
}

void UcPlayer::SetPosition(TimeSpan t) {
  backend_->SetPosition(t);
  if (IsCastRendering()) casting_->SeekAsync(t);
}
TimeSpan UcPlayer::GetDuration() const { return std::max<TimeSpan>(0, backend_->NaturalDuration()); }

// Folds renderer and backend states into one scale: 1 opening, 2 buffering, 3 playing, 4 paused, 0
// for the rest. A renderer that is stopped or unknown does not decide; the backend's state is
// returned then.
int UcPlayer::GetState() const {
  if (IsCastRendering()) {
    switch (casting_->RendererStatus().State) {
      case vp::media::CastingRendererState::Playing: return 3;
      case vp::media::CastingRendererState::Paused: return 4;
      case vp::media::CastingRendererState::Transitioning: return 2;
      case vp::media::CastingRendererState::Stopped:
      case vp::media::CastingRendererState::Unknown: break;
    }
  }
  switch (backend_->PlaybackState()) {
    case MediaPlaybackState::Opening: return 1;
    case MediaPlaybackState::Buffering: return 2;
    case MediaPlaybackState::Playing: return 3;
    case MediaPlaybackState::Paused: return 4;
    default: return 0;
  }
}

double UcPlayer::GetVolume() const { return backend_->Volume(); }
void UcPlayer::SetVolume(double volume) { backend_->SetVolume(volume); }
void UcPlayer::SetVideoSink(vp::media::IVideoSink* sink) { backend_->SetVideoSink(sink); }
unsigned UcPlayer::GetNaturalVideoWidth() const { return backend_->NaturalVideoWidth(); }
unsigned UcPlayer::GetNaturalVideoHeight() const { return backend_->NaturalVideoHeight(); }
void UcPlayer::SetAudioBalance(double balance) { backend_->SetAudioBalance(balance); }

// ---- effects and margin --------------------------------------------------------------

vp::ComPtr<IPropertySet> UcPlayer::MakeConfiguration(const void* block) {
  if (!block) throw vp::PlatformError(E_POINTER, "effect parameter block");
  auto set = vp::media::mft::CreatePropertySet();
  // The address as plain decimal digits (user-space addresses are positive).
  const auto address = static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(block));
  auto value = vp::media::mft::CreateStringValue(std::to_wstring(address));
  if (!set || !value) throw vp::PlatformError(E_OUTOFMEMORY);
  BOOL replaced = 0;
  vp::ThrowIfFailed(set->Insert(L"brightness", value.Get(), &replaced));
  return set;
}

void UcPlayer::AddVideoEffect(const void* parameterBlock, const std::string& classId) {
  VideoEffectProperties = MakeConfiguration(parameterBlock);
  vp::ThrowIfFailed(backend_->AddVideoEffect(classId, true, VideoEffectProperties.Get()));
}

void UcPlayer::AddAudioEffect(const void* parameterBlock, const std::string& classId) {
  AudioEffectProperties = MakeConfiguration(parameterBlock);
  vp::ThrowIfFailed(backend_->AddAudioEffect(classId, true, AudioEffectProperties.Get()));
}

void UcPlayer::RemoveAllEffects() { backend_->RemoveAllEffects(); }

void UcPlayer::SetLeftMargin(double left) {
  const bool changed = margin_.Left != left || margin_.Top != 0 || margin_.Right != 0 || margin_.Bottom != 0;
  margin_ = {left, 0, 0, 0};
  if (changed && MarginChanged) MarginChanged(margin_);
}

bool UcPlayer::ResetLeftMargin() {
  if (margin_.Left == 0) return false;
  margin_ = {};
  if (MarginChanged) MarginChanged(margin_);
  return true;
}

// ---- audio track, casting ----------------------------------------------------------

void UcPlayer::SelectAudioTrack(int n) {
  if (n < 0 || n >= backend_->AudioTrackCount()) return;
  if (kind_ == PlayerKind::MediaPlayerElement && backend_->SelectedAudioTrack() == n) return;
  backend_->SelectAudioTrack(n);
}

vp::Ref<CastingSource> UcPlayer::GetCastingSource() {
  if (castingMedia_.Uri.empty()) return nullptr;
  auto source = vp::MakeRef<CastingSource>(castingMedia_);
  // With no slash, find_last_of gives npos and npos + 1 wraps to 0, so the whole text is kept.
  // "videos/Clip.MP4?x=1" becomes "Clip.MP4?x=1", the next line cuts it to "Clip.MP4", and an
  // empty type and title end as video/mp4 and "Clip".
  std::string name = source->Uri.substr(source->Uri.find_last_of('/') + 1);
  name = name.substr(0, name.find_first_of("?#"));
  if (source->MimeType.empty()) {
    // The MIME type of the name's extension.
    static const std::pair<const char*, const char*> kTypes[] = {
        {".mp4", "video/mp4"},   {".m4v", "video/mp4"},   {".mkv", "video/x-matroska"}, {".webm", "video/webm"},
        {".avi", "video/x-msvideo"}, {".mp3", "audio/mpeg"}, {".flac", "audio/flac"},    {".wav", "audio/wav"},
        {".m4a", "audio/mp4"},   {".ogg", "audio/ogg"},   {".jpg", "image/jpeg"},       {".png", "image/png"}};
    // Without a dot, npos is lowered to the name's length and the extension is empty; it matches
    // no entry and the type stays empty.
    std::string ext = name.substr(std::min(name.size(), name.find_last_of('.')));
    for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [e, type] : kTypes)
      if (ext == e) source->MimeType = type;
  }
  if (source->Title.empty()) {
    std::string stem = name.substr(0, name.find_last_of('.'));
    source->Title = vp::Utf8ToWide(stem.empty() ? name : stem);
  }
  return source;
}

void UcPlayer::SetCastingMedia(std::string pathOrUri, std::string mimeType, std::wstring title) {
  castingMedia_ = {std::move(pathOrUri), std::move(mimeType), std::move(title)};
}

void UcPlayer::SetCastingConnection(std::shared_ptr<vp::media::CastingConnection> connection) {
  // A source change drops the connection through EndCast, so it has to be set after the media is.
  casting_ = std::move(connection);
}

void UcPlayer::EndCast() {
  // Other media or a stop: the renderer stops too, and the connection ends.
  if (!casting_) return;
  if (IsCastRendering()) casting_->DisconnectAsync();
  casting_.reset();
}

bool UcPlayer::IsCastRendering() const {
  return casting_ && casting_->State() == vp::media::CastingConnectionState::Rendering;
}

// ---- 360-degree view -------------------------------------------------------------

bool UcPlayer::Is360ViewEnabled() const {
  if (!ViewOffered() || !hasProjection_) return false;
  try {
    return backend_->SphericalProjection().IsEnabled;
  } catch (...) {
    return false;
  }
}

void UcPlayer::Enable360View(bool on) {
  if (!ViewOffered()) return;
  SphericalProjection = backend_->SphericalProjection();  // a failure here reaches the caller
  hasProjection_ = true;
  auto owner = Owner();
  if (on) {
    try {
      auto p = backend_->SphericalProjection();
      if (p.FrameFormat != vp::media::SphericalVideoFrameFormat::Equirectangular)
        p.FrameFormat = vp::media::SphericalVideoFrameFormat::Equirectangular;
      p.IsEnabled = true;
      backend_->SetSphericalProjection(p);
      SphericalProjection = p;
      HalfWidth = elementWidth_ / 2;
      HalfHeight = elementHeight_ / 2;
      Yaw = Pitch = BaseYaw = BasePitch = 0;
    } catch (const vp::PlatformError&) {
      if (owner) {
        owner->ShowMessage(L"360° Playback: Error", 1.5, 0);
        owner->ShowMessageDialog(L"360° Playback: Error. Maybe video/picture is not opened.");
      }
    }
  } else {
    try {
      auto p = backend_->SphericalProjection();
      p.IsEnabled = false;
      backend_->SetSphericalProjection(p);
      SphericalProjection = p;
    } catch (const vp::PlatformError& e) {
      if (owner) owner->ShowMessageDialog(L"360° Playback: Error, " + vp::Utf8ToWide(e.what()));
    }
  }
}

void UcPlayer::End360Drag() {
  // The angles reached become the base of the next drag: after stopping at yaw 30, a drag with dx
  // 20 goes on to 40.
  BaseYaw = Yaw;
  BasePitch = Pitch;
  ViewDragging = false;
}

void UcPlayer::Pan360View(double dx, double dy) {
  if (!ViewOffered() || !ViewDragging || !hasProjection_) return;
  try {
    auto p = backend_->SphericalProjection();
    if (!p.IsEnabled) return;
    // dx and dy count from the start of the drag, not from the last call, since they are added to
    // the base angles. Half a degree per unit: dx 100 turns 50 degrees, and dy 40 from base pitch
    // 0 gives -20. Pitch stops at 90 either way; yaw is not limited.
    Yaw = BaseYaw + dx * 0.5;
    Pitch = std::clamp(BasePitch - dy * 0.5, -90.0, 90.0);
    p.ViewOrientation = QuaternionFromYawPitchRoll(static_cast<float>(Yaw), static_cast<float>(Pitch), 0.0f);
    backend_->SetSphericalProjection(p);
    SphericalProjection = p;
  } catch (const vp::PlatformError& e) {
    if (e.Code() != MF_E_INVALIDREQUEST) throw;
  }
}

void UcPlayer::Zoom360View(int wheelDelta) {
  if (!hasProjection_) return;
  try {
    auto p = backend_->SphericalProjection();
    // A delta of 120 narrows the view by 2 degrees, -120 widens it by 2, and integer division
    // makes less than 60 either way no step at all.
    const int step = (2 * wheelDelta) / 120;
    const double n = p.HorizontalFieldOfViewInDegrees - step;
    // A step past the range is dropped, not clamped: at 174, widening by 2 would give 176, so it
    // stays at 174.
    if (n > 0 && n <= 175) {
      p.HorizontalFieldOfViewInDegrees = n;
      backend_->SetSphericalProjection(p);
      SphericalProjection = p;
    }
  } catch (const vp::PlatformError& e) {
    if (e.Code() != MF_E_INVALIDREQUEST) throw;
  }
}

// ---- A-B repeat ----------------------------------------------------------------------

void UcPlayer::SetRepeatEndMarker(bool isEnd, int mode) {
  if (!isEnd) {
    RepeatStart = mode > 0 ? GetPosition() : -1;
  } else if (mode <= 0) {
    RepeatEnd = -1;
  } else {
    RepeatEnd = GetPosition();
    backend_->ClearMarkers();
    backend_->AddMarker({RepeatEnd, L"RepeatCtrl", L"EndPoint"});
    // Hooked once; further end points reuse the handler, which looks at RepeatStart and RepeatEnd
    // at the time it runs.
    if (!MarkerHandlerHooked) {
      markerToken_ = backend_->MarkerReached.Add([this](SessionId s, const vp::media::PlaybackMediaMarker& m) {
        if (s == PlaybackSession && m.MediaMarkerType == L"RepeatCtrl") OnRepeatMarkerReached();
      });
      MarkerHandlerHooked = true;
    }
    if (RepeatStart >= 0 && RepeatStart < RepeatEnd && RepeatEnd < GetDuration()) {
      // Goes back to at least one second before the end, so a very short range does not seek in a
      // tight loop: start 10 s and end 10.4 s give 9.4 s, start 10 s and end 20 s give 10 s. An
      // end below one second gives a negative time and no jump.
      const TimeSpan t = std::min(RepeatEnd - vp::media::kTicksPerSecond, RepeatStart);
      if (t >= 0) SetPosition(t);
    }
  }
  // Equal points are reported too. The values are kept, and OnRepeatMarkerReached does not seek
  // until they are in order.
  if (RepeatStart >= 0 && RepeatEnd >= 0 && RepeatStart >= RepeatEnd) {
    if (auto owner = Owner()) owner->ShowMessage(L"ERROR: End-point < Start-point.", 3.0, 0);
  }
}

void UcPlayer::ClearMarkers() {
  backend_->ClearMarkers();
  RepeatStart = RepeatEnd = -1;
}

void UcPlayer::OnRepeatMarkerReached() {
  // Checked again at each marker, since the start can be moved or cleared after the end was
  // placed. An end at or past the duration does not repeat.
  if (RepeatStart < 0 || RepeatStart >= RepeatEnd) return;
  if (RepeatEnd >= GetDuration()) return;
  const TimeSpan t = std::min(RepeatStart, RepeatEnd - vp::media::kTicksPerSecond);
  if (t < 0) return;
  SetPosition(t);
}

}  // namespace Quenda
