// The desktop launcher as the downloads panel uses it, inside the test session (scripts/with-test-session):
// a fake org.freedesktop.FileManager1 owned by this process on the private session bus, and a fake default
// application for text files in the session's throw-away data folder.
#include "library/file_launcher.h"

#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/error.h"
#include "test_support/temp_dir.h"

namespace quorvel::library {
namespace {

constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface></node>";

// Serves ShowItems on its own thread and main context, recording the URIs it was asked to show.
class FakeFileManager {
 public:
  FakeFileManager() {
    thread_ = std::thread([this] {
      GMainContext* ctx = g_main_context_new();
      g_main_context_push_thread_default(ctx);
      loop_ = g_main_loop_new(ctx, FALSE);
      GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer self) {
            GVariantIter* iter = nullptr;
            const char* startup = nullptr;
            g_variant_get(params, "(as&s)", &iter, &startup);
            const char* uri = nullptr;
            auto* me = static_cast<FakeFileManager*>(self);
            while (g_variant_iter_next(iter, "&s", &uri)) {
              std::lock_guard lock(me->mutex_);
              me->shown_.push_back(uri);
            }
            g_variant_iter_free(iter);
            g_dbus_method_invocation_return_value(invocation, nullptr);
          },
          nullptr, nullptr, {}};
      guint registration = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                                             info->interfaces[0], &vtable, this, nullptr, nullptr);
      GVariant* owned = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
          nullptr);
      if (owned) g_variant_unref(owned);
      {
        std::lock_guard lock(mutex_);
        ready_ = true;
      }
      g_main_loop_run(loop_);
      // The process's bus connection outlives this object: give the name and the object back.
      g_dbus_connection_unregister_object(bus, registration);
      GVariant* released = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
          g_variant_new("(s)", "org.freedesktop.FileManager1"), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (released) g_variant_unref(released);
      g_dbus_node_info_unref(info);
      g_object_unref(bus);
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(ctx);
      g_main_context_unref(ctx);
    });
    while (true) {
      std::lock_guard lock(mutex_);
      if (ready_) break;
    }
  }
  ~FakeFileManager() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  bool ready_ = false;
  std::vector<std::string> shown_;
};

std::string file_uri(const std::string& path) {
  GFile* f = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(f);
  std::string out(uri);
  g_free(uri);
  g_object_unref(f);
  return out;
}

// Runs this thread's main context until the reveal has answered (bounded); its outcome.
std::optional<base::Status> reveal_and_wait(FileLauncher& launcher, const std::string& path) {
  std::optional<base::Status> outcome;
  bool returned = false;
  launcher.reveal_file(path, [&](base::Status st) {
    EXPECT_TRUE(returned) << "answered later, not inside the call";
    outcome = std::move(st);
  });
  returned = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!outcome && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  return outcome;
}

std::string read_marker(const std::string& marker) {
  std::string text;
  for (int i = 0; i < 100 && text.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(marker);
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  std::filesystem::remove(marker);
  return text;
}

TEST(DesktopLauncher, RevealThroughTheFileManagerElseTheFolderAndOpenWithTheDefaultApplication) {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(std::getenv("DBUS_SESSION_BUS_ADDRESS") && data_home && config_home) << "run inside the test session";
  quorvel::test::TempDir dir;
  const std::string file = (dir.path() / "report.txt").string();
  std::ofstream(file) << "hello";
  const std::string marker = (dir.path() / "opened").string();
  // A fake default application for text files and folders, which writes what it was given.
  std::filesystem::create_directories(std::filesystem::path(data_home) / "applications");
  std::ofstream(std::filesystem::path(data_home) / "applications" / "quorvel-fake-open.desktop")
      << "[Desktop Entry]\nType=Application\nName=Fake opener\nMimeType=text/plain;inode/directory;\n"
      << "Exec=sh -c 'printf %s \"$1\" > " << marker << "' sh %u\n";
  std::filesystem::create_directories(config_home);
  std::ofstream(std::filesystem::path(config_home) / "mimeapps.list")
      << "[Default Applications]\ntext/plain=quorvel-fake-open.desktop\ninode/directory=quorvel-fake-open.desktop\n";

  auto launcher = make_desktop_launcher();
  {
    FakeFileManager manager;
    auto shown = reveal_and_wait(*launcher, file);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->has_value());
    EXPECT_EQ(manager.shown(), std::vector<std::string>{file_uri(file)});
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the folder is not opened as well";
  }
  // No file manager on the bus: the folder opens with its default application.
  auto opened_folder = reveal_and_wait(*launcher, file);
  ASSERT_TRUE(opened_folder);
  EXPECT_TRUE(opened_folder->has_value()) << opened_folder->error().to_string();
  EXPECT_EQ(read_marker(marker), dir.path().string());

  ASSERT_TRUE(launcher->open_file(file).has_value());
  EXPECT_EQ(read_marker(marker), file);  // GIO hands a local file to %u as its path
}

}  // namespace
}  // namespace quorvel::library
