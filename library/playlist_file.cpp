/*
 * Saves a playlist as text and loads it back. Saving builds the text, then writes it as UTF-8.
 * Loading takes three calls, ReadPlaylistFile, OpenPlaylistEntries and FillFromPlaylist, so a
 * caller can look at what opened before the last one discards the current list.
 */
#include "library/playlist_file.h"

#include "library/file_io.h"
#include "platform/core/text.h"

namespace Quenda {

std::wstring BuildPlaylistText(const std::vector<std::wstring>& mediaPaths,
                               const std::vector<std::wstring>& subtitlePaths) {
  std::wstring text;
  // Points into mediaPaths, which must stay unchanged during the call.
  std::vector<const std::wstring*> written;
  for (const auto& p : mediaPaths) {
    if (vp::Utf16Length(p) < 5) continue;
    text += p;
    text += L'\n';
    written.push_back(&p);
  }
  std::vector<const std::wstring*> subsWritten;
  for (const auto& q : subtitlePaths) {
    bool dup = false;
    for (auto* s : subsWritten)
      if (*s == q) dup = true;
    if (dup) continue;
    for (auto* p : written) {
      if (IsCompanionPath(q, *p)) {
        text += q;
        text += L'\n';
        subsWritten.push_back(&q);
        // One match is enough: "/v/film.srt" pairs with both "/v/film.mkv" and "/v/film.mp4" but
        // is written once.
        break;
      }
    }
  }
  return text;
}

std::wstring BuildPlaylistText(const PlaylistContent& content) {
  std::vector<std::wstring> media, subs;
  for (const auto& item : content.Items()->View())
    if (item->file) media.push_back(item->file->Path());
  for (const auto& s : content.subtitleFiles) subs.push_back(s->Path());
  return BuildPlaylistText(media, subs);
}

std::vector<std::wstring> SplitPlaylistText(std::wstring_view text) { return SplitTextLines(text, false); }

HRESULT WritePlaylistFile(const std::filesystem::path& file, const std::wstring& text) {
  return WriteFileAtomically(file, vp::WideToUtf8(text));
}

HRESULT ReadPlaylistFile(const std::filesystem::path& file, std::vector<std::wstring>& entries) {
  std::string bytes;
  HRESULT hr = ReadWholeFile(file, bytes);
  if (FAILED(hr)) return hr;
  std::string_view v(bytes);
  // Left in, the mark would become part of the first path, which would then not open.
  if (v.size() >= 3 && v.substr(0, 3) == "\xEF\xBB\xBF") v.remove_prefix(3);
  entries = SplitPlaylistText(vp::Utf8ToWide(v));
  return S_OK;
}

std::vector<LibraryFileRef> OpenPlaylistEntries(const std::vector<std::wstring>& entries,
                                         const std::function<void(int, int)>& progress) {
  std::vector<LibraryFileRef> out;
  out.reserve(entries.size());
  int n = static_cast<int>(entries.size());
  int opened = 0;
  for (const auto& e : entries) {
    // Nulls are kept, so out[i] belongs to entries[i] and FillFromPlaylist can count the failures.
    out.push_back(OpenFileFromPath(e));
    ++opened;
    if (progress) progress(opened, n);
  }
  return out;
}

int FillFromPlaylist(PlaylistContent& content, const std::vector<LibraryFileRef>& opened) {
  // Empties the content first, so opened must not be its own subtitleFiles or pendingFiles.
  content.Clear();
  int failed = 0;
  for (const auto& f : opened) {
    if (!f) {
      ++failed;
      continue;
    }
    // Repeated paths and subtitle files add no new item here, yet they do not count as failed.
    content.AddFile(f);
  }
  return failed;
}

}  // namespace Quenda
