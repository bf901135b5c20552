// The page's texts from the package's resource maps, and the small helpers the
// page and its panels share: file types, durations, typed local settings,
// option toggles, message-dialog shortcuts and PNG encoding in memory.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/dispatcher.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog_host.h"
#include "services/json_setting.h"
#include "services/ui_services.h"
#include "appshared/localized.h"
#include "appshared/page_helpers.h"

namespace fs = std::filesystem;
using namespace Quenda;

namespace {

// The texts under test are the package files of the source tree.
class PackageEnvironment : public ::testing::Environment {
 public:
  // Runs before the first test and replaces a value inherited from the shell.
  void SetUp() override { setenv("VORELPLAYER_ASSETS", VP_SOURCE_DIR "/assets", 1); }
};
// Registered while globals are initialised, so no main of its own is needed. GoogleTest takes
// ownership of the object and deletes it; the pointer exists just to give the call a place to run.
[[maybe_unused]] const auto* const kPackageEnvironment =
    ::testing::AddGlobalTestEnvironment(new PackageEnvironment);

// Returns an empty folder of this process. The same name wipes the folder made before, so folders
// in use together need different names, as "home" and "trace" have.
fs::path FreshDir(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("vp_page_texts_" + std::to_string(::getpid()) + "_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Sends the trace to a file for the lifetime of the object.
class TraceCapture {
 public:
  // The folder and the variable must be ready before the setting is reloaded. Keep one capture
  // alive at a time: a second would empty the same folder and take over the variable.
  TraceCapture() : file_(FreshDir("trace") / "trace.txt") {
    setenv("VORELPLAYER_TRACE", file_.c_str(), 1);
    vp::ReloadTraceSetting();
  }
  // Tracing is turned away from the file before its folder is deleted.
  ~TraceCapture() {
    unsetenv("VORELPLAYER_TRACE");
    vp::ReloadTraceSetting();
    fs::remove_all(file_.parent_path());
  }
  // Opens the file anew on each call, so the text holds what has been written up to then. If
  // nothing has created the file, the result is empty.
  std::string Text() const {
    std::ifstream in(file_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  fs::path file_;
};

// Every key the main page looks up in the default map.
const wchar_t* const kPageKeys[] = {
    L"a_Cancel", L"a_NO", L"a_OK", L"a_SubWin", L"a_YES", L"a_touchPAUSED", L"a_touchPLAYING",
    L"cb_AudioEffect", L"cb_WavAmp", L"cdb_AFEffect", L"cdb_Snapshot", L"lbUsage", L"mainMoreLinkUpdate",
    L"msg360DegPlay", L"msgBackAgainToReturn", L"msgBgContPlay", L"msgCastNoEffects", L"msgCompactOvl",
    L"msgMouseGOn", L"msgNeedRestart", L"msgNoLastFile", L"msgOnly1inPL", L"msgOnlySysSpd",
    L"msgOpeningFilePicker", L"msgOrietLocked", L"msgOrietUnlocked", L"msgPPLAsk", L"msgPPLAsk1", L"msgPPLBegin",
    L"msgPPLLast", L"msgPcPhSame", L"msgReopen", L"msgSaveFailed", L"msgSnapConfirm", L"msgSomeNoDecoder",
    L"msgSubWinNoAlw", L"msgTempVHD", L"msgTempVSW", L"msgTouchPreview", L"msgUnlock", L"msgUnlocked",
    L"msgWavAmpFor", L"pnlVDHD", L"pnlVDHDHint", L"pnlVDHDTop", L"pnlVDSW", L"pnlVDSWHint", L"pnlVDSWTop",
    L"pnlVDSYSTop", L"cb_Open", L"msgGestureHint", L"msgUrlRefused", L"msgPLLoadOnlyLib",
    L"msgPLLoadFailed",
};

// Keys the panels look up in "resources1".
const wchar_t* const kResources1Keys[] = {
    L"plBhAdd",  L"plBhAddFolder", L"plBhDialogSize",  L"plBhEmpty",        L"plBhHelp",
    L"plBhMediaLib", L"plBhRemove", L"plBhSaveLoad", L"plBhSort", L"msgRmFolderLink",
    L"msgClearTempList", L"msgCopyTempList", L"aGradient",
};

}  // namespace

// ---- Texts

// Each test has its own home folder (local settings) and leaves the global store as it was.
class PageTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = FreshDir("home");
    setenv("VORELPLAYER_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    // A test may have pointed the global at a store on its own stack, which is gone by now, so the
    // old pointer has to come back before other code uses it.
    GlobalSettings = savedStore_;
    fs::remove_all(home_);
  }
  fs::path home_;
  // Read while the fixture is constructed, which is before SetUp and the test body can change the
  // global.
  ZeJsonSetting* savedStore_ = GlobalSettings;
};

// Looks keys up through the loader as well, because GetLocalizedString gives an empty string for a
// missing key and could not tell that from an empty text.
TEST_F(PageTexts, EveryKeyOfThePageHasAText) {
  const vp::ui::ResourceLoader& loader = GetResourceLoader();
  for (const wchar_t* key : kPageKeys) {
    SCOPED_TRACE(vp::WideToUtf8(key));
    auto text = loader.Lookup(key);
    // Must be an ASSERT: the next lines dereference the optional. The test therefore stops at the
    // first missing key, which the scoped trace names.
    ASSERT_TRUE(text.has_value()) << "missing from the default map";
    EXPECT_FALSE(text->empty());
    EXPECT_EQ(GetLocalizedString(key), *text);
  }
}

// Compares whole texts, so a change of wording in the package has to be made here too.
TEST_F(PageTexts, TextsOthersRelyOnKeepTheirWording) {
  const struct {
    const wchar_t* key;
    const wchar_t* text;
  } cases[] = {
      {L"a_OK", L"OK"},
      {L"a_Cancel", L"Cancel"},
      {L"a_SubWin", L"Sub window"},
      {L"msgSubWinNoAlw",
       L"This is not allowed in a sub window. Switch multiple windows off and open files in the main window from now "
       L"on?"},
      {L"msgReopen", L"The change takes effect when the application is opened again."},
      {L"msgNeedRestart", L"Please restart the application."},
  };
  for (const auto& c : cases) EXPECT_EQ(GetLocalizedString(c.key), c.text) << vp::WideToUtf8(c.key);
}

TEST_F(PageTexts, PackageTextsKeepLineBreaksAndTrailingSpaces) {
  // The usage text spans lines; the callout texts are followed by a countdown.
  EXPECT_NE(GetLocalizedString(L"lbUsage").find(L'\n'), std::wstring::npos);
  // Looks for a backslash followed by the letter n, which would show that an escape in the package
  // file was carried over literally instead of becoming a line break.
  EXPECT_EQ(GetLocalizedString(L"lbUsage").find(L"\\n"), std::wstring::npos);
  // back() needs a non-empty string. Both keys are in kPageKeys, so EveryKeyOfThePageHasAText
  // reports an empty one.
  EXPECT_EQ(GetLocalizedString(L"cdb_Snapshot").back(), L' ');
  EXPECT_EQ(GetLocalizedString(L"cdb_AFEffect").back(), L' ');
}

TEST_F(PageTexts, MissingKeyIsEmptyAndTraced) {
  // Has to exist before the lookups, or their trace lines would not reach the file.
  TraceCapture trace;
  EXPECT_EQ(GetLocalizedString(L"msgNoSuchText"), L"");
  EXPECT_EQ(GetResources1String(L"plBhNoSuchText"), L"");
  EXPECT_NE(trace.Text().find("texts: no \"msgNoSuchText\" in the map Resources"), std::string::npos) << trace.Text();
  EXPECT_NE(trace.Text().find("texts: no \"plBhNoSuchText\" in the map resources1"), std::string::npos)
      << trace.Text();
}

// Checks the separation both ways: the listed panel keys are absent from the default map, and a_OK
// is absent from the second one.
TEST_F(PageTexts, SecondMapIsReadApartFromTheDefaultMap) {
  for (const wchar_t* key : kResources1Keys) {
    SCOPED_TRACE(vp::WideToUtf8(key));
    EXPECT_FALSE(GetResources1String(key).empty());
    EXPECT_FALSE(GetResourceLoader().Lookup(key).has_value());
  }
  EXPECT_FALSE(GetNamedResourceLoader(L"resources1").Lookup(L"a_OK").has_value());
  // Compares addresses: asking for the default map by name must give the same loader object, not a
  // second one with equal contents.
  EXPECT_EQ(&GetNamedResourceLoader(L"Resources"), &GetResourceLoader());
}

TEST_F(PageTexts, UnknownMapRaisesThePlatformError) {
  try {
    GetNamedResourceLoader(L"resources7");
    FAIL() << "no error";
  } catch (const vp::PlatformError& e) {
    // Compared as unsigned bits, since a failure HRESULT has its top bit set and is negative as a
    // signed number.
    EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), 0x80073B1Fu);
  }
}

// ---- File types

TEST_F(PageTexts, MediaFileTypes) {
  // The rules in the table: kinds is a set of bits and one match is enough; letter case is
  // ignored, but the dot is required and a trailing space spoils the match. kMediaAny accepts even
  // an empty or unknown extension, which the four kinds joined together do not, and 0 accepts
  // nothing. An extension can belong to one kind and not another: .xml is a subtitle, never a
  // picture, sound or video.
  const struct {
    const wchar_t* extension;
    std::uint32_t kinds;
    bool media;
  } cases[] = {
      {L".MKV", kMediaVideo, true},
      {L".mkv", kMediaAudio, false},
      {L"", kMediaAny, true},
      {L".nothing", kMediaAny, true},
      {L".ts", kMediaVideo, true},
      {L".ts", kMediaSubtitle, false},
      {L".Mp3", kMediaAudio, true},
      {L".mp3", kMediaVideo | kMediaAudio, true},
      {L".srt", kMediaSubtitle, true},
      {L".xml", kMediaSubtitle, true},
      {L".xml", kMediaVideo | kMediaAudio | kMediaImage, false},
      {L".JPEG", kMediaImage, true},
      {L".gif", kMediaVideo, false},
      {L".mkv", 0, false},
      {L"", kMediaVideo | kMediaAudio | kMediaImage | kMediaSubtitle, false},
      {L"mkv", kMediaVideo, false},
      {L".mkv ", kMediaVideo, false},
      {L".mjpeg", kMediaVideo, true},
      {L".m4a", kMediaAudio, true},
      {L".m4a", kMediaVideo, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsMediaFileType(c.extension, c.kinds), c.media)
        << vp::WideToUtf8(c.extension) << " kinds " << c.kinds;
}

// ---- Durations

TEST_F(PageTexts, DurationTexts) {
  // Ticks are 100 ns, so 36'610'000'000 is 3661 s, or 1 h 1 min 1 s. Hours appear when they are
  // not zero or are forced, and they do not wrap at a day: 1'000'000'000'000 ticks are 100000 s,
  // which gives 27:46:40. Fractions are cut: 12'345'678 ticks are 1.2345678 s and show as 00:01
  // .234.
  const struct {
    std::int64_t ticks;
    bool words, milliseconds, forceHours;
    const wchar_t* text;
  } cases[] = {
      {36'610'000'000, false, false, false, L"01:01:01"},
      {610'000'000, false, false, false, L"01:01"},
      {610'000'000, false, true, false, L"01:01 .000"},
      {610'000'000, true, false, false, L"1m 1s"},
      {610'000'000, false, false, true, L"00:01:01"},
      {12'345'678, false, true, false, L"00:01 .234"},
      {36'610'000'000, true, false, false, L"1h 1m 1s"},
      {36'610'000'000, true, true, false, L"1h 1m 1s"},  // words win over milliseconds
      {36'615'670'000, false, true, false, L"01:01:01 .567"},
      {610'000'000, true, false, true, L"0h 1m 1s"},
      {0, false, false, false, L"00:00"},
      {9'999'999, false, false, false, L"00:00"},  // truncated, not rounded
      {1'000'000'000'000, false, false, false, L"27:46:40"},
  };
  for (const auto& c : cases) {
    wchar_t buffer[kDurationBufferSize];
    FormatDuration(c.ticks, buffer, c.words, c.milliseconds, c.forceHours);
    EXPECT_EQ(std::wstring(buffer), c.text) << c.ticks << " words " << c.words << " ms " << c.milliseconds
                                            << " hours " << c.forceHours;
  }
  // The second argument switches milliseconds on; words and forced hours are not offered here, and
  // 61 s comes out without an hour part.
  EXPECT_EQ(FormatDurationString(36'610'000'000, false), L"01:01:01");
  EXPECT_EQ(FormatDurationString(610'000'000, true), L"01:01 .000");
}

TEST_F(PageTexts, DurationIsCutToASmallBuffer) {
  // Filled with x so that no terminator is there beforehand. The full text, 01:01:01 .000, cannot
  // fit in four characters, so a length below 4 proves that the function cut it and ended it
  // inside the array. Which characters survive is left open.
  wchar_t small[4] = {L'x', L'x', L'x', L'x'};
  FormatDuration(36'610'000'000, small, false, true, false);
  EXPECT_LT(std::wcslen(small), 4u);
}

// ---- Local settings and option toggles

TEST_F(PageTexts, LocalSettingOfAnotherTypeReadsAsAbsent) {
  // One value of each stored type; each reader sees only its own type.
  SetLocalSettingBool(L"kBool", true);
  SetLocalSettingInt(L"kInt", 101);
  // 1 << 40 does not fit in 32 bits, so a reader that went through int32 would lose it.
  SetLocalSettingInt64(L"kInt64", 1LL << 40);
  SetLocalSettingDouble(L"kDouble", 1.5);
  SetLocalSettingString(L"kString", L"CloseErrDX");
  // Expected result of the five readers for each key. Apart from the column of the stored type, a
  // row holds the fallbacks: false, 0, 0, and the -2.0 and "def" passed in below. There is no
  // widening either: the int 101 reads as 0 through the int64 reader.
  const struct {
    const wchar_t* key;
    bool asBool;
    std::int32_t asInt;
    std::int64_t asInt64;
    double asDouble;
    const wchar_t* asString;
  } cases[] = {
      {L"kBool", true, 0, 0, -2.0, L"def"},
      {L"kInt", false, 101, 0, -2.0, L"def"},
      {L"kInt64", false, 0, 1LL << 40, -2.0, L"def"},
      {L"kDouble", false, 0, 0, 1.5, L"def"},
      {L"kString", false, 0, 0, -2.0, L"CloseErrDX"},
      {L"kMissing", false, 0, 0, -2.0, L"def"},
  };
  // Started after the values are written, so the text holds what the reads trace.
  TraceCapture trace;
  for (const auto& c : cases) {
    SCOPED_TRACE(vp::WideToUtf8(c.key));
    EXPECT_EQ(ReadLocalSettingBool(c.key), c.asBool);
    EXPECT_EQ(ReadLocalSettingInt(c.key), c.asInt);
    EXPECT_EQ(ReadLocalSettingInt64(c.key), c.asInt64);
    EXPECT_EQ(ReadLocalSettingDouble(c.key, -2.0), c.asDouble);
    EXPECT_EQ(ReadLocalSettingString(c.key, L"def"), c.asString);
  }
  const std::string text = trace.Text();
  EXPECT_NE(text.find("local settings: \"kString\" holds string, read as int32; taken as absent"), std::string::npos)
      << text;
  // A missing key falls back silently; a trace line is expected just for a value of the wrong
  // type.
  EXPECT_EQ(text.find("\"kMissing\""), std::string::npos) << "a missing key is not a type error";
}

TEST_F(PageTexts, TogglesFollowTheGlobalStore) {
  // Lives on the stack of this test; TearDown puts the earlier pointer back.
  ZeJsonSetting store;
  GlobalSettings = &store;
  store.SetInt("optOn", 5);
  store.SetInt("optOff", 0);

  // Anything but zero ticks the box, as 5 does. A stored value beats the default, so optOff stays
  // unticked although its default is 1; the default counts when the key is missing.
  const struct {
    const char* key;
    int defaultValue;
    bool ticked;
  } loads[] = {{"optOn", 0, true}, {"optOff", 1, false}, {"optMissing", 1, true}, {"optMissing", 0, false}};
  for (const auto& c : loads) {
    vp::ui::CheckBox box;
    // Starts from the opposite of the expected state, so a load that does nothing fails the check.
    box.SetIsChecked(!c.ticked);
    LoadToggleFromSetting(&box, c.key, c.defaultValue);
    EXPECT_EQ(box.IsChecked(), std::optional<bool>(c.ticked)) << c.key << " default " << c.defaultValue;
  }

  const struct {
    std::optional<bool> state;
    // The indeterminate state is saved as 0, the same as unticked, so it does not survive a save
    // and a load.
    int stored;
  } saves[] = {{false, 0}, {true, 1}, {std::nullopt, 0}};
  for (const auto& c : saves) {
    // 7 is a value no save produces. If the key were left untouched, the check after the save
    // would find it.
    store.SetInt("optSaved", 7);
    vp::ui::CheckBox box;
    box.IsThreeState = true;
    box.SetIsChecked(c.state);
    EXPECT_EQ(SaveToggleToSetting(&box, "optSaved"), c.stored);
    EXPECT_EQ(store.GetInt("optSaved", -1), c.stored);
  }
}

// Without a store, loading falls back to the default and saving still returns the state of the
// toggle. A null toggle saves as 0.
TEST_F(PageTexts, TogglesWithoutAStore) {
  GlobalSettings = nullptr;
  vp::ui::ToggleButton toggle;
  LoadToggleFromSetting(&toggle, "optOn", 1);
  EXPECT_EQ(toggle.IsChecked(), std::optional<bool>(true));
  EXPECT_EQ(SaveToggleToSetting(&toggle, "optOn"), 1);
  EXPECT_EQ(SaveToggleToSetting(nullptr, "optOn"), 0);
  LoadToggleFromSetting(nullptr, "optOn", 1);  // nothing to tick, nothing happens
}

// ---- Message dialogs

namespace {
// Keeps the text of a request and drops its callback, so dialogs shown here are never answered.
class RecordingDialogHost : public vp::ui::IDialogHost {
 public:
  bool ShowMessageDialog(const vp::ui::MessageDialogRequest& request, std::function<void(int)>) override {
    shown.push_back(request.content);
    return true;
  }
  std::vector<std::wstring> shown;
};
}  // namespace

TEST_F(PageTexts, DialogShortcuts) {
  vp::Dispatcher view;
  // The shortcuts below take neither a dispatcher nor a host, so the host is registered for the
  // dispatcher bound to this thread.
  view.BindToCurrentThread();
  auto host = std::make_shared<RecordingDialogHost>();
  vp::ui::RegisterDialogHost(&view, host);

  ShowNotSupportedNotice();
  ShowExceptionMessage(vp::PlatformError(E_INVALIDARG, "bad argument"));
  // Unregistered before the ASSERT, which may leave the test early, and while the dispatcher whose
  // address is the key still exists.
  vp::ui::RegisterDialogHost(&view, nullptr);

  // Guards the two indexes that follow.
  ASSERT_EQ(host->shown.size(), 2u);
  EXPECT_EQ(host->shown[0],
            L"Not supported on this platform.\nYou can try this UWP app on a PC for the full experience.");
  EXPECT_EQ(host->shown[1], L"Exception:  [ 0x80070057 ]  bad argument");
}

// ---- PNG in memory

TEST_F(PageTexts, PngBufferRoundTrip) {
  const std::uint32_t w = 3, h = 2;
  std::vector<std::uint8_t> pixels(w * h * 4);
  // The colours run in different steps, so swapped channels or misplaced pixels change the result.
  // Over the six pixels blue goes from 10 to 210, green from 200 to 50 and red from 0 to 85, all
  // within a byte. Alpha stays at 255, so transparency is not tested.
  for (std::uint32_t i = 0; i < w * h; ++i) {
    pixels[i * 4 + 0] = static_cast<std::uint8_t>(10 + i * 40);   // blue
    pixels[i * 4 + 1] = static_cast<std::uint8_t>(200 - i * 30);  // green
    pixels[i * 4 + 2] = static_cast<std::uint8_t>(i * 17);        // red
    pixels[i * 4 + 3] = 255;
  }
  const std::vector<std::uint8_t> png = EncodePngToBuffer(pixels, w, h);

  png_image image{};
  // libpng's simplified API wants the structure zeroed and the version set before reading begins.
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
  EXPECT_EQ(image.width, w);
  EXPECT_EQ(image.height, h);
  // Set after the header is read, since that call fills in the file's own format, and before
  // PNG_IMAGE_SIZE, which depends on it. BGRA matches the byte order of the input, so the buffers
  // can be compared directly.
  image.format = PNG_FORMAT_BGRA;
  std::vector<std::uint8_t> decoded(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows without padding, the layout of pixels.
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr));
  EXPECT_EQ(decoded, pixels);
}

TEST_F(PageTexts, PngBufferRefusesPixelsThatDoNotCoverTheImage) {
  // 23 bytes, one short of the 24 that a 3 x 2 image needs.
  const std::vector<std::uint8_t> pixels(3 * 2 * 4 - 1);
  // Besides the short buffer, a side of zero is refused. The last size guards against overflow:
  // its byte count is 2^62, which wraps to 0 in 32-bit arithmetic and would then seem to be
  // covered by 23 bytes.
  const struct {
    std::uint32_t w, h;
  } cases[] = {{3, 2}, {0, 2}, {3, 0}, {0x40000000, 0x40000000}};
  for (const auto& c : cases) {
    try {
      EncodePngToBuffer(pixels, c.w, c.h);
      // ADD_FAILURE lets the loop go on, so one size that is wrongly accepted does not hide the
      // others.
      ADD_FAILURE() << c.w << " x " << c.h << " encoded";
    } catch (const vp::PlatformError& e) {
      EXPECT_EQ(e.Code(), E_INVALIDARG);
    }
  }
}
