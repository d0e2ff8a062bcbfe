// A real browser on a private display for the library screens' tests: its profile database seeded between
// two starts, its window given the X focus, real pointer and keys through Input, and the chrome commands it
// received read back from its output.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/e2e/screen_support.h"

namespace quorvel::shell::test {

// Runs `sql` on the profile database at `db_path`, gives the rows of a query as text, one "a|b" per row.
inline std::vector<std::string> sql_rows(const std::filesystem::path& db_path, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "open " << db_path;
    sqlite3_close(db);
    return rows;
  }
  sqlite3_busy_timeout(db, 10000);
  char* error = nullptr;
  auto each = [](void* out, int n, char** values, char**) {
    std::string row;
    for (int i = 0; i < n; ++i) row += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
    static_cast<std::vector<std::string>*>(out)->push_back(row);
    return 0;
  };
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), each, &rows, &error), SQLITE_OK) << (error ? error : "") << "\n" << sql;
  sqlite3_free(error);
  sqlite3_close(db);
  return rows;
}

struct LibraryEdit : ::testing::Test {
  PrivateDisplay display;
  qt::TempDir data, home, shots;
  qt::HttpServer server;
  std::unique_ptr<Browser> b;
  std::unique_ptr<Input> input;

  std::filesystem::path db() const { return data.path() / "quorvel/profile.sqlite"; }

  // Starts the browser; with `interactive`, gives its window the focus and finds the chrome on the screen.
  void start(bool interactive = true, std::map<std::string, std::string> env = {}) {
    env["DISPLAY"] = display.name();
    if (!env.contains("HOME")) env["HOME"] = home.path().string();
    // Other browsers' profiles are looked for under the private home only.
    if (!env.contains("XDG_CONFIG_HOME")) env["XDG_CONFIG_HOME"] = (home.path() / ".config").string();
    b = std::make_unique<Browser>(data.path(), std::vector<std::string>{}, env);
    ASSERT_TRUE(b->wait_ready()) << b->process().err_so_far();
    if (!interactive) return;
    input = std::make_unique<Input>(display.name());
    // Without a window manager nobody gives the window the X input focus: ask for it.
    auto windows = input->out({"search", "--onlyvisible", "--pid", std::to_string(b->process().pid())});
    std::string xid = windows.substr(0, windows.find('\n'));
    ASSERT_FALSE(xid.empty());
    input->run({"windowfocus", "--sync", xid});
    ASSERT_TRUE(input->locate(*b, 100, 700));
  }
  void stop() {
    b->process().signal(SIGTERM);
    EXPECT_TRUE(b->process().wait().exited(0));
  }
  // The first run makes the profile database; `sql` then fills it before the second.
  void seed(const std::string& sql) {
    start(false);
    stop();
    sql_rows(db(), sql);
  }
  void send(const base::json& command) { b->send(command.dump()); }
  // The chrome commands received so far whose "cmd" is `cmd`.
  std::vector<base::json> commands(const std::string& cmd) {
    std::vector<base::json> out;
    std::string text = b->process().out_so_far();
    const std::string prefix = "chrome-command: ";
    for (std::size_t pos = 0, end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1) {
      std::string_view line(text.data() + pos, end - pos);
      if (!line.starts_with(prefix)) continue;
      auto c = base::json::parse(line.substr(prefix.size()), nullptr, false);
      if (c.is_object() && c.value("cmd", "") == cmd) out.push_back(std::move(c));
    }
    return out;
  }
  bool wait_command(const std::string& cmd, std::size_t count = 1) {
    return eventually([&] { return commands(cmd).size() >= count; });
  }
  std::size_t message_count() { return b->messages().size(); }
  // Navigates the active tab to `path` on the server and waits until the page is shown.
  void open_page(const std::string& path) {
    std::size_t skip = message_count();
    send({{"cmd", "navigate"}, {"url", server.url(path)}});
    ASSERT_TRUE(b->wait_gate_open(server.url(path), skip)) << b->process().err_so_far();
  }
  std::array<int, 4> rect(const std::string& element) {
    auto r = b->eval_json("(() => { const e = " + element + "; if (!e) return 'null'; const r = e.getBoundingClientRect();"
                          " return JSON.stringify([r.left, r.top, r.right, r.bottom]); })()");
    if (!r.is_array() || r.size() != 4) return {0, 0, 0, 0};
    return {static_cast<int>(r[0].get<double>()) + input->dx(), static_cast<int>(r[1].get<double>()) + input->dy(),
            static_cast<int>(r[2].get<double>()) + input->dx(), static_cast<int>(r[3].get<double>()) + input->dy()};
  }
  // Clicks the middle of the element once the chrome shows it (a pane just switched to may not be laid out yet).
  bool click(const std::string& element, int button = 1) {
    if (!holds("(() => { const e = " + element + "; return !!e && Quorvel.visible(e); })()")) return false;
    auto c = input->wait_centre(*b, element);
    return c && click_taken(*b, *input, c->first, c->second, button);
  }
  bool key(const std::string& keys) { return input->run({"key", "--clearmodifiers", keys}); }
  bool type(const std::string& text) { return input->run({"type", "--delay", "20", text}); }
  std::string js(const std::string& script) { return b->eval(script); }
  bool holds(const std::string& script) { return eventually([&] { return js(script) == "true"; }); }
  bool press_until(const std::string& keys, const std::string& done, int most) {
    return press_until_focus(*b, [&] { key(keys); }, done, most);
  }
};

inline std::string page_html(const std::string& title, const std::string& colour = "#ffffff") {
  return "<!doctype html><title>" + title + "</title><style>html,body{margin:0;height:100%;background:" + colour +
         "}</style><p>" + title;
}

}  // namespace quorvel::shell::test
