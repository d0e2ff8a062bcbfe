// The chrome, the new-tab page, the settings panel and a report card as a person sees them in German,
// Japanese and Arabic: every text on screen is a text of that language's table (or a value the page gave,
// such as its address), and none is cut or runs out of its box. The screens are reached by keys (the
// language set in the panel's picker, Ctrl+T, Ctrl+,) and looked at on screenshots.
#include <filesystem>

#include "chrome/locale.h"
#include "shell/e2e/library_screen_support.h"
#include "test_support/http_server.h"

namespace quorvel::shell::test {
namespace {
namespace fs = std::filesystem;

const std::string kPageUrl = "http://tide-notes.macaly.app/";

// A builder's page with its badge and runtime: its report has a verdict, a builder and evidence details.
const char* kBuilderPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Tide Notes</title>"
    "<script src=\"http://cdn.macaly.app/runtime.js\"></script></head>"
    "<body><main><h1>Tide notes</h1><p>High water at the harbour is at six this evening.</p></main>"
    "<a href=\"http://macaly.com/\">Made with AI in Macaly</a></body></html>";

// In the page: what is wrong with the texts shown under `root`, as {"english": [...], "cut": [...], "texts": n}.
//  - "english": a shown text that is no value of the table (`values`, whose "{0}" stands for any value),
//    unless it holds fewer than two letters, is an address or code, a clock time as the language writes it,
//    or is among `given` (names and what the page supplied);
//  - "cut": a translated text outside the box that clips it, or in a box that ends it with an ellipsis or
//    clamps its lines.
// A text whose element takes its words from a pattern with child elements (data-i18n-rich) is read whole.
std::string texts_script(const std::string& root, const base::json& values, const std::vector<std::string>& given) {
  return "(() => { const root = " + root + "; if (!root) return JSON.stringify({missing: true});"
         " const values = " + values.dump() + ", given = " + base::json(given).dump() + ";"
         " const plain = new Set(), patterns = [];"
         " const esc = s => s.replace(/[.*+?^${}()|[\\]\\\\]/g, '\\\\$&');"
         " for (const v of values) { plain.add(v.trim());"
         "   if (/\\{\\d+\\}/.test(v)) patterns.push(new RegExp('^' + v.trim().split(/\\{\\d+\\}/).map(esc).join('[\\\\s\\\\S]*?') + '$')); }"
         " const periods = [1, 13].flatMap(h => new Intl.DateTimeFormat(document.documentElement.lang || undefined, {hour: 'numeric', hour12: true})"
         "   .formatToParts(new Date(2020, 0, 1, h)).filter(p => p.type === 'dayPeriod').map(p => p.value));"
         " const clock = s => /\\d/.test(s) && periods.reduce((t, p) => t.split(p).join(''), s).replace(/[\\s\\p{P}\\p{S}\\d]/gu, '') === '';"
         " const known = s => plain.has(s) || clock(s) || patterns.some(p => p.test(s)) || given.some(g => s === g || s.includes(g) && s.replace(g, '').replace(/[\\s\\p{P}\\p{S}\\d]/gu, '') === '');"
         " const name = e => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + (typeof e.className === 'string' && e.className.trim() ? '.' + e.className.trim().split(/\\s+/).join('.') : '');"
         " const shown = e => { for (let x = e; x; x = x.parentElement) { const s = getComputedStyle(x);"
         "   if (s.display === 'none' || s.visibility === 'hidden' || Number(s.opacity) < 0.3) return false; if (x === root) break; }"
         "   const r = e.getBoundingClientRect(); return r.width > 0 && r.height > 0; };"
         " const out = {english: [], cut: [], texts: 0}, done = new Set();"
         " const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);"
         " for (let n; (n = walker.nextNode());) {"
         "   const raw = n.textContent.trim(); if (!raw || !n.parentElement || !shown(n.parentElement)) continue;"
         "   const rich = n.parentElement.closest('[data-i18n-rich]'), owner = rich && root.contains(rich) ? rich : n.parentElement;"
         "   if (done.has(owner) && rich) continue; done.add(owner);"
         "   const text = (rich ? owner.textContent : raw).replace(/\\s+/g, ' ').trim();"
         "   if ((text.match(/\\p{L}/gu) || []).length < 2 || n.parentElement.closest('svg, pre, code, kbd')) continue;"
         "   if (/^(https?:\\/\\/)?[\\w.-]+\\.[a-z]{2,}(:\\d+)?(\\/\\S*)?$|^https?:\\/\\/\\S+$/i.test(text)) continue;"
         "   out.texts++;"
         "   if (!known(text)) { out.english.push(name(owner) + ': ' + text); continue; }"
         "   const range = document.createRange(); range.selectNodeContents(n); const t = range.getBoundingClientRect();"
         "   for (let x = n.parentElement; x && x !== document.documentElement; x = x.parentElement) {"
         "     const s = getComputedStyle(x), b = x.getBoundingClientRect();"
         "     if (b.width < 2 || b.height < 2) break;"
         "     if (s.textOverflow === 'ellipsis' && x.scrollWidth > x.clientWidth + 1) { out.cut.push('ellipsis ' + name(x) + ': ' + text); break; }"
         "     if (s.webkitLineClamp && s.webkitLineClamp !== 'none' && x.scrollHeight > x.clientHeight + 1) { out.cut.push('clamped ' + name(x) + ': ' + text); break; }"
         "     if ((s.overflowX === 'hidden' || s.overflowX === 'clip') && (t.left < b.left - 1 || t.right > b.right + 1)) { out.cut.push('cut by ' + name(x) + ': ' + text + ' ' + Math.round(t.left) + '..' + Math.round(t.right) + ' of ' + Math.round(b.left) + '..' + Math.round(b.right)); break; }"
         "     if (s.overflowY === 'hidden' && x.scrollHeight > x.clientHeight + 1 && (t.top < b.top - 1 || t.bottom > b.bottom + 1)) { out.cut.push('cut below ' + name(x) + ': ' + text); break; }"
         "     if (x === root) break; }"
         " }"
         " return JSON.stringify(out); })()";
}

struct LocaleScreens : LibraryScreen, ::testing::WithParamInterface<const char*> {
  qt::HttpServer server;

  bool until_js(const std::string& script, const std::string& value = "true", bool page = false) {
    return eventually([&] { return (page ? b->page_eval(script) : b->eval(script)) == value; });
  }

  void SetUp() override {
    server.route(kPageUrl, [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, kBuilderPage, "text/html"); });
    server.route("http://cdn.macaly.app/runtime.js", [](const qt::HttpRequest&) {
      return qt::HttpResponse::text(200, "window.macalyRuntime = 1;", "text/javascript");
    });
  }
  std::map<std::string, std::string> proxy_env() {
    return proxied_env(server.url(""));
  }
  // The table's texts (the English ones too for a key the language writes as English does).
  base::json values() {
    base::json out = base::json::array();
    for (const auto& [key, value] : chrome::locale_cache_get(GetParam())->items())
      if (value.is_string()) out.push_back(value);
    return out;
  }
  // Checks the texts under `root` (in the chrome, or with `page` in the active tab's page) and keeps the
  // screenshot under `name`.
  void check(const std::string& what, const std::string& root, const std::vector<std::string>& given, bool page = false) {
    // Looked at once the view has faded in.
    ASSERT_TRUE(until_js("(() => { let o = 1; for (let x = " + (page ? std::string("document.body") : root) +
                         "; x; x = x.parentElement) o *= Number(getComputedStyle(x).opacity); return o > 0.99; })()", "true", page))
        << what;
    std::string script = texts_script(root, values(), given);
    std::string text = page ? b->page_eval(script) : b->eval(script);
    auto outer = base::json::parse(text, nullptr, false);
    auto found = outer.is_string() ? base::json::parse(outer.get<std::string>(), nullptr, false) : outer;
    ASSERT_TRUE(found.is_object() && !found.contains("missing")) << what << ": " << text;
    EXPECT_GT(found.value("texts", 0), 0) << what;
    for (const auto& e : found["english"]) ADD_FAILURE() << what << " in " << GetParam() << ", not translated: " << e.get<std::string>();
    for (const auto& c : found["cut"]) ADD_FAILURE() << what << " in " << GetParam() << ", " << c.get<std::string>();
  }
  // Picks the test's language in the settings panel, opened by its key, and waits for the chrome to come
  // back in it, with the settings open at the language choice.
  void pick_language() {
    const std::string lang = GetParam();
    key("ctrl+comma");
    ASSERT_TRUE(until_js("Quorvel.panels.current() === 'settings'")) << b->process().err_so_far();
    ASSERT_TRUE(until_js("(() => { const s = document.querySelector('#panel-settings select[data-key=\"interface_language\"]');"
                         " if (!s) return false; s.focus(); return document.activeElement === s; })()"));
    // The picker lists each language by its own name (English is the language the browser starts in).
    if (lang != "en") {
      std::string own_name = base::json::parse(chrome::locale_metadata_text())["locales"][lang].value("name", "");
      ASSERT_TRUE(until_js("(() => { const s = document.activeElement;"
                           " const o = [...s.options].find(o => o.textContent === " + base::json(own_name).dump() + ");"
                           " if (!o) return false; s.value = o.value; s.dispatchEvent(new Event('change', {bubbles: true})); return true; })()"));
      ASSERT_TRUE(until_js("document.documentElement.lang", "\"" + lang + "\"")) << b->process().err_so_far();
      EXPECT_EQ(js("document.documentElement.dir"), lang == "ar" ? "\"rtl\"" : "\"ltr\"");
      // The chrome came back in the language with the settings open at the language choice, in view.
      ASSERT_TRUE(until_js("Quorvel.panels.current() === 'settings'")) << b->process().err_so_far();
      EXPECT_TRUE(until_js("(() => { const s = document.querySelector('[data-section=\"language\"]').getBoundingClientRect();"
                           " return s.top >= 0 && s.top < innerHeight; })()"))
          << "the language section is in view";
    }
  }
  void keep_shot(const std::string& name) {
    fs::path file = shots.path() / (name + ".ppm");
    display.capture(file);
    if (const char* keep = std::getenv("QUORVEL_KEEP_SHOTS"))
      fs::copy_file(file, fs::path(keep) / ("locale-" + std::string(GetParam()) + "-" + name + ".ppm"),
                    fs::copy_options::overwrite_existing);
  }
};

TEST_P(LocaleScreens, EveryShownTextIsTheLanguagesOwnAndWhole) {
  const std::string lang = GetParam();
  start(proxy_env());
  if (IsSkipped() || HasFatalFailure()) return;

  pick_language();
  if (HasFatalFailure()) return;
  // The assistant providers' names are shown as they are.
  check("the settings panel", "document.getElementById('panel-settings')", {"Quorvel", "Anthropic", "OpenRouter", "Vararero"});
  keep_shot("settings");
  // Escape on a focused select is the select's own: the panel is closed from elsewhere in it.
  ASSERT_TRUE(until_js("(() => { if (document.activeElement && document.activeElement.tagName === 'SELECT') document.activeElement.blur();"
                       " return !document.activeElement || document.activeElement.tagName !== 'SELECT'; })()"));
  key("Escape");
  ASSERT_TRUE(until_js("!Quorvel.panels.current()"));

  // The report card of a builder's page, in a tab of its own.
  key("ctrl+t");
  ASSERT_TRUE(until_js("document.querySelectorAll('#sbTabs .tab-item').length === 2")) << b->process().err_so_far();

  std::size_t mark = b->messages().size();
  b->send(base::json{{"cmd", "navigate"}, {"url", kPageUrl}}.dump());
  ASSERT_TRUE(b->wait_for_message_after(mark, [](const base::json& m) {
    return m.value("type", "") == "report" && m.contains("report") && m["report"].value("url", "") == kPageUrl;
  })) << b->process().err_so_far();
  ASSERT_TRUE(until_js("getComputedStyle(document.getElementById('reportView')).display !== 'none'"));
  const std::vector<std::string> page_given = {kPageUrl, "tide-notes.macaly.app", "macaly.app", "cdn.macaly.app", "Macaly",
                                               "Tide Notes", "Made with AI in Macaly", "Quorvel"};
  check("the report card", "document.getElementById('reportView')", page_given);
  check("the chrome", "document.body", page_given);
  keep_shot("report");

  // At 1366 by 768, the common laptop screen: the chrome with the report, the Library and the settings.
  std::string xid = input->out({"search", "--onlyvisible", "--pid", std::to_string(b->process().pid())});
  xid = xid.substr(0, xid.find('\n'));
  ASSERT_TRUE(input->run({"windowsize", "--sync", xid, "1366", "768"}));
  ASSERT_TRUE(until_js("Math.abs(innerWidth - 1366) < 40 && Math.abs(innerHeight - 768) < 80")) << js("innerWidth + 'x' + innerHeight");
  check("the chrome at 1366x768", "document.body", page_given);
  keep_shot("report-1366");
  key("ctrl+h");
  ASSERT_TRUE(until_js("Quorvel.panels.current() === 'library'")) << js("Quorvel.panels.current()");
  check("the Library at 1366x768", "document.getElementById('panel-library')", page_given);
  keep_shot("library-1366");
  key("Escape");
  ASSERT_TRUE(until_js("!Quorvel.panels.current()"));
  key("ctrl+comma");
  ASSERT_TRUE(until_js("Quorvel.panels.current() === 'settings'"));
  // The settings now also name the open page (its integrations).
  check("the settings at 1366x768", "document.getElementById('panel-settings')", {"Quorvel", "Anthropic", "OpenRouter", "Vararero", "Tide Notes"});
  keep_shot("settings-1366");
  stop();
}

// The new tab Ctrl+T opens is shown at once, and its page is in the language too.
TEST_P(LocaleScreens, ANewTabByItsKeyIsInTheLanguage) {
  const std::string lang = GetParam();
  start(proxy_env());
  if (IsSkipped() || HasFatalFailure()) return;
  pick_language();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(until_js("(() => { if (document.activeElement && document.activeElement.tagName === 'SELECT') document.activeElement.blur();"
                       " return !document.activeElement || document.activeElement.tagName !== 'SELECT'; })()"));
  key("Escape");
  ASSERT_TRUE(until_js("!Quorvel.panels.current()"));
  std::size_t mark = b->messages().size();
  key("ctrl+t");
  ASSERT_TRUE(until_js("document.querySelectorAll('#sbTabs .tab-item').length === 2")) << "the new tab is in the rail at once";
  auto opened = b->find_message_after(mark, [](const base::json& m) { return is_type(m, "tabs") && m["tabs"].size() == 2; });
  ASSERT_TRUE(opened && (*opened)["active"].is_number()) << b->process().err_so_far();
  const uint64_t tab = (*opened)["active"].get<uint64_t>();
  EXPECT_TRUE(until_js("document.querySelector('#sbTabs .tab-item[aria-selected=\"true\"]').dataset.tab === '" +
                       std::to_string(tab) + "'"))
      << "the new tab is the one shown";
  // Its page has committed: before that, a script given to its view is only queued, never answered.
  ASSERT_TRUE(b->wait_for_message_after(mark, [&](const base::json& m) {
    return is_type(m, "tab") && m["tab"].value("id", uint64_t{0}) == tab && m["tab"].value("document_ready", false);
  })) << b->process().err_so_far();
  std::string page_lang;
  ASSERT_TRUE(eventually([&] { return (page_lang = b->page_eval("document.documentElement.lang")) == "\"" + lang + "\""; }))
      << "the page's language: " << page_lang << b->process().err_so_far();
  check("the new-tab page", "document.body", {"Quorvel", "Ctrl+L", "Ctrl+T"}, true);
  keep_shot("new-tab");
  stop();
}

INSTANTIATE_TEST_SUITE_P(Languages, LocaleScreens, ::testing::Values("en", "de", "ja", "ar"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace quorvel::shell::test
