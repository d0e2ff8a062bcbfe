#include "continuity/handoff.h"

#include <charconv>
#include <cmath>

#include "continuity/json_read.h"
#include "continuity/json_text.h"
#include "continuity/secret.h"

namespace quorvel::continuity {

using base::fail;
using base::json;
using detail::FieldSpec;

namespace {

constexpr FieldSpec kHandoffFields[] = {
    {"version"}, {"instance_id"}, {"instance_name"}, {"tabs"}, {"selected_tab", true}};
constexpr FieldSpec kPageFields[] = {{"tab_id"}, {"url"},         {"title"},
                                     {"pinned"}, {"group", true}, {"scroll_fraction", true}};

// Reads `field` into `to`; false when the value is not of its type.
template <typename T, typename Read>
bool take(T& to, Read read) {
  auto got = read();
  if (!got) return false;
  to = std::move(*got);
  return true;
}

// A record being read from a JSON value: zeroed unless the read succeeds, since its texts are payload.
template <typename T, void (*Wipe)(T&)>
struct WipeUnlessKept {
  T& record;
  bool kept = false;
  ~WipeUnlessKept() {
    if (!kept) Wipe(record);
  }
};

base::Result<Page> page_from_json(const json& value) {
  auto f = detail::record_fields(value, kPageFields);
  if (!f) return fail("page is not an object or array of its six fields");
  const auto& v = *f;
  Page p;
  WipeUnlessKept<Page, wipe_page> guard{p};
  if (!take(p.tab_id, [&] { return detail::read_text(v[0]); })) return fail("page tab_id must be a string");
  if (!take(p.url, [&] { return detail::read_text(v[1]); })) return fail("page url must be a string");
  if (!take(p.title, [&] { return detail::read_text(v[2]); })) return fail("page title must be a string");
  if (!take(p.pinned, [&] { return detail::read_bool(v[3]); })) return fail("page pinned must be true or false");
  if (!take(p.group, [&] { return detail::read_optional_text(v[4]); }))
    return fail("page group must be a string or null");
  if (!take(p.scroll_fraction, [&] { return detail::read_optional_double(v[5]); }))
    return fail("page scroll_fraction must be a number or null");
  guard.kept = true;
  return p;
}

}  // namespace

namespace {

void write_optional_text(TextOut& out, const std::optional<std::string>& v) {
  if (v) {
    write_json_string(out, *v);
  } else {
    out.put("null");
  }
}

void write_handoff(TextOut& out, const Handoff& h) {
  out.put("{\"version\":");
  char version[4];
  auto written = std::to_chars(version, version + sizeof version, h.version);
  out.put(std::string_view(version, static_cast<std::size_t>(written.ptr - version)));
  out.put(",\"instance_id\":");
  write_json_string(out, h.instance_id);
  out.put(",\"instance_name\":");
  write_json_string(out, h.instance_name);
  out.put(",\"tabs\":[");
  for (std::size_t i = 0; i < h.tabs.size(); ++i) {
    const Page& p = h.tabs[i];
    if (i > 0) out.put(',');
    out.put("{\"tab_id\":");
    write_json_string(out, p.tab_id);
    out.put(",\"url\":");
    write_json_string(out, p.url);
    out.put(",\"title\":");
    write_json_string(out, p.title);
    out.put(",\"pinned\":");
    out.put(p.pinned ? "true" : "false");
    out.put(",\"group\":");
    write_optional_text(out, p.group);
    out.put(",\"scroll_fraction\":");
    if (p.scroll_fraction) {
      write_json_double(out, *p.scroll_fraction);
    } else {
      out.put("null");
    }
    out.put('}');
  }
  out.put("],\"selected_tab\":");
  write_optional_text(out, h.selected_tab);
  out.put('}');
}

}  // namespace

std::size_t handoff_json_text_size(const Handoff& h) {
  TextOut counter;
  write_handoff(counter, h);
  return counter.size();
}

std::string handoff_to_json_text(const Handoff& h) {
  // Sized once: a string that grew would leave copies of the payload in the blocks it gave up.
  std::string text;
  text.reserve(handoff_json_text_size(h));
  TextOut out(text);
  write_handoff(out, h);
  return text;
}

void wipe_page(Page& p) {
  wipe(p.tab_id);
  wipe(p.url);
  wipe(p.title);
  if (p.group) wipe(*p.group);
  p.group.reset();
  p.scroll_fraction.reset();
  p.pinned = false;
}

void wipe_handoff(Handoff& h) {
  wipe(h.instance_id);
  wipe(h.instance_name);
  for (Page& p : h.tabs) wipe_page(p);
  h.tabs.clear();
  if (h.selected_tab) wipe(*h.selected_tab);
  h.selected_tab.reset();
}

json handoff_to_json(const Handoff& h) {
  json tabs = json::array();
  for (const Page& p : h.tabs) {
    json page = json::object();
    page["tab_id"] = p.tab_id;
    page["url"] = p.url;
    page["title"] = p.title;
    page["pinned"] = p.pinned;
    page["group"] = p.group ? json(*p.group) : json(nullptr);
    page["scroll_fraction"] =
        p.scroll_fraction && std::isfinite(*p.scroll_fraction) ? json(*p.scroll_fraction) : json(nullptr);
    tabs.push_back(std::move(page));
  }
  json o = json::object();
  o["version"] = h.version;
  o["instance_id"] = h.instance_id;
  o["instance_name"] = h.instance_name;
  o["tabs"] = std::move(tabs);
  o["selected_tab"] = h.selected_tab ? json(*h.selected_tab) : json(nullptr);
  return o;
}

namespace {

void wipe_pages(std::vector<Page>& pages) {
  for (Page& p : pages) wipe_page(p);
  pages.clear();
}

}  // namespace

base::Result<std::vector<Page>> pages_from_json(const json& value) {
  if (!value.is_array()) return fail("tabs must be an array");
  std::vector<Page> pages;
  WipeUnlessKept<std::vector<Page>, wipe_pages> guard{pages};
  pages.reserve(value.size());
  for (const json& e : value) {
    auto p = page_from_json(e);
    if (!p) return fail(p.error());
    pages.push_back(std::move(*p));
  }
  guard.kept = true;
  return pages;
}

base::Result<Handoff> handoff_from_json(const json& value) {
  auto f = detail::record_fields(value, kHandoffFields);
  if (!f) return fail("hand-off is not an object or array of its five fields");
  const auto& v = *f;
  Handoff h;
  WipeUnlessKept<Handoff, wipe_handoff> guard{h};
  auto version = detail::read_unsigned(v[0], 255);
  if (!version) return fail("hand-off version must be an integer from 0 to 255");
  h.version = static_cast<uint8_t>(*version);
  if (!take(h.instance_id, [&] { return detail::read_text(v[1]); }))
    return fail("hand-off instance_id must be a string");
  if (!take(h.instance_name, [&] { return detail::read_text(v[2]); }))
    return fail("hand-off instance_name must be a string");
  auto tabs = pages_from_json(*v[3]);
  if (!tabs) return fail(tabs.error());
  h.tabs = std::move(*tabs);
  if (!take(h.selected_tab, [&] { return detail::read_optional_text(v[4]); }))
    return fail("hand-off selected_tab must be a string or null");
  guard.kept = true;
  return h;
}

}  // namespace quorvel::continuity
