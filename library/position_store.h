// Remembered playback positions: the process-wide store behind "ppl.dat".
//
// Record layout on disk (little-endian, records back to back, no header):
//   0  4  magic "PbPs"          4  4  pathLength (UTF-16 units, 1..1024)
//   8  8  position (100 ns)    16  8  length (100 ns), never below position
//  24  8  updateTime (FILETIME) 32 ..  path, UTF-16LE, then one 0 unit
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/core/hresult.h"
#include "platform/core/sync.h"

namespace Quenda {

// Settings the store and its callers read (kept by the settings loader).
inline std::atomic<std::int32_t> pplOn{0};
inline std::atomic<std::int32_t> pplSize{100};
inline std::atomic<std::int32_t> pplAsk{1};

constexpr std::uint32_t kPplMagic = 0x73506250;  // "PbPs"
constexpr std::size_t kPplHeaderSize = 32;
constexpr std::size_t kPplMaxPathUnits = 1024;

struct PlaybackPositionRecord {
  std::uint32_t magic = kPplMagic;
  std::int32_t pathLength = 0;  // UTF-16 units of path
  std::int64_t position = 0;
  std::int64_t length = 0;
  std::uint64_t updateTime = 0;  // FILETIME: 100 ns since 1601-01-01 UTC
  std::wstring path;
};

// Texts the reader shows to the user.
inline constexpr const wchar_t* kPplMsgNoMemory = L"PPL error: not enough memory to load";
inline constexpr const wchar_t* kPplMsgBadHeader = L"Playback position data error: wrong flag or pos>len";
inline constexpr const wchar_t* kPplMsgBadLength = L"Playback position data error: length";
inline constexpr const wchar_t* kPplMsgIncomplete = L"Playback position data: not complete";

// Bytes of one record as Save writes it (a path over 1024 units is cut there).
std::string EncodePlaybackPositionRecord(const PlaybackPositionRecord& r);

// Parses "ppl.dat" bytes, appending at most maxRecords records; each problem is
// told through message. Returns true when the data was read to its end without
// a problem (stopping at maxRecords also counts as complete).
bool DecodePlaybackPositions(std::string_view data, std::int64_t maxRecords,
                             std::deque<PlaybackPositionRecord>& out,
                             const std::function<void(const std::wstring&)>& message);

// Current system time as a FILETIME value.
std::uint64_t CurrentFileTime();

class PlaybackPositionStore {
 public:
  using MessageFn = std::function<void(const std::wstring&)>;

  // The store of "ppl.dat" in the app's local folder.
  PlaybackPositionStore();
  // A store over another file (tools and tests).
  explicit PlaybackPositionStore(std::filesystem::path file);

  // Where the reader's texts go (the page shows them in a message dialog).
  void SetMessageHandler(MessageFn fn);

  // Replaces the list by the file's records. False when the file is missing,
  // cannot be read or cannot be held in memory. After a failed read (as
  // opposed to a missing file) Save refuses to overwrite the file.
  bool Load();
  // Writes the whole list to the file (temporary file, then rename).
  HRESULT Save();
  // Finds the newest record of exactly this path, copies it out and removes it.
  bool Take(std::wstring_view path, PlaybackPositionRecord& out);
  // Remembers position/length for path when it lies within 1 % to 99 %; an
  // older record of the same path is replaced.
  void Update(std::wstring_view path, std::int64_t position, std::int64_t length);
  void Trim();
  void Clear();
  std::size_t Count() const;

  // A copy of the list, front (newest) first.
  std::deque<PlaybackPositionRecord> Records() const;
  const std::filesystem::path& File() const { return file_; }

 private:
  void Show(const std::wstring& text) const;
  void TrimLocked();

  std::filesystem::path file_;
  mutable vp::CriticalSection lock_{2000};
  std::deque<PlaybackPositionRecord> records_;
  bool saveBlocked_ = false;
  MessageFn message_;
};

// The process-wide store: null until created; never destroyed once made.
PlaybackPositionStore* GetPlaybackPositionStore();
// Creates the store when none exists (it is not loaded here) and returns it.
PlaybackPositionStore* CreatePlaybackPositionStore();

}  // namespace Quenda
