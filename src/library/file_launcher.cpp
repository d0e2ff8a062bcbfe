#include "library/file_launcher.h"

#include <gio/gio.h>

#include <filesystem>

namespace quorvel::library {

namespace {

base::Error gerror_text(GError* error) {
  base::Error out(error ? error->message : "unknown error");
  if (error) g_error_free(error);
  return out;
}

base::Status launch_uri_of(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  GError* error = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (!ok) return std::unexpected(gerror_text(error));
  return {};
}

class DesktopLauncher : public FileLauncher {
 public:
  base::Status open_file(const std::string& path) override {
    auto ok = launch_uri_of(path);
    if (!ok) return std::unexpected(ok.error().wrapped("starting the default application"));
    return {};
  }

  base::Status reveal_file(const std::string& path) override {
    if (show_items(path)) return {};
    auto ok = launch_uri_of(std::filesystem::path(path).parent_path().string());
    if (!ok) return std::unexpected(ok.error().wrapped("opening the folder"));
    return {};
  }

 private:
  // True when the file manager took the call.
  static bool show_items(const std::string& path) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
  }
};

}  // namespace

std::unique_ptr<FileLauncher> make_desktop_launcher() { return std::make_unique<DesktopLauncher>(); }

}  // namespace quorvel::library
