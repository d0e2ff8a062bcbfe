#include "verdict/page_report.h"

#include "app/plugin_package.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "chrome/sensitive.h"
#include "url/predicates.h"
#include "url/site.h"

namespace quorvel::verdict {
namespace {

using base::json;

// No message of ours nests deeper than a few levels.
constexpr std::size_t kMaxMessageDepth = 16;

const json* member(const json& object, std::string_view name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

const std::string* text_member(const json& object, std::string_view name) {
  const json* m = member(object, name);
  return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

// Counting only when the byte length could exceed the limit.
bool within_chars(std::string_view text, std::size_t limit) {
  return text.size() <= limit || count_chars(text) <= limit;
}

std::optional<uint64_t> whole_number(const json* m) {
  if (!m || !m->is_number_unsigned()) return std::nullopt;
  return m->get<uint64_t>();
}

// An http(s) address on the video site: its host, every trailing dot dropped and lower-cased, is the site's
// domain or ends with "." and the domain.
bool is_youtube_url(std::string_view text) {
  auto host = url::url_host(text);
  if (!host || host->empty()) return false;
  std::string_view h = *host, domain = app::kVideoSiteDomain;
  return h == domain || (h.size() > domain.size() && h.ends_with(domain) && h[h.size() - domain.size() - 1] == '.');
}

std::optional<std::string> filter_same_site_http_url(const std::string* url, std::string_view frame_url) {
  if (!url || url->size() > kMaxPageUrlBytes || !url::is_http_url(*url) || !url::same_site(*url, frame_url))
    return std::nullopt;
  return *url;
}

// A page the judge may read: not a sign-in host, except an identity service's tenant (judged here, as a
// sign-in page, and kept on this computer).
bool judged_url(std::string_view url) { return !chrome::is_sensitive_url(url) || chrome::is_identity_tenant_url(url); }

// Whether the text is nothing but Unicode white space.
bool blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    base::Utf8Char c = base::decode_utf8(text, i);
    if (!base::is_unicode_white_space(c.cp)) return false;
    i += c.len;
  }
  return true;
}

std::optional<std::string> filter_report_text(const std::string* text) {
  if (!text || blank(*text) || !within_chars(*text, kMaxReportTextChars))
    return std::nullopt;
  return *text;
}

bool is_page_action(const std::string* action) {
  return action && (*action == "save" || *action == "copy" || *action == "explain");
}

// A member that is absent gives the default; one of the wrong type fails the whole result.
bool optional_text(const json& object, std::string_view name, std::string& out) {
  const json* m = member(object, name);
  if (!m) return true;
  if (!m->is_string()) return false;
  out = m->get<std::string>();
  return true;
}

std::optional<Serp> decode_serp(const json& object) {
  const json* results = member(object, "results");
  if (!results || !results->is_array() || results->size() > kMaxSerpResults) return std::nullopt;
  Serp serp;
  serp.message.kind = object["kind"].get<std::string>();
  serp.message.results.reserve(results->size());
  for (const json& entry : *results) {
    if (!entry.is_object()) return std::nullopt;
    const std::string* url = text_member(entry, "url");
    if (!url) return std::nullopt;
    SerpResult r;
    r.url = *url;
    if (const json* exact = member(entry, "exact")) {
      if (!exact->is_boolean()) return std::nullopt;
      r.exact = exact->get<bool>();
    }
    if (!optional_text(entry, "title", r.title) || !optional_text(entry, "snippet", r.snippet)) return std::nullopt;
    if (r.url.size() > kMaxResultUrlBytes) continue;
    serp.message.results.push_back(std::move(r));
  }
  return serp;
}

std::optional<Favicon> decode_favicon(const json& object, std::string_view frame_url) {
  if (!url::is_http_url(frame_url)) return std::nullopt;
  const std::string* href = text_member(object, "href");
  if (!href) return std::nullopt;
  if (href->size() >= 11 && href->starts_with("data:image/")) {
    if (href->size() > kMaxFaviconDataUrlBytes) return std::nullopt;
  } else if (href->size() > kMaxPageUrlBytes || !url::is_http_url(*href) || url::is_private_url(*href)) {
    return std::nullopt;
  }
  return Favicon{*href};
}

std::optional<PageShortcut> decode_shortcut(const json& object) {
  const std::string* action = text_member(object, "action");
  if (!action) return std::nullopt;
  auto named = chrome::shortcut_action_name(*action, member(object, "index"));
  if (!named) return std::nullopt;
  PageShortcut shortcut{named->first, named->second, {}};
  if (named->first == chrome::ShortcutAction::FocusAddress) {
    if (const std::string* text = text_member(object, "text"); text && text->size() <= kMaxShortcutTextBytes)
      shortcut.text = *text;
  }
  return shortcut;
}

std::vector<std::string> decode_resources(const json* resources) {
  std::vector<std::string> out;
  if (!resources || !resources->is_array()) return out;
  for (const json& entry : *resources) {
    if (out.size() >= kMaxSnapshotResources) break;
    if (entry.is_string() && entry.get_ref<const std::string&>().size() <= kMaxResourceBytes)
      out.push_back(entry.get<std::string>());
  }
  return out;
}

// The covering frame's document: only one of another site than the page (a frame of its own site is read
// into the page's HTML), never a sign-in host's own page. A frame object of another shape drops the whole
// snapshot, as any field of the wrong shape does.
std::optional<std::optional<FramedDocument>> decode_framed(const json& object, std::string_view page_url) {
  const json* frame = member(object, "frame");
  if (!frame) return std::optional<FramedDocument>{};
  if (!frame->is_object()) return std::nullopt;
  const std::string* url = text_member(*frame, "url");
  const std::string* html = text_member(*frame, "html");
  const std::string* text = text_member(*frame, "text");
  if (!url || !html || !text || url->size() > kMaxPageUrlBytes || !url::is_http_url(*url)) return std::nullopt;
  if (!within_chars(*html, kMaxSnapshotHtmlChars) || !within_chars(*text, kMaxSnapshotTextChars)) return std::nullopt;
  auto site = url::url_site(*url);
  // A frame of no origin of its own (data:, sandboxed) shows what the page put there: it is judged as a
  // page of the page's own address, and of no other.
  const json* opaque = member(*frame, "opaque");
  const bool of_no_origin = opaque && opaque->is_boolean() && opaque->get<bool>();
  if (of_no_origin && *url != page_url) return std::optional<FramedDocument>{};
  // The identity services' own sign-in hosts are never judged; their tenants are pages anyone writes.
  if (!of_no_origin && (!site || site == url::url_site(page_url) ||
                        (chrome::is_sensitive_url(*url) && !chrome::is_identity_tenant_url(*url))))
    return std::optional<FramedDocument>{};
  FramedDocument d{*url, *html, *text};
  const json* sign_in = member(*frame, "sign_in");
  d.sign_in = sign_in && sign_in->is_boolean() && sign_in->get<bool>();
  const json* partial = member(*frame, "partial");
  d.partial = partial && partial->is_boolean() && partial->get<bool>();
  d.resources = decode_resources(member(*frame, "resources"));
  return std::optional<FramedDocument>{std::move(d)};
}

std::optional<PageSnapshot> decode_snapshot(const json& object, std::string_view frame_url) {
  const std::string* url = text_member(object, "url");
  const std::string* html = text_member(object, "html");
  const std::string* text = text_member(object, "text");
  if (!url || !html || !text) return std::nullopt;
  if (url->size() > kMaxPageUrlBytes || !url::is_http_url(*url)) return std::nullopt;
  if (!within_chars(*html, kMaxSnapshotHtmlChars) || !within_chars(*text, kMaxSnapshotTextChars)) return std::nullopt;
  if (!url::same_site(*url, frame_url) || !judged_url(*url)) return std::nullopt;
  PageSnapshot s{*url, *html, *text};
  const json* sign_in = member(object, "sign_in");
  // A tenant's page is a sign-in page whatever fields it draws yet (a name first, the password next):
  // every rule that keeps a sign-in page's content away from models, engines and the profile holds for it.
  s.sign_in = (sign_in && sign_in->is_boolean() && sign_in->get<bool>()) || chrome::is_identity_tenant_url(*url);
  const json* partial = member(object, "partial");
  s.partial = partial && partial->is_boolean() && partial->get<bool>();
  const json* unread = member(object, "unread");
  s.unread = unread && unread->is_boolean() && unread->get<bool>();
  const json* words = member(object, "sign_in_words");
  s.sign_in_words = words && words->is_boolean() && words->get<bool>();
  const json* secret = member(object, "secret_field");
  s.secret_field = secret && secret->is_boolean() && secret->get<bool>();
  const json* fullscreen = member(object, "fullscreen_field");
  s.fullscreen_field = fullscreen && fullscreen->is_boolean() && fullscreen->get<bool>();
  s.resources = decode_resources(member(object, "resources"));
  // Entries of another shape, or too long, are left out one by one, as resources are.
  if (const json* rendered = member(object, "rendered"); rendered && rendered->is_array()) {
    for (const json& entry : *rendered) {
      if (s.rendered.size() >= kMaxRenderedTexts) break;
      if (!entry.is_object()) continue;
      const std::string* text = text_member(entry, "text");
      const std::string* link = text_member(entry, "link");
      const json* logo = member(entry, "logo");
      if (!text || text->size() > kMaxRenderedTextBytes || (link && link->size() > kMaxPageUrlBytes) ||
          (logo && !logo->is_boolean()))
        continue;
      s.rendered.push_back({*text, logo && logo->get<bool>(), link ? *link : std::string()});
    }
  }
  auto framed = decode_framed(object, *url);
  if (!framed) return std::nullopt;
  s.framed = std::move(*framed);
  // A password field drawn in the covering frame is one on the page the person sees.
  if (s.framed && s.framed->sign_in) s.sign_in = true;
  s.secret_field = s.secret_field || s.sign_in;
  return s;
}

std::optional<ImageCandidate> decode_image(const json& entry) {
  const json* id = nullptr;
  const json* png = nullptr;
  if (entry.is_object()) {
    id = member(entry, "id");
    png = member(entry, "png");
  } else if (entry.is_array() && entry.size() == 2) {
    id = &entry[0];
    png = &entry[1];
  }
  auto number = whole_number(id);
  if (!number || *number > UINT32_MAX || !png || !png->is_string()) return std::nullopt;
  return ImageCandidate{static_cast<uint32_t>(*number), png->get<std::string>()};
}

std::optional<LocalMedia> decode_local_media(const json& object, std::string_view frame_url) {
  if (!url::is_http_url(frame_url) || chrome::is_sensitive_url(frame_url)) return std::nullopt;
  auto url = filter_same_site_http_url(text_member(object, "url"), frame_url);
  auto nav = whole_number(member(object, "nav"));
  auto epoch = whole_number(member(object, "epoch"));
  const json* images = member(object, "images");
  if (!url || !nav || !epoch || !images || !images->is_array() || images->empty() ||
      images->size() > kMaxLocalMediaImages)
    return std::nullopt;
  LocalMedia media{*url, {}, *nav, *epoch};
  for (const json& entry : *images) {
    auto image = decode_image(entry);
    if (!image || image->id == 0 || image->png.size() > kMaxLocalMediaPngBytes) return std::nullopt;
    media.images.push_back(std::move(*image));
  }
  return media;
}

std::optional<PageReport> decode_object(std::string_view frame_url, const json& object) {
  const std::string* kind = text_member(object, "kind");
  if (!kind) return std::nullopt;
  if (*kind == "serp") return decode_serp(object);
  if (*kind == "favicon") return decode_favicon(object, frame_url);
  if (*kind == "shortcut") return decode_shortcut(object);
  if (*kind == "snapshot") return decode_snapshot(object, frame_url);
  if (*kind == "highlight") {
    auto url = filter_same_site_http_url(text_member(object, "url"), frame_url);
    auto text = filter_report_text(text_member(object, "text"));
    const std::string* action = text_member(object, "action");
    if (!url || !text || !is_page_action(action)) return std::nullopt;
    return Highlight{*url, *text, *action};
  }
  if (*kind == "serp_show") {
    const std::string* host = text_member(object, "host");
    if (!host) return std::nullopt;
    std::string h = base::ascii_lower(base::trim_ascii_isspace(*host));
    if (h.empty() || h.size() > kMaxSerpShowHostBytes) return std::nullopt;
    return SerpShow{std::move(h)};
  }
  if (*kind == "close_self") return CloseSelf{};
  if (*kind == "local_media") return decode_local_media(object, frame_url);
  if (*kind == "document_ready") {
    auto url = filter_same_site_http_url(text_member(object, "url"), frame_url);
    if (!url || !judged_url(*url)) return std::nullopt;
    const json* follows = member(object, "snapshot_follows");
    const json* sign_in = member(object, "sign_in");
    return DocumentReady{*url, follows && follows->is_boolean() && follows->get<bool>(),
                         sign_in && sign_in->is_boolean() && sign_in->get<bool>()};
  }
  if (*kind == "snapshot_skipped") {
    const std::string* reason = text_member(object, "reason");
    if (!url::is_http_url(frame_url) || !reason || *reason != "password") return std::nullopt;
    return SnapshotSkipped{};
  }
  if (*kind == "youtube_ai_allow") {
    const std::string* channel = text_member(object, "channel");
    if (!is_youtube_url(frame_url) || chrome::is_sensitive_url(frame_url) || !channel ||
        !app::is_valid_channel_ref(*channel))
      return std::nullopt;
    return YoutubeAiAllow{*channel};
  }
  return std::nullopt;
}

bool is_hex4(std::string_view s, std::size_t at, unsigned& value) {
  if (at + 4 > s.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    int d = base::ascii_hex_value(s[i]);
    if (d < 0) return false;
    value = value * 16 + static_cast<unsigned>(d);
  }
  return true;
}

}  // namespace

std::size_t count_chars(std::string_view utf8) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size(); i += base::decode_utf8(utf8, i).len) ++n;
  return n;
}

std::optional<std::string> repair_lone_surrogate_escapes(std::string_view s) {
  std::optional<std::string> out;
  std::size_t copied = 0;  // bytes of `s` already in `out`
  auto replace = [&](std::size_t at) {
    if (!out) out.emplace().reserve(s.size());
    out->append(s.substr(copied, at - copied)).append("\\ufffd");
    copied = at + 6;
  };
  for (std::size_t i = s.find('\\'); i != std::string_view::npos && i + 1 < s.size(); i = s.find('\\', i)) {
    unsigned unit = 0;
    if (s[i + 1] != 'u' || !is_hex4(s, i + 2, unit)) {
      i += 2;  // any other escape, "\\" included, is two characters
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      unsigned low = 0;
      if (i + 12 <= s.size() && s[i + 6] == '\\' && s[i + 7] == 'u' && is_hex4(s, i + 8, low) && low >= 0xDC00 &&
          low <= 0xDFFF) {
        i += 12;
        continue;
      }
      replace(i);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      replace(i);
    }
    i += 6;
  }
  if (out) out->append(s.substr(copied));
  return out;
}

std::string_view page_report_kind(const PageReport& report) {
  static constexpr std::string_view kNames[] = {"highlight", "document_ready", "snapshot", "snapshot_skipped",
                                                "serp", "serp_show", "youtube_ai_allow", "local_media",
                                                "shortcut", "favicon", "close_self"};
  return kNames[report.index()];
}

std::optional<PageReport> handle_page_report(std::string_view frame_url, std::string_view body) {
  if (body.size() > kMaxPageMessageBytes) return std::nullopt;
  std::optional<std::string> repaired = repair_lone_surrogate_escapes(body);
  auto parsed = base::parse_json(repaired ? std::string_view(*repaired) : body, {.max_depth = kMaxMessageDepth});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  try {
    return decode_object(frame_url, *parsed);
  } catch (const json::exception&) {
    return std::nullopt;  // a value of a type the checks above let through by mistake
  }
}

}  // namespace quorvel::verdict
