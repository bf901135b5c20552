// Every resource key the code and the GUI layouts ask for has its text in the
// package's English maps, and every text there is asked for: the keys are read
// from the sources themselves (the calls of the resource maps and of the
// helpers that hand a key on to them, the key tables those calls read, the
// layouts' "#{key}" captions).
#include "resource_keys.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/text.h"
#include "appshared/localized.h"

namespace fs = std::filesystem;
using namespace resource_keys;

namespace {

// The folders of the program's own code. platform/ is left out: it stands for
// the operating system, whose own dialogs (the file picker) bring their own
// texts and fall back to English when the package has none.
const char* const kCodeFolders[] = {"artfont", "canvas",  "controls", "engine", "gui",   "library",
                                    "media",   "plugins", "services", "shell",  "tools", "visualiser"};

// The functions whose argument is a resource key.
const std::vector<KeyFunction> kKeyFunctions = {
    {"GetLocalizedString", 0, "Resources", ""},
    {"GetResources1String", 0, "resources1", ""},
    // The option pages' rows: their caption key.
    {"AddHeading", 1, "Resources", "controls/options/"},
    {"AddNote", 1, "Resources", "controls/options/"},
    {"AddCheck", 2, "Resources", "controls/options/"},
    {"AddSwitch", 2, "Resources", "controls/options/"},
    {"AddToggleButton", 2, "Resources", "controls/options/"},
    {"AddSlider", 2, "Resources", "controls/options/"},
    {"AddCombo", 2, "Resources", "controls/options/"},
    {"AddButton", 2, "Resources", "controls/options/"},
    {"Captions", 0, "Resources", "controls/options/control_page.cpp"},
    {"Captions", 0, "Resources", "controls/options/subtitle_page.cpp"},
    {"Caption", 1, "Resources", "controls/options/screen_info_dialog.cpp"},
    {"Combo", 2, "Resources", "controls/options/screen_info_dialog.cpp"},
    {"Check", 2, "Resources", "controls/options/screen_info_dialog.cpp"},
    // The media library's sources: their title key.
    {"LoadSource", 6, "Resources", "library/ui/file_manager.cpp"},
};

// Named initializers that hold keys.
const std::vector<KeyTable> kKeyTables = {
    {"controls/commandbar/command_table.cpp", "CustomButtonCommandTable", {2}},  // Rec(id, flags, key, ...)
    {"controls/options/control_page.cpp", "kChecks", {1}},
    {"controls/options/control_page.cpp", "kSliders", {1}},
    {"controls/options/control_page.cpp", "kSelectors", {1, 3}},
    {"controls/options/control_page.cpp", "kToggles", {1}},
    {"controls/options/control_page.cpp", "kVolumes", {1}},
    {"controls/options/misc_page.cpp", "kChecks", {1}},
    {"controls/options/misc_page.cpp", "kLanguages", {0}},
    {"controls/options/settings_page.cpp", "kSectionTags", {}},
    {"library/ui/file_manager.cpp", "libKeys", {}},
    {"library/ui/file_manager.cpp", "kSortKeys", {}},
    {"library/ui/uc_playlist.cpp", "tips", {1}},
    {"shell/page_tick.cpp", "key", {}},
};

// The calls whose key is computed, and where their keys come from.
const std::vector<ComputedKey> kComputedKeys = {
    // The command records: the key field of the command table.
    {"controls/commandbar/button_manager.cpp", "FindCustomButtonCommand(id).key", "CustomButtonCommandTable", "",
     nullptr, "a command's caption"},
    {"controls/commandbar/button_manager.cpp", "record.key", "CustomButtonCommandTable", "", nullptr,
     "a command's caption"},
    {"controls/commandbar/custom_button.cpp", "record.key", "CustomButtonCommandTable", "", nullptr,
     "a command's tooltip"},
    {"controls/widgets/quick_panel.cpp",
     "FindCustomButtonCommand(CbGestureSettings.PopMenuBtns[static_cast<std::size_t>(index)]).key",
     "CustomButtonCommandTable", "", nullptr, "a pop-up button's caption"},
    {"controls/widgets/swipe_text.cpp", "record.key", "CustomButtonCommandTable", "", nullptr,
     "a gesture's command name"},
    {"controls/widgets/open_buttons.cpp", "record.key", "CustomButtonCommandTable", "", nullptr,
     "an open button's tooltip"},
    // The option pages' tables.
    {"controls/options/control_page.cpp", "c.caption", "kChecks", "", nullptr, "the check rows"},
    {"controls/options/control_page.cpp", "s.caption", "kSliders", "", nullptr, "the slider rows"},
    {"controls/options/control_page.cpp", "s.caption", "kSelectors", "", nullptr, "the selector rows and entries"},
    {"controls/options/control_page.cpp", "t.caption", "kToggles", "", nullptr, "the toggle rows"},
    {"controls/options/control_page.cpp", "v.caption", "kVolumes", "", nullptr, "the volume-step rows"},
    {"controls/options/misc_page.cpp", "c.caption", "kChecks", "", nullptr, "the check rows"},
    {"controls/options/misc_page.cpp", "l.first", "kLanguages", "", nullptr, "the language names"},
    // A section's title is the key of its tag followed by "2".
    {"controls/options/settings_page.cpp", "entries->GetAt(a.ItemIndex) + L\"2\"", "kSectionTags", "2", nullptr,
     "the section list: tag + \"2\""},
    {"controls/options/settings_page.cpp", "std::wstring(kSectionTags[index]) + L\"2\"", "kSectionTags", "2", nullptr,
     "the section title: tag + \"2\""},
    {"library/ui/file_manager.cpp", "libKeys[i]", "libKeys", "", nullptr, "the places menu"},
    {"library/ui/file_manager.cpp", "kSortKeys[i]", "kSortKeys", "", nullptr, "the sort menu"},
    {"library/ui/uc_playlist.cpp", "key", "tips", "", nullptr, "the panel buttons' tooltips"},
    {"shell/page_tick.cpp", "key", "key", "", nullptr, "the callout's text"},
    // Helpers that hand their key parameter on.
    {"controls/options/option_page.cpp", "captionKey", nullptr, "", "AddHeading", "the option rows"},
    {"controls/options/control_page.cpp", "k", nullptr, "", "Captions", "a selector's entries"},
    {"controls/options/control_page.cpp", "s.entries", "kSelectors", "", nullptr, "a selector's entries"},
    {"controls/options/subtitle_page.cpp", "k", nullptr, "", "Captions", "a list's entries"},
    {"controls/options/screen_info_dialog.cpp", "key", nullptr, "", "Caption", "a caption or check box"},
    {"controls/options/screen_info_dialog.cpp", "k", nullptr, "", "Combo", "a list's entries"},
    {"library/ui/file_manager.cpp", "titleKey", nullptr, "", "LoadSource", "a source's title"},
};

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// text, with no error raised here.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// VP_SOURCE_DIR has to be a string literal from the build, since SetUp below joins it to "/assets"
// by literal concatenation.
const fs::path kTree = VP_SOURCE_DIR;

// Gathers the texts that ScanSources reads. The order in which a folder is walked is unspecified,
// so the order of sources, and of the uses found in them, must not matter to a test.
std::vector<Source> CodeSources() {
  std::vector<Source> sources;
  for (const char* folder : kCodeFolders) {
    // This form of the iterator throws when the folder does not exist, so a folder that is renamed
    // or removed must also change in kCodeFolders.
    for (const auto& e : fs::recursive_directory_iterator(kTree / folder)) {
      const std::string ext = e.path().extension().string();
      // Headers are read too, since a call or a table may be written in one.
      if (e.is_regular_file() && (ext == ".cpp" || ext == ".h"))
        sources.push_back({fs::relative(e.path(), kTree).generic_string(), ReadFile(e.path())});
    }
  }
  return sources;
}

// Walks the same folders as CodeSources, but for layouts. The results already name their map,
// because ScanLayout records each caption under "Resources".
std::vector<Use> LayoutUses() {
  std::vector<Use> uses;
  for (const char* folder : kCodeFolders) {
    for (const auto& e : fs::recursive_directory_iterator(kTree / folder)) {
      if (!e.is_regular_file() || e.path().extension() != ".layout") continue;
      // The path is made relative with '/' separators, so a failure message names a layout in the
      // same form as a source file.
      for (auto& u : ScanLayout({fs::relative(e.path(), kTree).generic_string(), ReadFile(e.path())}))
        uses.push_back(u);
    }
  }
  return uses;
}

// Built at the first call from the three tables above and kept for the whole run, so callers may
// hold the reference.
const Rules& ProgramRules() {
  static const Rules rules{kKeyFunctions, kKeyTables, kComputedKeys};
  return rules;
}

// Every key of the code and the layouts, read once.
const std::vector<Use>& AllUses() {
  // Reading the whole tree is slow enough to share: the lambda runs at the first call and both
  // tests that compare keys with texts use its result.
  static const std::vector<Use> uses = [] {
    // Only the uses are kept. The faults of this scan are dropped here and reported by
    // TheSourcesAreReadWithoutFaults, which scans again.
    std::vector<Use> all = ScanSources(CodeSources(), ProgramRules()).uses;
    for (auto& u : LayoutUses()) all.push_back(u);
    return all;
  }();
  return uses;
}

// The keys of each map's package file, by map name.
std::map<std::string, std::map<std::string, int>> PackageTexts(std::vector<std::string>* duplicates) {
  // The outer key is the file name without its extension, so Resources.strings becomes
  // "Resources". It has to equal the map name in kKeyFunctions, capitals included, or none of that
  // file's texts would count as asked for.
  std::map<std::string, std::map<std::string, int>> maps;
  for (const auto& e : fs::directory_iterator(kTree / "assets" / "strings" / "en-US")) {
    if (e.path().extension() != ".strings") continue;
    // Collected for each file apart, so that the file's name can be put before each entry:
    // ReadTexts knows only the key and the line.
    std::vector<std::string> twice;
    maps[e.path().stem().string()] = ReadTexts(ReadFile(e.path()), &twice);
    for (auto& d : twice) duplicates->push_back(e.path().filename().string() + ": " + d);
  }
  return maps;
}

// The texts under test are the package files of the source tree.
class PackageEnvironment : public ::testing::Environment {
 public:
  // Runs after the program has started but before the first test, so the variable is set by the
  // time a test asks for a loader. The last argument, 1, replaces a value already set in the
  // caller's environment.
  void SetUp() override { setenv("VORELPLAYER_ASSETS", VP_SOURCE_DIR "/assets", 1); }
};
// Registering from a namespace-scope initializer puts the environment in place before the tests
// are run. GoogleTest takes ownership of the object, so it must not be deleted here; the pointer
// itself is never read.
[[maybe_unused]] const auto* const kPackageEnvironment = ::testing::AddGlobalTestEnvironment(new PackageEnvironment);

}  // namespace

// ---- The reading of the sources, on small fixtures

TEST(ResourceKeys, ReadsTheShapesAKeyIsWrittenIn) {
  // The rules cover the ways a key can arrive: written in the call, read from chosen row fields,
  // read from a plain list with a suffix, and handed on by a helper whose own calls are read.
  const Rules rules{{{"GetLocalizedString", 0, "Resources", ""}, {"AddCheck", 2, "Resources", "page.cpp"}},
                    {{"page.cpp", "kRows", {1}}, {"page.cpp", "kTags", {}}},
                    {{"page.cpp", "row.caption", "kRows", "", nullptr, "rows"},
                     {"page.cpp", "std::wstring(kTags[i]) + L\"2\"", "kTags", "2", nullptr, "tag + 2"},
                     {"page.cpp", "captionKey", nullptr, "", "AddCheck", "the row helper"}}};
  const std::string page = R"(
// GetLocalizedString(L"inComment") is no call
const Row kRows[] = {{"setting", L"rowOne", 1}, {"other", L"rowTwo", 2}};
const wchar_t* const kTags[2] = {L"tagA", L"tagB"};
std::wstring Label(const wchar_t* captionKey);
void AddCheck(Panel& into, const char* key, const wchar_t* captionKey) { Set(GetLocalizedString(captionKey)); }
void Build() {
  t->SetText(GetLocalizedString(L"plain") + L"\n" + GetLocalizedString(L"second"));
  b.SetContent(GetLocalizedString(on ? L"chosenOn" : L"chosenOff"));
  AddCheck(b, "setting", L"rowCheck");
  for (auto& row : kRows) Add(GetLocalizedString(row.caption));
  title->SetText(GetLocalizedString(std::wstring(kTags[i]) + L"2"));
  x = Text(L"notAKeyFunction");
  /* GetLocalizedString(L"inBlock") */
})";
  // The path has a folder while the rules say "page.cpp", so this also exercises the match on the
  // path's end.
  const Scan scan = ScanSources({{"ui/page.cpp", page}}, rules);
  EXPECT_TRUE(scan.faults.empty()) << ::testing::PrintToString(scan.faults);
  std::vector<std::string> keys;
  // Joins the key with the line taken from after the last ':' of "path:line", as in "plain@8", so
  // that one comparison checks both.
  for (const Use& u : scan.uses) keys.push_back(u.key + "@" + u.where.substr(u.where.rfind(':') + 1));
  const std::vector<std::string> expected = {"plain@8",  "second@8", "chosenOn@9", "chosenOff@9", "rowOne@3",
                                             "rowTwo@3", "tagA2@4",  "tagB2@4",    "rowCheck@10"};
  // Multisets leave the order of the scan free but still fail on a key found twice or not at all.
  EXPECT_EQ(std::multiset<std::string>(keys.begin(), keys.end()),
            std::multiset<std::string>(expected.begin(), expected.end()));
}

TEST(ResourceKeys, ReportsWhatItCannotAccountFor) {
  // Each rule fails in one way: "gone" matches no call, kEmpty has no literals, kTexts holds a
  // text with a space, and "param" points to a function that is not listed.
  const Rules rules{{{"GetLocalizedString", 0, "Resources", ""}},
                    {{"page.cpp", "kEmpty", {}}, {"page.cpp", "kTexts", {}}},
                    {{"page.cpp", "gone", "kEmpty", "", nullptr, "no such call any more"},
                     {"page.cpp", "emptyRow", "kEmpty", "", nullptr, "a table without keys"},
                     {"page.cpp", "text", "kTexts", "", nullptr, "a table of texts"},
                     {"page.cpp", "param", nullptr, "", "NoSuchHelper", "an unknown helper"}}};
  const std::string page = R"(
const wchar_t* kEmpty[1] = {nullptr};
const wchar_t* kTexts[1] = {L"Two words"};
void F() {
  Show(GetLocalizedString(L"prefix" + std::to_wstring(n)));
  Show(GetLocalizedString(computed));
  Show(GetLocalizedString(L"Not a key"));
  Show(GetLocalizedString(emptyRow));
  Show(GetLocalizedString(text));
  Show(GetLocalizedString(param));
})";
  // The last call, with "param", gives no fault of its own, because its rule matches. The fault
  // comes from the closing check of the rules, which finds no NoSuchHelper among the key
  // functions.
  const Scan scan = ScanSources({{"page.cpp", page}}, rules);
  std::string all;
  for (const std::string& f : scan.faults) all += f + "\n";
  // Each entry is looked for as a part of the joined faults, so the end of a long message can be
  // reworded without touching this list.
  for (const char* fault :
       {"page.cpp:5: GetLocalizedString(L\"prefix\" + std::to_wstring(n)): the key is computed",
        "page.cpp:6: GetLocalizedString(computed): the key is computed",
        "page.cpp:7: \"Not a key\" passed to GetLocalizedString is no resource key",
        "page.cpp:2: the table kEmpty holds no keys",
        "page.cpp:3: \"Two words\" in the table kTexts is no resource key",
        "the rule for page.cpp \"gone\" matches no call", "the rule for page.cpp \"param\" names no key function"})
    EXPECT_NE(all.find(fault), std::string::npos) << fault << "\nin " << all;
  // The exact count catches extra faults, which the search for expected ones would let through.
  EXPECT_EQ(scan.faults.size(), 7u) << all;
}

TEST(ResourceKeys, ReadsLayoutCaptionsAndTextFiles) {
  const std::string layout =
      "<Widget type=\"Button\" name=\"A\"><Property key=\"Caption\" value=\"#{a_OK}\"/></Widget>\n"
      "<Widget type=\"Button\" name=\"B\"><Property key=\"Caption\" value=\"Plain text\"/></Widget>\n"
      "<Widget type=\"TextBox\"><Property key=\"Caption\" value=\"#{msgLayoutText}\"/></Widget>\n";
  // The second widget's caption is plain text without "#{", so it asks for no key and two uses
  // remain of three captions.
  const std::vector<Use> uses = ScanLayout({"x.layout", layout});
  // ASSERT ends the test here on a wrong count; the lines below index the vector and would read
  // past its end.
  ASSERT_EQ(uses.size(), 2u);
  EXPECT_EQ(uses[0].key, "a_OK");
  EXPECT_EQ(uses[1].key, "msgLayoutText");
  EXPECT_EQ(uses[1].where, "x.layout:3");

  std::vector<std::string> duplicates;
  const auto texts =
      ReadTexts("\xEF\xBB\xBF# comment\nfirst=One\n\nnoEquals\n=noKey\nsecond=\nfirst=Again\n", &duplicates);
  EXPECT_EQ(texts, (std::map<std::string, int>{{"first", 2}, {"second", 6}}));
  EXPECT_EQ(duplicates, std::vector<std::string>{"first (line 7)"});
}

// ---- The program's keys against the package's texts

TEST(ResourceKeys, TheSourcesAreReadWithoutFaults) {
  // Scans anew instead of using AllUses, which does not keep the faults. Each fault becomes a
  // failure of its own, so one run shows them all.
  const Scan scan = ScanSources(CodeSources(), ProgramRules());
  for (const std::string& f : scan.faults) ADD_FAILURE() << f;
  // A scan that finds no calls and has no rules left to complain about would look like success,
  // and the lookup test would have little to check. The floor guards against that; lower it only
  // if the program really asks for fewer keys.
  EXPECT_GT(scan.uses.size(), 300u) << "the calls of the resource maps were not found";
}

TEST(ResourceKeys, EveryKeyTheCodeAsksForHasItsText) {
  // Looked up through the program's own loader of each map.
  std::set<std::string> reported;
  // One key may be used in many places. It enters `reported` only after a failed lookup, so each
  // missing key gives one failure, at the first use found.
  for (const Use& u : AllUses()) {
    const std::wstring map = vp::Utf8ToWide(u.map);
    // The default map has a loader of its own, while any other is fetched by name. The name
    // compared here must stay the same as the one in kKeyFunctions and ScanLayout.
    auto& loader = map == L"Resources" ? Quenda::GetResourceLoader() : Quenda::GetNamedResourceLoader(map);
    if (!loader.Lookup(vp::Utf8ToWide(u.key)) && reported.insert(u.map + "/" + u.key).second)
      ADD_FAILURE() << u.where << ": \"" << u.key << "\" has no text in " << u.map << ".strings";
  }
}

TEST(ResourceKeys, EveryTextIsAskedForByTheCodeOnce) {
  std::set<std::string> used;
  // The map is part of the entry, so a key asked for in "resources1" does not excuse an unused
  // text of the same name in "Resources".
  for (const Use& u : AllUses()) used.insert(u.map + "/" + u.key);
  std::vector<std::string> duplicates;
  // PackageTexts fills `duplicates` while this loop is being set up, so the loop over them has to
  // come afterwards. Each unused text is reported with its own file and line.
  for (const auto& [map, keys] : PackageTexts(&duplicates))
    for (const auto& [key, line] : keys)
      if (!used.count(map + "/" + key))
        ADD_FAILURE() << map << ".strings:" << line << ": no code asks for \"" << key << "\"";
  // Reported apart from unused texts, since a repeated key may well be in use: the map holds it
  // once, and the check above would not notice the second line.
  for (const std::string& d : duplicates) ADD_FAILURE() << "a text given twice: " << d;
}
