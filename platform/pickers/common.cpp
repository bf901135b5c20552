// What the providers share: the four picks on top of Pick, the host registry,
// type filters, names and URIs.
#include <cctype>
#include <cstdlib>
#include <map>

#include "platform/core/text.h"
#include "platform/pickers/pickers.h"

namespace vp::pickers {

namespace fs = std::filesystem;

// ---- the four picks

Task<Ref<StorageFile>> PickerProviderBase::PickSingleFileAsync(const FileOpenPickerOptions& options) {
  PickRequest r;
  r.kind = PickKind::Open;
  r.start = options.suggestedStartLocation;
  r.filter = options.fileTypeFilter;
  // An empty result, as a cancelled pick gives, becomes a null Ref, so callers must test for it.
  // The dispatcher passed to Pick is that of the thread making this call.
  return Pick(r, Dispatcher::ForCurrentThread(), {}).Then([](const PickResult& p) {
    return p.empty() ? Ref<StorageFile>() : MakeRef<StorageFile>(p.front());
  });
}

Task<std::vector<Ref<StorageFile>>> PickerProviderBase::PickMultipleFilesAsync(const FileOpenPickerOptions& options) {
  PickRequest r;
  r.kind = PickKind::OpenMany;
  r.start = options.suggestedStartLocation;
  r.filter = options.fileTypeFilter;
  return Pick(r, Dispatcher::ForCurrentThread(), {}).Then([](const PickResult& p) {
    // Nothing picked gives an empty list here, not a null.
    std::vector<Ref<StorageFile>> files;
    for (auto& x : p) files.push_back(MakeRef<StorageFile>(x));
    return files;
  });
}

Task<Ref<StorageFile>> PickerProviderBase::PickSaveFileAsync(const FileSavePickerOptions& options) {
  PickRequest r;
  r.kind = PickKind::Save;
  r.start = options.suggestedStartLocation;
  r.choices = options.fileTypeChoices;
  r.suggestedName = options.suggestedFileName;
  return Pick(r, Dispatcher::ForCurrentThread(), {}).Then([](const PickResult& p) {
    return p.empty() ? Ref<StorageFile>() : MakeRef<StorageFile>(p.front());
  });
}

Task<Ref<StorageFolder>> PickerProviderBase::PickSingleFolderAsync(const FolderPickerOptions& options) {
  PickRequest r;
  r.kind = PickKind::Folder;
  r.start = options.suggestedStartLocation;
  r.filter = options.fileTypeFilter;
  return Pick(r, Dispatcher::ForCurrentThread(), {}).Then([](const PickResult& p) {
    return p.empty() ? Ref<StorageFolder>() : MakeRef<StorageFolder>(p.front());
  });
}

// ---- hosts

namespace {
// Guards g_hosts. PickerHostFor copies the entry out under the lock, but the copy still holds raw
// pointers, so a view has to unregister before its root goes away.
std::mutex g_hostsMutex;
std::map<const Dispatcher*, PickerHost> g_hosts;
}  // namespace

void RegisterPickerHost(Dispatcher* view, ui::UIRoot* root, std::string parentWindow) {
  std::lock_guard<std::mutex> g(g_hostsMutex);
  // A null root takes the entry out; erasing a view that is not in the map does nothing.
  if (!root) {
    g_hosts.erase(view);
    return;
  }
  g_hosts[view] = PickerHost{root, view, std::move(parentWindow)};
}

void UnregisterPickerHost(Dispatcher* view) { RegisterPickerHost(view, nullptr); }

std::optional<PickerHost> PickerHostFor(const Dispatcher* view) {
  std::lock_guard<std::mutex> g(g_hostsMutex);
  auto it = g_hosts.find(view);
  if (it == g_hosts.end()) return std::nullopt;
  return it->second;
}

// ---- filters and names

namespace {
// An empty filter sets no limit, and neither does one with "*" anywhere in it, even beside real
// extensions.
bool IsAll(const std::vector<std::wstring>& filter) {
  if (filter.empty()) return true;
  for (auto& f : filter)
    if (f == L"*") return true;
  return false;
}
}  // namespace

// Only the part from the last dot counts, in any case: "a.tar.gz" is judged by ".gz". A name
// without an extension passes only a filter that lets everything through.
bool PassesFilter(const fs::path& name, const std::vector<std::wstring>& filter) {
  if (IsAll(filter)) return true;
  std::wstring ext = Utf8ToWide(name.filename().extension().string());
  if (ext.empty()) return false;
  for (auto& f : filter)
    if (EqualsNoCase(ext, f)) return true;
  return false;
}

// Gives a lower-case and an upper-case pattern for each extension, "mp4" or ".mp4" becoming
// "*.mp4" and "*.MP4". An empty result stands for all files.
std::vector<std::string> FilterGlobs(const std::vector<std::wstring>& filter) {
  std::vector<std::string> globs;
  if (IsAll(filter)) return globs;
  // Drops repeats, as an extension without letters such as ".001" gives the same pattern twice.
  auto add = [&](std::string g) {
    for (auto& x : globs)
      if (x == g) return;
    globs.push_back(std::move(g));
  };
  for (auto& f : filter) {
    if (f.empty()) continue;
    std::wstring e = f[0] == L'.' ? f : L"." + f;
    add("*" + WideToUtf8(ToLower(e)));
    std::wstring up;
    // Only ASCII is passed to toupper, which is not defined for values beyond unsigned char.
    for (wchar_t c : e) up.push_back(c < 128 ? wchar_t(std::toupper(int(c))) : c);
    add("*" + WideToUtf8(up));
  }
  return globs;
}

// Orders names as people count: digit runs by their value, other bytes without ASCII case, so
// "clip2" comes before "Clip10".
bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t i2 = i, j2 = j;
      while (i2 < a.size() && a[i2] == '0') ++i2;
      while (j2 < b.size() && b[j2] == '0') ++j2;
      std::size_t ie = i2, je = j2;
      while (ie < a.size() && digit(a[ie])) ++ie;
      while (je < b.size() && digit(b[je])) ++je;
      // With leading zeros skipped, the longer run is the larger number: 9 against 10 is settled
      // by 1 < 2. No run is converted to an integer, so its length cannot cause an overflow.
      if (ie - i2 != je - j2) return ie - i2 < je - j2;
      int c = a.compare(i2, ie - i2, b, j2, je - j2);
      if (c != 0) return c < 0;
      // Runs of equal value, such as "007" and "7", are both stepped over and the rest of the
      // names decides.
      i = ie;
      j = je;
      continue;
    }
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[j]);
    if (x < 128) x = static_cast<unsigned char>(std::tolower(x));
    if (y < 128) y = static_cast<unsigned char>(std::tolower(y));
    if (x != y) return x < y;
    ++i;
    ++j;
  }
  // One name has run out; the one with less left goes first, so "clip" comes before "clip2".
  if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
  return a < b;  // equal when folded: a fixed order by the bytes
}

bool LocalPathFromUri(const std::string& uri, fs::path& out) {
  static const std::string kScheme = "file://";
  if (uri.size() <= kScheme.size() || !EqualsNoCase(std::string_view(uri).substr(0, kScheme.size()), kScheme))
    return false;
  std::string rest = uri.substr(kScheme.size());
  // An empty host or "localhost"; any other host is not a local file.
  if (rest.rfind("localhost/", 0) == 0) rest.erase(0, 9);
  if (rest.empty() || rest[0] != '/') return false;
  std::string path;
  for (std::size_t k = 0; k < rest.size(); ++k) {
    char c = rest[k];
    // Tested before decoding: a bare ? or # would begin a query or fragment, while %3F and %23 are
    // part of the name and pass.
    if (c == '?' || c == '#') return false;
    if (c == '%') {
      auto hex = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        return -1;
      };
      // Both hex digits must be there: in "/a%2" the % is at 2 and 2 + 2 reaches the size 4, so
      // the URI is refused.
      if (k + 2 >= rest.size()) return false;
      int hi = hex(rest[k + 1]), lo = hex(rest[k + 2]);
      if (hi < 0 || lo < 0) return false;
      c = char(hi * 16 + lo);
      k += 2;
    }
    // Comes after decoding so that %00 is caught as well; a zero byte would cut the path short in
    // C calls. The ".." test below sees decoded text for the same reason.
    if (c == '\0') return false;
    path.push_back(c);
  }
  // No ".." steps: the portal names a file, not a way to one.
  for (auto& part : fs::path(path))
    if (part == "..") return false;
  out = fs::path(path);
  return true;
}

// Appends the first extension unless the name ends in one of the list: with {".mp3", ".wav"},
// "song" becomes "song.mp3", "song.WAV" stays, and "song.v2" becomes "song.v2.mp3".
std::wstring WithSaveExtension(const std::wstring& name, const std::vector<std::wstring>& extensions) {
  if (extensions.empty()) return name;
  std::wstring ext = Utf8ToWide(fs::path(WideToUtf8(name)).extension().string());
  for (auto& e : extensions)
    if (e == L"*" || (!ext.empty() && EqualsNoCase(ext, e))) return name;
  return name + extensions.front();
}

std::string PickerOverride() {
  const char* v = std::getenv("VORELPLAYER_PICKER");
  if (!v) return {};
  std::string s = ToLowerAscii(v);
  // Any other value counts as if the variable were not set.
  if (s == "portal" || s == "inapp") return s;
  return {};
}

}  // namespace vp::pickers
