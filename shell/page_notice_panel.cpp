// The notice panel of the main page: the notice page of the application's web
// service, fetched once per page and shown as text in the history-list area;
// its title tells of a notification or of a newer build. Also the step that sets
// the window's preferred minimum size for the notice area.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/core/appfolders.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/net/http.h"
#include "services/app_runtime_info.h"
#include "services/json_setting.h"
#include "services/web_agent.h"
#include "appshared/app_environment.h"
#include "shell/directx_page.h"
#include "appshared/localized.h"
#include "appshared/page_options.h"

namespace Quenda {

namespace {

constexpr std::size_t kMaxTitleChars = 200;
constexpr std::size_t kMaxTextChars = 4000;

wchar_t LowerAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\f'; }

// Does the (lower-case) text hold `word` at `at`?
bool At(const std::wstring& low, std::size_t at, std::wstring_view word) {
  return low.compare(at, word.size(), word) == 0;
}

// The character of an entity that starts at s[at] ('&'); nothing (and no
// change of `at`) when it is not one of ours.
std::optional<wchar_t> DecodeEntity(const std::wstring& s, std::size_t& at) {
  const std::size_t semi = s.find(L';', at + 1);
  if (semi == std::wstring::npos || semi - at > 10) return std::nullopt;
  const std::wstring name = s.substr(at + 1, semi - at - 1);
  std::optional<wchar_t> c;
  if (name == L"amp") c = L'&';
  else if (name == L"lt") c = L'<';
  else if (name == L"gt") c = L'>';
  else if (name == L"quot") c = L'"';
  else if (name == L"apos") c = L'\'';
  else if (name == L"nbsp") c = L' ';
  else if (name.size() >= 2 && name[0] == L'#') {
    const bool hex = name[1] == L'x' || name[1] == L'X';
    const std::wstring digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return std::nullopt;
    unsigned long v = 0;
    for (wchar_t d : digits) {
      int n;
      if (d >= L'0' && d <= L'9') n = d - L'0';
      else if (hex && d >= L'a' && d <= L'f') n = d - L'a' + 10;
      else if (hex && d >= L'A' && d <= L'F') n = d - L'A' + 10;
      else return std::nullopt;
      v = v * (hex ? 16 : 10) + static_cast<unsigned long>(n);
      if (v > 0x10FFFF) break;
    }
    const bool valid = v > 0 && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF);
    c = valid ? static_cast<wchar_t>(v) : L'\uFFFD';
  }
  if (c) at = semi;
  return c;
}

// Appends one character of text: white space as a space, other control
// characters left out.
void PutChar(std::wstring& out, wchar_t c) {
  if (IsSpace(c)) out += L' ';
  else if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0)) out += c;
}

// Runs of white space become one space, or one line break when the run holds a
// break; both ends trimmed; cut to `cap` characters.
std::wstring Collapse(const std::wstring& in, std::size_t cap) {
  std::wstring out;
  bool pendingSpace = false, pendingBreak = false;
  for (wchar_t c : in) {
    if (c == L'\n') {
      pendingBreak = true;
    } else if (c == L' ') {
      pendingSpace = true;
    } else {
      if (!out.empty()) {
        if (pendingBreak) out += L'\n';
        else if (pendingSpace) out += L' ';
      }
      pendingSpace = pendingBreak = false;
      if (out.size() >= cap) break;
      out += c;
    }
  }
  if (out.size() > cap) out.resize(cap);
  return out;
}

// Text of a stretch without tags (a title): entities decoded, every kind of
// white space one space.
std::wstring PlainText(const std::wstring& s) {
  std::wstring out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == L'&')
      if (auto c = DecodeEntity(s, i)) {
        PutChar(out, *c);
        continue;
      }
    PutChar(out, s[i]);
  }
  return out;
}

bool IsBlockTag(const std::wstring& name) {
  static const wchar_t* const kBlocks[] = {L"br", L"p", L"div", L"li", L"ul", L"ol", L"tr", L"table", L"h1",
                                           L"h2", L"h3", L"h4", L"h5", L"h6", L"hr", L"section", L"article",
                                           L"header", L"footer", L"blockquote", L"pre", L"dd", L"dt", L"body"};
  return std::any_of(std::begin(kBlocks), std::end(kBlocks), [&](const wchar_t* b) { return name == b; });
}

// A positive decimal build number (blanks around it and a '+' allowed); nothing
// for any other title.
std::optional<int> BuildNumberOfTitle(const std::wstring& title) {
  std::size_t i = 0, end = title.size();
  while (i < end && IsSpace(title[i])) ++i;
  while (end > i && IsSpace(title[end - 1])) --end;
  if (i < end && title[i] == L'+') ++i;
  if (i == end || end - i > 10) return std::nullopt;
  long long n = 0;
  for (; i < end; ++i) {
    if (title[i] < L'0' || title[i] > L'9') return std::nullopt;
    n = n * 10 + (title[i] - L'0');
  }
  if (n < 1 || n > INT_MAX) return std::nullopt;
  return static_cast<int>(n);
}

// https anywhere, http only to this machine's loopback address (a local test
// server); nothing with white space or control characters in it.
bool FetchableNoticeUrl(const std::string& url) {
  if (!vp::net::IsHttpUrl(url)) return false;
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; })) return false;
  const std::string low = vp::ToLowerAscii(url);
  if (low.rfind("https://", 0) == 0) return true;
  return low.rfind("http://127.0.0.1:", 0) == 0 || low.rfind("http://127.0.0.1/", 0) == 0 ||
         low == "http://127.0.0.1";
}

}  // namespace

std::atomic<bool> DirectXPage::StartupNoticeShown{false};

// The fetch of one page: the web agent (destroying it cancels the transfer and
// waits for it, so no completion outlives the page) and the file it writes.
struct DirectXPage::NoticeFetch {
  std::unique_ptr<ZuEngine::WebAgentWinRT> agent;
};

DirectXPage::NoticePage DirectXPage::ParseNoticePage(const std::string& html) {
  const std::wstring s = vp::Utf8ToWide(html);
  std::wstring low(s);
  std::transform(low.begin(), low.end(), low.begin(), LowerAscii);
  NoticePage page;
  std::wstring text;
  std::size_t i = 0;
  // Skips past the end tag `close` (or to the end of the page).
  auto skipTo = [&](std::wstring_view close) {
    const std::size_t e = low.find(close, i);
    i = e == std::wstring::npos ? s.size() : e + close.size();
  };
  while (i < s.size()) {
    const wchar_t c = s[i];
    if (c == L'&') {
      if (auto d = DecodeEntity(s, i)) {
        PutChar(text, *d);
        ++i;
        continue;
      }
      text += L'&';
      ++i;
      continue;
    }
    const bool tagStart = c == L'<' && i + 1 < s.size() &&
                          ((low[i + 1] >= L'a' && low[i + 1] <= L'z') || low[i + 1] == L'/' ||
                           low[i + 1] == L'!' || low[i + 1] == L'?');
    if (!tagStart) {
      PutChar(text, c);
      ++i;
      continue;
    }
    if (At(low, i, L"<!--")) {
      i += 4;
      skipTo(L"-->");
      continue;
    }
    // The tag's name, then past its '>'.
    std::size_t n = i + 1;
    const bool closing = low[n] == L'/';
    if (closing) ++n;
    std::size_t ne = n;
    while (ne < s.size() && ((low[ne] >= L'a' && low[ne] <= L'z') || (low[ne] >= L'0' && low[ne] <= L'9'))) ++ne;
    const std::wstring name = low.substr(n, ne - n);
    const std::size_t gt = low.find(L'>', ne);
    i = gt == std::wstring::npos ? s.size() : gt + 1;
    if (closing) {
      if (IsBlockTag(name)) text += L'\n';
      continue;
    }
    if (name == L"title") {
      const std::size_t e = low.find(L"</title", i);
      const std::wstring inner = s.substr(i, (e == std::wstring::npos ? s.size() : e) - i);
      if (page.title.empty()) page.title = Collapse(PlainText(inner), kMaxTitleChars);
      i = e == std::wstring::npos ? s.size() : e;
      skipTo(L">");
    } else if (name == L"script" || name == L"style" || name == L"template") {
      skipTo(L"</" + name);
      skipTo(L">");
    } else if (IsBlockTag(name)) {
      text += L'\n';
    }
  }
  // Block breaks are the only line breaks left in `text`: PutChar made every
  // other white space a space.
  page.text = Collapse(text, kMaxTextChars);
  return page;
}

std::wstring DirectXPage::LocaleRegionCode() {
  const char* locale = std::getenv("LC_ALL");
  if (!locale || !*locale) locale = std::getenv("LANG");
  if (!locale) return L"??";
  const std::string v(locale);
  const std::size_t us = v.find('_');
  if (us == std::string::npos) return L"??";
  const std::size_t end = v.find_first_of(".@", us + 1);
  const std::string territory = v.substr(us + 1, (end == std::string::npos ? v.size() : end) - us - 1);
  if (territory.size() != 2) return L"??";
  std::wstring code;
  for (char c : territory) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return L"??";
    code += static_cast<wchar_t>(c);
  }
  return code;
}

void DirectXPage::SetUpNoticePanel() {
  regionCode_ = LocaleRegionCode();
  el_.hlMoreLink->Click.Add([this](vp::ui::UIElement* sender, vp::ui::RoutedEventArgs&) {
    OnNoticeElementTapped(sender);
  });
}

std::wstring DirectXPage::NoticeAddress() const {
  if (!GlobalSettings) return {};
  const Json::Value& root = GlobalSettings->root;
  if (!root.isObject() || !root.isMember("miscNoticeUrl")) return {};
  const Json::Value& v = root["miscNoticeUrl"];
  if (!v.isString()) {
    vp::TraceLine("notice page: \"miscNoticeUrl\" is not a text");
    return {};
  }
  const std::string base = v.asString();
  if (base.empty()) return {};
  if (!FetchableNoticeUrl(base)) {
    vp::TraceF("notice page: address refused: %s", base.c_str());
    return {};
  }
  const auto& info = g_AppRuntimeInfo;
  return vp::Utf8ToWide(base) + L"?b=v" + std::to_wstring(info.VersionBuild) + L"." + regionCode_ + L".api" +
         std::to_wstring(AppEnvironment.HighestApiContract) + L"&r=" + std::to_wstring(info.RoamingRunCount);
}

void DirectXPage::SetNoticeFetchLimits(int timeoutMs, std::uint64_t maxBytes) {
  noticeTimeoutMs_ = timeoutMs;
  noticeMaxBytes_ = maxBytes;
}

void DirectXPage::StartNoticeFetch() {
  const std::wstring address = NoticeAddress();
  if (address.empty()) return;
  ++noticeFetches_;
  noticeFetch_ = std::make_shared<NoticeFetch>();
  noticeFetch_->agent = std::make_unique<ZuEngine::WebAgentWinRT>();
  noticeFetch_->agent->SetTransferTimeout(std::chrono::milliseconds(noticeTimeoutMs_));
  noticeFetch_->agent->SetMaxBodyBytes(noticeMaxBytes_);
  // A name of this page's own in the local folder: pages and processes share the folder.
  static std::atomic<int> serial{0};
  const std::wstring name =
      L"notice-" + std::to_wstring(::getpid()) + L"-" + std::to_wstring(serial.fetch_add(1)) + L".htm";
  const std::filesystem::path path = vp::GetAppFolders().local / vp::WideToUtf8(name);
  const std::uint64_t cap = noticeMaxBytes_;
  auto cancel = cancel_;
  std::shared_ptr<PageExecutor> executor = uiExecutor_;
  // The completion runs on a worker: it reads and removes the file there and
  // hands the result to the page's UI thread, unless the page has gone.
  noticeFetch_->agent->Download(address.c_str(), name.c_str(), [this, cancel, executor, path, cap](int result) {
    NoticePage notice;
    if (result == 0) {
      std::ifstream in(path, std::ios::binary);
      std::string html;
      if (in) {
        html.resize(static_cast<std::size_t>(cap));
        in.read(html.data(), static_cast<std::streamsize>(cap));
        html.resize(static_cast<std::size_t>(in.gcount()));
        notice = ParseNoticePage(html);
        notice.loaded = true;
      }
    } else {
      vp::TraceF("notice page: not loaded (%d)", result);
    }
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (*cancel) return;
    executor->Post([this, cancel, notice] {
      if (!*cancel) OnNoticeNavigated(notice);
    });
  });
}

void DirectXPage::ShowNoticePanel(bool show) {
  if (show) {
    if (!noticeStarted_) {
      noticeStarted_ = true;
      el_.tbNotice->SetMargin(vp::ui::Thickness(2, 0, 2, 0));
      StartNoticeFetch();
    }
    el_.tbNotice->SetVisibility(vp::ui::Visibility::Visible);
    el_.btnNoticeClose->SetVisibility(vp::ui::Visibility::Visible);
    el_.hlMoreLink->SetVisibility(vp::ui::Visibility::Collapsed);
    el_.bdListHost->BorderThickness = vp::ui::Thickness(1);
    el_.bdListHost->BorderBrush = vp::ui::Color::FromArgb(255, 80, 80, 80);
    el_.grListHost->SetVerticalAlignment(vp::ui::VerticalAlignment::Stretch);
  } else {
    el_.tbNotice->SetVisibility(vp::ui::Visibility::Collapsed);
    el_.btnNoticeClose->SetVisibility(vp::ui::Visibility::Collapsed);
    el_.hlMoreLink->SetVisibility(vp::ui::Visibility::Visible);
    el_.bdListHost->BorderThickness = vp::ui::Thickness(0);
    el_.bdListHost->BorderBrush = std::nullopt;
  }
  el_.bdListHost->InvalidateMeasure();
  el_.bdListHost->InvalidateVisual();
}

void DirectXPage::OnNoticeNavigated(const NoticePage& notice) {
  ++noticeLoads_;
  el_.hlMoreLink->SetContent(GetLocalizedString(L"mainMoreLinkUpdate"));
  // Only a page that arrived whole shows, and only its title is judged: an
  // error page's title ("404 Not Found") says nothing about notices or builds.
  if (!notice.loaded) return;
  std::wstring shown = notice.title;
  if (!shown.empty() && !notice.text.empty()) shown += L"\n";
  el_.tbNotice->SetText(shown + notice.text);
  if (notice.title.empty()) return;
  if (notice.title == L"NOTICE") {
    ShowMessage(L"New Notification", 5.0f, 0);
    // Not over the engine's tools: the notice waits behind "More..." until they close.
    if (engineToolsShown_) return;
    el_.grHistoryArea->SetVisibility(vp::ui::Visibility::Visible);
    el_.grListHost->SetVisibility(vp::ui::Visibility::Visible);
    ShowNoticePanel(true);
    return;
  }
  const auto build = BuildNumberOfTitle(notice.title);
  if (build && static_cast<unsigned>(g_AppRuntimeInfo.VersionBuild) < static_cast<unsigned>(*build))
    ShowMessage(L"New BUILD(" + std::to_wstring(*build) + L") available!", 5.0f, 0);
}

void DirectXPage::OnNoticeElementTapped(vp::ui::UIElement* sender) {
  if (!sender) return;
  if (sender == el_.hlMoreLink.get()) {
    ShowNoticePanel(true);
  } else if (auto* e = dynamic_cast<vp::ui::FrameworkElement*>(sender); e && e->Name() == L"lbUsage") {
    ShowGestureHint();
  }
}

void DirectXPage::ShowStartupNotice() {
  if (!isMain_ || uiTicks_ != kStartupNoticeTick) return;
  // First start of the day only (the rating prompt, which would come first, is not part of the page yet).
  if (GlobalSettings && GlobalSettings->GetInt("rtDayCount", 0) != 0) return;
  if (StartupNoticeShown.exchange(true)) return;
  ShowNoticePanel(true);
  if (g_options.HideInst) {
    ShowNoticePanel(false);
    el_.grListHost->SetVerticalAlignment(vp::ui::VerticalAlignment::Top);
  }
}

void DirectXPage::UpdateNoticeArea(bool first, bool) {
  if (!view_) return;
  // The rating prompt, which keeps the size while it shows, is not part of the page yet.
  if (first)
    view_->SetPreferredMinSize(500, 281);
  else if (!HasVideo)
    view_->SetPreferredMinSize(500, 100);
}

}  // namespace Quenda
