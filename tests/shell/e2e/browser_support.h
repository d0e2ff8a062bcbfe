// A real browser process for e2e tests: quorvel-testing under the test session's display, driven
// through its test hook (commands and scripts written to a FIFO, chrome traffic read from its
// standard output), with a private data folder.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "base/json.h"
#include "test_support/http_server.h"
#include "test_support/run_process.h"
#include "test_support/temp_dir.h"

namespace quorvel::shell::test {

// The environment of a browser whose web loads all go through `proxy_url` (a loopback test server), so its
// pages can be served under public-looking names; loopback addresses are reached directly.
inline std::map<std::string, std::string> proxied_env(std::string proxy_url) {
  if (proxy_url.ends_with('/')) proxy_url.pop_back();
  return {{"GIO_USE_PROXY_RESOLVER", "libproxy"}, {"http_proxy", proxy_url}, {"no_proxy", "127.0.0.1,localhost"}};
}

using namespace std::chrono_literals;
namespace qt = quorvel::test;

// How long a wait for something the browser does on its own clock may last before the test gives up. It
// only stops a test whose awaited state never comes: a loaded machine (a full suite on every core) can
// take tens of seconds for what a quiet one does at once, so it is far above any honest wait.
inline constexpr std::chrono::milliseconds kPatience = 120s;

inline qt::ProcessOptions browser_options(const std::filesystem::path& data_home) {
  qt::ProcessOptions o;
  o.env["XDG_DATA_HOME"] = data_home.string();
  o.env["QUORVEL_TEST_HOOK"] = "1";
  o.unset_env = {"QUORVEL_PROFILE_DIR", "TOLVINA_PROFILE_DIR", "PLONIX_PROFILE_DIR", "QUORVEL_TEST_STOP_BROWSER"};
  // The browser lives as long as the test wants it, however slow the machine: CTest's time limit is
  // what stops a test that hangs.
  o.timeout = 600s;
  return o;
}

// Waits until `holds` is true, asking again and again: for a state the browser reaches on its own clock (a
// click handled, a notice gone). The bound only guards against a state that never comes.
inline bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds bound = kPatience) {
  for (auto end = std::chrono::steady_clock::now() + bound;; std::this_thread::sleep_for(20ms)) {
    if (holds()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
  }
}

// Whether a chrome message is of the given type.
inline bool is_type(const base::json& m, std::string_view type) { return m.is_object() && m.value("type", "") == type; }

// Waits until `server` has seen a request for `path`: a page's own signal that something happened in it
// (a click reached it, a field got the focus).
inline bool wait_for_path(const qt::HttpServer& server, std::string_view path, std::chrono::milliseconds bound = kPatience) {
  return eventually([&] {
    for (const auto& r : server.requests())
      if (r.path == path) return true;
    return false;
  }, bound);
}

// A profile the browser has not seen yet gets state.json with the intro tour recorded as dismissed, so
// that the tour's pop-over (which covers the page and takes the focus and Escape) stays away from tests of
// other screens; a test of the tour itself starts with `intro_seen` false. An existing state.json is kept.
inline void mark_intro_seen(const std::filesystem::path& data_home) {
  auto dir = data_home / "quorvel";
  std::error_code ec;
  if (std::filesystem::exists(dir / "state.json", ec)) return;
  std::filesystem::create_directories(dir, ec);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  std::string text = R"({"tours":{"quorvel-intro":{"version":1,"status":"dismissed"}}})";
  int fd = ::open((dir / "state.json").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ADD_FAILURE() << "state.json";
  if (fd >= 0) ::close(fd);
}

class Browser {
 public:
  Browser(const std::filesystem::path& data_home, std::vector<std::string> args = {},
          std::map<std::string, std::string> env = {}, bool intro_seen = true, std::string program = {}) {
    if (intro_seen) mark_intro_seen(data_home);
    fifo_ = (fifo_dir_.path() / "hook").string();
    if (mkfifo(fifo_.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo";
    // Opened read-write so that neither side waits for the other to open it.
    fd_ = open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
    auto o = browser_options(data_home);
    o.env["QUORVEL_TEST_HOOK_INPUT"] = fifo_;
    for (auto& [k, v] : env) o.env[k] = v;
    if (program.empty()) program = qt::quorvel_testing_executable();
    child_ = std::make_unique<qt::ChildProcess>(program, std::move(args), o);
  }
  ~Browser() {
    if (fd_ >= 0) close(fd_);
    record_posted_texts();
  }
  qt::ChildProcess& process() { return *child_; }

  bool wait_ready() { return child_->wait_for_output("chrome-command: {\"cmd\":\"ready\"}\n", kPatience); }
  void send(const std::string& line) {
    std::string l = line + "\n";
    ASSERT_EQ(write(fd_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  // Evaluates a script in the chrome page and gives its value (JSON text).
  std::string eval(const std::string& script) {
    std::size_t before = count("eval-result: ");
    send("eval:" + script);
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (count("eval-result: ") == before && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    return nth_line("eval-result: ", before);
  }
  // Evaluates a script in the active tab's page, in the browser's script world, and gives its value (JSON
  // text; empty when the tab has no page to run it in).
  std::string page_eval(const std::string& script) {
    std::size_t before = count("page-eval-result: ");
    send("page-eval:" + script);
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (count("page-eval-result: ") == before && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    return nth_line("page-eval-result: ", before);
  }
  base::json eval_json(const std::string& script) {
    auto text = eval(script);
    auto outer = base::json::parse(text, nullptr, false);
    return outer.is_string() ? base::json::parse(outer.get<std::string>(), nullptr, false) : outer;
  }
  // The chrome messages delivered so far, parsed.
  std::vector<base::json> messages() {
    std::vector<base::json> out;
    std::size_t n = count("chrome-message: ");
    for (std::size_t i = 0; i < n; ++i) out.push_back(base::json::parse(nth_line("chrome-message: ", i), nullptr, false));
    return out;
  }
  bool wait_for_message(const std::function<bool(const base::json&)>& match, std::chrono::milliseconds bound = kPatience) {
    return wait_for_message_after(0, match, bound);
  }
  // Like wait_for_message, looking only at the messages after the first `skip`.
  bool wait_for_message_after(std::size_t skip, const std::function<bool(const base::json&)>& match,
                              std::chrono::milliseconds bound = kPatience) {
    return find_message_after(skip, match, bound).has_value();
  }
  // Waits until the gate of the shown tab's page at `url` is open (among the messages after the first
  // `skip`): from then on its view is shown, so the screen can show the page.
  bool wait_gate_open(const std::string& url, std::size_t skip = 0, std::chrono::milliseconds bound = kPatience) {
    return wait_for_message_after(skip, [&](const base::json& m) {
      return m.is_object() && m.value("type", "") == "gate" && m.value("state", "") == "open" && m.value("url", "") == url;
    }, bound);
  }
  // The first message after the first `skip` that matches, within the bound.
  std::optional<base::json> find_message_after(std::size_t skip, const std::function<bool(const base::json&)>& match,
                                               std::chrono::milliseconds bound = kPatience) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    do {
      auto all = messages();
      for (std::size_t i = skip; i < all.size(); ++i)
        if (match(all[i])) return all[i];
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }

 private:
  // The notices this run showed ("toast", "personal.error", "sync.status"), appended to the shared list that
  // the locale coverage test reads after the e2e runs: each line {"type", "text", "test"}, written by one
  // append so that runs in parallel never interleave inside a line.
  void record_posted_texts() {
#ifdef QUORVEL_POSTED_TEXTS_FILE
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "";
    std::string lines;
    for (const auto& m : messages()) {
      if (!m.is_object()) continue;
      std::string type = m.value("type", "");
      const char* field = type == "toast" ? "text" : type == "personal.error" || type == "sync.status" ? "message" : nullptr;
      if (!field || !m.contains(field) || !m[field].is_string() || m[field].get_ref<const std::string&>().empty()) continue;
      lines += base::json{{"type", type}, {"text", m[field]}, {"test", test}}.dump() + "\n";
    }
    if (lines.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(QUORVEL_POSTED_TEXTS_FILE).parent_path(), ec);
    int fd = ::open(QUORVEL_POSTED_TEXTS_FILE, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 || ::write(fd, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size()))
      ADD_FAILURE() << "could not record the posted texts in " << QUORVEL_POSTED_TEXTS_FILE;
    if (fd >= 0) ::close(fd);
#endif
  }

  // Complete lines that start with `prefix`.
  std::size_t count(const std::string& prefix) {
    std::string out = child_->out_so_far();
    std::size_t pos = 0, n = 0;
    for (std::size_t end; (end = out.find('\n', pos)) != std::string::npos; pos = end + 1)
      if (std::string_view(out.data() + pos, end - pos).starts_with(prefix)) ++n;
    return n;
  }
  std::string nth_line(const std::string& prefix, std::size_t index) {
    std::string out = child_->out_so_far();
    std::size_t pos = 0, seen = 0;
    while (pos < out.size()) {
      std::size_t end = out.find('\n', pos);
      if (end == std::string::npos) break;
      std::string_view line(out.data() + pos, end - pos);
      if (line.starts_with(prefix)) {
        if (seen == index) return std::string(line.substr(prefix.size()));
        ++seen;
      }
      pos = end + 1;
    }
    return {};
  }

  qt::TempDir fifo_dir_;
  std::string fifo_;
  int fd_ = -1;
  std::unique_ptr<qt::ChildProcess> child_;
};

}  // namespace quorvel::shell::test
