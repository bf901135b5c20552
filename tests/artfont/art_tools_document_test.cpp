// The notepad document "af.xml": reading and writing through the template,
// the values the reader refuses, and a save that a killed process interrupts.
#include <gtest/gtest.h>

#include <MYGUI/MyGUI_LogManager.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cwchar>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "artfont/tools/notepad_document.h"
#include "gui/platform/data_manager.h"
#include "platform/core/path_text.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a folder of its own with the template in it, and a MyGUI data manager that looks
// there. The process id in the folder's name keeps test processes that run side by side apart.
class ArtToolsDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("vp-af-doc-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left.
    fs::remove_all(root);
    fs::create_directories(root / "tpl");
    fs::copy_file(fs::path(VP_ARTFONT_NOTEPAD_DIR) / "AfTemp.xml", root / "tpl" / "AfTemp.xml");
    log.setSTDOutputEnabled(false);
    log.createDefaultSource((root / "MyGUI.log").string());
    // Saving finds AfTemp.xml through this location, so a test can make a save fail by deleting
    // the file from the folder.
    data.addResourceLocation((root / "tpl").string());
    doc = MakeDefault();
  }
  void TearDown() override { fs::remove_all(root); }

  // Known start values show which fields the reader changed: a font size of 40 or an item of -1
  // after a load means the file's value was not taken.
  static ZuEngine::NotepadDocument MakeDefault() {
    ZuEngine::NotepadDocument d = ZuEngine::MakeNotepadDocument();
    d.itemCount = 3;
    d.fontsize = 40;
    d.curId = -1;
    d.wordwrap = 0;
    d.saved = 0;
    return d;
  }
  std::string file(const std::string& name, const std::string& text) {
    const fs::path p = root / name;
    // The stream is a temporary and closes at the end of the statement, so the text is in the file
    // before the path is returned.
    std::ofstream(p) << text;
    return p.string();
  }
  static std::string Wrap(const std::string& resources) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AFTSP type=\"x\" version=\"1.0.0\">" + resources +
           "</AFTSP>";
  }
  // The numbers are passed as text so that a case can also hold one the reader does not accept,
  // such as "40.5".
  static std::string Tile(const std::string& curId, const std::string& fontsize) {
    return "<Resource type=\"CpTile\" name=\"t\"><Property key=\"curId\" value=\"" + curId +
           "\"/><Property key=\"fontsize\" value=\"" + fontsize +
           "\"/><Property key=\"wordwrap\" value=\"1\"/><Property key=\"saved\" value=\"1\"/></Resource>";
  }

  fs::path root;
  MyGUI::LogManager log;
  MyGUI::DirectX11DataManager data;
  ZuEngine::NotepadDocument doc;
};

TEST_F(ArtToolsDocument, ThreeStyledItemsRoundTripAndAShadowlessItemLosesItsDistance) {
  doc.curId = 2;
  doc.fontsize = 33;
  doc.wordwrap = 1;
  doc.saved = 1;
  std::wcscpy(doc.styles[0].FontFace, L"DejaVu Serif");
  doc.styles[0].iColor = 3;
  doc.styles[0].Colors[2] = 0xFF112233u;
  doc.styles[1].bShadow = 1;
  doc.styles[1].fShadowDis = 3.5f;
  doc.styles[1].xShadowColor = 0x80FF0000u;
  doc.styles[2].bShadow = 0;
  doc.styles[2].fShadowDis = 4.0f;  // kept in memory, but not for an item without shadow
  doc.styles[2].iFontWeight = 700;
  const std::string path = (root / "af.xml").string();
  ASSERT_EQ(SaveArtFontDocument(doc, vp::PathToWide(fs::path(path))), 1u);
  // The save goes through a temporary file beside the target, which must be gone once it succeeds.
  EXPECT_FALSE(fs::exists(path + ".tmp"));

  // Loads into a fresh document, so that a value like 33 can only have come from the file and not
  // from doc.
  ZuEngine::NotepadDocument back = MakeDefault();
  ASSERT_TRUE(LoadArtFontDocument(back, path));
  EXPECT_EQ(back.curId, 2);
  EXPECT_EQ(back.fontsize, 33);
  EXPECT_EQ(back.wordwrap, 1);
  EXPECT_EQ(back.saved, 1);
  EXPECT_STREQ(back.styles[0].FontFace, L"DejaVu Serif");
  EXPECT_EQ(back.styles[0].iColor, 3);
  EXPECT_EQ(back.styles[0].Colors[2], 0xFF112233u);
  EXPECT_EQ(back.styles[1].bShadow, 1u);
  EXPECT_FLOAT_EQ(back.styles[1].fShadowDis, 3.5f);
  EXPECT_EQ(back.styles[1].xShadowColor, 0x80FF0000u);
  EXPECT_EQ(back.styles[2].iFontWeight, 700);
  // The 4.0 set above does not survive, because item 2 was saved with its shadow off.
  EXPECT_FLOAT_EQ(back.styles[2].fShadowDis, 0.0f);
}

TEST_F(ArtToolsDocument, ReaderTakesWhatTheFileHoldsAndDefaultsTheRest) {
  struct Case {
    const char* name;
    std::string text;
    bool loads;
    int curId, fontsize;
    bool item1Styled, item2Styled;
  };
  const std::string styled =
      "<Property key=\"fs\" value=\"fs\"><Property key=\"iFontWeight\" value=\"900\"/></Property>";
  const std::string notLoaded =
      "<Property key=\"fs\" value=\"fs\" load=\"0\"><Property key=\"iFontWeight\" value=\"900\"/></Property>";
  // A font size of "40.5" is no whole number and gives 0, not 40. Items 7 and -3 lie outside the
  // three stored ones and become -1. A style with load="0" is passed over. A root of another name
  // fails the load, while the right root without a type loads but changes nothing.
  const Case cases[] = {
      {"two items only", Wrap(Tile("1", "30") + "<Resource type=\"Items\"><item0>" + styled + "</item0><item1>" +
                              styled + "</item1></Resource>"),
       true, 1, 30, true, false},
      {"fractional font size", Wrap(Tile("0", "40.5")), true, 0, 0, false, false},
      {"item outside the items", Wrap(Tile("7", "20")), true, -1, 20, false, false},
      {"negative item", Wrap(Tile("-3", "20")), true, -1, 20, false, false},
      {"style marked not to load", Wrap("<Resource type=\"Items\"><item1>" + notLoaded + "</item1></Resource>"), true,
       -1, 40, false, false},
      {"other root", "<NOTAF type=\"x\">" + Tile("1", "10") + "</NOTAF>", false, -1, 40, false, false},
      {"root without type", "<AFTSP>" + Tile("1", "10") + "</AFTSP>", true, -1, 40, false, false},
      {"broken xml", "<AFTSP type=\"x\"><Resource", false, -1, 40, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZuEngine::NotepadDocument d = MakeDefault();
    d.styles[2].iFontWeight = 123;  // a reader that touches item 2 resets it to the default
    const bool touchesItems = c.text.find("Items") != std::string::npos;
    EXPECT_EQ(LoadArtFontDocument(d, file("case.xml", c.text)), c.loads);
    EXPECT_EQ(d.curId, c.curId);
    EXPECT_EQ(d.fontsize, c.fontsize);
    // Item 1 starts at the default 400, so only the styled value shows there. Item 2 starts at 123
    // and tells three outcomes apart: 900 when styled, 400 when the file has an Items resource
    // without a style for it, and 123 when it has none.
    EXPECT_EQ(d.styles[1].iFontWeight, c.item1Styled ? 900 : 400);
    EXPECT_EQ(d.styles[2].iFontWeight, c.item2Styled ? 900 : touchesItems ? 400 : 123);
  }
  ZuEngine::NotepadDocument d = MakeDefault();
  EXPECT_FALSE(LoadArtFontDocument(d, (root / "missing.xml").string()));
}

TEST_F(ArtToolsDocument, SavingWithoutATemplateKeepsTheOldFile) {
  const std::string path = file("af.xml", Wrap(Tile("1", "30")));
  fs::remove(root / "tpl" / "AfTemp.xml");
  // Differs from the 30 in the file, so the load below can tell whether the failed save touched
  // it.
  doc.fontsize = 12;
  EXPECT_EQ(SaveArtFontDocument(doc, vp::PathToWide(fs::path(path))), 0u);
  ZuEngine::NotepadDocument back = MakeDefault();
  ASSERT_TRUE(LoadArtFontDocument(back, path));
  EXPECT_EQ(back.fontsize, 30);
  // A folder in the way of the file: the write fails and says so.
  file("tpl/AfTemp.xml", Wrap("<Resource type=\"CpTile\"/><Resource type=\"Items\"/>"));
  // The template is back in a minimal form, so this time it is the folder that makes the save
  // fail.
  fs::create_directories(root / "blocked.xml");
  EXPECT_EQ(SaveArtFontDocument(doc, vp::PathToWide(root / "blocked.xml")), 0u);
  EXPECT_TRUE(fs::is_directory(root / "blocked.xml"));
}

TEST_F(ArtToolsDocument, AKilledSaveNeverLeavesAFileThatFailsToLoad) {
  const std::string path = (root / "af.xml").string();
  // A complete file exists before the first round, so there is one to load even if the child dies
  // before its first save is done.
  ASSERT_EQ(SaveArtFontDocument(doc, vp::PathToWide(fs::path(path))), 1u);
  // The wait before the kill grows from 3 ms to 15.5 ms in steps of 2.5 ms, so that the rounds hit
  // different moments of a save.
  for (int round = 0; round < 6; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ZuEngine::NotepadDocument d = doc;
      // The child saves without end and never returns into the test framework; only the kill stops
      // it. The changing font size gives it new content to write each time.
      for (int i = 0;; ++i) {
        d.fontsize = i % 50;
        SaveArtFontDocument(d, vp::PathToWide(fs::path(path)));
      }
    }
    ::usleep(useconds_t(3000 + round * 2500));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child has been waited for, so nothing writes to the file any more. Which font size it
    // holds is left open; it only has to load.
    ZuEngine::NotepadDocument back = MakeDefault();
    ASSERT_TRUE(LoadArtFontDocument(back, path)) << "round " << round;
  }
}

}  // namespace
