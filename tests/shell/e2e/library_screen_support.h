// A browser on a private X display for the Library screens and the command bar: keys and clicks by xdotool
// into a window that has the X input focus, the profile database seeded between two starts, and the chrome
// commands the browser received read from its output.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/e2e/screen_support.h"

namespace quorvel::shell::test {

inline void run_sql(const std::filesystem::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// The first column of every row `sql` gives, as text.
inline std::vector<std::string> query_sql(const std::filesystem::path& db_path, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return out;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

struct LibraryScreen : ::testing::Test {
  PrivateDisplay display;
  qt::TempDir data, shots;
  std::unique_ptr<Browser> b;
  std::unique_ptr<Input> input;
  bool intro_seen = true;  // false: the first start meets the intro tour as a new user does
  // A program that starts the browser (its arguments first, then the browser), such as setpriv.
  std::vector<std::string> launcher;

  std::filesystem::path db() const { return data.path() / "quorvel/profile.sqlite"; }

  // Starts the browser, gives its window the X input focus and finds where the chrome lies on the screen
  // (by a click on the rail: a keyboard-only test passes `locate` false and never touches the pointer).
  void start(std::map<std::string, std::string> env = {}, bool locate = true) {
    ASSERT_FALSE(display.name().empty());
    if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
    env["DISPLAY"] = display.name();
    if (launcher.empty()) {
      b = std::make_unique<Browser>(data.path(), std::vector<std::string>{}, env, intro_seen);
    } else {
      std::vector<std::string> args(launcher.begin() + 1, launcher.end());
      args.push_back(qt::quorvel_testing_executable());
      b = std::make_unique<Browser>(data.path(), args, env, intro_seen, launcher.front());
    }
    ASSERT_TRUE(b->wait_ready()) << b->process().err_so_far();
    input = std::make_unique<Input>(display.name());
    std::string xid;
    ASSERT_TRUE(eventually([&] {
      xid = input->out({"search", "--onlyvisible", "--pid", std::to_string(b->process().pid())});
      xid = xid.substr(0, xid.find('\n'));
      return !xid.empty();
    }));
    input->run({"windowfocus", "--sync", xid});
    if (locate) {
      ASSERT_TRUE(input->locate(*b, 30, 700));
    }
  }
  void stop() {
    b->process().signal(SIGTERM);
    ASSERT_TRUE(b->process().wait().exited(0));
  }
  // The first run makes the profile database; `sql` is written into it before the second.
  void start_with(const std::string& sql) {
    start();
    if (HasFatalFailure() || IsSkipped()) return;
    stop();
    run_sql(db(), sql);
    start();
  }
  void key(const std::string& keys) { input->run({"key", "--clearmodifiers", keys}); }
  void type(const std::string& text) { input->run({"type", "--delay", "60", text}); }
  bool click(const std::string& element, int button = 1) {
    auto c = input->wait_centre(*b, element);
    return c && click_taken(*b, *input, c->first, c->second, button);
  }
  // Chrome commands the browser has received (each line the test hook prints), parsed, from the `skip`th on.
  std::vector<base::json> commands(std::size_t skip = 0) {
    std::vector<base::json> out;
    std::string text = b->process().out_so_far();
    const std::string prefix = "chrome-command: ";
    std::size_t pos = 0, n = 0;
    for (std::size_t end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1) {
      std::string_view line(text.data() + pos, end - pos);
      if (!line.starts_with(prefix)) continue;
      if (n++ < skip) continue;
      out.push_back(base::json::parse(line.substr(prefix.size()), nullptr, false));
    }
    return out;
  }
  std::size_t command_count() { return commands().size(); }
  // The first command named `cmd` after the first `skip`, waiting for it.
  std::optional<base::json> wait_command(std::size_t skip, const std::string& cmd,
                                         const std::function<bool(const base::json&)>& also = nullptr) {
    std::optional<base::json> found;
    eventually([&] {
      for (const auto& c : commands(skip))
        if (c.is_object() && c.value("cmd", "") == cmd && (!also || also(c))) { found = c; return true; }
      return false;
    });
    return found;
  }
  std::string js(const std::string& script) { return b->eval(script); }
  bool press_until(const std::string& keys, const std::string& done, int most) {
    return press_until_focus(*b, [&] { key(keys); }, done, most);
  }
  bool until_js(const std::string& script, const std::string& value = "true") {
    return eventually([&] { return b->eval(script) == value; });
  }
  // From a focused Library tab, the arrow that goes on in reading order, pressed until `id` is selected, each
  // press waited for: tabs that other screens add between stay out of a test's way.
  bool arrow_to_library_tab(const std::string& id) {
    bool rtl = js("getComputedStyle(document.documentElement).direction") == "\"rtl\"";
    std::string want = "\"" + id + "\"";
    for (int i = 0; i < 8; ++i) {
      std::string before = js("Quorvel.library.selected()");
      if (before == want) return true;
      key(rtl ? "Left" : "Right");
      if (!until_js("Quorvel.library.selected() !== " + before)) return false;
    }
    return js("Quorvel.library.selected()") == want;
  }
  // The chrome element's box on the screen: left, top, right, bottom.
  std::array<int, 4> box(const std::string& element) {
    auto r = b->eval_json("(() => { const e = " + element + "; if (!e) return 'null'; const r = e.getBoundingClientRect();"
                          " return JSON.stringify([r.left, r.top, r.right, r.bottom]); })()");
    if (!r.is_array()) return {0, 0, 0, 0};
    return {static_cast<int>(r[0].get<double>()) + input->dx(), static_cast<int>(r[1].get<double>()) + input->dy(),
            static_cast<int>(r[2].get<double>()) + input->dx(), static_cast<int>(r[3].get<double>()) + input->dy()};
  }
};

}  // namespace quorvel::shell::test
