/*
 * Derives the shared views of a page in dependency order: the capped HTML is parsed first, then
 * text, language and word count come from the document or the input. The quoted-node table
 * follows, because both the markup text and the content-file sorting read it. Absent or unparsable
 * parts leave defaults behind, so the build carries on with an empty document or no page URL.
 */
#include "analysis/facts/page_facts.h"

#include <algorithm>

#include "analysis/core/builder_data.h"
#include "analysis/core/text_helpers.h"
#include "html/selector.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace quorvel::analysis {

using html::Document;
using html::NodeId;

std::string_view cap_html(std::string_view html) {
  if (html.size() <= kMaxHtmlBytes) return html;
  return html.substr(0, text::floor_char_boundary(html, kMaxHtmlBytes));
}

std::string extract_body_text(const Document& doc) {
  NodeId body = doc.body_element();
  if (body == html::kNoNode) return {};
  return visible_text(doc, body, "\n");
}

std::optional<std::string> document_language(const Document& doc) {
  NodeId html_el = doc.html_element();
  if (html_el == html::kNoNode) return std::nullopt;
  auto lang = doc.attribute(html_el, "lang");
  if (!lang) return std::nullopt;
  std::string_view v = text::trim_white_space(*lang);
  if (v.empty() || v.size() > kMaxLanguageLength) return std::nullopt;
  for (char c : v) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return std::nullopt;
  }
  return text::ascii_lower(v);
}

// A known language settles only the negative case: "en-us" still has to pass the letter count. The
// comparison expects the lower-case form that document_language() returns.
bool is_latin_text(const std::optional<std::string>& language, std::string_view s) {
  if (language) {
    std::string_view primary = *language;
    primary = primary.substr(0, primary.find('-'));
    if (primary != "en") return false;
  }
  std::size_t letters = 0, ascii = 0;
  text::for_each_char(s, [&](char32_t cp) {
    bool ascii_letter = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    if (ascii_letter) {
      ++letters;
      // ASCII letters were handled above, so this branch adds only letters of other ranges to the
      // total; digits and punctuation count on neither side.
      ++ascii;
    } else if (cp >= 0x80 && text::is_alphabetic(cp)) {
      ++letters;
    }
  });
  // The 80% test in whole numbers: 8 ASCII letters of 10 pass (40 >= 40), 7 of 10 do not (35 <
  // 40).
  return letters > 0 && 5 * ascii >= 4 * letters;
}

namespace {

std::vector<bool> quoted_nodes(const Document& doc) {
  std::vector<bool> quoted(doc.size(), false);
  for (NodeId n = 0; n < doc.size();) {
    if (doc.is_element(n)) {
      std::string_view name = doc.local_name(n);
      if (name == "pre" || name == "code" || name == "template" || name == "blockquote") {
        // Relies on a subtree filling one unbroken run of node ids that ends before subtree_end().
        // Jumping there marks nested quoted elements along with the outer one and avoids filling
        // them twice.
        NodeId end = doc.subtree_end(n);
        std::fill(quoted.begin() + n, quoted.begin() + end, true);
        n = end;
        continue;
      }
    }
    ++n;
  }
  return quoted;
}

bool is_builder_site(std::string_view host) {
  for (const BuilderSite& site : builder_sites())
    if (site.domain == host) return true;
  return false;
}

// Collects the text in which markup is searched for. Attribute names are kept for unquoted
// elements, but values only for a few attributes, so ordinary page copy does not leak into it.
std::string markup_text(const Document& doc, const std::vector<bool>& quoted) {
  std::string out;
  for (NodeId n = 0; n < doc.size(); ++n) {
    if (!doc.is_element(n) || quoted[n]) continue;
    std::string_view name = doc.local_name(n);
    for (const html::Attribute& a : doc.attributes(n)) {
      out += a.name;
      out += ' ';
      if (a.name == "id" || a.name == "src" || a.name == "href" || a.name == "class") {
        out += a.value;
        out += ' ';
      } else if (a.name == "content" && name == "meta" && doc.attribute(n, "name") == "description" &&
                 text::ascii_iequals(a.value, "Lovable Generated Project")) {
        out += a.value;
        out += ' ';
      }
    }
    if (name == "script") {
      // Structured data is content rather than code, so its text is left out.
      if (doc.attribute(n, "type") != "application/ld+json") doc.append_text_content(n, out);
    } else if (name == "a") {
      if (auto href = doc.attribute(n, "href")) {
        if (auto u = parse_absolute_http_url(*href)) {
          if (is_builder_site(strip_www(text::ascii_lower(u->hostname())))) doc.append_text_content(n, out);
        }
      }
    }
    // The line feed keeps text of neighbouring elements from running together into a false match.
    out += '\n';
  }
  return text::to_lower_full(out);
}

}  // namespace

PageFacts build_page_facts(const PageInput& input) {
  PageFacts f;
  // A view, not a copy: the bytes behind input.html must outlive the returned facts.
  f.html = cap_html(input.html);
  if (auto doc = Document::parse(f.html)) f.document = std::move(*doc);
  const Document& doc = f.document;
  f.html_lc = text::to_lower_full(f.html);
  f.text = input.text ? *input.text : extract_body_text(doc);
  // Composing to NFC first makes a letter with a separate accent compare equal to its
  // single-character form.
  f.text_lc = text::to_lower_full(text::nfc(f.text));
  f.word_count = static_cast<uint32_t>(text::count_words(f.text));
  f.language = document_language(doc);
  f.latin_text = is_latin_text(f.language, f.text);

  std::string joined;
  for (std::size_t i = 0; i < input.resources.size(); ++i) {
    if (i) joined += '\n';
    joined += input.resources[i];
  }
  f.resources_lc = text::to_lower_full(joined);

  if (auto u = url::Url::parse(input.url)) {
    // The host is read before the URL is moved from on the next line; a URL without a host still
    // becomes page_url.
    if (u->has_host()) f.page_host = text::to_lower_full(u->hostname());
    f.page_url = std::move(*u);
  }
  f.quoted = quoted_nodes(doc);
  f.markup_lc = markup_text(doc, f.quoted);
  f.content_files = collect_content_files(doc, f.page_url ? &*f.page_url : nullptr, input.resources, f.quoted);
  return f;
}

}  // namespace quorvel::analysis
