// The page ruler in real pages: its operations, every error code, the change limit, undo conflicts and
// the refusals.
#include <gtest/gtest.h>

#include "app/once_values.h"
#include "page_view_test.h"

namespace quorvel::pagetools {
namespace {

using test::PageViewTest;

std::string deep_page() {
  // 60 levels of a second <div>: the tag path alone is longer than 1,000 characters.
  std::string nest;
  for (int i = 0; i < 60; ++i) nest += "<div></div><div>";
  nest += "<span class=deepest>deep</span>";
  for (int i = 0; i < 60; ++i) nest += "</div>";
  return "<!doctype html><html><head><title>Ruler</title></head><body>"
         "<main><h1 id=title style='margin:0;height:40px'>Heading</h1>"
         "<p class=a>First</p><p class=a>Second</p>"
         "<div id=box style='position:absolute;left:100px;top:200px;width:50px;height:20px'>Box</div>"
         "<div id=other style='position:absolute;left:180px;top:260px;width:10px;height:10px'></div>"
         "<div id=host></div></main>" + nest +
         "<script>document.getElementById('host').attachShadow({mode:'open'}).innerHTML='<b>in</b>';</script>"
         "</body></html>";
}

class Ruler : public PageViewTest {
 protected:
  base::json ruler(webview::WebView& v, const base::json& args) { return run(v, ruler_script(args)); }
};

TEST_F(Ruler, ErrorCodes) {
  auto& v = open("/ruler", deep_page());
  const std::string agent = app::script_namespace_once() + "Agent";
  const std::pair<base::json, std::string> cases[] = {
      {{{"op", "inspect"}, {"selector", ".deepest"}}, "SELECTOR_TOO_LONG"},
      {{{"op", "inspect"}, {"ref", 12}}, "INVALID_TARGET"},
      {{{"op", "inspect"}, {"ref", "e1"}, {"selector", "h1"}}, "INVALID_TARGET"},
      {{{"op", "inspect"}, {"ref", "e1"}}, "SNAPSHOT_REQUIRED"},
      {{{"op", "css"}}, "NO_SELECTION"},
      {{{"op", "inspect"}, {"selector", std::string(1001, 'a')}}, "INVALID_SELECTOR"},
      {{{"op", "inspect"}, {"selector", "a["}}, "INVALID_SELECTOR"},
      {{{"op", "query"}, {"selector", ""}}, "INVALID_SELECTOR"},
      {{{"op", "inspect"}, {"selector", "p.a"}}, "AMBIGUOUS_SELECTOR"},
      {{{"op", "inspect"}, {"selector", "#missing"}}, "NOT_FOUND"},
      {{{"op", "query"}, {"selector", "p"}, {"limit", 0}}, "INVALID_LIMIT"},
      {{{"op", "query"}, {"selector", "p"}, {"limit", 21}}, "INVALID_LIMIT"},
      {{{"op", "changes"}, {"offset", 101}}, "INVALID_LIMIT"},
      {{{"op", "inspect"}, {"selectors", base::json::array()}}, "INVALID_TARGET"},
      {{{"op", "inspect"}, {"selectors", {"#box"}}, {"selector", "#box"}}, "INVALID_TARGET"},
      {{{"op", "measure"}, {"selector", "#box"}}, "INVALID_TARGET"},
      {{{"op", "style"}, {"selector", "#box"}, {"property", "color"}, {"value", "url(x)"}}, "INVALID_STYLE"},
      {{{"op", "style"}, {"selector", "#box"}, {"property", "color"}, {"value", "red; top: 0"}}, "INVALID_STYLE"},
      {{{"op", "style"}, {"selector", "#box"}, {"property", "top"}, {"value", "1px"}}, "INVALID_STYLE"},
      {{{"op", "style"}, {"selector", "#box"}, {"property", "color"}, {"value", "notacolour"}}, "INVALID_STYLE"},
      {{{"op", "text"}, {"selector", "main"}, {"value", "x"}}, "INVALID_OPERATION"},
      {{{"op", "fly"}}, "INVALID_OPERATION"},
      {{{"op", "summary"}, {"detail", "short"}}, "INVALID_DETAIL"},
  };
  for (const auto& [args, code] : cases) {
    base::json r = ruler(v, args);
    EXPECT_EQ(r.value("code", ""), code) << args.dump().substr(0, 200) << " -> " << r.dump().substr(0, 300);
    EXPECT_TRUE(r["error"].is_string() && r["hint"].is_string()) << r.dump();
  }
  // Refs through the agent's page bridge: gone, or in a shadow root.
  eval(v, "window['" + agent + "'] = {designElement: (r) => { if (r !== 'e2') throw new Error('No element'); "
          "return document.getElementById('host').shadowRoot.firstChild; }, documentId: () => 'doc-1'}");
  EXPECT_EQ(ruler(v, {{"op", "inspect"}, {"ref", "e1"}})["code"], "STALE_REF");
  EXPECT_EQ(ruler(v, {{"op", "inspect"}, {"ref", "e2"}})["code"], "UNSUPPORTED_TARGET");
}

TEST_F(Ruler, OperationsAnswerInCssPixels) {
  auto& v = open("/ruler", deep_page());
  base::json q = ruler(v, {{"op", "query"}, {"selector", "div"}});
  EXPECT_EQ(q["elements"].size(), 10u);
  EXPECT_GT(q["total"].get<int>(), 100);
  EXPECT_EQ(q["truncated"], true);
  EXPECT_EQ(q["schema_version"], 1);
  EXPECT_EQ(q["units"], "CSS px");
  EXPECT_EQ(q["viewport"]["width"], 800);

  base::json m = ruler(v, {{"op", "measure"}, {"selector", "#box"}, {"other", "#other"}});
  EXPECT_EQ(m["horizontal"], 30);
  EXPECT_EQ(m["vertical"], 40);
  EXPECT_EQ(m["deltaX"], 80);
  EXPECT_EQ(m["measurement"], "edge_gap");
  EXPECT_EQ(m["first_selector"], "#box");

  base::json compact = ruler(v, {{"op", "inspect"}, {"selector", "#title"}, {"detail", "compact"}});
  EXPECT_EQ(compact["css"].size(), 9u);
  EXPECT_EQ(compact["rect"].size(), 4u);
  EXPECT_EQ(compact["text"], "Heading");
  base::json sel = ruler(v, {{"op", "select"}, {"selector", "p.a:nth-of-type(2)"}});
  EXPECT_EQ(sel["selector"], "html > body > main > p:nth-of-type(2)");
  EXPECT_EQ(sel["css"].size(), 24u);
  base::json s = ruler(v, {{"op", "summary"}});
  EXPECT_EQ(s["open"], true);
  EXPECT_EQ(s["picking"], false) << "select opens without picking";
  EXPECT_EQ(s["selected"]["label"], "Second");
  ruler(v, {{"op", "open"}});
  EXPECT_EQ(ruler(v, {{"op", "summary"}})["picking"], true);
  EXPECT_NE(ruler(v, {{"op", "css"}})["css"].get<std::string>().find("p:nth-of-type(2) {\n  display: block;"),
            std::string::npos);
  EXPECT_EQ(ruler(v, {{"op", "close"}})["open"], false);
  EXPECT_EQ(ruler(v, {{"op", "summary"}})["open"], false);
}

TEST_F(Ruler, ChangeLimitAndUndoConflicts) {
  auto& v = open("/ruler", deep_page());
  for (int i = 0; i < 100; ++i) {
    base::json r = ruler(v, {{"op", "style"}, {"selector", "#box"}, {"property", "opacity"},
                             {"value", "0." + std::to_string(i % 9 + 1)}, {"detail", "compact"}});
    ASSERT_EQ(r["change_count"], i + 1) << r.dump();
  }
  EXPECT_EQ(ruler(v, {{"op", "style"}, {"selector", "#box"}, {"property", "opacity"}, {"value", "1"}})["code"],
            "CHANGE_LIMIT");
  base::json text = ruler(v, {{"op", "text"}, {"selector", "#box"}, {"value", "new"}});
  EXPECT_EQ(text["code"], "INVALID_OPERATION");
  EXPECT_EQ(text["error"], "Undo changes before adding more (100 change limit).");
  base::json page = ruler(v, {{"op", "changes"}, {"offset", 100}, {"limit", 20}});
  EXPECT_EQ(page["changes"].size(), 0u);
  EXPECT_EQ(page["total"], 100);
  EXPECT_EQ(ruler(v, {{"op", "undo"}})["restored"], 1);
  EXPECT_EQ(ruler(v, {{"op", "text"}, {"selector", "#box"}, {"value", "new"}})["change_count"], 100);
  EXPECT_EQ(eval(v, "document.getElementById('box').textContent"), "\"new\"");
  EXPECT_EQ(ruler(v, {{"op", "revert"}})["restored"], 100);
  EXPECT_EQ(eval(v, "document.getElementById('box').textContent + '|' + document.getElementById('box').style.opacity"),
            "\"Box|\"");

  // The page changes the property after the preview: undo keeps the page's value.
  ruler(v, {{"op", "style"}, {"selector", "#title"}, {"property", "color"}, {"value", "red"}});
  eval(v, "document.getElementById('title').style.color = 'blue'");
  base::json u = ruler(v, {{"op", "undo"}});
  EXPECT_EQ(u["restored"], 0);
  EXPECT_EQ(u["conflicts"], 1);
  EXPECT_EQ(eval(v, "document.getElementById('title').style.color"), "\"blue\"");
  // An empty value removes the inline property and still counts as a change.
  base::json e = ruler(v, {{"op", "style"}, {"selector", "#title"}, {"property", "color"}, {"value", ""}});
  EXPECT_EQ(e["change_count"], 1);
  EXPECT_EQ(eval(v, "document.getElementById('title').style.color"), "\"\"");
}

TEST_F(Ruler, SensitiveFieldsSignInHostsAndFramesAreRefused) {
  auto& v = open("/ruler", deep_page());
  ruler(v, {{"op", "style"}, {"selector", "#box"}, {"property", "color"}, {"value", "red"}});
  ruler(v, {{"op", "text"}, {"selector", "#title"}, {"value", "Changed"}});
  eval(v, "document.body.insertAdjacentHTML('beforeend', '<input autocomplete=cc-number>')");
  EXPECT_EQ(ruler(v, {{"op", "summary"}}), base::json({{"unavailable", true}}));
  EXPECT_EQ(eval(v, "document.getElementById('box').style.color + '|' + document.getElementById('title').textContent"),
            "\"|Heading\"")
      << "the previews were reverted";

  auto& signin = open("/signin", "<!doctype html><p>hi</p>");
  EXPECT_EQ(run(signin, as_sign_in_host(ruler_script({{"op", "open"}}))), base::json({{"unavailable", true}}));
  server_.route("/inner", {.body = "<!doctype html><p>inner</p>"});
  auto& framed = open("/framed", "<!doctype html><iframe src='/inner'></iframe>");
  ASSERT_TRUE(test::wait_until([&] {
    return eval(framed, "!!document.querySelector('iframe').contentDocument.querySelector('p')") == "true";
  }));
  EXPECT_EQ(run_in_frame(framed, ruler_script({{"op", "open"}})), base::json({{"unavailable", true}}));
}

}  // namespace
}  // namespace quorvel::pagetools
