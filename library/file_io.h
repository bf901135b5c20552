// Whole-file reads and crash-safe whole-file writes for the files the library keeps.
#pragma once
#include <string_view>
#include <vector>
#include <filesystem>
#include <string>

#include "platform/core/hresult.h"

namespace Quenda {

// Reads the whole file into out. HR_FILE_NOT_FOUND when it does not exist,
// E_OUTOFMEMORY when it cannot be held, E_FAIL for other read errors.
// out is only changed on success.
HRESULT ReadWholeFile(const std::filesystem::path& path, std::string& out);

// Writes bytes to a temporary file in the same folder, flushes it to disk and
// renames it over path, so that a crash leaves either the old or the new file.
// Any failure is returned and the old file is left as it was.
HRESULT WriteFileAtomically(const std::filesystem::path& path, const std::string& bytes);

// Splits text at LF, dropping a CR before it; empty lines are kept unless dropEmpty.
std::vector<std::wstring> SplitTextLines(std::wstring_view text, bool dropEmpty);

}  // namespace Quenda
