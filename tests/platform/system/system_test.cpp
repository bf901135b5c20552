/*
 * Checks the launching of links and files, the clipboard text and the list of preferred languages
 * without starting another program. The launcher tests install a spawner that records the argument
 * list and reports success, so an empty record shows that a request was refused before anything
 * was spawned. The language test works through the process environment and leaves its last values
 * there.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/system/system.h"

namespace vp::sys {
namespace {

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSpawner([this](const std::vector<std::string>& argv) {
      calls_.push_back(argv);
      return S_OK;
    });
  }
  // The spawner captures the fixture, so it is taken out before the fixture is destroyed.
  void TearDown() override { SetSpawner(nullptr); }
  std::vector<std::vector<std::string>> calls_;
};

TEST_F(LauncherTest, OnlyWebAndMailUrisAreLaunchedEachAsOneArgument) {
  struct Case {
    const char* uri;
    bool launched;
  } cases[] = {
      {"https://example.org/review?x=1", true},
      {"http://example.org/a;b&c|d$(rm${IFS}-rf)`x`>o", true},  // metacharacters stay inside the one argument
      {"mailto:someone@example.org", true},
      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"-h", false},
      {"http://", false},
      {"http://a\nb", false},
      {"", false},
  };
  for (const Case& c : cases) {
    calls_.clear();
    HRESULT hr = LaunchUri(c.uri);
    EXPECT_EQ(SUCCEEDED(hr), c.launched) << c.uri;
    if (c.launched) {
      ASSERT_EQ(calls_.size(), 1u) << c.uri;
      EXPECT_EQ(calls_[0], (std::vector<std::string>{"xdg-open", c.uri}));
    } else {
      EXPECT_TRUE(calls_.empty()) << c.uri;
    }
  }
}

TEST_F(LauncherTest, LaunchFileNeedsAnExistingRegularFile) {
  EXPECT_EQ(LaunchFile("/nonexistent/file.txt"), HR_FILE_NOT_FOUND);
  EXPECT_EQ(LaunchFile("/tmp"), E_INVALIDARG);
  EXPECT_EQ(LaunchFile("relative.txt"), HR_FILE_NOT_FOUND);
  EXPECT_TRUE(calls_.empty());
}

TEST(Clipboard, InMemoryWithoutVideo) {
  EXPECT_EQ(SetClipboardText("h\xC3\xA9llo"), S_OK);
  EXPECT_EQ(GetClipboardText().value_or(""), "h\xC3\xA9llo");
}

TEST(Languages, FromLanguageThenLang) {
  struct Case {
    const char* language;
    const char* lang;
    std::vector<std::string> tags;
  } cases[] = {
      {"de_DE:fr", "en_GB.UTF-8", {"de-DE", "fr"}},
      {"", "pt_BR.UTF-8", {"pt-BR"}},
      {"", "C", {"en-US"}},
  };
  for (const Case& c : cases) {
    setenv("LANGUAGE", c.language, 1);
    setenv("LANG", c.lang, 1);
    // A filled LANGUAGE wins over LANG and may name several tags in order; an empty one falls back
    // to LANG, whose ".UTF-8" is cut off; "C" names no language and gives en-US.
    EXPECT_EQ(PreferredLanguages(), c.tags) << c.language << "/" << c.lang;
  }
}

}  // namespace
}  // namespace vp::sys
