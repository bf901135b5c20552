// The resource loader: package text files into resource maps by name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/ui/resources.h"

namespace fs = std::filesystem;
using vp::ui::ResourceLoader;

namespace {
// Checks the resource loader with text files written to disk, with strings added directly, and
// with maps fetched by name. WriteFile puts exact bytes into a temporary directory and returns the
// path that the parsing test hands to LoadFile. The first two tests each fill a loader of their
// own, while the last works on maps that GetForCurrentView returns by reference and that live on
// between calls.
fs::path WriteFile(const std::string& name, const std::string& bytes) {
  // The process id keeps test processes running side by side out of each other's files.
  fs::path dir = fs::temp_directory_path() / ("vp_resources_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path file = dir / name;
  // Binary mode writes the line ends as given, and the temporary stream closes the file at the end
  // of this statement, before anyone reads it.
  std::ofstream(file, std::ios::binary) << bytes;
  return file;
}
}  // namespace

TEST(ResourceLoader, ReadsKeyValueLines) {
  // The byte-order mark is a literal of its own because a hex escape swallows every hex digit
  // after it, and the f of first is one.
  const fs::path file = WriteFile("lines.strings",
                                  "\xEF\xBB\xBF"
                                  "first=One\r\n"
                                  "# a comment=not a text\n"
                                  "\n"
                                  "two=Line one\\nLine two\n"
                                  "eq=a=b\n"
                                  "empty=\n"
                                  "=no key\n"
                                  "no separator\n"
                                  "utf8=360\xC2\xB0 \xF0\x9F\x92\x96\n"
                                  "first=Again\n"
                                  "space=ends in a space \n");
  ResourceLoader loader;
  ASSERT_TRUE(loader.LoadFile(file.string()));
  const struct {
    const wchar_t* key;
    std::optional<std::wstring> text;
  } cases[] = {
      {L"first", L"Again"},  // byte-order mark skipped; a later line wins
      {L"two", L"Line one\nLine two"},
      {L"eq", L"a=b"},
      {L"empty", L""},
      {L"utf8", L"360\u00B0 \U0001F496"},
      {L"space", L"ends in a space "},
      {L"# a comment", std::nullopt},
      {L"", std::nullopt},
      {L"no separator", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(loader.Lookup(c.key), c.text) << std::string(c.key, c.key + wcslen(c.key));
  // The repeated first counts once, and the comment, blank, keyless and separatorless lines add
  // nothing.
  EXPECT_EQ(loader.Size(), 6u);
  // GetString gives empty text for a missing key, so only Lookup can tell it from a key stored
  // empty.
  EXPECT_EQ(loader.GetString(L"missing"), L"");
}

TEST(ResourceLoader, UnreadableFileLeavesTheMap) {
  ResourceLoader loader;
  loader.AddStrings({{L"kept", L"Kept"}});
  EXPECT_FALSE(loader.LoadFile((fs::temp_directory_path() / "vp_no_such_dir" / "x.strings").string()));
  EXPECT_EQ(loader.GetString(L"kept"), L"Kept");
  EXPECT_EQ(loader.Size(), 1u);
}

TEST(ResourceLoader, MapsByName) {
  ResourceLoader& byDefault = ResourceLoader::GetForCurrentView();
  EXPECT_EQ(&ResourceLoader::GetForCurrentView(L"Resources"), &byDefault);
  EXPECT_EQ(&ResourceLoader::GetForCurrentView(L""), &byDefault);
  ResourceLoader& second = ResourceLoader::GetForCurrentView(L"testMapTwo");
  EXPECT_NE(&second, &byDefault);
  EXPECT_EQ(&ResourceLoader::GetForCurrentView(L"testMapTwo"), &second);
  second.AddStrings({{L"onlyInTwo", L"Two"}});
  EXPECT_EQ(second.GetString(L"onlyInTwo"), L"Two");
  EXPECT_FALSE(byDefault.Lookup(L"onlyInTwo").has_value());
  // The named map outlasts this test, so its text is removed here.
  second.Clear();
  EXPECT_EQ(second.Size(), 0u);
}
