/*
 * Keeps a view alive by a use count and ends it on the view's own dispatcher. BeginUse and EndUse
 * move the count under the control's mutex, and the window's consolidation and return to
 * visibility give up and retake one use. A count of zero only queues FinalizeRelease, which checks
 * again before it runs the Released handlers. Callbacks run outside the mutex, and what they throw
 * during release ends in LogViewFault.
 */
#include "shell/view_lifetime.h"

#include "platform/core/hresult.h"
#include "platform/core/trace.h"

namespace Quenda::Common {

namespace {
constexpr HRESULT kReleasedTooManyTimes = MakeHr(0x8007139F);
std::atomic<std::uint64_t> g_faults{0};
std::mutex g_faultMutex;
std::string g_lastFault;
}  // namespace

ScopedViewBinding::ScopedViewBinding(vp::Dispatcher* view)
    : previous_(vp::Dispatcher::ForCurrentThread()), view_(view) {
  if (view_ && view_ != previous_) view_->BindToCurrentThread();
}

ScopedViewBinding::~ScopedViewBinding() {
  if (previous_ && previous_ != view_) previous_->BindToCurrentThread();
}

void RunOnView(vp::Dispatcher* view, vp::DispatchPriority priority, std::function<void()> work) {
  if (!view) return;
  // Pickers and continuations look up the thread's dispatcher, so the view's is bound while work
  // runs; the binding's destructor restores the previous one even if work throws.
  view->RunAsync(priority, [view, work = std::move(work)] {
    ScopedViewBinding bind(view);
    work();
  });
}

// Rethrows e to read its message; a null pointer or a type outside std::exception keeps the
// default text. The outer catch still counts the fault if building the text throws.
void LogViewFault(const char* where, std::exception_ptr e) noexcept {
  try {
    std::string what = "unknown exception";
    try {
      if (e) std::rethrow_exception(e);
    } catch (const std::exception& x) {
      what = x.what();
    } catch (...) {
    }
    {
      std::lock_guard<std::mutex> g(g_faultMutex);
      g_lastFault = std::string(where) + ": " + what;
    }
    g_faults.fetch_add(1);
    vp::TraceF("views: %s failed: %s", where, what.c_str());
  } catch (...) {
    g_faults.fetch_add(1);
  }
}

std::uint64_t ViewFaultCount() { return g_faults.load(); }

std::string LastViewFault() {
  std::lock_guard<std::mutex> g(g_faultMutex);
  return g_lastFault;
}

std::shared_ptr<ViewLifetimeControl> ViewLifetimeControl::CreateForCurrentView(std::shared_ptr<IViewWindow> window) {
  if (!window) throw std::invalid_argument("ViewLifetimeControl: no window");
  std::shared_ptr<ViewLifetimeControl> c(new ViewLifetimeControl(std::move(window)));
  // Separate from the constructor because weak_from_this is empty until a shared_ptr owns the
  // object.
  c->Register();
  return c;
}

// Relies on the members being declared in this order: dispatcher_ reads the parameter before the
// move, id_ reads the window through the member after it.
ViewLifetimeControl::ViewLifetimeControl(std::shared_ptr<IViewWindow> window)
    : dispatcher_(&window->ViewDispatcher()), window_(std::move(window)), id_(window_->Id()) {}

void ViewLifetimeControl::Register() {
  // The control owns the window, so a strong reference in the window's events would be a cycle
  // that keeps both alive.
  std::weak_ptr<ViewLifetimeControl> weak = weak_from_this();
  consolidatedToken_ = window_->Consolidated.Add([weak] {
    if (auto self = weak.lock()) self->OnConsolidated();
  });
  visibilityToken_ = window_->VisibilityChanged.Add([weak](bool visible) {
    if (auto self = weak.lock()) self->OnVisibilityChanged(visible);
  });
}

ViewLifetimeControl::~ViewLifetimeControl() {
  window_->Consolidated.Remove(consolidatedToken_);
  window_->VisibilityChanged.Remove(visibilityToken_);
}

std::string ViewLifetimeControl::Title() const {
  std::lock_guard<std::mutex> g(m_);
  return title_;
}

void ViewLifetimeControl::Title(const std::string& title) {
  {
    std::lock_guard<std::mutex> g(m_);
    if (title_ == title) return;
    title_ = title;
  }
  // Raised after the lock is dropped, so a handler can read Title() without deadlock.
  OnPropertyChanged("Title");
}

void ViewLifetimeControl::OnPropertyChanged(const std::string& name) { PropertyChanged(name); }

int ViewLifetimeControl::BeginUse() {
  int count;
  {
    std::lock_guard<std::mutex> g(m_);
    if (released_) throw ObjectDisposedError();
    count = ++refCount_;
  }
  return count;
}

int ViewLifetimeControl::EndUse() {
  int count = 0;
  bool finalize = false;
  {
    std::lock_guard<std::mutex> g(m_);
    if (released_) throw ObjectDisposedError();
    // Checked before the decrement, so a surplus EndUse throws and leaves the count at 0.
    if (refCount_ == 0) throw vp::PlatformError(kReleasedTooManyTimes, "Object was released too many times");
    count = --refCount_;
    finalize = count == 0;
  }
  if (finalize) {
    // Not waited for: a BeginUse before it runs keeps the view.
    std::weak_ptr<ViewLifetimeControl> weak = weak_from_this();
    RunOnView(dispatcher_, vp::DispatchPriority::Low, [weak] {
      if (auto self = weak.lock()) self->FinalizeRelease();
    });
  }
  return count;
}

void ViewLifetimeControl::FinalizeRelease() {
  decltype(releasedHandlers_) handlers;
  {
    std::lock_guard<std::mutex> g(m_);
    // Several calls can be queued: uses going 1, 0, 1, 0 queue two. The first releases, the second
    // finds released_ set; a count back above 0 cancels the release.
    if (released_ || refCount_ != 0) return;
    released_ = true;
    handlers = releasedHandlers_;
    releasedHandlers_.clear();
  }
  window_->Consolidated.Remove(consolidatedToken_);
  window_->VisibilityChanged.Remove(visibilityToken_);
  vp::TraceF("views: view %d released", id_);
  auto keep = shared_from_this();
  // Works on the copy taken under the lock, so handlers may call back into the control; one
  // removed during the loop is still called.
  for (auto& [id, h] : handlers) {
    try {
      (*h)(this);
    } catch (...) {
      LogViewFault("Released handler", std::current_exception());
    }
  }
}

void ViewLifetimeControl::OnConsolidated() {
  try {
    bool endUse = false;
    {
      std::lock_guard<std::mutex> g(m_);
      // The flag makes repeated events harmless: from 2 uses, consolidation gives 1, a second one
      // still 1, and becoming visible again 2.
      if (!consolidated_) {
        consolidated_ = true;
        endUse = true;
      }
    }
    // Called after the block because EndUse locks the same non-recursive mutex.
    if (endUse) EndUse();
  } catch (...) {
    LogViewFault("view consolidation", std::current_exception());
  }
}

void ViewLifetimeControl::OnVisibilityChanged(bool visible) {
  try {
    bool beginUse = false;
    {
      std::lock_guard<std::mutex> g(m_);
      if (visible && consolidated_) {
        consolidated_ = false;
        beginUse = true;
      }
    }
    if (beginUse) BeginUse();
  } catch (...) {
    LogViewFault("view visibility", std::current_exception());
  }
}

vp::EventToken ViewLifetimeControl::AddReleased(ViewReleasedHandler handler) {
  std::lock_guard<std::mutex> g(m_);
  // Refused after release, since the handlers have already been taken and a new one would never
  // run.
  if (released_) throw ObjectDisposedError();
  vp::EventToken t{static_cast<long long>(++nextHandler_)};
  releasedHandlers_.emplace_back(nextHandler_, std::make_shared<ViewReleasedHandler>(std::move(handler)));
  return t;
}

void ViewLifetimeControl::RemoveReleased(vp::EventToken token) {
  std::lock_guard<std::mutex> g(m_);
  std::erase_if(releasedHandlers_, [&](const auto& e) { return static_cast<long long>(e.first) == token.value; });
}

int ViewLifetimeControl::RefCount() const {
  std::lock_guard<std::mutex> g(m_);
  return refCount_;
}

bool ViewLifetimeControl::IsConsolidated() const {
  std::lock_guard<std::mutex> g(m_);
  return consolidated_;
}

bool ViewLifetimeControl::IsReleased() const {
  std::lock_guard<std::mutex> g(m_);
  return released_;
}

}  // namespace Quenda::Common
