#include "localai/page_reader.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "analysis/fusion/host_classes.h"
#include "base/strings.h"
#include "chrome/public_address.h"
#include "chrome/sensitive.h"
#include "html/selector.h"
#include "localai/heading_answer.h"
#include "text/unicode.h"
#include "text/utf8.h"
#include "url/percent_encoding.h"

namespace quorvel::localai {

namespace {

constexpr std::string_view kNotPublicHttps = "Only public HTTPS pages without credentials are supported";
constexpr std::string_view kCredentialUrl = "Sign-in and credential URLs are excluded";
constexpr std::string_view kPrivateAddress = "Private or local page addresses are excluded";
constexpr std::string_view kPersonalArea = "Sign-in and personal-area pages are excluded";

constexpr std::array<std::string_view, 7> kRefusedPathWords = {"auth",   "login",  "oauth",   "signin",
                                                               "signup", "logout", "register"};
constexpr std::array<std::string_view, 7> kRefusedQueryKeys = {"code",     "token",        "secret",       "api_key",
                                                               "password", "access_token", "authorization"};
constexpr std::array<std::string_view, 7> kRefusedHostEndings = {".local",   ".localhost", ".internal", ".test",
                                                                 ".invalid", ".example",   ".onion"};
constexpr std::array<std::string_view, 6> kAcceptedContentTypes = {
    "text/html", "application/xhtml+xml", "text/plain", "application/rss+xml", "application/xml", "text/xml"};

template <std::size_t N>
bool is_one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The segment as the refusing words are compared with it: ASCII lower case, no "-" or "_", up to its first ".".
std::string path_word(std::string_view segment) {
  std::string out;
  for (char c : segment) {
    if (c == '.') break;
    if (c == '-' || c == '_') continue;
    out += base::ascii_lower(c);
  }
  return out;
}

// Form decoding of one query key: "+" is a space, then percent escapes.
std::string form_decode(std::string_view s) {
  std::string plus(s);
  std::replace(plus.begin(), plus.end(), '+', ' ');
  return url::percent_decode(plus);
}

// What a header value may hold to be read as text: visible ASCII, spaces and tabs.
bool visible_ascii_or_tab(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

bool is_refused_element(const html::Document& doc, html::NodeId n) {
  auto name = doc.local_name(n);
  return name == "nav" || name == "form" || name == "style" || name == "script" || name == "footer" ||
         name == "noscript";
}

// Whether `n` or one of its ancestors up to the top of the document is a refused element.
bool inside_refused(const html::Document& doc, html::NodeId n) {
  for (html::NodeId a = n; a != html::kNoNode; a = doc.parent(a))
    if (doc.is_element(a) && is_refused_element(doc, a)) return true;
  return false;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

bool is_too_large(const base::Error& e) { return e.message.starts_with("the response is larger than"); }

}  // namespace

std::expected<url::Url, std::string> validate_research_url(std::string_view address) {
  auto parsed = url::Url::parse(address);
  if (!parsed) return std::unexpected(parsed.error().to_string());
  const url::Url& u = *parsed;
  if (address.size() > kMaxResearchUrlBytes || u.scheme() != "https" || u.port_number().has_value() ||
      u.has_credentials())
    return std::unexpected(std::string(kNotPublicHttps));
  std::string_view path = u.path_view();
  if (path.starts_with('/')) path.remove_prefix(1);
  for (auto segment : split(path, '/'))
    if (is_one_of(path_word(segment), kRefusedPathWords)) return std::unexpected(std::string(kCredentialUrl));
  if (auto query = u.query()) {
    for (auto pair : split(*query, '&')) {
      if (pair.empty()) continue;
      std::string key = form_decode(pair.substr(0, pair.find('=')));
      if (is_one_of(base::ascii_lower(key), kRefusedQueryKeys)) return std::unexpected(std::string(kCredentialUrl));
    }
  }
  std::string_view host = u.host_serialized();
  if (!u.has_host() || u.host_kind() != url::HostKind::kDomain || host.find('.') == std::string_view::npos ||
      host.ends_with('.'))
    return std::unexpected(std::string(kPrivateAddress));
  if (analysis::is_private_url(u.href()) ||
      std::any_of(kRefusedHostEndings.begin(), kRefusedHostEndings.end(), [&](std::string_view e) { return host.ends_with(e); }))
    return std::unexpected(std::string(kPrivateAddress));
  if (chrome::is_sensitive_url(u.href()) || analysis::signed_in_page_note(u.href()))
    return std::unexpected(std::string(kPersonalArea));
  return std::move(*parsed);
}

std::vector<PageHeading> extract_page_headings(const html::Document& doc, html::NodeId root) {
  static const html::Selector kHeadings = html::Selector::must("h1,h2,h3,h4,h5,h6");
  std::vector<PageHeading> out;
  kHeadings.for_each_match(
      doc,
      [&](html::NodeId n) {
        if (inside_refused(doc, n)) return true;
        PageHeading h;
        h.level = static_cast<uint8_t>(doc.local_name(n)[1] - '0');
        h.text = text::collapse_white_space(doc.text_content(n));
        out.push_back(std::move(h));
        return out.size() < kMaxHeadings;
      },
      root);
  return out;
}

html::NodeId reading_root(const html::Document& doc) {
  static const html::Selector kMainOrArticle = html::Selector::must("main, article");
  html::NodeId n = kMainOrArticle.select_first(doc);
  if (n != html::kNoNode) return n;
  html::NodeId root = doc.html_element();
  return root != html::kNoNode ? root : doc.root();
}

std::string_view http_reason_phrase(long status) { return app::http_reason_phrase(status); }

ReaderOptions default_reader_options() { return {chrome::public_address_pinner()}; }

std::expected<PageRead, std::string> read_public_page(const std::string& address, const std::string& question,
                                                      const ReaderOptions& options) {
  auto client = app::outbound_http_agent(app::Purpose::WebBrowse, kPageRequestTimeout);
  std::string current = address;
  std::size_t redirects = 0;
  app::HttpResponse response;
  for (;;) {
    auto valid = validate_research_url(current);
    if (!valid) return std::unexpected(valid.error());
    current = valid->href();
    // The gate records the attempt and refuses it while Local only is on, redirects included.
    auto request = client->checked_request("GET", current);
    if (!request) return std::unexpected(request.error().message());
    request->header("User-Agent", std::string(kReaderUserAgent))
        .header("Accept", std::string(kReaderAccept))
        .max_response_bytes(kMaxPageBytes);
    if (options.pinner) request->pin_addresses(options.pinner);
    auto sent = request->send();
    if (!sent) {
      if (is_too_large(sent.error())) return std::unexpected(std::string("Page exceeds the 1 MB reading limit"));
      return std::unexpected(sent.error().to_string());
    }
    response = std::move(*sent);
    if (response.status >= 300 && response.status <= 399) {
      auto location = response.header("location");
      if (!location) return std::unexpected(std::string("Redirect has no destination"));
      if (!visible_ascii_or_tab(*location)) return std::unexpected(std::string("The redirect destination is not a valid header value"));
      auto next = url::Url::parse(*location, &*valid);
      if (!next) return std::unexpected(next.error().to_string());
      current = next->href();
      if (++redirects > kMaxPageRedirects) return std::unexpected(std::string("Too many page redirects"));
      continue;
    }
    if (response.status < 200 || response.status > 299)
      return std::unexpected(fmt::format("Page request failed: {} {}", response.status, http_reason_phrase(response.status)));
    break;
  }
  auto type = response.header("content-type");
  bool readable = type && !type->empty() && visible_ascii_or_tab(*type) &&
                  std::any_of(kAcceptedContentTypes.begin(), kAcceptedContentTypes.end(),
                              [&](std::string_view p) { return type->starts_with(p); });
  if (!readable) return std::unexpected(std::string("Page is not readable HTML or text"));
  std::string body = text::repair_utf8(response.body);
  return extract_public_page(body, current, question);
}

std::expected<PageRead, std::string> extract_public_page(std::string_view body, const std::string& final_url,
                                                         const std::string& question) {
  static const html::Selector kPassword = html::Selector::must(
      "input[type=password], input[autocomplete=current-password], input[autocomplete=new-password]");
  auto parsed = html::Document::parse(body);
  if (!parsed) return std::unexpected(parsed.error().to_string());
  const html::Document& doc = *parsed;
  std::optional<std::string> answer = heading_answer(doc, question);
  if (kPassword.select_first(doc) != html::kNoNode)
    return std::unexpected(std::string("Page contains a sign-in form; reading refused"));

  std::string title;
  if (auto t = doc.first_element_named("title"); t != html::kNoNode) title = doc.text_content(t);

  html::NodeId root = reading_root(doc);
  std::string out;
  std::size_t chars = 0;
  auto headings = extract_page_headings(doc, root);
  if (!headings.empty()) {
    std::string list;
    for (std::size_t i = 0; i < headings.size() && i < 8; ++i) {
      if (i > 0) list += " | ";
      list += fmt::format("h{}: {}", headings[i].level, headings[i].text);
    }
    out = "Page headings: " + std::string(text::first_chars(list, 350)) + ". Page text: ";
    chars = text::char_count(out);
  }
  bool full = chars > kMaxPageTextChars;
  if (!full && !inside_refused(doc, root)) {
    html::walk(doc, root, [&](html::NodeId n) {
      if (full) return false;
      if (doc.is_element(n)) return !is_refused_element(doc, n);
      if (!doc.is_text(n) || inside_refused(doc, doc.parent(n))) return true;
      for (auto word : text::split_white_space(doc.text(n))) {
        out.append(word);
        out += ' ';
        chars += text::char_count(word) + 1;
        if (chars > kMaxPageTextChars) {
          full = true;
          break;
        }
      }
      return true;
    });
  }
  if (text::trim_white_space(out).size() < 20)
    return std::unexpected(std::string("Page has no readable HTML text; it may require JavaScript"));
  PageRead read;
  read.page.title = std::string(text::first_chars(title, kMaxPageTitleChars));
  read.page.url = final_url;
  read.page.text = std::string(text::first_chars(out, kMaxPageTextChars));
  read.heading_answer = std::move(answer);
  return read;
}

}  // namespace quorvel::localai
