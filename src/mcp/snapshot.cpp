/*
 * Asks the browser for a page snapshot and turns the JSON result into text, whole or as a diff
 * against the text the session remembers for that tab. The full text is built in both cases,
 * because it is what gets stored and what the next diff starts from. Page, title and dialog lines
 * are part of it, so a diff shows changes there too.
 */
#include "mcp/snapshot.h"

#include <vector>

#include "mcp/control_client.h"
#include "mcp/json_read.h"

namespace quorvel::mcp {
namespace {

using base::json;

constexpr std::string_view kUnchanged = "Page unchanged; previous refs remain valid.";
constexpr std::string_view kDiffHeading = "Changed page lines (unchanged refs remain valid):\n```diff\n";
constexpr std::string_view kDialogHeading =
    "Dialogs the page opened (answered automatically: alert OK, confirm Cancel, prompt empty):\n";

// Lines without their line ends ("\n", or "\r\n"); a text ending in "\n" has no empty last line.
std::vector<std::string_view> split_lines(std::string_view s) {
  // The pieces are views into `s`, whose buffer must outlive them. "a\r\n\nb" gives "a", "" and
  // "b".
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < s.size()) {
    const std::size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(s.substr(start));
      break;
    }
    std::string_view line = s.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    start = nl + 1;
  }
  return out;
}

std::string full_snapshot_text(const json& result, const std::optional<uint64_t>& tab) {
  std::string text = "Page: " + text_member(result, "url") + "\nTitle: " + text_member(result, "title") + "\n";
  if (tab) text += "Tab: " + std::to_string(*tab) + "\n";
  if (const json* context = member(result, "context")) text += "Context: " + base::dump_compact(*context) + "\n";
  if (const json* dialogs = member(result, "dialogs"); dialogs && dialogs->is_array() && !dialogs->empty()) {
    text += kDialogHeading;
    for (const json& d : *dialogs) {
      const json* type = member(d, "type");
      text += "- " + (type && type->is_string() ? type->get<std::string>() : std::string("dialog")) + ": " +
              text_member(d, "message") + "\n";
    }
  }
  if (auto note = optional_text(result, "note")) text += *note + "\n";
  text += "\n```yaml\n";
  text += text_member(result, "snapshot");
  text += "\n```";
  return text;
}

}  // namespace

std::expected<std::string, std::string> run_snapshot_tool(McpSession& session, const json& args) {
  const json* max_chars = member(args, "max_chars");
  json body = {{"tab", member_or_null(args, "tab")},
               {"max_chars", max_chars ? *max_chars : json(kDefaultSnapshotChars)},
               {"viewport_only", is_true(args, "viewport_only") || text_member(args, "output") == "viewport"}};
  auto result = forward_page_op(session, "snapshot", body);
  if (!result) return std::unexpected(result.error());
  return render_snapshot_text(session, *result, args);
}

std::string render_snapshot_text(McpSession& session, const json& result, const json& args) {
  const std::optional<uint64_t> tab = tab_member(result, "tab");
  std::string text = full_snapshot_text(result, tab);
  // Without a tab number there is no key to remember the text under, so the answer is the full
  // text.
  if (!tab) return text;
  std::string doc = text_member(result, "document_id");
  std::string answer;
  auto entry = session.snapshot_memory.find(*tab);
  // A diff needs an earlier text of the same document; a tab that has loaded another one gets the
  // full text even when "changed" was asked for.
  if (text_member(args, "output") == "changed" && entry != session.snapshot_memory.end() &&
      entry->second.document_id == doc) {
    answer = diff_snapshot_text(entry->second.text, text);
  } else {
    answer = text;
  }
  // Room is made only for a tab not yet remembered; replacing a known tab's text does not grow the
  // map. The entry dropped is the first in the map's own order, as no age is kept.
  if (entry == session.snapshot_memory.end() && session.snapshot_memory.size() >= kSnapshotMemoryTabs)
    session.snapshot_memory.erase(session.snapshot_memory.begin());
  // Runs after the answer is built, since it moves `text` away and overwrites the entry the diff
  // was read from.
  session.snapshot_memory[*tab] = SnapshotEntry{std::move(doc), std::move(text)};
  return answer;
}

std::string diff_snapshot_text(std::string_view previous, std::string_view current) {
  if (previous == current) return std::string(kUnchanged);
  const auto a = split_lines(previous);
  const auto b = split_lines(current);
  std::size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  std::size_t suffix = 0;
  // The suffix may not reach back into the prefix, or a repeated line would count twice. For A B C
  // against A X C both are 1, leaving B removed and X added.
  if (a.size() > prefix) {
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
      ++suffix;
  }
  // The block is built only while it stays shorter than the full text.
  std::string out(kDiffHeading);
  auto add = [&](char sign, const std::vector<std::string_view>& lines, std::size_t end) {
    for (std::size_t i = prefix; i < end && out.size() < current.size(); ++i) {
      out += sign;
      out += lines[i];
      out += '\n';
    }
  };
  add('-', a, a.size() - suffix);
  add('+', b, b.size() - suffix);
  out += "```";
  // A loop stopped early has already reached the full length, so a cut block fails this test and
  // is never returned.
  return out.size() < current.size() ? out : std::string(current);
}

}  // namespace quorvel::mcp
