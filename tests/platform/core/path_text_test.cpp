#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <locale>
#include <unistd.h>

#include "platform/core/path_text.h"

namespace vp {
namespace {

// Names as they come from tags, media servers and users' folders; the program runs
// under whatever locale it was started in, the "C" locale included.
TEST(PathText, NonAsciiNamesRoundTripUnderTheCLocale) {
  std::setlocale(LC_ALL, "C");
  std::locale::global(std::locale::classic());
  struct Case {
    std::wstring wide;
    std::string bytes;
  };
  const Case cases[] = {
      {L"01 \u2013 S\u00f3ng Eins.mp3", "01 \xE2\x80\x93 S\xC3\xB3ng Eins.mp3"},
      {L"\u30d3\u30c7\u30aa/\u0444\u0438\u043b\u044c\u043c.mkv", "\xE3\x83\x93\xE3\x83\x87\xE3\x82\xAA/\xD1\x84\xD0\xB8\xD0\xBB\xD1\x8C\xD0\xBC.mkv"},
      {L"\U0001F3B5 tune.flac", "\xF0\x9F\x8E\xB5 tune.flac"},
      {L"plain/ascii.wav", "plain/ascii.wav"},
      {L"", ""},
  };
  for (const auto& c : cases) {
    const std::filesystem::path p = PathFromWide(c.wide);
    EXPECT_EQ(p.native(), c.bytes);
    EXPECT_EQ(PathToWide(p), c.wide);
  }
  // Bytes that are not UTF-8 (a file named in another encoding) still give text, not an exception.
  EXPECT_EQ(PathToWide(std::filesystem::path("caf\xE9.mp3")), L"caf\uFFFD.mp3");
}

TEST(PathText, FilesNamedThroughTheHelperAreFoundByTheirBytes) {
  std::setlocale(LC_ALL, "C");
  char tmpl[] = "/tmp/vp-path-text-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir(tmpl);
  const std::wstring name = L"01 \u2013 S\u00f3ng Eins.mp3";
  std::ofstream(dir / PathFromWide(name)) << "x";
  EXPECT_TRUE(std::filesystem::exists(dir / "01 \xE2\x80\x93 S\xC3\xB3ng Eins.mp3"));
  std::vector<std::wstring> listed;
  for (const auto& e : std::filesystem::directory_iterator(dir)) listed.push_back(PathToWide(e.path().filename()));
  EXPECT_EQ(listed, std::vector<std::wstring>{name});
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vp
