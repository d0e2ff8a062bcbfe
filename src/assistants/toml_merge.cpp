#include "assistants/toml_merge.h"

#include <fmt/format.h>

#include <optional>
#include <toml++/toml.h>

#include "assistants/mcp_entry.h"

namespace quorvel::assistants {
using base::Error;
using base::fail;
using base::Result;

namespace {

constexpr std::string_view kServersKey = "mcp_servers";

Result<toml::table> parse_toml(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return fail(Error(std::string(kNotToml),
                      {fmt::format("{} (line {}, column {})", e.description(), at.line, at.column)}));
  }
}

bool is_browser_entry(const toml::node* node, std::string_view command) {
  const toml::table* entry = node ? node->as_table() : nullptr;
  if (!entry) return false;
  auto cmd = (*entry)["command"].value<std::string>();
  const toml::array* args = (*entry)["args"].as_array();
  return cmd && *cmd == command && args && args->size() == 1 && args->get(0)->value<std::string>() == "mcp";
}

// The byte offset of a 1-based line and column (columns count code points).
std::optional<std::size_t> offset_of(std::string_view text, toml::source_index line, toml::source_index column) {
  std::size_t i = 0;
  for (toml::source_index l = 1; l < line; ++l) {
    i = text.find('\n', i);
    if (i == std::string_view::npos) return std::nullopt;
    ++i;
  }
  for (toml::source_index c = 1; c < column && i < text.size(); ++c) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

std::string table_entry_lines(std::string_view existing, const std::string& command) {
  std::string out(existing);
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
  if (!out.empty()) out.push_back('\n');
  out += "[mcp_servers.quorvel]\ncommand = " + toml_string(command) + "\nargs = [\"mcp\"]\n";
  return out;
}

// Inside an inline table the entry goes before its closing brace.
std::optional<std::string> inline_entry(std::string_view existing, const toml::table& servers, const std::string& command) {
  auto end = servers.source().end;
  auto stop = offset_of(existing, end.line, end.column);
  if (!stop) return std::nullopt;
  std::size_t brace = existing.rfind('}', *stop == 0 ? 0 : *stop - 1);
  if (brace == std::string_view::npos) return std::nullopt;
  std::string entry = "quorvel = { command = " + toml_string(command) + ", args = [\"mcp\"] } ";
  std::string out(existing.substr(0, brace));
  out += servers.empty() ? " " + entry : ", " + entry;
  out += existing.substr(brace);
  return out;
}

// The new document must read back as the old one plus exactly the entry.
bool holds_only_the_entry(const toml::table& before, std::string_view text, const std::string& command) {
  toml::table after;
  try {
    after = toml::parse(text);
  } catch (const toml::parse_error&) {
    return false;
  }
  toml::table* servers = after[kServersKey].as_table();
  if (!servers) return false;
  const toml::table* entry = (*servers)["quorvel"].as_table();
  if (!entry || entry->size() != 2 || !is_browser_entry(entry, command)) return false;
  servers->erase("quorvel");
  if (!before.contains(kServersKey) && servers->empty()) after.erase(kServersKey);
  return after == before;
}

}  // namespace

std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{:04X}", c);
    else out.push_back(static_cast<char>(c));
  }
  out.push_back('"');
  return out;
}

Result<std::string> merge_mcp_toml_config(std::string_view existing, const std::filesystem::path& executable) {
  auto command = executable_text(executable);
  if (!command) return fail(command.error());
  auto document = parse_toml(existing);
  if (!document) return fail(document.error());
  const toml::node* servers_node = document->get(kServersKey);
  const toml::table* servers = servers_node ? servers_node->as_table() : nullptr;
  if (servers_node && !servers) return fail(std::string(kServersNotTable));
  if (servers && servers->contains("quorvel")) {
    if (is_browser_entry(servers->get("quorvel"), *command)) return std::string(existing);
    return fail(std::string(kDifferentEntry));
  }
  std::optional<std::string> merged;
  if (servers && servers->is_inline()) merged = inline_entry(existing, *servers, *command);
  else merged = table_entry_lines(existing, *command);
  if (!merged || !holds_only_the_entry(*document, *merged, *command))
    return fail(Error("Could not add the Quorvel entry to this configuration; use manual setup"));
  return *merged;
}

}  // namespace quorvel::assistants
