// fake-portal: a stand-in for the desktop portal's FileChooser on the session
// bus. It owns "org.freedesktop.portal.Desktop", prints each request and
// answers it with the given URIs.
//   fake-portal [--version N] [--answer URI]... [--cancel] [--response N] [--silent] [--leave]
//   --cancel      answers with response 1 (the user cancelled)
//   --response N  answers with response N
//   --silent      answers nothing at all (not even the version)
//   --leave       leaves the bus on the first request without answering
#include <gio/gio.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dbus/dbus.h"

using namespace vp;

namespace {

// The handler below unpacks the arguments and builds the reply by these signatures, so a change
// here needs the same change there.
const char* kXml = R"(<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" name="parent_window" direction="in"/><arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SaveFile">
      <arg type="s" name="parent_window" direction="in"/><arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

void Usage(FILE* f) {
  std::fprintf(f, "usage: fake-portal [--version N] [--answer URI]... [--cancel] [--response N] [--silent] [--leave]\n");
}

// Joins the patterns of all filters with commas and drops the filters' names: one filter with
// "*.mp4" and "*.MP4" gives "*.mp4,*.MP4". Without a "filters" option the result is empty.
std::string Globs(GVariant* options) {
  std::string out;
  GVariant* filters = g_variant_lookup_value(options, "filters", G_VARIANT_TYPE("a(sa(us))"));
  if (!filters) return out;
  GVariantIter it;
  g_variant_iter_init(&it, filters);
  const gchar* name = nullptr;
  GVariantIter* pats = nullptr;
  // The strings are borrowed from filters and are not freed. The inner iterator is a new one in
  // each round and has to be.
  while (g_variant_iter_next(&it, "(&sa(us))", &name, &pats)) {
    guint32 kind = 0;
    const gchar* glob = nullptr;
    while (g_variant_iter_next(pats, "(u&s)", &kind, &glob)) {
      if (!out.empty()) out += ",";
      out += glob;
    }
    g_variant_iter_free(pats);
  }
  g_variant_unref(filters);
  return out;
}

// A key that is absent or of another type leaves b untouched, so it counts as false.
bool Flag(GVariant* options, const char* key) {
  gboolean b = FALSE;
  g_variant_lookup(options, key, "b", &b);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned version = 4;
  std::vector<std::string> answers;
  unsigned response = 0;
  bool silent = false, leave = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument and moves i past it, so the loop does not read the value as an
    // option. A missing value ends the program with code 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "fake-portal: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      Usage(stdout);
      return 0;
    } else if (a == "--version") {
      version = unsigned(std::stoul(value()));
    } else if (a == "--answer") {
      answers.push_back(value());
    } else if (a == "--cancel") {
      // Writes the same variable as --response, so the later of the two on the command line wins.
      response = 1;
    } else if (a == "--response") {
      response = unsigned(std::stoul(value()));
    } else if (a == "--silent") {
      silent = true;
    } else if (a == "--leave") {
      leave = true;
    } else {
      Usage(stderr);
      return 2;
    }
  }
  std::shared_ptr<dbus::Connection> bus;
  try {
    bus = dbus::Connection::SessionAsync().Get();
  } catch (...) {
  }
  // A failed connect and an empty result end in the same message, which is why the exception above
  // is swallowed.
  if (!bus) {
    std::fprintf(stderr, "fake-portal: no session bus to join\n");
    return 1;
  }
  std::mutex m;
  std::vector<std::shared_ptr<dbus::Invocation>> held;  // --silent keeps the calls unanswered
  dbus::ObjectHandlers h;
  // An empty variant stands for no value. Under --silent even the version is withheld, so a caller
  // that probes for it gets nothing to go by.
  h.getProperty = [version, silent](const std::string&, const std::string& prop) -> dbus::Variant {
    if (silent || prop != "version") return {};
    return dbus::Variant::Take(g_variant_new_uint32(version));
  };
  // Captures main's locals by reference. They outlive the calls, because main stays in its loop at
  // the end.
  h.methodCall = [&, bus](std::shared_ptr<dbus::Invocation> inv) {
    GVariant* p = inv->Parameters().Get();
    const gchar *parent = nullptr, *title = nullptr;
    GVariant* options = nullptr;
    // parent and title are borrowed from the call's parameters, but options is a reference of its
    // own, which the paths that return must release.
    g_variant_get(p, "(&s&s@a{sv})", &parent, &title, &options);
    if (inv->Method() == "SaveFile") {
      const gchar* name = "";
      g_variant_lookup(options, "current_name", "&s", &name);
      std::printf("request: SaveFile current_name=%s filters=%s\n", name, Globs(options).c_str());
    } else {
      // Tests compare this line as text, so its wording and the order of its fields are fixed.
      std::printf("request: OpenFile multiple=%d directory=%d filters=%s\n", Flag(options, "multiple") ? 1 : 0,
                  Flag(options, "directory") ? 1 : 0, Globs(options).c_str());
    }
    // On a pipe stdout is fully buffered. Without the flush the waiting test would see nothing,
    // and _exit below would lose the line.
    std::fflush(stdout);
    // Ends the process without clean-up. The bus then sees the connection drop, and the caller has
    // a request that is never answered.
    if (leave) _exit(0);
    if (silent) {
      std::lock_guard<std::mutex> g(m);
      held.push_back(inv);
      g_variant_unref(options);
      return;
    }
    const gchar* token = "t";
    // token points into options, so the handle must be built before options is released. "t" stays
    // when the caller gives no token.
    g_variant_lookup(options, "handle_token", "&s", &token);
    std::string sender = inv->Sender();
    // Object paths allow neither a colon nor a dot: the sender ":1.42" becomes "1_42", and with
    // token "t" the handle ends in "request/1_42/t".
    std::string s = sender.substr(sender.empty() || sender[0] != ':' ? 0 : 1);
    for (auto& c : s)
      if (c == '.') c = '_';
    std::string handle = "/org/freedesktop/portal/desktop/request/" + s + "/" + token;
    g_variant_unref(options);
    // The handle goes out before the signal on the same connection, so the caller knows the
    // request's path when the response arrives.
    inv->Return(dbus::Variant::Take(g_variant_new("(o)", handle.c_str())));
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE_STRING_ARRAY);
    for (auto& u : answers) g_variant_builder_add(&uris, "s", u.c_str());
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    // Sent with any response code, so a cancelled answer also carries the list, empty if no
    // --answer was given.
    g_variant_builder_add(&results, "{sv}", "uris", g_variant_builder_end(&uris));
    // Addressed to the caller alone. Building the message also uses up the results builder.
    bus->EmitSignal(sender, handle, "org.freedesktop.portal.Request", "Response",
                    dbus::Variant::Take(g_variant_new("(ua{sv})", response, &results)));
  };
  dbus::Registration obj, name;
  try {
    // Exported before the name is taken, so whoever sees the name on the bus finds the object
    // there.
    obj = bus->ExportObject("/org/freedesktop/portal/desktop", kXml, h);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake-portal: cannot export the portal object: %s\n", e.what());
    return 1;
  }
  if (bus->OwnName("org.freedesktop.portal.Desktop", name).Get() != dbus::NameResult::Acquired) {
    std::fprintf(stderr, "fake-portal: org.freedesktop.portal.Desktop is taken\n");
    return 1;
  }
  std::printf("ready: org.freedesktop.portal.Desktop\n");
  std::fflush(stdout);
  // The main thread does nothing more; calls are served elsewhere. pause returns after a handled
  // signal, hence the loop.
  for (;;) ::pause();
}
