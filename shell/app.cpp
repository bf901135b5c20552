/*
 * Gathers start-up facts into AppEnvironment and turns activations into calls on one main page,
 * which is made when first needed. Activate picks a handler by kind. A file request may go to a
 * further view, whose window content is built on that view's dispatcher before the result is
 * posted back to the main one. When that path fails, the request falls back to OpenInMainPage. The
 * constructor has to run first, since it opens the settings stores that the file handler reads.
 */
#include "shell/app.h"

#include <filesystem>

#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/storage/local_settings.h"
#include "platform/storage/storage_file.h"
#include "platform/system/system.h"
#include "services/json_setting.h"
#include "services/ui_services.h"
#include "appshared/app_environment.h"
#include "shell/directx_page.h"
#include "appshared/engine_lib.h"
#include "appshared/page_helpers.h"
#include "appshared/window_data.h"

namespace Quenda {

std::atomic<int> NewViewId{0};
std::atomic<int> AnchorViewId{0};

namespace {
// Set by the constructor and cleared by the destructor, so work posted to a dispatcher that runs
// after the App is gone finds null and skips its step.
App* g_current = nullptr;

// The activation names files (or folders that stand for their media files):
// the page opens every one that can be opened and tells of the others.
bool OpensItems(const ActivationRequest& request) { return !request.files.empty(); }
}

App* App::Current() { return g_current; }

App::App(AppHooks hooks) : hooks_(std::move(hooks)) {
  g_current = this;
  auto& env = AppEnvironment;
  // Theme (a failure leaves the default).
  try {
    env.LightMode = ReadLocalSettingBool(L"miscLightMode");
    theme_ = env.LightMode ? AppTheme::Light : AppTheme::Dark;
  } catch (...) {
    vp::TraceLine("App: theme setting not readable");
  }
  // Device family.
  const std::wstring& family = CurrentPlatformFacts().deviceFamily;
  env.IsMobile = family == L"Windows.Mobile";
  env.IsXbox = family == L"Windows.Xbox";
  // Stores: "rc" of the roaming store is counted and saved here.
  OpenGlobalSettingsStores();
  // API contracts.
  bool* flags[] = {&env.HasApiContract2, &env.HasApiContract3, &env.HasApiContract4,
                   &env.HasApiContract5, &env.HasApiContract6, &env.HasApiContract7};
  // The loop does not stop at a gap, so this ends as the largest contract present: 2, 3 and 5 give
  // 5, none gives 1. Index n - 2 maps contracts 2 to 7 onto flags 0 to 5.
  env.HighestApiContract = 1;
  for (int n = 2; n <= 7; ++n) {
    *flags[n - 2] = IsApiContractPresent(n);
    if (*flags[n - 2]) env.HighestApiContract = n;
  }
  // The background events came with contract 3.
  backgroundSubscribed_ = env.HasApiContract3;
  // UI language (a failure leaves the flags false).
  try {
    std::string first;
    if (hooks_.firstPreferredLanguage) {
      first = hooks_.firstPreferredLanguage();
    } else {
      auto langs = vp::sys::PreferredLanguages();
      if (!langs.empty()) first = langs.front();
    }
    SetLanguageFlags(first, &env.ChineseUi, &env.SimplifiedChineseUi);
  } catch (...) {
    env.ChineseUi = env.SimplifiedChineseUi = false;
  }
  vp::TraceF("App: family %s, contract %d, run %d", vp::WideToUtf8(family).c_str(), env.HighestApiContract,
             RoamingGlobalSettings ? RoamingGlobalSettings->GetInt("rc", 0) : 0);
}

App::~App() {
  // Views are closed while g_current still points here, so code reached by the closing can still
  // find the App.
  CloseSecondaryViews();
  if (g_current == this) g_current = nullptr;
}

void App::CloseSecondaryViews() {
  // The list is emptied before the loop, so a change to secondaryViews_ during closing cannot
  // invalidate the iteration.
  auto views = std::move(secondaryViews_);
  secondaryViews_.clear();
  for (auto& control : views) {
    // One try per view: a view that fails to close does not keep the others open.
    try {
      auto window = control->Window();
      // This reference keeps the page alive after the window lets go of its content, so that Close
      // can still be called on it.
      auto page = std::dynamic_pointer_cast<DirectXPage>(window->Content());
      window->SetContent(nullptr);
      if (page) page->Close();
      window->Close();
    } catch (...) {
      Common::LogViewFault("closing a view at exit", std::current_exception());
    }
  }
}

void App::OpenFilesInNewView(const ActivationRequest& request) {
  // This throw and the next happen before anything is posted, so OnFileActivated can catch them
  // and use the main page.
  if (!hooks_.viewWindows) throw std::runtime_error("further views are not available");
  vp::Dispatcher* main = mainDispatcher_ ? mainDispatcher_ : vp::Dispatcher::ForCurrentThread();
  std::shared_ptr<IViewWindow> window = hooks_.viewWindows->CreateViewWindow();
  if (!window) throw std::runtime_error("no window for the new view");
  vp::Dispatcher* view = &window->ViewDispatcher();
  IViewWindowFactory* factory = hooks_.viewWindows;
  auto createPage = hooks_.createViewPage;
  // Everything is captured by value because the set-up may run after this method has returned. Its
  // exceptions then cannot reach the caller's try, which is why it has its own handler. The App is
  // looked up again through Current() instead of capturing this.
  Common::RunOnView(view, vp::DispatchPriority::Normal, [=] {
    try {
      auto control = Common::ViewLifetimeControl::CreateForCurrentView(window);
      std::shared_ptr<DirectXPage> page =
          createPage ? createPage(*window) : std::make_shared<DirectXPage>(view, false, nullptr, window->Id());
      page->SetViewLifetimeControl(control, window);
      page->LoadState();
      NewViewId = control->Id();
      if (OpensItems(request)) {
        page->OpenFiles(request.files);
      }
      window->SetContent(page);
      window->Activate();
      Common::RunOnView(main, vp::DispatchPriority::Normal, [control, factory] {
        if (App* app = App::Current()) app->SecondaryViews().push_back(control);
        // The control's own id: with two activations in quick succession both
        // set-ups may run before either continuation, so NewViewId may be the later one.
        // Its window took the focus when it was activated and made itself the
        // anchor; a view is shown next to another one, here the main view.
        int id = control->Id(), anchor = AnchorViewId;
        // With main view 1 and new view 3, an anchor of 3 becomes 1, while an anchor of 2 is kept.
        if (anchor == id)
          if (App* app = App::Current()) anchor = app->MainViewId();
        vp::TraceF("views: view %d shown next to view %d", id, anchor);
        factory->ShowStandalone(id, anchor);
      });
    } catch (...) {
      Common::LogViewFault("new view", std::current_exception());
      try {
        auto page = std::dynamic_pointer_cast<DirectXPage>(window->Content());
        window->SetContent(nullptr);
        if (page) page->Close();
        window->Close();
      } catch (...) {
        Common::LogViewFault("closing a failed view", std::current_exception());
      }
      // The main page may only be touched on its own thread, so the fallback is posted there with
      // its own copy of the request.
      Common::RunOnView(main, vp::DispatchPriority::Normal, [request] {
        if (App* app = App::Current()) app->OpenInMainPage(request);
      });
    }
  });
}

void App::MergeLegacyStyles() {
  if (!AppEnvironment.HasApiContract5) legacyStylesMerged_ = true;
}

// Safe to call from each handler: only the first call builds the page. createMainPage must be set,
// as calling an empty std::function throws.
bool App::EnsureMainPage() {
  if (mainPage_) return false;
  MergeLegacyStyles();
  mainPage_ = hooks_.createMainPage();
  return true;
}

void App::Activate(const ActivationRequest& request) {
  switch (request.kind) {
    case ActivationKind::Launch: OnLaunched(request); break;
    case ActivationKind::File: OnFileActivated(request); break;
    // Protocol and Other both come here; for Other the handler only loads the state and shows the
    // page.
    default: OnActivated(request); break;
  }
}

void App::OnLaunched(const ActivationRequest& request) {
  EnsureMainPage();
  // A page of a program that already ran keeps its present state on a plain launch; the file and
  // protocol paths reload it each time.
  if (!request.previousRunning) mainPage_->LoadState();
  mainPage_->Activate();
}

void App::OnFileActivated(const ActivationRequest& request) {
  AppEnvironment.FileActivated = true;
  bool multiWin = GlobalSettings && GlobalSettings->GetInt("uiMultiWin", 0) != 0;
  // Without a main page the files go there even when the setting is on, so the first window is the
  // main one.
  if (mainPage_ && multiWin && (hooks_.openFilesInNewView || hooks_.viewWindows)) {
    try {
      if (hooks_.openFilesInNewView) {
        hooks_.openFilesInNewView(request);
      } else {
        OpenFilesInNewView(request);
      }
      return;
    } catch (const std::exception& e) {
      vp::TraceF("App: new view failed (%s); opening in the main page", e.what());
    } catch (...) {
      vp::TraceLine("App: new view failed; opening in the main page");
    }
  }
  OpenInMainPage(request);
}

void App::OpenInMainPage(const ActivationRequest& request) {
  EnsureMainPage();
  // State is loaded before the files are opened, so that the restored state does not come on top
  // of them.
  mainPage_->LoadState();
  if (OpensItems(request)) {
    mainPage_->OpenFiles(request.files);
  }
  mainPage_->Activate();
}

void App::OnActivated(const ActivationRequest& request) {
  bool created = EnsureMainPage();
  mainPage_->LoadState();
  if (request.kind == ActivationKind::Protocol && !request.link.scheme.empty()) {
    // Copied because the answer may arrive after the caller's request is gone.
    const ProtocolLink link = request.link;
    // An "eqvsp" link gives 1 and the style question, a "vorelafp" link gives 2 and the text-style
    // question. On yes, the same number goes along with the StartDXScene message if this
    // activation created the page.
    std::int64_t a = link.scheme == L"eqvsp" ? 1 : link.scheme == L"vorelafp" ? 2 : 0;
    if (a == 0) {
      SetEngineFolderPaths(link.host, link.path, link.scheme);
    } else {
      // A link downloads only after the user agreed, whether it started the
      // program or was handed to the running one (whose scene picks the
      // request up at its next update).
      auto start = [link, a, created](bool yes) {
        if (!yes) return;
        SetEngineFolderPaths(link.host, link.path, link.scheme);
        if (!created) return;
        auto data = Common::WindowGlobalData::GetForCurrentWindow();
        if (data->PageMessage) data->PageMessage(L"StartDXScene", a, 0);
      };
      std::wstring question = vp::FormatWide(
          a == 1 ? L"Download the visualiser style \"%ls\"?" : L"Download the text-style pack \"%ls\"?",
          link.path.c_str());
      if (hooks_.askYesNo) {
        hooks_.askYesNo(question, start);
      } else {
        AskYesNo(question, L"Yes", L"No", start);
      }
    }
  }
  // Reached whatever the link was, and without checking for an answer to the question.
  mainPage_->Activate();
}

// Life-cycle events can come before the first activation, when there is no page yet; they then
// leave the page part out.
void App::OnSuspending() {
  if (mainPage_) mainPage_->SaveState();
}

void App::OnResuming() {
  if (mainPage_) mainPage_->LoadState();
}

void App::OnEnteredBackground() {
  // The flag changes before the page is told, so its handler already reads the new value.
  AppEnvironment.InBackground = true;
  if (mainPage_) mainPage_->OnEnteredBackground();
}

void App::OnLeavingBackground() {
  AppEnvironment.InBackground = false;
  if (mainPage_) mainPage_->OnLeavingBackground();
}

}  // namespace Quenda
