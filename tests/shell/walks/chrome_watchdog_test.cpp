// The chrome must never freeze: every kind of message the browser sends it, delivered the way the browser
// delivers them, with hostile and large payloads, each batch taken and answered for before the next.
#include "shell/walks/walk_support.h"

namespace quorvel::shell::test {
namespace {

// Every message type the chrome listens for.
constexpr const char* kTypes[] = {
    "agent", "board", "board.changed", "bookmarks", "bookmarks.saved", "canvas.appearance", "canvas.models",
    "canvas.open", "canvas.open.error", "canvas.result", "canvas.saved", "command.open", "command.results",
    "continuity", "continuity.preview", "continuity.result", "document.ready", "downloads", "downloads.item",
    "find.open", "find.result", "focus_address", "gate", "highlight", "highlight.preview", "history.cleared",
    "history.results", "icons", "import.cancelled", "import.done", "import.error", "import.preview",
    "import.progress", "import.sources", "init", "instances", "integrations.connect", "integrations.copy",
    "integrations.info", "integrations.result", "knowledge", "knowledge.assistant.reset",
    "knowledge.assistant.result", "knowledge.reset", "layout", "learning", "loaded", "loading", "local.chat",
    "local.models", "local.qwen", "local.vision", "nav", "net.log", "page.focus", "panel.open", "perf",
    "personal", "personal.error", "plugins.preview", "rail.reset", "report", "responsive.set",
    "responsive.toggle", "scanning", "serp", "session.claude_opened", "session.connected",
    "session.disconnected", "session.error", "session.open", "session.rpc", "session.toggle", "settings",
    "sidebar.toggle", "site", "site_operation", "site_permissions", "skipped", "sync.status", "tab", "tabs",
    "terminal.closed", "terminal.output", "terminal.script", "terminal.started", "toast", "update.status", "zoom"};

// How many hostile values `barrage_script` knows.
constexpr int kHostileValues = 14;

// Builds, inside the chrome, the batch of one message type and one hostile value (wrong kinds, a 1 MB text,
// markup, a deep nesting, a long list): every key the messages use set to it at once, then each key alone
// (the first value's batch also has the type alone), and delivers it as the browser does. Gives the number
// of messages and the handler failures seen. A type's whole barrage in one script would hold the chrome's
// page for longer than a loaded machine lets the watchdog wait for an answer (it then takes the chrome for
// frozen and starts it again); the browser never sends that much at once.
std::string barrage_script(const std::string& type, int value) {
  return "(() => {"
         "const keys = ['tab','tabs','url','title','text','message','state','kind','report','fuse','spoof','items',"
         "'list','settings','panel','mode','id','req','ok','error','results','entries','groups','active','data',"
         "'status','progress','value','reason','icons','models','result','sources','html','mods','plugins'];"
         "const big = 'x'.repeat(1 << 20);"
         "let deep = []; for (let i = 0; i < 2000; i++) deep = [deep];"
         "const many = Array.from({length: 5000}, (_, i) => ({id: i, url: 'http://a.example/' + i, title: big.slice(0, 64)}));"
         "const values = [null, 0, -1, 1e308, true, '', big, '<img src=x onerror=alert(1)>', [], {}, deep, many,"
         " {__proto__: null, type: 'x'}, {tab: 1e308, url: {}, toString: 1}];"
         "const type = " + base::json(type).dump() + ", at = " + std::to_string(value) + ";"
         "const failed = []; const was = console.error;"
         "console.error = (...a) => { failed.push(a.map(String).join(' ').slice(0, 200)); };"
         "let n = 0;"
         "try {"
         "  const batch = at === 0 ? [{type}] : [], v = values[at];"
         "  { const m = {type}; for (const k of keys) m[k] = v; batch.push(m); }"
         "  for (const k of keys) batch.push({type, [k]: v});"
         "  n = batch.length;"
         // As the browser's delivery script does: one receive per message, a throwing one logged.
         "  for (const m of batch) { try { window.quorvel.receive(m); } catch (e) { console.error(e); } }"
         "} finally { console.error = was; }"
         "return JSON.stringify({n, failed: failed.slice(0, 5)});"
         "})()";
}

class ChromeWatchdog : public Walk {};

TEST_F(ChromeWatchdog, EveryMessageKindWithHostilePayloadsIsTakenAndTheChromeAnswersAfterEach) {
  start();
  locate();
  std::string failures;
  for (const char* type : kTypes) {
    int n = 0;
    for (int value = 0; value < kHostileValues; ++value) {
      auto out = b->eval_json(barrage_script(type, value));
      ASSERT_TRUE(out.is_object()) << type << " " << value << ": the chrome did not answer after the batch: " << out.dump()
                                   << b->process().err_so_far();
      n += out.value("n", 0);
      for (const auto& f : out["failed"]) failures += std::string(type) + ": " + f.get<std::string>() + "\n";
    }
    EXPECT_GT(n, 400) << type;
  }
  EXPECT_EQ(b->process().err_so_far().find("starting it again"), std::string::npos) << "the chrome was taken for frozen";
  // A handler that fails on a payload is caught and logged, so it cannot stop the delivery; listed here
  // for whoever reads the log.
  if (!failures.empty()) std::printf("handler failures:\n%s", failures.c_str());
}

// After the same barrage a person still reaches the chrome.
TEST_F(ChromeWatchdog, AfterEveryMessageKindTheAddressFieldAndSettingsAnswerAPerson) {
  server.route("/green", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(200, colour_page("Green", {20, 160, 90}), "text/html");
  });
  start();
  locate();
  for (const char* type : kTypes)
    for (int value = 0; value < kHostileValues; ++value)
      ASSERT_TRUE(b->eval_json(barrage_script(type, value)).is_object()) << type << " " << value << b->process().err_so_far();
  EXPECT_EQ(b->process().err_so_far().find("starting it again"), std::string::npos) << "the chrome was taken for frozen";

  // Whatever the messages opened, Escape closes it; then the chrome answers a person: the address field
  // takes typing and Enter opens the page.
  for (int i = 0; i < 4; ++i) key("Escape");
  click("document.getElementById('address')");
  key("ctrl+a");
  std::size_t mark = b->messages().size();
  type(server.url("/green"));
  key("Return");
  EXPECT_TRUE(gate_state("open", server.url("/green"), mark)) << "the address field no longer answers";
  click("document.getElementById('settings')");
  EXPECT_TRUE(eventually_drawn("document.getElementById('panel-settings')", [](const std::string& t) { return !t.empty(); }))
      << "the settings button no longer answers";
}

}  // namespace
}  // namespace quorvel::shell::test
