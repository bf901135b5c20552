// The settings view on a test view: a home folder of its own, the main store
// bound to its "lcglobal.jss", a recording main page (messages, dialogs, the
// scene) and the view's closing order as the main page runs it.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controls/options/options.h"
#include "library/position_store.h"
#include "platform/core/appfolders.h"
#include "platform/core/dispatcher.h"
#include "platform/core/text.h"
#include "platform/system/shell_records.h"
#include "platform/system/system.h"
#include "platform/ui/dialog_host.h"
#include "platform/ui/root.h"
#include "services/app_runtime_info.h"
#include "services/file_agent.h"
#include "services/json_setting.h"
#include "appshared/localized.h"
#include "appshared/page_commands.h"
#include "appshared/page_helpers.h"
#include "appshared/page_options.h"
#include "appshared/settings_page_host.h"
#include "appshared/window_data.h"

namespace options_test {

namespace fs = std::filesystem;
using vp::Ref;

// Dialogs shown on the view, answered with a chosen command.
class RecordingDialogs final : public vp::ui::IDialogHost {
 public:
  bool ShowMessageDialog(const vp::ui::MessageDialogRequest& r, std::function<void(int)> onClosed) override {
    texts.push_back(vp::WideToUtf8(r.content));
    requests.push_back(r);
    if (onClosed) onClosed(answer);
    return true;
  }
  std::vector<std::string> texts;
  std::vector<vp::ui::MessageDialogRequest> requests;
  int answer = 0;
};

// The main page as the pages see it.
class RecordingHost final : public Quenda::ISettingsPageHost {
 public:
  void StartDXScene() override { ++sceneStarts; }
  unsigned FeatureLevel() const override { return level; }
  int sceneStarts = 0;
  unsigned level = 0xb000;
};

// Picks answered from a queue: bytes to import, or a cancel (nullopt).
class ScriptedFileAgent final : public CFileAgentWinRT {
 public:
  using CFileAgentWinRT::CFileAgentWinRT;
  struct Request {
    std::wstring title, extensions, typeName, destination;
  };
  int ImportFileToLocal(const std::wstring& title, const std::wstring& extensions, const std::wstring& typeName,
                        const std::wstring& localPath, FileDataCallback callback) override {
    requests.push_back({title, extensions, typeName, localPath});
    if (answers.empty()) return 0;
    auto a = answers.front();
    answers.erase(answers.begin());
    if (!a || a->empty()) return 0;  // cancelled or an empty file: no call
    std::ofstream(vp::WideToUtf8(localPath), std::ios::binary) << *a;
    callback(L"picked.png", reinterpret_cast<const std::uint8_t*>(a->data()), a->size());
    return 0;
  }
  std::vector<std::optional<std::string>> answers;
  std::vector<Request> requests;
};

class OptionsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VORELPLAYER_ASSETS", VP_SOURCE_DIR "/assets", 0);
    home_ = fs::temp_directory_path() /
            ("vp_options_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    ::setenv("VORELPLAYER_HOME", home_.c_str(), 1);
    vp::ReloadAppFolders();
    view_.BindToCurrentThread();
    Quenda::Common::WindowGlobalData::CreateForCurrentWindow();
    Quenda::Common::WindowGlobalData::GetForCurrentWindow()->PageMessage = [this](const wchar_t* n, std::int64_t a,
                                                                                std::int64_t b) {
      const std::string name = vp::WideToUtf8(n);
      messages.push_back(name + " " + std::to_string(a) + " " + std::to_string(b));
      if (name == "M2A_hideSets") CloseView();
      return 0;
    };
    vp::ui::RegisterDialogHost(&view_, dialogs_);
    Quenda::SetDeviceFacts({});
    Quenda::ResetStoredOptions();
    Quenda::ResetSettingsPageHostForTest();
    vp::sys::ResetShellRecordsForTest();
    Quenda::pplOn = 0;
    Quenda::pplSize = 100;
    Quenda::pplAsk = 1;
    auto& hooks = Quenda::OptionsHooks();
    hooks.pplOn = &Quenda::pplOn;
    hooks.pplSize = &Quenda::pplSize;
    hooks.pplAsk = &Quenda::pplAsk;
    Quenda::TouchFirstDevice = false;
    Quenda::SetMainSettingsHost(&host_);
    agent_ = std::make_unique<ScriptedFileAgent>(vp::GetAppFolders().local, vp::GetAppFolders().temp,
                                                 vp::GetAppFolders().roaming);
    Quenda::OptionHooks() = {};
    Quenda::OptionHooks().fileAgent = agent_.get();
    oldStore_ = GlobalSettings;
    store_ = std::make_unique<ZeJsonSetting>();
    GlobalSettings = store_.get();
    g_AppRuntimeInfo.VersionText = L"1.2.3.4";
    g_AppRuntimeInfo.DisplayName = L"VorelPlayer";
    g_AppRuntimeInfo.RoamingRunCount = 10;
    Quenda::RegisterOptionPages();
    OpenStore("{}");
  }
  void TearDown() override {
    settingsFrame_.reset();
    root_.reset();
    vp::sys::SetSpawner(nullptr);
    Quenda::SetMainSettingsHost(nullptr);
    Quenda::OptionHooks() = {};
    Quenda::OptionsHooks() = {};
    vp::ui::RegisterDialogHost(&view_, nullptr);
    GlobalSettings = oldStore_;
    Quenda::ResetStoredOptions();
    Quenda::ResetSettingsPageHostForTest();
    Quenda::SetDeviceFacts({});
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  fs::path StorePath() const { return vp::GetAppFolders().local / "lcglobal.jss"; }
  // Writes the file and binds the store to it, as the program's start does;
  // then the options are loaded and applied once.
  void OpenStore(const std::string& json) {
    { std::ofstream(StorePath()) << json; }
    store_ = std::make_unique<ZeJsonSetting>();
    GlobalSettings = store_.get();
    store_->Load(StorePath().string());
    Quenda::LoadGlobalSettings();
    Quenda::ReadApplySettingsOptions();
  }
  ZeJsonSetting& Store() { return *store_; }

  // Opens the settings view as the main page does: the earlier page is marked
  // closed, the frame shows a new one, the pane opens.
  Quenda::SettingsPage& OpenSettings(vp::ui::Size size = {1000, 700}) {
    if (!root_) {
      root_ = std::make_unique<vp::ui::UIRoot>();
      settingsFrame_ = vp::MakeRef<vp::ui::Frame>();
      root_->SetContent(settingsFrame_);
      root_->SetSize(size);
    }
    if (auto* old = Settings()) old->MarkClosed();
    settingsFrame_->Navigate("Quenda.SettingsPage");
    Settings()->OpenPane(true);
    root_->SetSize(size);
    root_->UpdateLayout();
    return *Settings();
  }
  Quenda::SettingsPage* Settings() const {
    return settingsFrame_ ? dynamic_cast<Quenda::SettingsPage*>(settingsFrame_->CurrentPage()) : nullptr;
  }
  void Select(int section) {
    Settings()->NavigationList().SetSelectedIndex(section);
    root_->UpdateLayout();
  }
  template <class T>
  T& Shown() {
    auto* p = dynamic_cast<T*>(Settings()->ContentFrame().CurrentPage());
    EXPECT_NE(p, nullptr);
    return *p;
  }
  // The closing order of the main page ("M2A_hideSets"): the pages save, the
  // in-memory options are written, the store file is saved, the options applied.
  void CloseView() {
    if (auto* page = Settings()) page->SaveAllPages();
    if (onPagesSaved) onPagesSaved();
    Quenda::SaveGlobalSettings();
    storeSaved = store_->Save();
    Quenda::ReadApplySettingsOptions();
    ++closings;
  }
  std::string Line(Quenda::OptionPage& page, const std::string& key) {
    for (const auto& l : page.Describe())
      if (l.key == key) return l.shown + (l.disabled ? " disabled" : "");
    return "(missing)";
  }
  std::string FileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  vp::Dispatcher view_;
  std::shared_ptr<RecordingDialogs> dialogs_ = std::make_shared<RecordingDialogs>();
  RecordingHost host_;
  std::unique_ptr<ScriptedFileAgent> agent_;
  std::vector<std::string> messages;
  std::function<void()> onPagesSaved;
  bool storeSaved = false;
  int closings = 0;
  fs::path home_;
  std::unique_ptr<ZeJsonSetting> store_;
  ZeJsonSetting* oldStore_ = nullptr;
  std::unique_ptr<vp::ui::UIRoot> root_;
  Ref<vp::ui::Frame> settingsFrame_;
};

}  // namespace options_test
