#include "library/position_store.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <new>

#include "library/file_io.h"
#include "platform/core/appfolders.h"
#include "platform/core/store_faults.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"

namespace Quenda {
namespace {

void PutU32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutU64(std::string& s, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Reads the data as if it were followed by zero bytes, as the format's reader
// has always treated a header or path that runs past the end.
struct PaddedReader {
  std::string_view d;
  unsigned char Byte(std::size_t off) const {
    return off < d.size() ? static_cast<unsigned char>(d[off]) : 0;
  }
  std::uint64_t Le(std::size_t off, int bytes) const {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | Byte(off + static_cast<std::size_t>(i));
    return v;
  }
  std::uint16_t Unit(std::size_t off) const { return static_cast<std::uint16_t>(Le(off, 2)); }
};

// The longest prefix of path that fits in maxUnits UTF-16 units without
// splitting a surrogate pair.
std::wstring_view CutToUnits(std::wstring_view path, std::size_t maxUnits, std::size_t& units) {
  units = 0;
  std::size_t i = 0;
  for (; i < path.size(); ++i) {
    std::size_t u = static_cast<std::uint32_t>(path[i]) > 0xFFFF ? 2 : 1;
    if (units + u > maxUnits) break;
    units += u;
  }
  return path.substr(0, i);
}

std::int64_t MaxRecords() {
  std::int32_t n = pplSize.load();
  return n < 0 ? 0 : n;
}

}  // namespace

std::uint64_t CurrentFileTime() {
  using namespace std::chrono;
  auto since1970 = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
  return static_cast<std::uint64_t>(since1970) + 116444736000000000ULL;
}

std::string EncodePlaybackPositionRecord(const PlaybackPositionRecord& r) {
  std::size_t units = 0;
  std::wstring_view path = CutToUnits(r.path, kPplMaxPathUnits, units);
  std::string out;
  out.reserve(kPplHeaderSize + 2 * units + 2);
  PutU32(out, kPplMagic);
  PutU32(out, static_cast<std::uint32_t>(units));
  PutU64(out, static_cast<std::uint64_t>(r.position));
  PutU64(out, static_cast<std::uint64_t>(r.length));
  PutU64(out, r.updateTime);
  out += vp::EncodeUtf16Le(path);
  out.push_back('\0');
  out.push_back('\0');
  return out;
}

namespace {

// One record at off, or the message of what is wrong with it. On success next
// is the offset behind the record's path.
const wchar_t* DecodeRecordAt(const PaddedReader& rd, std::size_t off, PlaybackPositionRecord& r, std::size_t& next) {
  r.magic = static_cast<std::uint32_t>(rd.Le(off, 4));
  r.pathLength = static_cast<std::int32_t>(rd.Le(off + 4, 4));
  r.position = static_cast<std::int64_t>(rd.Le(off + 8, 8));
  r.length = static_cast<std::int64_t>(rd.Le(off + 16, 8));
  r.updateTime = rd.Le(off + 24, 8);
  const std::size_t pathAt = off + kPplHeaderSize;
  if (r.magic != kPplMagic || r.position > r.length) return kPplMsgBadHeader;
  // Count units up to the terminator; more than the maximum is an error
  // however long the run is, so the count stops there.
  std::size_t count = 0;
  while (count <= kPplMaxPathUnits && rd.Unit(pathAt + 2 * count) != 0) ++count;
  if (count < 1 || count > kPplMaxPathUnits || static_cast<std::int64_t>(count) != r.pathLength)
    return kPplMsgBadLength;
  std::string bytes;
  bytes.reserve(2 * count);
  for (std::size_t i = 0; i < 2 * count; ++i) bytes.push_back(static_cast<char>(rd.Byte(pathAt + i)));
  r.path = vp::DecodeUtf16Le(bytes);
  r.pathLength = static_cast<std::int32_t>(vp::Utf16Length(r.path));
  next = pathAt + 2 * count + 2;
  return nullptr;
}

// The offset of the next record after a damaged one that starts at from: the
// next "PbPs" at or after from + 1 that begins a whole record inside the data;
// the end of the data when there is none.
std::size_t NextValidRecord(const PaddedReader& rd, std::size_t from, std::size_t end) {
  static constexpr char kMagic[4] = {'P', 'b', 'P', 's'};
  for (std::size_t at = rd.d.find(std::string_view(kMagic, 4), from + 1); at != std::string_view::npos;
       at = rd.d.find(std::string_view(kMagic, 4), at + 1)) {
    PlaybackPositionRecord r;
    std::size_t next = 0;
    if (!DecodeRecordAt(rd, at, r, next) && next <= end) return at;
  }
  return end;
}

}  // namespace

// A damaged record is passed over up to the next whole record, so the good
// records behind it are kept; the first fault's text and, when bytes were
// passed over, the "not complete" text are told.
bool DecodePlaybackPositions(std::string_view data, std::int64_t maxRecords,
                             std::deque<PlaybackPositionRecord>& out,
                             const std::function<void(const std::wstring&)>& message) {
  PaddedReader rd{data};
  const std::size_t end = data.size();
  std::size_t cur = 0;
  bool faulted = false;   // a damaged record was met (its message said once)
  bool skipped = false;   // bytes were passed over to reach a good record
  while (cur < end && static_cast<std::int64_t>(out.size()) < maxRecords) {
    PlaybackPositionRecord r;
    std::size_t next = 0;
    if (const wchar_t* why = DecodeRecordAt(rd, cur, r, next)) {
      // A damaged record does not take the good ones behind it along: reading
      // goes on at the next whole record.
      if (!faulted && message) message(why);
      faulted = true;
      const std::size_t resume = NextValidRecord(rd, cur, end);
      skipped = skipped || resume > cur;
      cur = resume;
      continue;
    }
    // A last path whose 0 unit is missing is kept (the data reads as if zeros
    // followed it); the file is still not complete.
    if (next > end) skipped = true;
    cur = next;
    out.push_back(std::move(r));
  }
  // Records beyond the size limit are not a fault of the file: the surplus is
  // simply dropped at the next save.
  if (skipped) {
    faulted = true;
    if (message) message(kPplMsgIncomplete);
  }
  return !faulted;
}

PlaybackPositionStore::PlaybackPositionStore()
    : PlaybackPositionStore(vp::GetAppFolders().local / "ppl.dat") {}

PlaybackPositionStore::PlaybackPositionStore(std::filesystem::path file) : file_(std::move(file)) {}

void PlaybackPositionStore::SetMessageHandler(MessageFn fn) {
  std::lock_guard<vp::CriticalSection> g(lock_);
  message_ = std::move(fn);
}

void PlaybackPositionStore::Show(const std::wstring& text) const {
  if (message_) {
    message_(text);
  } else {
    vp::TraceLine(std::wstring_view(text));
  }
}

// A damaged file is copied to "<file>.bad" as it was before anything replaces it.
bool PlaybackPositionStore::Load() {
  std::lock_guard<vp::CriticalSection> g(lock_);
  records_.clear();
  std::string data;
  HRESULT hr = ReadWholeFile(file_, data);
  if (hr == HR_FILE_NOT_FOUND || hr == HR_PATH_NOT_FOUND) {
    saveBlocked_ = false;  // nothing there to lose
    return false;
  }
  if (hr == E_OUTOFMEMORY) {
    Show(kPplMsgNoMemory);
    saveBlocked_ = true;
    return false;
  }
  if (FAILED(hr)) {
    saveBlocked_ = true;
    return false;
  }
  saveBlocked_ = false;
  try {
    if (!DecodePlaybackPositions(data, MaxRecords(), records_, [this](const std::wstring& t) { Show(t); })) {
      // The damaged file is kept beside the store before a save replaces it.
      std::filesystem::path bad = file_;
      bad += ".bad";
      const HRESULT kept = WriteFileAtomically(bad, data);
      vp::TraceF("ppl: %s is damaged; %zu records kept%s", file_.c_str(), records_.size(),
                 SUCCEEDED(kept) ? ", the file copied to .bad" : ", the .bad copy failed");
      vp::ReportStoreReset(file_, "it is damaged; the " + std::to_string(records_.size()) +
                                      " playback positions that could be read are kept" +
                                      (SUCCEEDED(kept) ? ", the file as it was in " + bad.filename().string() : ""));
    }
  } catch (const std::bad_alloc&) {
    records_.clear();
    Show(kPplMsgNoMemory);
    saveBlocked_ = true;
    return false;
  }
  return true;
}

HRESULT PlaybackPositionStore::Save() {
  std::lock_guard<vp::CriticalSection> g(lock_);
  if (saveBlocked_) return E_NOT_VALID_STATE;
  std::string bytes;
  try {
    std::int64_t limit = MaxRecords();
    std::int64_t n = 0;
    for (const auto& r : records_) {
      if (n++ >= limit) break;
      bytes += EncodePlaybackPositionRecord(r);
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return WriteFileAtomically(file_, bytes);
}

bool PlaybackPositionStore::Take(std::wstring_view path, PlaybackPositionRecord& out) {
  std::lock_guard<vp::CriticalSection> g(lock_);
  for (auto it = records_.begin(); it != records_.end(); ++it) {
    if (it->path == path) {
      out = std::move(*it);
      records_.erase(it);
      return true;
    }
  }
  return false;
}

void PlaybackPositionStore::Update(std::wstring_view path, std::int64_t position, std::int64_t length) {
  // A record must be one that Load accepts again: a real length, a position
  // inside it, and a path without 0 units.
  if (length <= 0 || position < 0 || position > length) return;
  double q = static_cast<double>(position) * 100.0 / static_cast<double>(length);
  if (!(q >= 1.0 && q <= 99.0)) return;
  if (path.empty() || path.find(L'\0') != std::wstring_view::npos) return;

  PlaybackPositionRecord r;
  r.path.assign(path);
  r.pathLength = static_cast<std::int32_t>(vp::Utf16Length(path));
  r.position = position;
  r.length = length;
  r.updateTime = CurrentFileTime();

  std::lock_guard<vp::CriticalSection> g(lock_);
  std::erase_if(records_, [&](const PlaybackPositionRecord& x) { return x.path == path; });
  records_.push_front(std::move(r));
  TrimLocked();
}

void PlaybackPositionStore::TrimLocked() {
  std::int64_t limit = MaxRecords();
  while (static_cast<std::int64_t>(records_.size()) > limit) records_.pop_back();
}

void PlaybackPositionStore::Trim() {
  std::lock_guard<vp::CriticalSection> g(lock_);
  TrimLocked();
}

void PlaybackPositionStore::Clear() {
  std::lock_guard<vp::CriticalSection> g(lock_);
  records_.clear();
  // The user asked for an empty store, so an unreadable file may now be replaced.
  saveBlocked_ = false;
}

std::size_t PlaybackPositionStore::Count() const {
  std::lock_guard<vp::CriticalSection> g(lock_);
  return records_.size();
}

std::deque<PlaybackPositionRecord> PlaybackPositionStore::Records() const {
  std::lock_guard<vp::CriticalSection> g(lock_);
  return records_;
}

namespace {
std::atomic<PlaybackPositionStore*> g_store{nullptr};
std::mutex g_storeCreate;
}  // namespace

PlaybackPositionStore* GetPlaybackPositionStore() { return g_store.load(); }

PlaybackPositionStore* CreatePlaybackPositionStore() {
  std::lock_guard<std::mutex> g(g_storeCreate);
  if (!g_store.load()) g_store.store(new PlaybackPositionStore());
  return g_store.load();
}

}  // namespace Quenda
