// The read pane's local-model row and the learning section of the settings, in the running browser on a
// private display with real clicks: Explain and Try again reach the local model server on 127.0.0.1 and
// its answer fills the row while the cloud rows stay hidden; the learned "Likely" line shown from seeded
// corrections, and after a change of the setting or Reset learning the page's verdict is published again
// with the new line.
#include <algorithm>

#include "localai/scripted_chat.h"
#include "shell/e2e/library_edit_support.h"

namespace quorvel::shell::test {
namespace {

constexpr const char* kTag = "llama3.2:3b";
constexpr const char* kPage =
    "<!doctype html><html><head><title>Harbour notes</title></head><body><article><h1>Notes from the harbour</h1>"
    "<p>We walked along the quay on Sunday and counted the boats. The fishmonger had mackerel again, and the "
    "ferry was late because of the wind.</p></article></body></html>";
constexpr const char* kAnswer =
    R"({"probability":0.93,"verdict":"likely_ai","builder":"Framer","summary":"Generated filler.",)"
    R"("evidence":["template copy","stock hero section"],"ai_content":{"probability":0.2,"evidence":[]}})";

struct ReadScreen : LibraryEdit {
  void settings(const base::json& changes) {
    base::json c = changes;
    c["cmd"] = "settings";
    std::size_t skip = message_count();
    send(c);
    ASSERT_TRUE(b->wait_for_message_after(skip, [&](const base::json& m) {
      if (!is_type(m, "settings") || !m.contains("settings")) return false;
      for (auto it = changes.begin(); it != changes.end(); ++it)
        if (m["settings"].value(it.key(), base::json()) != it.value()) return false;
      return true;
    })) << b->process().err_so_far();
  }
  // The local row's state, its main line and its detail lines, as drawn.
  std::string local_row() {
    return b->eval_json("JSON.stringify((() => { const r = Quorvel.report.engineRow('local'); if (!r) return '';"
                        " return r.dataset.state + '|' + r.querySelector('.engine-state').textContent + '|' +"
                        " Array.from(r.querySelectorAll('.engine-detail p, .engine-detail li')).map(x => x.textContent).join(';') +"
                        " '|' + (r.querySelector('.engine-action') ? r.querySelector('.engine-action').textContent : ''); })())")
        .get<std::string>();
  }
  bool cloud_rows_hidden() {
    // An engine that is off has no row, or a hidden one: either way nothing of it is on screen.
    return js("['claude', 'openai'].every(n => { const r = Quorvel.report.engineRow(n); return !r || (r.hidden && !Quorvel.visible(r)); })") ==
           "true";
  }
};

TEST_F(ReadScreen, ExplainFillsTheLocalRowFromTheServerAndTheCloudRowsStayHidden) {
  qt::ScriptedChat model;
  model.push(qt::HttpResponse::text(500, "model crashed"));
  model.push_message(kAnswer);
  const std::string public_url = "http://harbour-notes.example/";
  server.route(public_url, [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, kPage, "text/html"); });
  std::string proxy = server.url("");
  if (proxy.ends_with('/')) proxy.pop_back();
  start(true, {{"QUORVEL_LOCAL_MODEL_URL", model.base()},
               {"GIO_USE_PROXY_RESOLVER", "libproxy"},
               {"http_proxy", proxy},
               {"no_proxy", "127.0.0.1,localhost"}});
  settings({{"local_model", kTag}, {"local_auto", false}});
  std::size_t skip = message_count();
  send({{"cmd", "navigate"}, {"url", public_url}});
  ASSERT_TRUE(b->wait_gate_open(public_url, skip)) << b->process().err_so_far();
  ASSERT_TRUE(holds("(() => { const m = Quorvel.report.current(); return !!m && m.report.url === " + base::json(public_url).dump() +
                    " && !!Quorvel.report.engineRow('local'); })()"));
  EXPECT_TRUE(model.chat_bodies().empty()) << "nothing asked before Explain";
  EXPECT_TRUE(cloud_rows_hidden());
  ASSERT_TRUE(holds("Quorvel.report.engineRow('local').querySelector('.engine-action').textContent === 'Explain'"))
      << local_row();

  // Explain: the server fails, and the row says so with Try again.
  ASSERT_TRUE(click("Quorvel.report.engineRow('local').querySelector('.engine-action')"));
  ASSERT_TRUE(wait_command("explain"));
  EXPECT_EQ(commands("explain")[0], (base::json{{"cmd", "explain"}, {"engine", "local"}}));
  ASSERT_TRUE(holds("Quorvel.report.engineRow('local').dataset.state === 'error'")) << local_row();
  EXPECT_EQ(js("Quorvel.report.engineRow('local').querySelector('.engine-action').textContent"), "\"Try again\"");
  EXPECT_TRUE(cloud_rows_hidden());

  // Try again posts the same command; the answer fills the row: verdict, builder, reasons, AI-written share.
  ASSERT_TRUE(click("Quorvel.report.engineRow('local').querySelector('.engine-action')"));
  ASSERT_TRUE(wait_command("explain", 2));
  EXPECT_EQ(commands("explain")[1], (base::json{{"cmd", "explain"}, {"engine", "local"}}));
  ASSERT_TRUE(holds("Quorvel.report.engineRow('local').dataset.state === 'ready'")) << local_row();
  EXPECT_EQ(local_row(),
            "ready|Likely AI-built, 93%|Builder: Framer;template copy;stock hero section;AI-written share: 20%|Explain");
  EXPECT_EQ(model.chat_bodies().size(), 2u);
  EXPECT_TRUE(cloud_rows_hidden());
  // Every report drawn had them hidden, and nothing was ever asked of the cloud checks.
  std::string out = b->process().out_so_far();
  EXPECT_EQ(out.find("chrome-command: {\"cmd\":\"claude."), std::string::npos);
  EXPECT_EQ(out.find("chrome-command: {\"cmd\":\"openai."), std::string::npos);
  auto row = rect("Quorvel.report.engineRow('local')");
  Shot shot = display.capture_when(shots.path() / "local-row.ppm", [&](const Shot& s) {
    return count_colour(s, row[0], row[1], row[2], row[3], {29, 26, 34}, 60) > 20;
  });
  EXPECT_GT(count_colour(shot, row[0], row[1], row[2], row[3], {29, 26, 34}, 60), 20) << "the row's text is painted";
  stop();
}

// Three corrections of pages called likely AI-built on indirect evidence, at scores 72, 74 and 76.
constexpr const char* kFalsePositives =
    "INSERT INTO verdict_corrections (host, head, label, created_ms, score, evidence) VALUES "
    "('one.example', 'ai_built', 0, 1000, 72, 'indirect'), ('two.example', 'ai_built', 0, 1001, 74, 'indirect'),"
    "('three.example', 'ai_built', 0, 1002, 76, 'indirect');";

TEST_F(ReadScreen, TheLearnedLineIsShownAndEveryChangeRepublishesTheVerdict) {
  server.route("/notes", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, kPage, "text/html"); });
  seed(kFalsePositives);
  start();
  const std::string url = server.url("/notes");
  std::size_t skip = message_count();
  send({{"cmd", "navigate"}, {"url", url}});
  ASSERT_TRUE(b->wait_for_message_after(skip, [&](const base::json& m) {
    return is_type(m, "report") && m["report"].value("url", "") == url && m["fuse"].value("likely_from", 0) == 77;
  }, kPatience)) << "the learned line is the page's Likely line\n" << b->process().err_so_far();

  ASSERT_TRUE(click("document.getElementById('settings')"));
  const std::string section = "document.querySelector('[data-section=learning]')";
  ASSERT_TRUE(holds("Quorvel.panels.current() === 'settings' && !!" + section));
  js(section + ".scrollIntoView({block: 'center'}); 1");
  auto shown = [&] {
    return b->eval_json("JSON.stringify(" + section + ".querySelector('.learning-line').textContent + '|' + " + section +
                        ".querySelector('.learning-count').textContent)")
        .get<std::string>();
  };
  ASSERT_TRUE(eventually([&] { return shown() == "Likely line: 77 (default 70)|Corrections counted: 3 of 3 needed"; })) << shown();

  // The switch off: line 70 at once, and the page's verdict comes again with it.
  skip = message_count();
  ASSERT_TRUE(click(section + ".querySelector('input[data-key=learn_from_corrections]')"));
  ASSERT_TRUE(b->wait_for_message_after(skip, [&](const base::json& m) {
    return is_type(m, "report") && m["report"].value("url", "") == url && m["fuse"].value("likely_from", 0) == 70;
  })) << b->process().err_so_far();
  ASSERT_TRUE(eventually([&] { return shown() == "Likely line: 70 (learning is off)|Corrections counted: 0 of 3 needed"; })) << shown();
  skip = message_count();
  ASSERT_TRUE(click(section + ".querySelector('input[data-key=learn_from_corrections]')"));
  ASSERT_TRUE(b->wait_for_message_after(skip, [&](const base::json& m) {
    return is_type(m, "report") && m["report"].value("url", "") == url && m["fuse"].value("likely_from", 0) == 77;
  })) << b->process().err_so_far();
  ASSERT_TRUE(eventually([&] { return shown() == "Likely line: 77 (default 70)|Corrections counted: 3 of 3 needed"; })) << shown();

  // Reset learning asks first; Cancel sends nothing.
  ASSERT_TRUE(click(section + ".querySelector('.learning-reset')"));
  ASSERT_TRUE(holds("!!document.querySelector('.modal-root .modal') && document.querySelector('.modal-root .modal h2').textContent === 'Reset learning?'"));
  ASSERT_TRUE(click("Array.from(document.querySelectorAll('.modal-root .modal button')).find(x => x.textContent === 'Cancel')"));
  ASSERT_TRUE(holds("!document.querySelector('.modal-root .modal')"));
  EXPECT_TRUE(commands("learning.reset").empty());
  skip = message_count();
  ASSERT_TRUE(click(section + ".querySelector('.learning-reset')"));
  ASSERT_TRUE(click("document.querySelector('.modal-root .modal .btn.danger')"));
  ASSERT_TRUE(wait_command("learning.reset"));
  ASSERT_TRUE(b->wait_for_message_after(skip, [&](const base::json& m) {
    return is_type(m, "learning") && m.value("line", 0) == 70 && m.value("corrections", 99) == 0;
  })) << b->process().err_so_far();
  ASSERT_TRUE(b->wait_for_message_after(skip, [&](const base::json& m) {
    return is_type(m, "report") && m["report"].value("url", "") == url && m["fuse"].value("likely_from", 0) == 70;
  })) << "the verdict on screen is published again after the reset\n" << b->process().err_so_far();
  ASSERT_TRUE(eventually([&] { return shown() == "Likely line: 70, the default|Corrections counted: 0 of 3 needed"; })) << shown();
  stop();
  // The reset is kept: the corrections stay stored, the line stays at 70 after a restart.
  EXPECT_EQ(sql_rows(db(), "SELECT count(*) FROM verdict_corrections"), std::vector<std::string>{"3"});
  start();
  ASSERT_TRUE(b->wait_for_message([](const base::json& m) {
    return is_type(m, "init") && m["learning"].value("line", 0) == 70 && m["learning"].value("corrections", 99) == 0;
  })) << b->process().err_so_far();
  stop();
}

}  // namespace
}  // namespace quorvel::shell::test
