// Explain by its key, pressed in the address field as a person presses it, on a card whose foot (the
// engines, where the answer comes) is below the fold of a short window: the local model's row is brought
// into view with what it says (here the model server's refusal: a server of the walk's own knows no model).
#include <fcntl.h>
#include <unistd.h>

#include "shell/walks/walk_support.h"

namespace quorvel::shell::test {
namespace {

constexpr std::array<int, 3> kLongCardPage{210, 200, 160};

class ExplainKey : public Walk {};

TEST_F(ExplainKey, TheAnswersRowComesIntoViewAtTheKey) {
  server.route("/offers", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(
        200,
        colour_page("Offers", kLongCardPage,
                    "Certainly! Here's the plan for your visit. [Insert company logo] and [City] \u2014 [insert] the "
                    "best deals of the season."),
        "text/html");
  });
  std::atomic<int> asked{0};
  // The model server knows no model: each check the browser makes asks for the chosen one and is refused.
  server.route("/api/show", [&](const qt::HttpRequest&) {
    ++asked;
    return qt::HttpResponse::text(404, "{\"error\":\"model not found\"}", "application/json");
  });
  // A model chosen, the tour seen.
  auto dir = data.path() / "quorvel";
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  const std::string state = R"({"settings":{"local_model":"walk-model:1"},"tours":{"quorvel-intro":{"version":1,"status":"dismissed"}}})";
  int fd = ::open((dir / "state.json").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, state.data(), state.size()), static_cast<ssize_t>(state.size()));
  ::close(fd);
  start(true, {{"QUORVEL_LOCAL_MODEL_URL", server.url("")}});
  if (IsSkipped() || HasFatalFailure()) return;
  locate();
  // A short window, as a person keeps one beside another.
  std::string id = input->out({"getactivewindow"});
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(input->run({"windowsize", "--sync", id, "1366", "520"}));
  ASSERT_TRUE(eventually([&] { return b->eval("window.innerHeight < 560") == "true"; })) << b->eval("window.innerHeight");
  std::size_t mark = b->messages().size();
  go(server.url("/offers"));
  ASSERT_TRUE(gate_state("open", server.url("/offers"), mark));
  const std::string row = "Quorvel.report.engineRow('local')";
  ASSERT_TRUE(eventually_drawn(row, [](const std::string& t) { return !t.empty(); })) << "the card is drawn with its engines";
  // Whether the row's first lines are in sight inside the box it scrolls in and inside the window.
  const std::string in_view =
      "(() => { const row = " + row + "; let p = row.parentElement;"
      " while (p && !(p.scrollHeight > p.clientHeight && /auto|scroll/.test(getComputedStyle(p).overflowY))) p = p.parentElement;"
      " p = p || document.scrollingElement; const r = row.getBoundingClientRect(), box = p.getBoundingClientRect();"
      " return r.top >= Math.max(box.top, 0) - 1 && Math.min(r.bottom, r.top + 40) <= Math.min(box.bottom, innerHeight) + 1; })()";
  ASSERT_EQ(b->eval(in_view), "false") << "the card is short enough to show its foot: the walk shows nothing";
  const int before = asked.load();
  click("document.getElementById('address')");
  key("ctrl+shift+e");
  EXPECT_TRUE(eventually([&] { return asked.load() > before; })) << "the key asked the local model";
  EXPECT_TRUE(eventually([&] { return b->eval(row + ".dataset.state") == "\"error\""; })) << drawn_text(row);
  EXPECT_TRUE(eventually([&] { return b->eval(in_view) == "true"; })) << "the answer's row is in sight";
}

}  // namespace
}  // namespace quorvel::shell::test
