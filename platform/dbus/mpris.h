// The player on the bus as MPRIS (org.mpris.MediaPlayer2 and
// org.mpris.MediaPlayer2.Player at /org/mpris/MediaPlayer2), for the desktop's
// media keys and player widgets. It owns org.mpris.MediaPlayer2.NAME, or
// NAME.instancePID when another process has that, and answers only the members
// it declares: Volume is the one writable property, argument types are checked,
// texts are repaired to valid UTF-8 and cut to length. Each change of what it shows
// goes out as one PropertiesChanged. Nothing here blocks: connecting and
// owning the name run on the bus worker; while there is no bus, or after it
// closed, the setters keep the state and send nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/task.h"

namespace vp::dbus {

enum class MprisStatus { Stopped, Playing, Paused };

// What a peer asked for (PlayPause arrives as Play or Pause by the status shown).
enum class MprisAction { Play, Pause, Next, Previous, Stop };

struct MprisTrack {
  std::string title;  // UTF-8
  std::vector<std::string> artists, albumArtists;
  std::string album;
  std::int64_t lengthUs = 0;  // mpris:length in microseconds; 0 or less: not told
  std::string url;            // xesam:url: where the track is (file:// or http(s)://); empty: not told
  std::string artUrl;         // mpris:artUrl: a picture of the track (a file:// URI); empty: not told
  bool operator==(const MprisTrack&) const = default;
};

struct MprisOptions {
  std::string busAddress;          // empty: the session bus
  std::string name = "vorelplayer";  // org.mpris.MediaPlayer2.<name>
  std::string identity = "VorelPlayer";
  std::string desktopEntry = "vorelplayer";
  // What OpenUri takes (SupportedUriSchemes, SupportedMimeTypes).
  std::vector<std::string> uriSchemes, mimeTypes;
};

// Limits on what goes out: characters per text and entries per list.
inline constexpr std::size_t kMprisMaxTextChars = 1024;
inline constexpr std::size_t kMprisMaxListEntries = 64;

// Valid UTF-8 without NUL (broken bytes and NULs become U+FFFD), at most maxChars characters.
std::string MprisText(std::string_view s, std::size_t maxChars = kMprisMaxTextChars);

class MprisPlayer {
 public:
  // Starts connecting and returns at once. onAction runs on a worker thread,
  // never after the destructor has returned.
  MprisPlayer(MprisOptions options, std::function<void(MprisAction)> onAction);
  ~MprisPlayer();
  MprisPlayer(const MprisPlayer&) = delete;
  MprisPlayer& operator=(const MprisPlayer&) = delete;

  void SetStatus(MprisStatus status);
  void SetCapabilities(bool canPlay, bool canPause, bool canGoNext, bool canGoPrevious);
  // What peers ask for besides the actions, on a worker thread, never after the
  // destructor has returned: a Volume set (0..1), an OpenUri of a URI whose scheme is
  // listed (false: it cannot be opened, and the caller gets an error).
  void SetRequestHandlers(std::function<void(double volume)> onVolume,
                          std::function<bool(const std::string& uri)> onOpenUri);
  // A new track id each call that changes what is shown (the same track again changes
  // nothing); nullopt shows no track.
  void SetTrack(const std::optional<MprisTrack>& track);
  // The track's length alone (its id stays); a change sends Metadata.
  void SetLength(std::int64_t lengthUs);
  // The player's volume (0..1); a change sends Volume.
  void SetVolume(double volume);
  // Where playback is (microseconds). Position reads it moved on by the time
  // since while the status is Playing. A jump away from where it had got to
  // by itself (more than a second) is a seek: Seeked goes out.
  void SetPosition(std::int64_t positionUs);

  // The bus name once owned; "" when there is no bus or no name could be owned.
  Task<std::string> NameOwned() const;
  // Owned and the connection still open.
  bool Sending() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vp::dbus
