// The page-side locale runtime and the new-tab page in real WebKitGTK views.
#include <gtest/gtest.h>

#include "chrome/locale.h"
#include "chrome/new_tab_page.h"
#include "webview/e2e/e2e_support.h"

namespace quorvel::chrome {
namespace {

using webview::test::Events;
using webview::test::ViewTest;
using webview::test::wait_until;

// A page with the locale data of `language` and the runtime, as the browser's own pages carry them.
std::string runtime_page(const std::string& language, const std::string& body, bool native = true) {
  std::string head = native ? "globalThis.QuorvelNativeLocale=true;globalThis.QuorvelInterfaceLanguage=\"" + language + "\";"
                            : "globalThis.QuorvelSystemLanguage=\"" + language + "\";";
  return "<!doctype html><html><head><meta charset=utf-8></head><body>" + body + "<script>" + head +
         build_locale_data(language) + "\n" + std::string(locale_runtime_script()) + "\n</script></body></html>";
}

class LocaleRuntime : public ViewTest {
 protected:
  webview::WebView open(const std::string& html, webview::IpcHandler ipc = nullptr) {
    return open_loaded(html, events_, std::move(ipc));
  }
  Events events_;
};

TEST_F(LocaleRuntime, TranslatesTextsAndPatterns) {
  auto view = open(runtime_page("de",
                                "<p id=plain data-i18n=Settings>Settings</p>"
                                "<input id=box data-i18n-placeholder=Search data-i18n-aria-label=' Settings '>"));
  const std::pair<std::string, std::string> cases[] = {
      {"QuorvelI18n.locale", "\"de\""},
      {"QuorvelI18n.preference", "\"de\""},
      {"document.documentElement.lang + ' ' + document.documentElement.dir", "\"de ltr\""},
      {"document.getElementById('plain').textContent", "\"Einstellungen\""},
      {"document.getElementById('box').placeholder", "\"Suche\""},
      {"document.getElementById('box').getAttribute('aria-label')", "\" Einstellungen \""},
      {"QuorvelI18n.t('  Settings\\n')", "\"  Einstellungen\\n\""},
      {"QuorvelI18n.t(null) + '|' + QuorvelI18n.t('   ')", "\"|   \""},
      {"QuorvelI18n.t('Search or enter address')", "\"Suchen oder Adresse eingeben\""},  // alias
      {"QuorvelI18n.tf('{0} of {1}', 3)", "\"3 von {1}\""},
      {"QuorvelI18n.tf('{0} of {1}', null, 'x')", "\" von x\""},
      {"QuorvelI18n.td('Hosted on lovable.app')", "\"Gehostet auf lovable.app\""},
      {"QuorvelI18n.td('Hosted on lovable.app', true)", "\"Gehostet auf lovable.app\""},
      // Notices the core builds with a host, or its stand-in, in them.
      {"QuorvelI18n.td('Blocked pop-ups from shop.example')", "\"Pop-ups von shop.example blockiert\""},
      {"QuorvelI18n.td('Blocked pop-ups from this page')", "\"Pop-ups dieser Seite blockiert\""},
      // How the address imitates the brand is a text of the tables too; the hosts stay as they are.
      {"QuorvelI18n.td('shop.example looks like paypal.com: one letter off')",
       "\"shop.example ähnelt paypal.com: ein Buchstabe anders\""},
      // Which fields a form asks for: each of the list's texts.
      {"QuorvelI18n.td('Asks for a password, one-time code')", "\"Fragt nach: Passwort, Einmalcode\""},
      {"QuorvelI18n.td('\"paypal\" in a subdomain of paypal.example.net')",
       "\"„paypal“ in einer Subdomain von paypal.example.net\""},
      // Not an evidence message: a pattern only without the evidence flag.
      {"QuorvelI18n.td('Local checks as you browse. Ctrl+T opens another tab.')",
       "\"Lokale Prüfungen beim Surfen. Ctrl+T öffnet einen weiteren Tab.\""},
      {"QuorvelI18n.td('Local checks as you browse. Ctrl+T opens another tab.', true)",
       "\"Local checks as you browse. Ctrl+T opens another tab.\""},
      {"QuorvelI18n.td('Saved to your library.')", "\"Saved to your library.\""},
      // A pattern's values stay as given, even where a label reads the same; the terminal's reasons are texts.
      {"QuorvelI18n.td('Allow Settings to use Yes?')", "\"Settings erlauben, Yes zu verwenden?\""},
      {"QuorvelI18n.td('Terminal: Terminal is closed')", "\"Terminal: Das Terminal ist geschlossen\""},
      {"QuorvelI18n.td('Sends form data to a Telegram bot', true)", "\"Sendet Formulardaten an einen Telegram-Bot\""},
      // Fewer than four letters: never a pattern, only a key.
      {"QuorvelI18n.td('\"lorem\" x5')", "\"\\\"lorem\\\" x5\""},
      {"QuorvelI18n.td('\"{0}\" x{1}')", "\"\\\"{0}\\\" ×{1}\""},
      {"QuorvelI18n.td('Hosted on ' + 'x'.repeat(5000)).length", "5010"},
      {"QuorvelI18n.td(null)", "\"\""},
      // An evidence number written the English way is written in the language's style; a plain count, a
      // year or a version stays as it is.
      {"QuorvelI18n.td('12 em dashes (177.3 per 1k words)', true)", "\"12 Gedankenstriche (177,3 pro 1.000 Wörter)\""},
      {"QuorvelI18n.td('1,250 em dashes (2024 per 1k words)', true)", "\"1.250 Gedankenstriche (2024 pro 1.000 Wörter)\""},
      {"QuorvelI18n.td('3 em dashes (1.2.3 per 1k words)', true)", "\"3 Gedankenstriche (1.2.3 pro 1.000 Wörter)\""},
      {"QuorvelI18n.number(1234.5, 1) + ' ' + QuorvelI18n.number(78)", "\"1.234,5 78\""},
  };
  for (const auto& [script, expected] : cases) EXPECT_EQ(eval(view, script), expected) << script;
}

TEST_F(LocaleRuntime, ResolvesLanguageTags) {
  auto view = open(runtime_page("en", ""));
  const std::pair<std::string, std::string> cases[] = {
      {"QuorvelI18n.resolve(['zh_TW'])", "\"zh-Hant\""},
      {"QuorvelI18n.resolve('ZH-hans-CN')", "\"zh-Hans\""},
      {"QuorvelI18n.resolve(['zh-HK'])", "\"zh-Hant\""},
      {"QuorvelI18n.resolve(['zh'])", "\"zh-Hans\""},
      {"QuorvelI18n.resolve(['iw-IL'])", "\"he\""},
      {"QuorvelI18n.resolve(['in'])", "\"id\""},
      {"QuorvelI18n.resolve([5, 'system', 'nb-NO', 'pt-BR-u-ca-gregory'])", "\"pt\""},
      {"QuorvelI18n.resolve(['de-x-private'])", "\"de\""},
      {"QuorvelI18n.resolve([])", "\"en\""},
      {"QuorvelI18n.resolve(['fil-PH'])", "\"en\""},
      {"Object.keys(QuorvelI18n.locales).length", "31"},
      {"QuorvelI18n.setLanguage('xx')", "false"},
      // The native page asks the core, which it can't without the chrome's settings call.
      {"QuorvelI18n.setLanguage('de')", "false"},
      {"window.Quorvel = {setSettings: s => window.asked = s}; QuorvelI18n.setLanguage('system')", "true"},
      {"JSON.stringify(window.asked)", "\"{\\\"interface_language\\\":\\\"system\\\"}\""},
  };
  for (const auto& [script, expected] : cases) EXPECT_EQ(eval(view, script), expected) << script;
}

// The system language global picks the locale outside the native chrome; a locale without messages in
// the data falls back to English.
TEST_F(LocaleRuntime, SystemLanguageAndFallback) {
  auto view = open(runtime_page("ar", "<p id=s data-i18n=Settings>Settings</p>", false));
  EXPECT_EQ(eval(view, "QuorvelI18n.locale + ' ' + document.documentElement.dir"), "\"ar rtl\"");
  EXPECT_EQ(eval(view, "document.getElementById('s').textContent"), "\"الإعدادات\"");
  EXPECT_EQ(eval(view, "QuorvelI18n.preference"), "\"system\"");
}

TEST_F(LocaleRuntime, RichTextKeepsItsChildElements) {
  auto view = open(runtime_page(
      "de",
      "<p id=r data-i18n-rich='Local checks as you browse. {0} opens another tab.'>Local checks as you browse. "
      "<kbd id=k>Ctrl+T</kbd> opens another tab.</p><script>window.kept = document.getElementById('k');</script>"));
  const std::string same = "document.getElementById('r').firstElementChild === window.kept";
  EXPECT_EQ(eval(view, "document.getElementById('r').textContent"),
            "\"Lokale Prüfungen beim Surfen. Ctrl+T öffnet einen weiteren Tab.\"");
  EXPECT_EQ(eval(view, same), "true");
  EXPECT_EQ(eval(view, "document.getElementById('r').childNodes.length"), "3");
  EXPECT_EQ(eval(view, "QuorvelI18n.translate(); QuorvelI18n.translate(); " + same), "true");
  EXPECT_EQ(eval(view, "document.getElementById('r').textContent"),
            "\"Lokale Prüfungen beim Surfen. Ctrl+T öffnet einen weiteren Tab.\"");
  // Content added later is translated by the next call.
  EXPECT_EQ(eval(view, "const n = document.createElement('b'); n.setAttribute('data-i18n', 'Start page');"
                       "document.body.append(n); QuorvelI18n.translate(); n.textContent"),
            "\"Startseite\"");
}

TEST_F(LocaleRuntime, NewTabPageInBothForms) {
  std::string normal = render_new_tab_page_in(false, "en");
  std::string secret = render_new_tab_page_in(true, "ar");
  EXPECT_EQ(normal.find("{{"), std::string::npos);
  EXPECT_EQ(secret.find("{{"), std::string::npos);

  std::vector<std::string> posted;
  auto view = open(normal, [&](const webview::IpcRequest& r) { posted.push_back(r.body); });
  const std::pair<std::string, std::string> cases[] = {
      {"document.documentElement.dataset.private", "\"false\""},
      {"document.getElementById('private-note').hidden", "true"},
      {"document.querySelector('h1').textContent", "\"Quorvel. Less AI slop. Built for your LLM.\""},
      {"document.querySelector('#search kbd').textContent", "\"Ctrl+L\""},
      {"document.querySelector('#keys kbd').textContent", "\"Ctrl+T\""},
      {"document.getElementById('today').hidden", "true"},
      {"quorvelToday({read: 1}); document.getElementById('today').textContent", "\"Today: 1 page checked\""},
      {"document.getElementById('today').hidden", "false"},
      {"document.querySelector('#today b').textContent", "\"1\""},
      {"quorvelToday({}); document.getElementById('today').textContent", "\"Nothing checked yet today.\""},
      {"quorvelToday({read: 0.5, hidden: -2}); document.getElementById('today').textContent",
       "\"Nothing checked yet today.\""},
      {"quorvelToday({read: 2.7, hidden: -3, results_hidden: 1, warned: 1200}); "
       "document.getElementById('today').textContent",
       "\"Today: 2 pages checked · 1 search result hidden · 1,200 impersonation warnings\""},
      {"document.getElementById('search').click(); 1", "1"},
      {"var f = document.getElementById('searchField'); f.value = 'exa'; f.dispatchEvent(new Event('input')); 1", "1"},
  };
  for (const auto& [script, expected] : cases) EXPECT_EQ(eval(view, script), expected) << script;
  ASSERT_TRUE(wait_until([&] { return posted.size() >= 2; }));
  EXPECT_EQ(posted[0], R"({"kind":"shortcut","action":"focus_address"})");
  EXPECT_EQ(posted[1], R"({"kind":"shortcut","action":"focus_address","text":"exa"})") << "typing goes on in the address field";

  events_ = {};
  auto private_view = open(secret);
  const std::pair<std::string, std::string> private_cases[] = {
      {"document.documentElement.dataset.private", "\"true\""},
      {"document.documentElement.lang + ' ' + document.documentElement.dir", "\"ar rtl\""},
      {"document.getElementById('private-note').hidden", "false"},
      {"document.querySelector('h1').textContent", "\"التصفح الخاص\""},
      {"document.getElementById('searchField').placeholder", "\"ابحث أو أدخل عنوانًا\""},
      {"quorvelToday({read: 3}); document.getElementById('today').hidden", "true"},
  };
  for (const auto& [script, expected] : private_cases) EXPECT_EQ(eval(private_view, script), expected) << script;
}

}  // namespace
}  // namespace quorvel::chrome
