/*
 * Sorts added files into listed items and subtitle files, and pairs the two by path prefix.
 * AddFile also queues each newly listed media file in pendingFiles; CollectFolderSubtitles later
 * uses that queue to pick matching subtitles from the folder and empties it. The folder scan and
 * FindSubtitlesFor share the rule in IsCompanionPath.
 */
#include "library/playlist_content.h"

#include <array>

#include "platform/core/hresult.h"
#include "platform/core/text.h"

namespace Quenda {
namespace {

std::wstring LowerAscii(std::wstring_view s) {
  std::wstring out(s);
  for (auto& c : out)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return out;
}

// The order matters: InSet searches the first count entries, so ".idx" must stay last for the
// folder check, which passes 9.
constexpr std::array<const wchar_t*, 10> kSubtitleTypes = {
    L".ass", L".ssa", L".srt", L".smi", L".scc", L".stl", L".xml", L".lrc", L".sub", L".idx"};

bool InSet(std::wstring_view type, std::size_t count) {
  // The listed types are all a dot and three letters; a longer one added to the table would be
  // rejected here.
  if (type.size() != 4) return false;
  std::wstring t = LowerAscii(type);
  for (std::size_t i = 0; i < count; ++i)
    if (t == kSubtitleTypes[i]) return true;
  return false;
}

}  // namespace

bool IsSubtitleFileType(std::wstring_view t) { return InSet(t, 10); }
bool IsFolderSubtitleFileType(std::wstring_view t) { return InSet(t, 9); }
bool IsPlaylistFileType(std::wstring_view t) { return LowerAscii(t) == L".vmppl"; }

std::optional<std::wstring> CompanionPrefix(std::wstring_view b) {
  if (vp::Utf16Length(b) < 4) return std::nullopt;
  // Only a dot inside the file name counts: a dotted folder must not make an
  // extension-less file pair with its neighbours.
  std::size_t nameStart = b.find_last_of(L"/\\");
  nameStart = nameStart == std::wstring_view::npos ? 0 : nameStart + 1;
  std::size_t dot = b.find_last_of(L'.');
  std::wstring prefix;
  // "/v/film.mkv" gives "/v/film.", while in "/my.dir/film" the last dot (3) lies before the name
  // (8), so the prefix is "/my.dir/film.".
  if (dot != std::wstring_view::npos && dot >= nameStart) {
    prefix.assign(b.substr(0, dot + 1));
  } else {
    prefix.assign(b);
    prefix.push_back(L'.');
  }
  if (vp::Utf16Length(prefix) < 5) return std::nullopt;
  return prefix;
}

bool IsCompanionPath(std::wstring_view a, std::wstring_view b) {
  auto prefix = CompanionPrefix(b);
  if (!prefix) return false;
  // The prefix ends in a dot, so "/v/film.en.srt" pairs with "/v/film.mkv" but "/v/film2.srt" does
  // not.
  return a.size() > prefix->size() && a.substr(0, prefix->size()) == *prefix;
}

PlaylistContent::PlaylistContent() = default;

int PlaylistContent::IndexOfPath(std::wstring_view path) const {
  const auto& v = Items()->View();
  for (std::size_t i = 0; i < v.size(); ++i)
    if (v[i]->file && v[i]->file->Path() == path) return static_cast<int>(i);
  return -1;
}

void PlaylistContent::AddFile(const LibraryFileRef& file) {
  // Reset first, so it stays null when the call lists nothing: a null file, a subtitle or a file
  // without a name.
  lastAddedItem = nullptr;
  if (!file) return;
  const std::wstring& path = file->Path();
  if (!path.empty()) {
    int i = IndexOfPath(path);
    if (i >= 0) {
      const auto& item = Items()->GetAt(static_cast<std::size_t>(i));
      if (item->container && selectContainer) selectContainer(item);
      // A file already listed counts as the last added one, but is not queued in pendingFiles
      // again.
      lastAddedItem = item;
      return;
    }
  }
  if (IsSubtitleFileType(file->FileType())) {
    AddSubtitleFile(file);
    return;
  }
  vp::Ref<LVData::PLItem> item;
  try {
    item = vp::MakeRef<LVData::PLItem>(file);
  } catch (const vp::PlatformError&) {
    return;  // a file without a name cannot be listed
  }
  // Append notifies the list view at once, so its handlers run before lastAddedItem and
  // pendingFiles are updated.
  Items()->Append(item);
  lastAddedItem = item;
  pendingFiles.push_back(file);
}

bool PlaylistContent::AddSubtitleFile(const LibraryFileRef& file) {
  if (!file) return false;
  for (const auto& s : subtitleFiles)
    if (s->Path() == file->Path()) return false;
  subtitleFiles.push_back(file);
  return true;
}

bool PlaylistContent::TryAddSubtitleFile(const LibraryFileRef& file) {
  if (!file || !IsSubtitleFileType(file->FileType())) return false;
  AddSubtitleFile(file);
  // True means the type was a subtitle type, even if the path was already there and nothing was
  // appended.
  return true;
}

void PlaylistContent::CollectFolderSubtitles() {
  if (pendingFiles.empty()) return;
  const std::wstring& first = pendingFiles.front()->Path();
  std::size_t slash = first.find_last_of(L'/');
  // For "/film.mkv" the slash is at 0, and keeping one character gives "/" instead of an empty
  // path.
  std::wstring folderPath = slash == std::wstring::npos ? L"." : first.substr(0, slash == 0 ? 1 : slash);
  if (!OpenFolderFromPath(folderPath)) return;  // no access: keep the pending files
  for (const auto& f : ListFolderFiles(folderPath)) {
    if (!IsFolderSubtitleFileType(f->FileType())) continue;
    bool known = false;
    for (const auto& s : subtitleFiles)
      if (s->Path() == f->Path()) known = true;
    if (known) continue;
    for (const auto& m : pendingFiles) {
      if (IsCompanionPath(f->Path(), m->Path())) {
        subtitleFiles.push_back(f);  // once, even when it pairs with several files
        break;
      }
    }
  }
  pendingFiles.clear();
}

std::vector<LibraryFileRef> PlaylistContent::FindSubtitlesFor(const LibraryFileRef& mediaFile) const {
  std::vector<LibraryFileRef> out;
  if (!mediaFile) return out;
  for (const auto& s : subtitleFiles)
    if (IsCompanionPath(s->Path(), mediaFile->Path())) out.push_back(s);
  return out;
}

void PlaylistContent::Clear() {
  // Raises Reset while subtitleFiles and pendingFiles still hold the old files.
  Items()->Clear();
  subtitleFiles.clear();
  pendingFiles.clear();
  lastAddedItem = nullptr;
}

}  // namespace Quenda
