// The performance panel's pages in the real browser: each page's web process, as the page itself names it,
// is counted under "Pages" and shown under its tab with its memory; resting a tab with a real click on
// the panel's button takes its page away, and the figure falls.
#include <filesystem>
#include <set>

#include "shell/e2e/screen_support.h"
#include "test_support/http_server.h"

namespace quorvel::shell::test {
namespace {

uint64_t pages_memory(const base::json& perf) {
  uint64_t total = 0;
  for (const auto& p : perf["processes"])
    if (p.value("kind", "") == "renderer") total += p.value("memory", uint64_t{0});
  return total;
}

const base::json* row_of(const base::json& perf, uint64_t tab) {
  for (const auto& row : perf["tabs"])
    if (row.value("id", uint64_t{0}) == tab) return &row;
  return nullptr;
}

TEST(PerfPages, EachPageShowsUnderItsTabAndItsMemoryGoesWhenTheTabRests) {
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  qt::HttpServer server;
  qt::TempDir data;
  // Each page keeps some memory of its own, so its process is worth a look.
  server.route_prefix("/page", [](const qt::HttpRequest& r) {
    return qt::HttpResponse::text(200, "<!doctype html><title>" + r.path + "</title><p>" + r.path +
                                       "</p><script>window.kept = new Array(2e6).fill(1);</script>", "text/html");
  });
  Browser b(data.path(), {}, {{"DISPLAY", display.name()}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  std::string first = server.url("/page1"), second = server.url("/page2");
  b.send(base::json{{"cmd", "navigate"}, {"url", first}}.dump());
  ASSERT_TRUE(b.wait_for_message([&](const base::json& m) { return is_type(m, "loaded") && m.value("url", "") == first; }, kPatience));
  b.send(base::json{{"cmd", "navigate"}, {"url", second}, {"where", "new_tab"}}.dump());
  ASSERT_TRUE(b.wait_for_message([&](const base::json& m) { return is_type(m, "loaded") && m.value("url", "") == second; }, kPatience));
  // ids[0]: the tab that is not on screen (the one to rest), ids[1]: the one on screen.
  std::vector<uint64_t> ids;
  for (const auto& m : b.messages())
    if (is_type(m, "tabs") && m["tabs"].is_array() && m["tabs"].size() == 2 && m["active"].is_number()) {
      uint64_t active = m["active"].get<uint64_t>();
      for (const auto& t : m["tabs"])
        if (t.value("id", uint64_t{0}) != active) ids = {t.value("id", uint64_t{0}), active};
    }
  ASSERT_EQ(ids.size(), 2u);

  b.eval("Quorvel.panels.open('performance'); 1");
  // Samples come every two seconds while the panel is open; the pages name their processes meanwhile.
  std::optional<base::json> both;
  ASSERT_TRUE(b.wait_for_message([&](const base::json& m) {
    if (!is_type(m, "perf")) return false;
    for (uint64_t id : ids) {
      const base::json* row = row_of(m, id);
      if (row == nullptr || !(*row)["pid"].is_number() || !(*row)["memory"].is_number()) return false;
    }
    both = m;
    return true;
  }, kPatience)) << [&] {
    std::string last;
    for (const auto& m : b.messages())
      if (is_type(m, "perf")) last = m.dump();
    return last;
  }() << b.process().err_so_far();
  const base::json& perf = *both;
  std::set<uint64_t> page_pids;
  for (uint64_t id : ids) page_pids.insert((*row_of(perf, id))["pid"].get<uint64_t>());
  EXPECT_EQ(page_pids.size(), 2u) << "each view has a process of its own: " << perf.dump();
  for (const auto& p : perf["processes"]) {
    bool page = page_pids.contains(p.value("pid", uint64_t{0}));
    EXPECT_EQ(p.value("kind", "") == "renderer", page) << p.dump();
  }
  for (uint64_t id : ids) {
    const base::json& row = *row_of(perf, id);
    for (const auto& p : perf["processes"]) {
      if (p["pid"] == row["pid"]) {
        EXPECT_EQ(p["memory"], row["memory"]) << "the tab shows its own process's memory";
      }
    }
  }
  uint64_t before = pages_memory(perf);
  EXPECT_GT(before, 0u);
  // The panel draws it: the "Pages" group is not empty and each tab's row names its memory.
  EXPECT_TRUE(eventually([&] {
    return b.eval("document.querySelector('#panel-performance .perf-groups li strong')?.textContent") != "\"0 B\"";
  }));
  b.eval("document.getElementById('perfView-tabs').click(); 1");
  for (uint64_t id : ids) {
    EXPECT_TRUE(eventually([&] {
      return b.eval("document.querySelector('#panel-performance .perf-row[data-tab=\"" + std::to_string(id) +
                    "\"] small')?.textContent.includes('memory')") == "true";
    })) << id;
  }

  // A real click on the panel's button rests the tab that is not on screen; its process goes with it.
  qt::ProcessOptions o;
  o.env["DISPLAY"] = display.name();
  auto windows = qt::run_process("/usr/bin/xdotool", {"search", "--onlyvisible", "--pid", std::to_string(b.process().pid())}, o);
  std::string xid = windows.out.substr(0, windows.out.find('\n'));
  ASSERT_FALSE(xid.empty()) << windows.err;
  qt::run_process("/usr/bin/xdotool", {"windowfocus", "--sync", xid}, o);
  Input input(display.name());
  ASSERT_TRUE(input.locate(b, 100, 700));
  b.eval("[...document.querySelectorAll('#panel-performance button')].find(x => x.textContent === 'Free inactive tab memory now').scrollIntoView(); 1");
  auto rest = input.centre(b, "[...document.querySelectorAll('#panel-performance button')].find(x => x.textContent === 'Free inactive tab memory now')");
  ASSERT_TRUE(rest);
  std::size_t skip = b.messages().size();
  ASSERT_TRUE(input.click(rest->first, rest->second));
  const uint64_t rested_pid = (*row_of(perf, ids[0]))["pid"].get<uint64_t>();
  auto after = b.find_message_after(skip, [&](const base::json& m) {
    if (!is_type(m, "perf")) return false;
    const base::json* row = row_of(m, ids[0]);
    if (row == nullptr || row->value("status", "") != "sleeping") return false;
    // Its web process has ended: the engine keeps no spare copy of it for reuse.
    for (const auto& p : m["processes"])
      if (p.value("pid", uint64_t{0}) == rested_pid) return false;
    return true;
  }, kPatience);
  ASSERT_TRUE(after) << [&] {
    std::string last;
    for (const auto& m : b.messages())
      if (is_type(m, "perf")) last = m["tabs"].dump() + " pids " + std::to_string(rested_pid) + " " + m["processes"].dump().substr(0, 600);
    return last;
  }() << b.process().out_so_far().find("perf.rest") << b.process().err_so_far();
  EXPECT_TRUE((*row_of(*after, ids[0]))["memory"].is_null()) << "a resting tab has no process";
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(rested_pid)); }))
      << "the rested page's web process is gone";
  EXPECT_LT(pages_memory(*after), before) << "the rested page's memory is gone from the pages";
  EXPECT_TRUE(eventually([&] {
    return b.eval("document.querySelector('#panel-performance .perf-row[data-tab=\"" + std::to_string(ids[0]) +
                  "\"] small')?.textContent.startsWith('Sleeping')") == "true";
  }));
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

}  // namespace
}  // namespace quorvel::shell::test
