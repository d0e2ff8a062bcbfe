// Every verdict, headline, reason and evidence text the analysis produces over the test pages (the gold set,
// the scan fixtures and the fuzz seeds), as the report card, the gate, the badge and the evidence board show
// it in each language: resolved by the chrome's own page-side runtime (ui/locale.js, run under node) the way
// those views call it, and then held to these rules:
//  - the text is a key of the tables or fills one of their patterns (a name or a phrase quoted from the
//    page may stand as it is);
//  - a value filled into a pattern is a value of the page (a host, a count, a name), never English wording
//    of the analysis ("Sendet Formulardaten an a Telegram bot");
//  - the pattern's translation has the same placeholders as its key;
//  - numbers are written in the language's style ("177,3 pro 1.000 Wörter").
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "analysis/eval/gold.h"
#include "analysis/fusion/fusion.h"
#include "analysis/pipeline/analyze_page.h"
#include "analysis/report/evidence_texts.h"
#include "base/json.h"
#include "chrome/locale.h"

namespace quorvel::chrome {
namespace {

namespace fs = std::filesystem;
using base::json;

// How a view resolves a text: a headline or a category as a key ("t"), a finding's label or a gate's reason
// by any pattern ("td"), a finding's detail by the evidence patterns only ("te").
struct Shown {
  std::string text;
  std::string how;
  std::string where;
};

// Findings whose detail is the page's own words as written (its meta description), never a text of ours.
const std::set<std::string, std::less<>> kPageWordsDetails = {"default_description"};

void add_list(std::vector<Shown>& out, const analysis::EvidenceList& list, const std::string& where) {
  for (const auto& item : list) {
    if (!item.label.empty()) out.push_back({item.label, "td", where + " label"});
    if (!item.detail.empty() && !kPageWordsDetails.contains(item.id))
      out.push_back({item.detail, "te", where + " detail of " + item.label});
    if (!item.category_name.empty()) out.push_back({std::string(item.category_name), "t", where + " category"});
  }
}

void add_report(std::vector<Shown>& out, const analysis::ProvenanceReport& report, const std::string& id) {
  add_list(out, report.signals, id);
  add_list(out, report.slop.signals, id + " mass-produced");
  add_list(out, report.spoof.signals, id + " impersonation");
  add_list(out, report.ai_content.signals, id + " declared");
  for (std::string_view label : {report.slop.label, report.spoof.label, report.ai_content.label, report.verdict_label})
    out.push_back({std::string(label), "t", id + " headline"});
  auto fused = analysis::fuse_verdict(report, nullptr, {});
  out.push_back({std::string(fused.label), "t", id + " verdict"});
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What the views show of the test pages' reports.
std::vector<Shown> report_texts() {
  std::vector<Shown> out;
  const fs::path fixtures = QUORVEL_FIXTURES;
  std::string gold = (fixtures / "gold" / "gold.jsonl").string();
  auto rows = analysis::read_gold_rows(gold);
  EXPECT_TRUE(rows.has_value());
  if (rows) {
    for (const auto& row : *rows) {
      auto report = analysis::score_gold_row(analysis::gold_folder(gold), row);
      EXPECT_TRUE(report.has_value()) << row.id;
      if (report) add_report(out, *report, row.id);
    }
  }
  // The scan fixtures name their address on the first line of their text report.
  for (std::string name : {"builder_site", "phishing_site", "plain_site"}) {
    std::string summary = read_text(fixtures / "analysis" / (name + ".txt"));
    analysis::PageInput input;
    input.url = summary.substr(0, summary.find('\n'));
    input.html = read_text(fixtures / "analysis" / (name + ".html"));
    auto report = analysis::analyze_page(input);
    EXPECT_TRUE(report.has_value()) << name;
    if (report) add_report(out, *report, name);
  }
  // The fuzz seeds are hostile pages; each is read under a look-alike address.
  for (const auto& entry : fs::directory_iterator(fs::path(QUORVEL_SOURCE_DIR) / "tests/fuzz/corpus/page_analysis")) {
    analysis::PageInput input;
    input.url = "https://paypal-account-verify.netlify.app/signin";
    input.html = read_text(entry.path());
    auto report = analysis::analyze_page(input);
    if (report) add_report(out, *report, entry.path().filename().string());
  }
  return out;
}

// A language's table parsed here, so that the process's shared cache is left as the other tests expect it.
json table_of(std::string_view tag) {
  for (const auto& table : language_tables())
    if (table.tag == tag) return json::parse(table.messages);
  return json::object();
}

// The chrome's runtime over `inputs` in every language. Per tag, each text as shown; and, from the English
// table with the runtime's own order of patterns, the pattern each text fills and its values.
json resolve_everywhere(const std::vector<Shown>& inputs) {
  fs::path dir = fs::temp_directory_path() / ("verdict-texts-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  json tags = json::array();
  for (const auto& table : language_tables()) {
    std::ofstream(dir / ("data-" + std::string(table.tag) + ".js")) << build_locale_data_with(table.tag, table_of(table.tag));
    tags.push_back(std::string(table.tag));
  }
  std::ofstream(dir / "runtime.js") << locale_runtime_script();
  json list = json::array();
  for (const auto& s : inputs) list.push_back({s.text, s.how});
  std::ofstream(dir / "texts.json") << json{{"tags", tags}, {"texts", list}}.dump();
  std::ofstream(dir / "resolve.js") << R"JS(
'use strict';
const fs = require('fs'), path = require('path'), vm = require('vm');
const dir = process.argv[2];
const input = JSON.parse(fs.readFileSync(path.join(dir, 'texts.json'), 'utf8'));
const runtime = fs.readFileSync(path.join(dir, 'runtime.js'), 'utf8');
const out = { shown: {}, number: {}, match: [] };
let english = null, evidence = null;
for (const tag of input.tags) {
  const context = vm.createContext({ QuorvelNativeLocale: true, QuorvelInterfaceLanguage: tag, QuorvelTranslateDocument: false });
  vm.runInContext(fs.readFileSync(path.join(dir, 'data-' + tag + '.js'), 'utf8'), context);
  vm.runInContext(runtime, context);
  const I = context.QuorvelI18n;
  out.shown[tag] = input.texts.map(([text, how]) => how === 't' ? I.t(text) : how === 'te' ? I.td(text, true) : I.td(text));
  out.number[tag] = I.number(1234.5, 1);
  if (tag === 'en') { english = context.QuorvelLocaleData.locales.en.messages; evidence = context.QuorvelLocaleData.evidenceMessages; }
}
// The runtime's pattern list: keys with a placeholder and four letters, longest first, then in table order.
const esc = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
function patterns(only) {
  return Object.keys(english).map((key, order) => ({ key, order }))
    .filter((p) => /\{\d+\}/.test(p.key) && p.key.replace(/[^A-Za-z]/g, '').length >= 4 && (!only || only.has(p.key)))
    .sort((a, b) => b.key.length - a.key.length || a.order - b.order)
    .map((p) => {
      const parts = p.key.split(/\{(\d+)\}/);
      return { key: p.key, slots: parts.filter((x, i) => i % 2 === 1),
               re: new RegExp('^' + parts.filter((x, i) => i % 2 === 0).map(esc).join('([\\s\\S]*?)') + '$') };
    });
}
const any = patterns(null), ev = patterns(new Set(evidence));
out.match = input.texts.map(([text, how]) => {
  if (Object.prototype.hasOwnProperty.call(english, text)) return { key: text, values: [] };
  if (how === 't') return null;
  for (const p of how === 'te' ? ev : any) {
    const m = p.re.exec(text);
    if (m) return { key: p.key, values: p.slots.map((slot, i) => [slot, m[i + 1]]) };
  }
  return null;
});
fs.writeFileSync(path.join(dir, 'out.json'), JSON.stringify(out));
)JS";
  std::string command = "node '" + (dir / "resolve.js").string() + "' '" + dir.string() + "'";
  int status = std::system(command.c_str());
  json out;
  if (status == 0) out = json::parse(std::ifstream(dir / "out.json"), nullptr, false);
  fs::remove_all(dir);
  EXPECT_EQ(status, 0) << command;
  return out;
}

// The patterns whose filled values ui/locale.js translates as texts of the tables.
const std::map<std::string, std::set<std::string>> kValuesAreTexts = {
    {"Terminal: {0}", {"0"}}, {"Sends form data to {0}", {"0"}}, {"\"{0}\" in {1} of {2}", {"1"}},
    {"{0} looks like {1}: {2}", {"2"}}, {"Asks for a {0}", {"0"}}};
// Of those, the patterns whose value is a list of such texts, joined by ", ".
const std::set<std::string> kListValues = {"Asks for a {0}"};

std::vector<std::string> list_items(const std::string& key, const std::string& value) {
  if (!kListValues.contains(key)) return {value};
  std::vector<std::string> out;
  for (std::size_t at = 0;;) {
    std::size_t comma = value.find(", ", at);
    out.push_back(value.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) return out;
    at = comma + 2;
  }
}

// Texts a language writes as English does: a word it borrowed, a name of a product.
bool same_in(std::string_view tag, std::string_view text) {
  static const std::set<std::pair<std::string_view, std::string_view>> same = {
      {"de", "Hosting"}, {"it", "Hosting"}, {"nl", "Hosting"}, {"pl", "Hosting"}, {"id", "Hosting"}};
  // Markup as the page holds it ("{0} content=\"{1}\"") reads the same in every language.
  return same.contains({tag, text}) || text == "{0} content=\"{1}\"";
}

// Runs of two or more English words with a function word among them (or, with `function_word` false, any two
// words): wording of the analysis rather than a value of the page (a host, a count, a builder's name).
std::vector<std::string> english_runs(std::string_view text, bool function_word = true) {
  static const std::set<std::string> function_words = {
      "a", "an", "the", "of", "off", "on", "to", "in", "is", "are", "not", "another", "same", "with", "from",
      "for", "and", "or", "by", "at", "as", "this", "that", "its", "no", "than", "into", "inside", "like"};
  std::vector<std::string> runs;
  std::vector<std::string> words;
  bool has_function = false;
  auto flush = [&] {
    if (words.size() >= 2 && has_function) {
      std::string run;
      for (const auto& w : words) run += (run.empty() ? "" : " ") + w;
      runs.push_back(run);
    }
    words.clear();
    has_function = false;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i;
    while (j < text.size() && std::isalpha(static_cast<unsigned char>(text[j]))) ++j;
    if (j == i) {
      // A single space joins words into a run; anything else ends it.
      if (text[i] != ' ' || words.empty()) flush();
      ++i;
      continue;
    }
    auto joins = [](unsigned char c) {
      return c >= 0x80 || c == '.' || c == '_' || c == '/' || c == '-' || c == ':' || std::isdigit(c);
    };
    bool attached = j < text.size() && joins(static_cast<unsigned char>(text[j]));
    bool glued = i > 0 && joins(static_cast<unsigned char>(text[i - 1]));
    if (attached || glued) {  // part of a host, a path, a class name or a word of another script
      flush();
      i = j;
      continue;
    }
    // A function word counts as written in lower case: a run of capitals is a name ("Made With Lovable").
    has_function = has_function || !function_word || function_words.contains(std::string(text.substr(i, j - i)));
    words.emplace_back(text.substr(i, j - i));
    i = j;
  }
  flush();
  return runs;
}

// `text` without what it quotes from the page: "..." pieces, elements and tags.
std::string unquoted(std::string_view text) {
  static const std::regex quoted("\"[^\"]*\"|<([a-z]+)[^<>]*>[^<]*</\\1>|<[^<>]*>");
  return std::regex_replace(std::string(text), quoted, " ");
}

std::set<std::string> placeholders(std::string_view text) {
  static const std::regex slot(R"(\{\d+\})");
  std::set<std::string> out;
  std::string s(text);
  for (auto it = std::sregex_iterator(s.begin(), s.end(), slot); it != std::sregex_iterator(); ++it) out.insert(it->str());
  return out;
}

// Whether `slot` stands between quotation marks in `pattern`: the pattern quotes the page there.
bool quoted_slot(std::string_view pattern, std::string_view slot) {
  std::size_t at = pattern.find(slot);
  if (at == std::string_view::npos || at == 0 || at + slot.size() >= pattern.size()) return false;
  char before = pattern[at - 1], after = pattern[at + slot.size()];
  return (before == '"' && after == '"') || (pattern.substr(0, at).ends_with("\u201c") &&
                                             pattern.substr(at + slot.size()).starts_with("\u201d"));
}

// An English number with a decimal point or group commas, as the analysis writes it.
bool english_decimal(std::string_view text) {
  // A dot before exactly three digits groups thousands in many languages ("1.000"): not told apart.
  static const std::regex number(R"((^|[^\d.,])(\d{1,3}(,\d{3})+(\.\d+)?|\d+\.(\d{1,2}|\d{4,}))($|[^\d.,]|[.,]($|\D)))");
  return std::regex_search(std::string(text), number);
}

TEST(VerdictTexts, EnglishRunsFindWordingNotValues) {
  EXPECT_EQ(english_runs("a Telegram bot"), (std::vector<std::string>{"a Telegram bot"}));
  EXPECT_EQ(english_runs("one letter off"), (std::vector<std::string>{"one letter off"}));
  EXPECT_TRUE(english_runs("paypal.com").empty());
  EXPECT_TRUE(english_runs("Made With Lovable").empty());
  EXPECT_FALSE(english_runs("Made With Lovable", false).empty());
  EXPECT_TRUE(english_runs("https://cdn.example.com/assets/index-a1b2.js").empty());
  EXPECT_TRUE(english_runs("bg-primary text-primary-foreground", false).empty());
  EXPECT_TRUE(english_runs("Wörter").empty());
  EXPECT_TRUE(english_runs(unquoted("\"to the next level\" x1, <title>My App</title>"), false).empty());
  EXPECT_TRUE(quoted_slot("Found \"{0}\" in page source", "{0}"));
  EXPECT_FALSE(quoted_slot("Sends form data to {0}", "{0}"));
  EXPECT_TRUE(english_decimal("177.3 pro 1.000 Wörter"));
  EXPECT_TRUE(english_decimal("1,250 Wörter"));
  EXPECT_FALSE(english_decimal("177,3 pro 1.000 Wörter"));
  EXPECT_FALSE(english_decimal("Bewertung 73/78."));
}

TEST(VerdictTexts, EveryShownVerdictAndEvidenceTextIsTranslated) {
  std::vector<Shown> inputs = report_texts();
  ASSERT_GT(inputs.size(), 300u);
  // The catalogue's own texts without placeholders; its patterns are filled by the findings above.
  auto metadata = json::parse(locale_metadata_text());
  for (const auto& m : metadata["evidenceMessages"]) {
    std::string text = m.get<std::string>();
    if (text.find('{') == std::string::npos) inputs.push_back({text, "te", "evidence catalogue"});
  }
  {
    std::set<std::pair<std::string, std::string>> seen;
    std::erase_if(inputs, [&](const Shown& s) { return !seen.insert({s.text, s.how}).second; });
  }
  json resolved = resolve_everywhere(inputs);
  ASSERT_TRUE(resolved.is_object() && resolved.contains("shown") && resolved["shown"].contains("de"))
      << resolved.dump().substr(0, 200);
  const json& matches = resolved["match"];
  ASSERT_EQ(matches.size(), inputs.size());

  // Names and phrases the analysis quotes from the page stay as they are written.
  std::set<std::string> kept;
  for (const auto& text : analysis::evidence_table_texts()) kept.insert(text);
  const json english_table = table_of("en");
  const json* english = &english_table;

  std::vector<std::string> faults;
  auto fault = [&](const std::string& what, std::size_t i) {
    faults.push_back(what + " " + json(inputs[i].text).dump() + " (" + inputs[i].where + ")");
  };
  // What holds in every language: the text is a key or fills a pattern, with values of the page only.
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string& in = inputs[i].text;
    if (kept.contains(in)) continue;
    if (matches[i].is_null()) {
      // A detail with no English wording is a value of the page (a host, a count, "ai-generated=true").
      if (inputs[i].how != "te" || !english_runs(unquoted(in), false).empty()) fault("no key or pattern for", i);
      continue;
    }
    std::string key = matches[i]["key"].get<std::string>();
    for (const auto& slot_value : matches[i]["values"]) {
      std::string slot = slot_value[0].get<std::string>(), value = slot_value[1].get<std::string>();
      if (kept.contains(value) || quoted_slot(key, "{" + slot + "}")) continue;
      // Where the runtime translates the values as texts of the tables, each must be one; elsewhere any
      // English wording in a value stays English on screen.
      if (kValuesAreTexts.contains(key) && kValuesAreTexts.at(key).contains(slot)) {
        for (const auto& item : list_items(key, value))
          if (!english->contains(item)) fault("no key for \"" + item + "\" filled into \"" + key + "\" in", i);
      } else if (!english_runs(unquoted(value)).empty()) {
        fault("English wording \"" + value + "\" filled into \"" + key + "\" in", i);
      }
    }
  }
  for (const auto& table : language_tables()) {
    std::string tag(table.tag);
    if (tag == "en") continue;
    const json own_table = table_of(tag);
    const json* messages = &own_table;
    bool english_numbers = resolved["number"].value(tag, "") == "1,234.5";
    const auto& shown = resolved["shown"][tag];
    ASSERT_EQ(shown.size(), inputs.size()) << tag;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const std::string& in = inputs[i].text;
      std::string out = shown[i].get<std::string>();
      if (!matches[i].is_null()) {
        std::string key = matches[i]["key"].get<std::string>();
        auto own = messages->find(key);
        if (own == messages->end() || !own->is_string())
          fault(tag + ": no translation of \"" + key + "\" for", i);
        else if (placeholders(own->get<std::string>()) != placeholders(key))
          fault(tag + ": other placeholders in the translation of \"" + key + "\" for", i);
        else if (own->get<std::string>() == key && !kept.contains(key) && !same_in(tag, key))
          fault(tag + ": left in English, \"" + key + "\", for", i);
        // A value the runtime translates as a text of the tables is shown in the language too.
        for (const auto& slot_value : matches[i]["values"]) {
          std::string slot = slot_value[0].get<std::string>(), value = slot_value[1].get<std::string>();
          if (!kValuesAreTexts.contains(key) || !kValuesAreTexts.at(key).contains(slot)) continue;
          for (const auto& item : list_items(key, value)) {
            auto translated = messages->find(item);
            if (translated != messages->end() && translated->is_string() && translated->get<std::string>() != item &&
                out.find(item) != std::string::npos)
              fault(tag + ": \"" + item + "\" shown in English in " + json(out).dump() + " for", i);
          }
        }
      }
      if (!english_numbers && out != in && english_decimal(in) && english_decimal(out))
        fault(tag + ": a number in English style in " + json(out).dump() + " for", i);
    }
  }
  std::size_t shown_faults = 0;
  for (const auto& f : faults)
    if (++shown_faults <= 300) ADD_FAILURE() << f;
  EXPECT_EQ(faults.size(), 0u) << inputs.size() << " texts checked";
}

}  // namespace
}  // namespace quorvel::chrome
