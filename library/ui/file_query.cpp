/*
 * Lists the files directly inside one folder that have one of the given types, in natural name
 * order. ListFolderFilesOfTypes does the work on the calling thread, while MakeFolderQuery wraps
 * the same call in an object that runs it on the thread pool. Nothing is cached: each request
 * reads the folder again.
 */
#include "library/ui/file_query.h"

#include <algorithm>
#include <cwctype>
#include <system_error>

#include "platform/core/hresult.h"
#include "platform/storage/folder_query.h"

namespace Quenda {
namespace {

// Only A to Z change, so L'Q' becomes L'q' while L'É' stays as it is.
wchar_t FoldAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

std::wstring LowerAscii(std::wstring s) {
  for (auto& c : s) c = FoldAscii(c);
  return s;
}

class FolderQuery final : public IFileQueryResult {
 public:
  FolderQuery(std::filesystem::path folder, std::vector<std::wstring> types)
      : folder_(std::move(folder)), types_(std::move(types)) {}
  vp::Task<std::vector<vp::Ref<vp::StorageFile>>> GetFilesAsync() override {
    // The lambda owns copies of the folder and types, so the task does not depend on this object
    // staying alive.
    return vp::RunTask([folder = folder_, types = types_] { return ListFolderFilesOfTypes(folder, types); });
  }

 private:
  std::filesystem::path folder_;
  std::vector<std::wstring> types_;
};

}  // namespace

bool NaturalNameLess(const std::wstring& a, const std::wstring& b) { return vp::CompareNatural(a, b) < 0; }

std::vector<vp::Ref<vp::StorageFile>> ListFolderFilesOfTypes(const std::filesystem::path& folder,
                                                             const std::vector<std::wstring>& types) {
  // An empty types list matches nothing, so the result is then empty rather than every file.
  std::vector<std::wstring> wanted;
  for (const auto& t : types) wanted.push_back(LowerAscii(t));
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  if (ec) throw vp::PlatformError(vp::HrFromErrno(ec.value()), "cannot list " + folder.string());
  std::vector<std::pair<std::wstring, vp::Ref<vp::StorageFile>>> found;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code e2;
    // An entry whose status cannot be read counts as not regular and is skipped.
    if (!it->is_regular_file(e2)) continue;
    auto file = vp::MakeRef<vp::StorageFile>(it->path());
    const std::wstring type = LowerAscii(file->FileType());
    if (std::find(wanted.begin(), wanted.end(), type) == wanted.end()) continue;
    // std::move is only a cast here, so Name() still reads a live file whichever argument is
    // evaluated first.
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
