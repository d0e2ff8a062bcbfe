/*
 * Turns a target text into the endpoint of the browser window it names. The text is split and
 * checked, its window id picks a record file, and the record supplies the url, token and process
 * id. An endpoint is handed out only when that process is found listening on the url's port. Both
 * public readers share parse_connection_record, but only resolve_browser_target explains a
 * refusal; read_connection_record just returns none.
 */
#include "mcp/targets.h"

#include <charconv>
#include <limits>
#include <system_error>
#include <vector>

#include "agent/peer.h"
#include "agent/service.h"
#include "app/folders.h"
#include "base/files.h"
#include "base/json.h"
#include "url/url.h"

namespace quorvel::mcp {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxRecordBytes = 1024 * 1024;
constexpr std::string_view kInvalidTarget = "Invalid browser target. Copy the connection prompt from Quorvel again.";

// The id later becomes a file name, and with lowercase hex digits alone it cannot contain a slash,
// a dot or a drive letter. Uppercase digits are refused, not folded.
bool is_window_id(std::string_view s) {
  if (s.size() != 48) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Tab numbers start at 1. "7", "+7" and "007" all give 7; "", "+", "0", "-7" and
// "18446744073709551616", which is one past the largest uint64_t, give none. The plus sign is
// removed by hand because from_chars does not accept it.
std::optional<uint64_t> parse_tab(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || value == 0) return std::nullopt;
  return value;
}

// The host must be the literal address: "localhost" is refused, even where it would resolve to the
// same machine.
std::optional<uint16_t> loopback_port(std::string_view text) {
  auto parsed = url::Url::parse(text);
  if (!parsed || parsed->scheme() != "http" || parsed->host_serialized() != "127.0.0.1") return std::nullopt;
  auto port = parsed->port_number();
  if (!port) return std::nullopt;
  return static_cast<uint16_t>(*port);
}

// The record's pid when that process listens on the url's loopback port; 0 otherwise.
uint32_t record_owner_listening(const base::json& record, const std::string& url) {
  auto pid = record.find("pid");
  if (pid == record.end() || !pid->is_number_integer()) return 0;
  const int64_t number = pid->get<int64_t>();
  // The upper bound keeps the cast to uint32_t from cutting a large number down to some other
  // process's id. An unsigned value too big for int64_t turns negative above and is refused as
  // well.
  if (number <= 0 || number > std::numeric_limits<int32_t>::max()) return 0;
  auto port = loopback_port(url);
  return port && agent::process_listens_on_loopback(static_cast<uint32_t>(number), *port) ? static_cast<uint32_t>(number) : 0;
}

}  // namespace

std::expected<BrowserTarget, std::string> parse_browser_target(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // Splits at each colon and keeps empty pieces, so "a::c" has three pieces and "a:b" two. The
  // last piece runs to the end of the text.
  for (;;) {
    std::size_t colon = text.find(':', start);
    pieces.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  // The window id and the nonce have the same form. Both are checked before the tab, so a text
  // wrong in several places gets the general message.
  if (pieces.size() != 3 || !is_window_id(pieces[0]) || !is_window_id(pieces[2]))
    return std::unexpected(std::string(kInvalidTarget));
  auto tab = parse_tab(pieces[1]);
  if (!tab) return std::unexpected(std::string("Invalid target tab."));
  return BrowserTarget{std::string(pieces[0]), *tab, std::string(pieces[2])};
}

namespace {

// Keeps "the record could be read" apart from "its process still listens", so that
// resolve_browser_target can report a wrong window or a bad url before it reports a closed window.
struct Record {
  BrowserEndpoint endpoint;
  bool owner_listens = false;
};

std::optional<Record> parse_connection_record(const fs::path& path, std::chrono::seconds limit) {
  auto text = base::read_file_limited(path, kMaxRecordBytes);
  if (!text) return std::nullopt;
  auto record = base::parse_json(*text);
  if (!record || !record->is_object()) return std::nullopt;
  auto url = record->find("url");
  auto token = record->find("token");
  if (url == record->end() || !url->is_string() || token == record->end() || !token->is_string()) return std::nullopt;
  Record out;
  out.endpoint.url = url->get<std::string>();
  out.endpoint.token = token->get<std::string>();
  // The id is optional at this point: read_connection_record accepts a record without one,
  // resolve_browser_target does not.
  if (auto id = record->find("id"); id != record->end() && id->is_string()) out.endpoint.window = id->get<std::string>();
  out.endpoint.client = app::outbound_http_agent(app::Purpose::LocalControl, limit);
  // The token goes only to the browser that wrote the record: after a crash the record stays behind, and
  // whoever holds its port now (another user's process, a program that took the freed port) must not read
  // the token or answer tool calls as the browser.
  out.endpoint.pid = record_owner_listening(*record, out.endpoint.url);
  out.owner_listens = out.endpoint.pid != 0;
  return out;
}

}  // namespace

std::optional<BrowserEndpoint> read_connection_record(const fs::path& path, std::chrono::seconds limit) {
  auto record = parse_connection_record(path, limit);
  if (!record || !record->owner_listens) return std::nullopt;
  return std::move(record->endpoint);
}

bool is_local_control_url(std::string_view text) {
  auto parsed = url::Url::parse(text);
  if (!parsed) return false;
  return parsed->scheme() == "http" && parsed->host_serialized() == "127.0.0.1" && parsed->port_number() &&
         parsed->path_view() == "/" && !parsed->has_credentials() && !parsed->query() && !parsed->fragment();
}

std::expected<BrowserEndpoint, std::string> resolve_browser_target(std::string_view text, std::chrono::seconds limit) {
  auto registry = agent::default_connections_dir();
  if (!registry) return std::unexpected(std::string("No local browser connection folder."));
  // The second folder is used only when the first has no file for this window. A record that
  // exists in the first but cannot be read ends in the "closed" answer, with no second try.
  std::optional<fs::path> fallback;
  if (const auto& data = app::data_dir()) fallback = *data / agent::kConnectionsFolderName;
  auto target = parse_browser_target(text);
  if (!target) return std::unexpected(target.error());
  const std::string file = target->window + ".json";
  fs::path candidate = *registry / file;
  std::error_code ec;
  bool exists = fs::exists(candidate, ec);
  // exists() returns false both for a missing file and for a failed check; only `ec` tells them
  // apart. A missing file leaves it clear, so the fallback can be tried.
  if (ec) return std::unexpected(std::string("Could not inspect the selected browser registration."));
  if (!exists && fallback) candidate = *fallback / file;
  constexpr std::string_view kClosed =
      "This browser window is closed or unavailable. Copy a new connection prompt in Quorvel, or for an explicit "
      "new-window request call browser_instances action:create with a name and without browser. No replacement "
      "was started.";
  auto record = parse_connection_record(candidate, limit);
  if (!record) return std::unexpected(std::string(kClosed));
  BrowserEndpoint& endpoint = record->endpoint;
  // The file name alone is not proof: the id inside the record has to match too, so a renamed or
  // copied file does not lead to another window.
  if (!endpoint.window || *endpoint.window != target->window)
    return std::unexpected(
        std::string("This browser reference does not match the registered window. Copy a new prompt in Quorvel."));
  if (!is_local_control_url(endpoint.url)) return std::unexpected(std::string("Invalid local browser endpoint."));
  // A window whose browser ended without removing its record: its port may be someone else's now.
  if (!record->owner_listens) return std::unexpected(std::string(kClosed));
  return std::move(endpoint);
}

}  // namespace quorvel::mcp
