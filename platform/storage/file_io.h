// Whole-file reads and writes. Every file that is rewritten goes through
// WriteFileAtomic: a temporary file in the same folder, flushed, then renamed
// over the old one, so a crash never leaves an empty or partial file.
#pragma once
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "platform/core/hresult.h"

namespace vp {

// No mapping for the Unicode character (bytes that are not valid text).
constexpr HRESULT HR_NO_UNICODE_TRANSLATION = MakeHr(0x80070459);

// Reads the whole file. Sizes are 64-bit: a file larger than maxBytes, or one
// that does not fit in memory, fails with E_OUTOFMEMORY and out is left empty;
// nothing is ever cut short.
HRESULT ReadFileBytes(const std::filesystem::path& path, std::string& out,
                      std::uint64_t maxBytes = std::numeric_limits<std::uint64_t>::max());

// Writes bytes to "<folder>/.<name>.tmp.XXXXXX", flushes it to disk and renames
// it over path. On failure the old file is untouched and the temporary removed.
HRESULT WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes);

// The file's size in bytes (64-bit); a failed result when it cannot be asked.
HRESULT GetFileSize(const std::filesystem::path& path, std::uint64_t& size);

// Decodes text as the platform's text reader does without a named encoding: a
// byte-order mark selects UTF-8, UTF-16LE or UTF-16BE, otherwise UTF-8. false
// when the bytes are not valid in that encoding.
bool DecodeTextStrict(std::string_view bytes, std::wstring& out);

}  // namespace vp
