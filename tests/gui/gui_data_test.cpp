// The data manager on a folder tree and a fake engine file system; the
// clipboard binding on a fake system clipboard.
#include <gtest/gtest.h>

#include <MYGUI/MyGUI_LogManager.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <cstring>
#include <cwchar>
#include <unistd.h>
#include <sstream>

#include "gui/platform/clipboard_binding.h"
#include "gui/platform/data_manager.h"
#include "services/sys_util.h"

namespace fs = std::filesystem;

namespace MyGUI {
namespace {

// Runs the data manager against two temporary folders and a map that stands for the engine's file
// system, then checks which source answers a name. SetUp registers folder a before b and installs
// callbacks that read the map; TearDown takes them out again. The tests look names up through
// read() or directly, and warnings() parses the log file to see what the manager reported. The
// clipboard test at the end uses no fixture and binds its own in-memory clipboard.
class GuiPlatformData : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps tests running side by side out of each other's folders; remove_all
    // clears what an earlier process with the same id may have left.
    root = fs::temp_directory_path() / ("vp-gui-data-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "a" / "sub");
    // A folder whose name matches *.xml, to show that listings hold files only.
    fs::create_directories(root / "b" / "dir.xml");
    write(root / "a" / "same.xml", "first");
    write(root / "b" / "same.xml", "second");
    write(root / "a" / "sub" / "deep.xml", "deep");
    write(root / "a" / ".hidden.xml", "hidden");
    log.setSTDOutputEnabled(false);
    log.createDefaultSource((root / "MyGUI.log").string());
    // The order matters: a is searched before b, so same.xml must resolve to "first".
    data.addResourceLocation((root / "a").string());
    data.addResourceLocation((root / "b").string());
    archive["inzip.xml"] = "zipped";
    GuiEngineFiles files;
    files.exists = [this](const std::string& n) { return archive.count(n) > 0; };
    files.size = [this](const std::string& n) -> std::int64_t {
      auto it = archive.find(n);
      if (it != archive.end()) return std::int64_t(it->second.size());
      // huge.bin claims 2^40 bytes without being in the map, so the size alone has to stop the
      // read. Other unknown names report -1.
      return n == "huge.bin" ? std::int64_t(1) << 40 : -1;
    };
    files.read = [this](const std::string& n, void* buf, std::uint64_t size) {
      auto it = archive.find(n);
      if (it == archive.end() || it->second.size() != size) return false;
      std::memcpy(buf, it->second.data(), size);
      return true;
    };
    SetGuiEngineFiles(files);
  }
  void TearDown() override {
    // The callbacks capture this fixture, so they must be replaced before it is destroyed.
    SetGuiEngineFiles({});
    fs::remove_all(root);
  }
  static void write(const fs::path& p, const std::string& s) { std::ofstream(p) << s; }
  std::string read(const std::string& name) {
    IDataStream* s = data.getData(name);
    if (!s) return "<none>";
    std::string out(s->size(), '\0');
    s->read(out.data(), out.size());
    data.freeData(s);
    return out;
  }

  fs::path root;
  // The log's warning lines as "section: message".
  std::vector<std::string> warnings() {
    // The file is read through a second handle, so buffered lines have to be written out first.
    log.flush();
    std::ifstream f(root / "MyGUI.log");
    std::vector<std::string> out;
    for (std::string l; std::getline(f, l);) {
      // "time  |  section  |  level  |  message  |  file  |  line"
      std::vector<std::string> parts;
      // Cuts the line at each five-character separator. "t  |  Platform  |  Warning  |  text  |  f
      // |  1" gives six parts, and parts 1 and 3 make "Platform: text".
      for (size_t p = 0;;) {
        size_t q = l.find("  |  ", p);
        parts.push_back(l.substr(p, q == std::string::npos ? std::string::npos : q - p));
        if (q == std::string::npos) break;
        p = q + 5;
      }
      if (parts.size() >= 4 && parts[2] == "Warning") out.push_back(parts[1] + ": " + parts[3]);
    }
    return out;
  }

  // Declared before data, so the log exists before the manager that writes to it and is destroyed
  // after it.
  LogManager log;
  DirectX11DataManager data;
  std::map<std::string, std::string> archive;
};

TEST_F(GuiPlatformData, FirstFolderWinsWithThreeKindsOfWarning) {
  EXPECT_EQ(data.getDataPath("same.xml"), (root / "a" / "same.xml").string());
  // Taken after a single lookup, because exactly three lines are expected and read() below asks
  // for the same name again.
  const std::vector<std::string> w = warnings();
  ASSERT_EQ(w.size(), 3u);
  EXPECT_NE(w[0].find("There are several files with name 'same.xml'"), std::string::npos);
  EXPECT_EQ(w[1], "Platform: Other candidater are:");
  EXPECT_EQ(w[2], "Platform:  - '" + (root / "b" / "same.xml").string() + "'");
  EXPECT_EQ(read("same.xml"), "first");
  EXPECT_EQ(data.getDataListNames("same.xml").size(), 2u);  // duplicates across folders stay
}

TEST_F(GuiPlatformData, SubfoldersHiddenFilesAndFolders) {
  EXPECT_EQ(data.getDataPath("sub/deep.xml"), (root / "a" / "sub" / "deep.xml").string());
  // The folder part of the mask stays in the names returned, so they can be passed back to a
  // lookup.
  EXPECT_EQ(data.getDataListNames("sub/*.xml"), VectorString{"sub/deep.xml"});
  EXPECT_EQ(data.getDataPath(".hidden.xml"), "");
  EXPECT_EQ(data.getDataPath("SAME.XML"), (root / "a" / "same.xml").string());  // letter case ignored
  const VectorString all = data.getDataListNames("*.xml");
  for (const std::string& n : all) EXPECT_NE(n, "dir.xml") << "a folder was listed";
}

TEST_F(GuiPlatformData, EngineFallbackAndPaths) {
  IDataStream* s = data.getData("inzip.xml");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->size(), 6u);
  EXPECT_EQ(static_cast<GuiMemoryStream*>(s)->data()[6], 0);  // a 0 byte after the data
  data.freeData(s);
  EXPECT_TRUE(data.isDataExist("inzip.xml"));
  EXPECT_FALSE(data.isDataExist("nowhere.xml"));
  EXPECT_EQ(read("nowhere.xml"), "<none>");
  EXPECT_EQ(read("huge.bin"), "<none>");  // above the memory cap: no allocation
  // A path bypasses the folders and the fallback.
  EXPECT_EQ(read((root / "b" / "same.xml").string()), "second");
  // The map does hold inzip.xml, so finding nothing proves that the fallback is not tried with the
  // bare file name. The colon in the next case has the same effect as a slash.
  EXPECT_EQ(read("/no/such/inzip.xml"), "<none>");
  EXPECT_EQ(read("x:inzip.xml"), "<none>");
}

// A relative search folder is the package's, not the working folder's: the
// program started anywhere finds its GUI files.
TEST_F(GuiPlatformData, RelativeFolderIsInsideThePackage) {
  fs::create_directories(root / "pkg" / "res" / "gui");
  fs::create_directories(root / "elsewhere" / "res" / "gui");
  write(root / "pkg" / "res" / "gui" / "core.xml", "package");
  write(root / "elsewhere" / "res" / "gui" / "core.xml", "working folder");
  const fs::path started = fs::current_path();
  // The working folder holds a decoy core.xml under the same relative path.
  fs::current_path(root / "elsewhere");
  ::setenv("VORELPLAYER_ASSETS", (root / "pkg").c_str(), 1);
  // The folder is resolved in this call: the variable and the working folder are both put back
  // before the lookups below, which still find the package's file.
  data.addResourceLocation("res/gui");
  data.addResourceLocation("/usr/share/fonts/truetype/dejavu");  // a path stays as it is
  ::unsetenv("VORELPLAYER_ASSETS");
  fs::current_path(started);
  EXPECT_EQ(data.getDataPath("core.xml"), (root / "pkg" / "res" / "gui" / "core.xml").string());
  EXPECT_EQ(read("core.xml"), "package");
  EXPECT_EQ(data.getDataPath("DejaVuSans.ttf"), "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
}

TEST_F(GuiPlatformData, InitialiseAndShutdownTwiceFail) {
  // SetUp never calls initialise, so the other tests also show that lookups work without it.
  data.initialise();
  EXPECT_THROW(data.initialise(), Exception);
  data.shutdown();
  EXPECT_THROW(data.shutdown(), Exception);
}

// A system clipboard in memory.
class FakeClipboard final : public vp::IQoSysUtil {
 public:
  int SetClipboardText(const wchar_t* t) override {
    text = t;
    return 0;
  }
  void GetClipboardText(std::function<void(const wchar_t*, int)>) override {}
  // On entry *length is the buffer's capacity including the terminator and must be at least 1; on
  // return it is the full text length, which can exceed what was copied. With 1500 characters and
  // room for 1024, 1023 are copied and 1500 is reported.
  int GetClipboardTextSync(wchar_t* buffer, int* length) override {
    // An empty clipboard leaves buffer and length untouched and still answers 0, so the return
    // value does not tell the caller that nothing came.
    if (text.empty()) return 0;
    const size_t n = std::min(text.size(), size_t(*length - 1));
    std::wmemcpy(buffer, text.data(), n);
    buffer[n] = 0;
    *length = int(text.size());
    return 0;
  }
  int CopyImageFileToClipboard(const wchar_t*) override { return 0; }
  void PasteClipboardBitmap(std::function<void(int, int, int, const unsigned char*)>) override {}
  bool PasteClipboardStorageItems(std::function<void(const wchar_t*)>) override { return false; }
  const wchar_t* GetPreferredUILanguage() override { return L""; }
  int CapturePhoto() override { return 0; }
  int LaunchUri(std::wstring) override { return 0; }
  int LaunchFile(const wchar_t*, const wchar_t*, const wchar_t*) override { return 0; }
  void Wait(unsigned) override {}
  int Reserved() override { return 0; }
  std::wstring text;
};

TEST(GuiPlatformClipboard, CopyPasteTable) {
  FakeClipboard sys;
  // sys lives on the stack, so the binding has to be undone before the test returns.
  BindGuiClipboard(&sys);
  GuiClipboardCopied("Text", "#T80FF0000word");
  EXPECT_EQ(sys.text, L"word");

  sys.text = L"a#b";
  std::string pasted = "gui copy";
  GuiClipboardRequested("Text", pasted);
  EXPECT_EQ(pasted, "a##b");  // shows a#b in a tagged text

  sys.text.clear();
  // With no system text the caller's string must survive, so pasting falls back to the GUI's own
  // last copy.
  pasted = "last gui copy";
  GuiClipboardRequested("Text", pasted);
  EXPECT_EQ(pasted, "last gui copy");

  sys.text = std::wstring(1500, L'x');
  GuiClipboardRequested("Text", pasted);
  EXPECT_EQ(pasted, std::string(1023, 'x'));
  UnbindGuiClipboard();
}

}  // namespace
}  // namespace MyGUI
