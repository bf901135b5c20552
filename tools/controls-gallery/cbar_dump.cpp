// cbar-dump: loads a command-bar layout file as the program does at start and
// prints the rows, the side gestures, the quick-panel buttons and the areas.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "controls/commandbar/layout_store.h"
#include "platform/core/text.h"
#include "services/file_agent.h"
#include "services/json_setting.h"
#include "appshared/page_commands.h"

namespace {

// Parses the options into device facts and an optional file name, runs the command-bar load once,
// and prints the global layout and gesture settings it leaves behind. A given file is first copied
// into a temporary home folder, so the load finds it at its usual place; without one, the caller's
// own home is used. The device facts have to be set before the load. Exit code 2 means a bad
// command line, 1 a file that could not be found or copied; falling back to defaults still gives
// 0.
constexpr const char* kUsage =
    "usage: cbar-dump [--device desktop|touch|phone|xbox] [--contract N] [FILE]\n"
    "Runs the command bar's start-up load on FILE (else \"CbSettings.jss\" of the local\n"
    "folder of VORELPLAYER_HOME) and prints the rows, gestures, pop-up buttons and areas.\n";

// Ids are separated by spaces, and a width is added only where it differs from the command
// table's: id 12 with width 2 prints "12/2" if the table says 1, else "12". An empty row gives an
// empty string.
std::string Ids(const Quenda::CommandRow& row) {
  std::string out;
  for (const auto& c : row) {
    if (!out.empty()) out += ' ';
    out += std::to_string(c.id);
    const auto table = Quenda::FindCustomButtonCommand(c.id);
    if (c.width != table.width) out += "/" + std::to_string(c.width);
  }
  return out;
}

template <class A>
std::string IdList(const A& ids) {
  std::string out;
  for (auto id : ids) out += (out.empty() ? "" : " ") + std::to_string(id);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Quenda::DeviceFacts facts;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Captures i by reference and moves it on, so the loop skips the value: with "--device phone"
    // at 1 and 2, i becomes 2 and the loop goes on at 3. A missing value ends the program here.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "cbar-dump: %s needs a value\n%s", a.c_str(), kUsage);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--device") {
      const std::string d = value();
      // Each choice carries highestContract over, so --device and --contract may come in either
      // order.
      if (d == "desktop") facts = {false, false, false, facts.highestContract};
      else if (d == "touch") facts = {true, false, false, facts.highestContract};
      else if (d == "phone") facts = {true, true, false, facts.highestContract};
      else if (d == "xbox") facts = {false, false, true, facts.highestContract};
      else {
        std::fprintf(stderr, "cbar-dump: unknown device '%s'\n%s", d.c_str(), kUsage);
        return 2;
      }
    } else if (a == "--contract") {
      const std::string v = value();
      char* end = nullptr;
      const long n = std::strtol(v.c_str(), &end, 10);
      // *end catches trailing text such as "12x"; a number too big for long is clamped by strtol
      // and fails the upper bound.
      if (v.empty() || *end || n < 1 || n > 20) {
        std::fprintf(stderr, "cbar-dump: --contract takes a number from 1 to 20, not '%s'\n", v.c_str());
        return 2;
      }
      facts.highestContract = static_cast<int>(n);
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" passes as a file name.
      std::fprintf(stderr, "cbar-dump: unknown option '%s'\n%s", a.c_str(), kUsage);
      return 2;
    } else if (file.empty()) {
      file = a;
    } else {
      std::fprintf(stderr, "cbar-dump: one file only\n%s", kUsage);
      return 2;
    }
  }
  Quenda::SetDeviceFacts(facts);
  if (!file.empty()) {
    // The file stands in for the local folder's copy: a private home holds it.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
      std::fprintf(stderr, "cbar-dump: cannot read '%s': file not found\n", file.c_str());
      return 1;
    }
    // The process id keeps runs going on at the same time in separate folders.
    const auto home = std::filesystem::temp_directory_path() / ("cbar-dump-" + std::to_string(::getpid()));
    ::setenv("VORELPLAYER_HOME", home.c_str(), 1);
    const auto dest = std::filesystem::path(GetFileAgent()->LocalPathUtf8(Quenda::kCbSettingsFile));
    std::filesystem::create_directories(dest.parent_path(), ec);
    // A folder that could not be made just above also shows up here, as a failed copy.
    if (!std::filesystem::copy_file(file, dest, std::filesystem::copy_options::overwrite_existing, ec)) {
      std::fprintf(stderr, "cbar-dump: %s: cannot be read (%s)\n", file.c_str(), ec.message().c_str());
      return 1;
    }
    Quenda::InitCustomButtonLayouts();
    const bool loaded = Quenda::LoadCustomButtonSettings();
    Quenda::InitCustomButtonLayouts();
    // The folder can go before printing, as the output comes from the globals in memory. With ec
    // given, a failed removal does not throw and is ignored.
    std::filesystem::remove_all(home, ec);
    std::printf("file: %s\n", loaded ? "loaded" : "defaults");
  } else {
    // Only presence is tested, so a variable set to an empty string passes.
    if (!std::getenv("VORELPLAYER_HOME")) {
      std::fprintf(stderr, "cbar-dump: give FILE or set VORELPLAYER_HOME\n");
      return 2;
    }
    Quenda::InitCustomButtonLayouts();
    const bool loaded = Quenda::LoadCustomButtonSettings();
    Quenda::InitCustomButtonLayouts();
    std::printf("file: %s\n", loaded ? "loaded" : "defaults");
  }
  const auto& L = Quenda::CustomButtonLayout;
  const auto& G = Quenda::CbGestureSettings;
  std::printf("main: %s\nsub: %s\ntop: %s\n", Ids(L.Main).c_str(), Ids(L.Sub).c_str(), Ids(L.Top).c_str());
  std::printf("centred: %s | %s | %s\n", Ids(L.CentredLeft).c_str(), Ids(L.CentredCentre).c_str(),
              Ids(L.CentredRight).c_str());
  std::printf("gestures: %s\npopup: %s\n", IdList(G.SideGestures).c_str(), IdList(G.PopMenuBtns).c_str());
  std::printf("areas: %d %d %d %g\n", G.SAWidth, G.SAWidthR, G.SgDisBotHalf, G.SgMaxDis);
  return 0;
}
