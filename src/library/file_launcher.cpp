#include "library/file_launcher.h"

#include "platform/open_uri.h"

#include <gio/gio.h>

#include <filesystem>

namespace quorvel::library {

namespace {

base::Status launch_uri_of(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  std::string text(uri);
  g_free(uri);
  return platform::open_uri_with_default_handler(text);
}

class DesktopLauncher : public FileLauncher {
 public:
  base::Status open_file(const std::string& path) override {
    auto ok = launch_uri_of(path);
    if (!ok) return std::unexpected(ok.error().wrapped("starting the default application"));
    return {};
  }

  void reveal_file(const std::string& path, RevealDone done) override {
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new Reveal{path, std::move(done)});
  }

 private:
  struct Reveal {
    std::string path;
    RevealDone done;
  };

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    auto* reveal = static_cast<Reveal*>(data);
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (!bus) return open_folder(reveal);
    GFile* file = g_file_new_for_path(reveal->path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_shown, reveal);
    g_object_unref(bus);  // the call keeps its own reference
  }

  // The file manager took the call, or else its folder is opened.
  static void on_shown(GObject* bus, GAsyncResult* result, gpointer data) {
    auto* reveal = static_cast<Reveal*>(data);
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    if (!reply) return open_folder(reveal);
    g_variant_unref(reply);
    std::unique_ptr<Reveal> owned(reveal);
    owned->done({});
  }

  static void open_folder(Reveal* reveal) {
    std::unique_ptr<Reveal> owned(reveal);
    auto ok = launch_uri_of(std::filesystem::path(owned->path).parent_path().string());
    if (!ok) return owned->done(std::unexpected(ok.error().wrapped("opening the folder")));
    owned->done({});
  }
};

}  // namespace

std::unique_ptr<FileLauncher> make_desktop_launcher() { return std::make_unique<DesktopLauncher>(); }

}  // namespace quorvel::library
