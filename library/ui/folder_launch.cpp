/*
 * Shows items in the desktop's file manager, trying two routes in order. LaunchFolder turns the
 * items into URIs, connects to the bus, checks that a file manager is present there and hands it
 * the URIs; if one of these steps fails, it starts xdg-open on the folder. The bus address and the
 * program starter are process-wide settings behind one mutex. The bus calls block the calling
 * thread.
 */
#include "library/ui/folder_launch.h"

#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "platform/core/trace.h"

extern char** environ;

namespace Quenda {
namespace {

std::mutex g_m;
std::string g_busAddress;
FolderLaunchSpawner g_spawner;

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";

// Looks argv[0] up on PATH and starts it without waiting. S_OK means only that the process
// started; its exit status is dropped.
HRESULT SpawnDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return E_INVALIDARG;
  std::vector<char*> args;
  // The pointers refer into argv's strings, which outlive the spawn call, and the array must end
  // with a null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) return HRESULT_FROM_WIN32(static_cast<std::uint32_t>(rc));
  // Reaped on a thread of its own so no zombie is left behind.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return S_OK;
}

// The caller must unref a non-null result; null means no connection. The session connection is
// shared within the process, while one opened by address is private and needs the message bus flag
// so that GLib registers it with the bus.
GDBusConnection* OpenBus(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* c = nullptr;
  if (address.empty()) {
    c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  } else {
    c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  }
  if (error) g_error_free(error);
  return c;
}

// Asking first matters because calling ShowItems on an unowned but activatable name would make the
// bus start that service. An error, or no reply within 2 seconds, counts as no owner.
bool HasOwner(GDBusConnection* c) {
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner",
                                            g_variant_new("(s)", kFileManagerName), G_VARIANT_TYPE("(b)"),
                                            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  bool owned = false;
  if (r) {
    // g_variant_get writes an int-sized gboolean, so a C++ bool must not be passed in its place.
    gboolean b = FALSE;
    g_variant_get(r, "(b)", &b);
    owned = b;
    g_variant_unref(r);
  }
  if (error) g_error_free(error);
  return owned;
}

bool ShowItems(GDBusConnection* c, const std::vector<std::string>& uris) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (const auto& u : uris) g_variant_builder_add(&b, "s", u.c_str());
  GError* error = nullptr;
  // g_variant_new uses up the builder and the call takes the floating tuple, so only the reply
  // needs an unref. With a 5 second limit here and 2 in HasOwner, the two calls can hold the
  // caller for about 7 seconds.
  GVariant* r = g_dbus_connection_call_sync(c, kFileManagerName, kFileManagerPath, kFileManagerName, "ShowItems",
                                            g_variant_new("(ass)", &b, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                            nullptr, &error);
  bool ok = r != nullptr;
  if (r) g_variant_unref(r);
  if (error) {
    vp::TraceF("folder launch: ShowItems failed: %s", error->message);
    g_error_free(error);
  }
  return ok;
}

}  // namespace

std::optional<std::filesystem::path> GetParentFolder(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  // A bare name such as "a.mp3" has no parent part.
  if (folder.empty()) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
  // Listing names needs read permission and reaching the entries needs execute permission, so both
  // are required.
  if (::access(folder.c_str(), R_OK | X_OK) != 0) return std::nullopt;
  return folder;
}

std::string FileUri(const std::filesystem::path& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  // Unsigned bytes keep both table indexes within 0 to 15: é in UTF-8 is C3 A9 and becomes %C3%A9.
  for (unsigned char ch : path.string()) {
    const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                       ch == '-' || ch == '.' || ch == '_' || ch == '~' || ch == '/';
    if (plain) {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

HRESULT LaunchFolder(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& itemsToSelect) {
  std::string address;
  FolderLaunchSpawner spawner;
  {
    // Working on copies keeps the mutex free during the slow bus calls and lets a spawner call the
    // setters without deadlock.
    std::lock_guard<std::mutex> g(g_m);
    address = g_busAddress;
    spawner = g_spawner;
  }
  std::vector<std::string> uris;
  for (const auto& item : itemsToSelect) uris.push_back(FileUri(item));
  if (uris.empty()) uris.push_back(FileUri(folder));
  if (GDBusConnection* c = OpenBus(address)) {
    const bool done = HasOwner(c) && ShowItems(c, uris);
    g_object_unref(c);
    if (done) return S_OK;
  }
  // This route opens the folder only; the items to select are not passed on.
  std::vector<std::string> argv{"xdg-open", folder.string()};
  return spawner ? spawner(argv) : SpawnDetached(argv);
}

void SetFolderLaunchBusAddress(std::string address) {
  std::lock_guard<std::mutex> g(g_m);
  g_busAddress = std::move(address);
}

void SetFolderLaunchSpawner(FolderLaunchSpawner spawner) {
  std::lock_guard<std::mutex> g(g_m);
  g_spawner = std::move(spawner);
}

}  // namespace Quenda
