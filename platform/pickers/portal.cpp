// The desktop portal's FileChooser: OpenFile and SaveFile on
// org.freedesktop.portal.Desktop, answered by the Response signal of the
// request object. The answer is outside input: only local file URIs of items
// of the asked kind (and type) are kept.
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <system_error>

#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/pickers/pickers.h"
#include "platform/ui/resources.h"

namespace vp::pickers {

namespace fs = std::filesystem;

namespace {

// The constants address the portal: the FileChooser call goes to kPortalPath, while the answer
// arrives as a Response signal on a separate kRequest object. Pick therefore subscribes first,
// then calls, and four events can end it: the response, a failed call, the portal leaving the bus,
// or a cancel.
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";

// Uses the fallback both when the key is missing and when its text is empty, so a dialog title is
// never blank through a missing resource.
std::string Text(const wchar_t* key, const wchar_t* fallback) {
  auto v = ui::ResourceLoader::GetForCurrentView().Lookup(key);
  return WideToUtf8(v && !v->empty() ? *v : std::wstring(fallback));
}

// One filter entry (sa(us)) of globs.
GVariant* FilterEntry(const std::string& name, const std::vector<std::string>& globs) {
  GVariantBuilder pats;
  g_variant_builder_init(&pats, G_VARIANT_TYPE("a(us)"));
  for (auto& g : globs) g_variant_builder_add(&pats, "(us)", 0u, g.c_str());
  return g_variant_new("(sa(us))", name.c_str(), &pats);
}

std::string JoinExtensions(const std::vector<std::wstring>& exts) {
  std::string s;
  for (auto& e : exts) {
    if (!s.empty()) s += ", ";
    s += WideToUtf8(e);
  }
  return s;
}

// Keeps the answered paths that are what the request asked for.
PickResult CheckAnswer(const PickRequest& r, const std::vector<std::string>& uris) {
  PickResult out;
  for (auto& uri : uris) {
    fs::path p;
    if (!LocalPathFromUri(uri, p)) {
      TraceF("picker: portal answer dropped (not a local file URI): %s", EscapeLineBreaks(uri).c_str());
      continue;
    }
    std::error_code ec;
    // The error_code overload does not throw: a missing or unreadable path gives a status that is
    // neither file nor folder, so the checks below reject it.
    auto st = fs::status(p, ec);
    bool ok = false;
    const char* why = "";
    switch (r.kind) {
      case PickKind::Open:
      case PickKind::OpenMany:
        ok = fs::is_regular_file(st);
        why = "not an existing file";
        // The type is checked again here because the filter sent to the portal only shapes what
        // its dialog shows; the answer itself may name any file.
        if (ok && !PassesFilter(p, r.filter)) {
          ok = false;
          why = "not of the asked type";
        }
        break;
      case PickKind::Folder:
        ok = fs::is_directory(st);
        why = "not an existing folder";
        break;
      case PickKind::Save:
        // A save target need not exist, but it must not be a folder, and its parent must be one.
        // "/home/u/new.mp4" passes when /home/u exists, whether or not new.mp4 is there already.
        ok = !fs::is_directory(st) && fs::is_directory(fs::status(p.parent_path(), ec)) && p.has_filename();
        why = "no existing folder to save in";
        break;
    }
    if (!ok) {
      TraceF("picker: portal answer dropped (%s): %s", why, EscapeLineBreaks(p.string()).c_str());
      continue;
    }
    out.push_back(p);
    if (r.kind != PickKind::OpenMany) break;
  }
  return out;
}

// Atomic because picks can start on different threads; together with the process id it gives each
// request its own token.
std::atomic<unsigned> g_tokenSeq{0};

}  // namespace

PortalPickerProvider::PortalPickerProvider(std::shared_ptr<dbus::Connection> bus,
                                           std::shared_ptr<PickerProviderBase> folderFallback)
    : bus_(std::move(bus)), fallback_(std::move(folderFallback)) {}

// Reuses the stored connection while it is open and replaces it once closed. The lock covers only
// the check, because the continuation takes m_ again and a std::mutex cannot be locked twice by
// one thread.
Task<std::shared_ptr<dbus::Connection>> PortalPickerProvider::Bus() {
  {
    std::lock_guard<std::mutex> g(m_);
    if (bus_ && !bus_->IsClosed()) return TaskFromResult(bus_);
  }
  return dbus::Connection::SessionAsync().Then([this](const std::shared_ptr<dbus::Connection>& c) {
    std::lock_guard<std::mutex> g(m_);
    if (c) bus_ = c;
    return c;
  });
}

// The task fails when there is no bus or the call fails. A reply whose value is not a uint32
// counts as version 0 instead, which Pick treats as too old for folders.
Task<unsigned> PortalPickerProvider::VersionAsync(std::chrono::milliseconds timeout) {
  return Bus().Then([this, timeout](const std::shared_ptr<dbus::Connection>& bus) -> Task<unsigned> {
    if (!bus) return TaskFromException<unsigned>(std::make_exception_ptr(dbus::Error("vp.NoBus", "no session bus")));
    return bus
        ->Call(kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
               dbus::Variant::Take(g_variant_new("(ss)", kChooser, "version")), timeout)
        .Then([this](const dbus::Variant& reply) {
          GVariant* inner = nullptr;
          g_variant_get(reply.Get(), "(v)", &inner);
          unsigned v = 0;
          if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) v = g_variant_get_uint32(inner);
          if (inner) g_variant_unref(inner);
          std::lock_guard<std::mutex> g(m_);
          version_ = v;
          return v;
        });
  });
}

Task<PickResult> PortalPickerProvider::Pick(const PickRequest& request, Dispatcher* view, CancellationToken cancel) {
  // Results are posted to the view's dispatcher, or to the thread pool when the pick has no view,
  // because the D-Bus continuations may end on another thread.
  IExecutor* done = view ? static_cast<IExecutor*>(view) : &ThreadPool::Default();
  TaskCompletionSource<PickResult> tcs;
  auto finish = [tcs, done](PickResult r) { done->Post([tcs, r] { tcs.SetResult(r); }); };
  std::string parent;
  if (auto h = PickerHostFor(view)) parent = h->parentWindow;

  // A folder pick needs version 3; below that it goes to the fallback page.
  Task<unsigned> version = request.kind == PickKind::Folder ? VersionAsync() : TaskFromResult(0u);
  auto fallback = fallback_;
  // The continuation takes the task rather than its value, so a failed version query still gets
  // here. Get() then throws, v stays 0, and a folder pick moves on to the fallback instead of
  // failing.
  version.Then([this, request, view, cancel, tcs, finish, parent, fallback](Task<unsigned> vt) {
    unsigned v = 0;
    try {
      v = vt.Get();
    } catch (const std::exception& e) {
      if (request.kind == PickKind::Folder) TraceF("picker: portal version not known: %s", e.what());
    }
    if (request.kind == PickKind::Folder && v < 3) {
      if (!fallback) {
        finish({});
        return;
      }
      TraceF("picker: portal version %u has no folder pick; the in-app page takes it", v);
      // A fallback that throws is turned into a cancelled pick, so the caller's task still
      // completes.
      fallback->Pick(request, view, cancel).Then([tcs](Task<PickResult> t) {
        try {
          tcs.SetResult(t.Get());
        } catch (...) {
          tcs.SetResult({});
        }
      });
      return;
    }
    Bus().Then([this, request, cancel, finish, parent](Task<std::shared_ptr<dbus::Connection>> bt) {
      std::shared_ptr<dbus::Connection> bus;
      try {
        bus = bt.Get();
      } catch (...) {
      }
      if (!bus) {
        TraceLine("picker: no session bus for the portal");
        finish({});
        return;
      }
      // The request object's path is known before the call, so its Response
      // is subscribed first and cannot be missed.
      struct State {
        std::mutex m;
        bool finished = false;
        std::vector<dbus::Registration> regs;
        std::string handle;
        std::shared_ptr<dbus::Connection> bus;
      };
      auto st = std::make_shared<State>();
      st->bus = bus;
      // The first caller wins: it sets finished and delivers the result, and later calls return
      // false without effect. The registrations are swapped out so that they are destroyed after
      // the lock is released.
      auto end = [st, finish](PickResult r) {
        std::vector<dbus::Registration> regs;
        {
          std::lock_guard<std::mutex> g(st->m);
          if (st->finished) return false;
          st->finished = true;
          regs.swap(st->regs);
        }
        finish(std::move(r));
        return true;
      };
      // The portal builds the request path from the caller's unique name and this token. With name
      // ":1.42", pid 4321 and the first pick, the sender becomes "1_42" and the path ends in
      // "/request/1_42/vorelplayer4321_1".
      std::string token = "vorelplayer" + std::to_string(::getpid()) + "_" + std::to_string(++g_tokenSeq);
      std::string sender = bus->UniqueName();
      if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
      for (auto& c : sender)
        if (c == '.') c = '_';
      std::string expected = std::string(kPortalPath) + "/request/" + sender + "/" + token;
      auto onResponse = [st, end, request](const dbus::Signal& s) {
        guint32 code = 2;
        GVariant* results = nullptr;
        if (!g_variant_is_of_type(s.parameters.Get(), G_VARIANT_TYPE("(ua{sv})"))) {
          TraceLine("picker: portal response of the wrong type");
          end({});
          return;
        }
        // The "@a{sv}" format hands back a new reference in results, so it is released below on
        // the way out.
        g_variant_get(s.parameters.Get(), "(u@a{sv})", &code, &results);
        std::vector<std::string> uris;
        if (results) {
          GVariant* u = g_variant_lookup_value(results, "uris", G_VARIANT_TYPE_STRING_ARRAY);
          if (u) {
            gsize n = 0;
            // g_variant_get_strv allocates only the array; the strings belong to u. They are
            // copied before u is released, and g_free frees the array alone.
            const gchar** strv = g_variant_get_strv(u, &n);
            for (gsize k = 0; k < n; ++k) uris.emplace_back(strv[k]);
            g_free(strv);
            g_variant_unref(u);
          }
          g_variant_unref(results);
        }
        // Any code but 0 means the user cancelled or the dialog ended some other way, so uris are
        // ignored even if present.
        if (code != 0) {
          end({});
          return;
        }
        PickResult r = CheckAnswer(request, uris);
        if (r.empty() && !uris.empty()) TraceLine("picker: no usable item in the portal's answer");
        end(std::move(r));
      };
      auto subscribe = [st, bus, onResponse](const std::string& path) {
        auto reg = bus->Subscribe("", path, kRequest, "Response", onResponse);
        std::lock_guard<std::mutex> g(st->m);
        // The pick may have ended while Subscribe ran. The registration is then not stored, since
        // end has already emptied the list and would not do so again.
        if (!st->finished) st->regs.push_back(reg);
      };
      subscribe(expected);
      {
        // Without this watch, a portal that exits with its dialog open would never send a Response
        // and the pick would stay pending.
        auto reg = bus->WatchNameVanished(kPortal, [end] {
          TraceLine("picker: the portal left the bus");
          end({});
        });
        std::lock_guard<std::mutex> g(st->m);
        st->regs.push_back(reg);
      }
      cancel.OnCancel([st, end, bus] {
        std::string handle;
        {
          std::lock_guard<std::mutex> g(st->m);
          handle = st->handle;
        }
        // end comes first in the condition so that it runs even without a handle. Close is sent
        // only when this cancel is what ended the pick, not after an answer has already arrived.
        if (end({}) && !handle.empty())
          bus->Call(kPortal, handle, kRequest, "Close", dbus::Variant(), std::chrono::seconds(2));
      });

      GVariantBuilder opts;
      g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
      // Makes the portal use our token in the request path, which is what lets expected be worked
      // out before the call.
      g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
      g_variant_builder_add(&opts, "{sv}", "modal", g_variant_new_boolean(TRUE));
      std::string method, title;
      if (request.kind == PickKind::Save) {
        method = "SaveFile";
        title = Text(L"pickerSaveTitle", L"Save as");
        g_variant_builder_add(&opts, "{sv}", "current_name",
                              g_variant_new_string(WideToUtf8(request.suggestedName).c_str()));
        GVariantBuilder filters;
        g_variant_builder_init(&filters, G_VARIANT_TYPE("a(sa(us))"));
        GVariant* first = nullptr;
        int count = 0;
        for (auto& [name, exts] : request.choices) {
          auto globs = FilterGlobs(exts);
          // A choice that passes everything has no globs and gets no filter entry.
          if (globs.empty()) continue;
          std::string label = WideToUtf8(name) + " (" + JoinExtensions(exts) + ")";
          // The builder consumes the floating entry it is given, so the entry for current_filter
          // is built separately and held with a real reference until it is added below.
          if (!first) first = g_variant_ref_sink(FilterEntry(label, globs));
          g_variant_builder_add_value(&filters, FilterEntry(label, globs));
          ++count;
        }
        if (count) {
          g_variant_builder_add(&opts, "{sv}", "filters", g_variant_builder_end(&filters));
          g_variant_builder_add(&opts, "{sv}", "current_filter", first);
          g_variant_unref(first);
        } else {
          // The filters option is left out when no choice gave globs; the unused builder must
          // still be cleared to free what it holds.
          g_variant_builder_clear(&filters);
        }
      } else {
        method = "OpenFile";
        bool many = request.kind == PickKind::OpenMany, folder = request.kind == PickKind::Folder;
        title = folder ? Text(L"pickerFolderTitle", L"Choose a folder")
                       : many ? Text(L"pickerOpenManyTitle", L"Open files") : Text(L"pickerOpenTitle", L"Open");
        g_variant_builder_add(&opts, "{sv}", "multiple", g_variant_new_boolean(many));
        if (folder) g_variant_builder_add(&opts, "{sv}", "directory", g_variant_new_boolean(TRUE));
        auto globs = folder ? std::vector<std::string>{} : FilterGlobs(request.filter);
        if (!globs.empty()) {
          GVariantBuilder filters;
          g_variant_builder_init(&filters, G_VARIANT_TYPE("a(sa(us))"));
          std::string label = JoinExtensions(request.filter);
          g_variant_builder_add_value(&filters, FilterEntry(label, globs));
          g_variant_builder_add(&opts, "{sv}", "filters", g_variant_builder_end(&filters));
          // A second, equal entry, because the first one now belongs to the filters array.
          g_variant_builder_add(&opts, "{sv}", "current_filter", FilterEntry(label, globs));
        }
      }
      auto params = dbus::Variant::Take(g_variant_new("(ssa{sv})", parent.c_str(), title.c_str(), &opts));
      // The reply to this call carries only the request's handle; the chosen files come later
      // through onResponse. A failed call ends the pick here, as no Response would follow.
      bus->Call(kPortal, kPortalPath, kChooser, method, params, RequestTimeout)
          .Then([st, end, expected, subscribe](Task<dbus::Variant> t) {
            try {
              dbus::Variant reply = t.Get();
              const gchar* handle = nullptr;
              // "&o" borrows the string from reply, so it is copied into h before reply goes out
              // of scope. A reply of another type leaves h empty, and the subscription on expected
              // stays the only one.
              if (g_variant_is_of_type(reply.Get(), G_VARIANT_TYPE("(o)"))) g_variant_get(reply.Get(), "(&o)", &handle);
              std::string h = handle ? handle : "";
              {
                std::lock_guard<std::mutex> g(st->m);
                st->handle = h;
              }
              // Portals before version 0.9 chose their own request path.
              if (!h.empty() && h != expected) subscribe(h);
            } catch (const std::exception& e) {
              TraceF("picker: portal call failed: %s", e.what());
              end({});
            }
          });
    });
  });
  return tcs.GetTask();
}

}  // namespace vp::pickers
