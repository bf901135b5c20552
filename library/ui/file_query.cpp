#include "library/ui/file_query.h"

#include <algorithm>
#include <cwctype>
#include <system_error>

#include "platform/core/hresult.h"

namespace Quenda {
namespace {

wchar_t FoldAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// -1, 0, 1 by natural order, letter case ignored.
int NaturalCompare(const std::wstring& a, const std::wstring& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      std::size_t si = i, sj = j;
      while (si < a.size() && a[si] == L'0') ++si;
      while (sj < b.size() && b[sj] == L'0') ++sj;
      std::size_t ei = si, ej = sj;
      while (ei < a.size() && IsDigit(a[ei])) ++ei;
      while (ej < b.size() && IsDigit(b[ej])) ++ej;
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      for (std::size_t k = 0; k < ei - si; ++k)
        if (a[si + k] != b[sj + k]) return a[si + k] < b[sj + k] ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    const wchar_t x = FoldAscii(a[i]), y = FoldAscii(b[j]);
    if (x != y) return x < y ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

std::wstring LowerAscii(std::wstring s) {
  for (auto& c : s) c = FoldAscii(c);
  return s;
}

class FolderQuery final : public IFileQueryResult {
 public:
  FolderQuery(std::filesystem::path folder, std::vector<std::wstring> types)
      : folder_(std::move(folder)), types_(std::move(types)) {}
  vp::Task<std::vector<vp::Ref<vp::StorageFile>>> GetFilesAsync() override {
    return vp::RunTask([folder = folder_, types = types_] { return ListFolderFilesOfTypes(folder, types); });
  }

 private:
  std::filesystem::path folder_;
  std::vector<std::wstring> types_;
};

}  // namespace

bool NaturalNameLess(const std::wstring& a, const std::wstring& b) {
  const int c = NaturalCompare(a, b);
  return c != 0 ? c < 0 : a < b;
}

std::vector<vp::Ref<vp::StorageFile>> ListFolderFilesOfTypes(const std::filesystem::path& folder,
                                                             const std::vector<std::wstring>& types) {
  std::vector<std::wstring> wanted;
  for (const auto& t : types) wanted.push_back(LowerAscii(t));
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  if (ec) throw vp::PlatformError(vp::HrFromErrno(ec.value()), "cannot list " + folder.string());
  std::vector<std::pair<std::wstring, vp::Ref<vp::StorageFile>>> found;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code e2;
    if (!it->is_regular_file(e2)) continue;
    auto file = vp::MakeRef<vp::StorageFile>(it->path());
    const std::wstring type = LowerAscii(file->FileType());
    if (std::find(wanted.begin(), wanted.end(), type) == wanted.end()) continue;
    found.emplace_back(file->Name(), std::move(file));
  }
  std::sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return NaturalNameLess(x.first, y.first); });
  std::vector<vp::Ref<vp::StorageFile>> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

FileQueryRef MakeFolderQuery(std::filesystem::path folder, std::vector<std::wstring> types) {
  return std::make_shared<FolderQuery>(std::move(folder), std::move(types));
}

}  // namespace Quenda
