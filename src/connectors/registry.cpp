/*
 * Turns the connector registry's JSON text into a Registry, or into one error that says what is
 * wrong. Registry::load reads the bytes up to a cap, parses them, checks the shape of each
 * connector, and then applies the value rules in validate_connector. The parsed value holds no
 * positions, so find_places walks the same text a second time and load appends the place it
 * recorded to shape errors. The first fault found ends the load, so a caller gets a whole registry
 * or none. No state is kept between calls.
 */
#include "connectors/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "base/json.h"
#include "base/json_reader.h"
#include "url/url.h"

namespace quorvel::connectors {
namespace {

using base::json;

base::Error registry_unreadable(int err) { return base::Error("Cannot read connector registry", {base::errno_text(err)}); }

// Reads at most `limit` bytes from the path, from a file or a stream alike.
base::Result<std::string> read_bounded(const std::string& path, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::fail(registry_unreadable(errno));
  std::string bytes;
  char buffer[16384];
  while (bytes.size() < limit) {
    // The last read is cut to what is left: with a limit of 20000 the requests are for 16384 and
    // then, after a full read, 3616 bytes. The result therefore never exceeds the limit, even when
    // the source is an endless stream.
    std::size_t want = std::min(sizeof buffer, limit - bytes.size());
    ssize_t n = ::read(fd, buffer, want);
    // A signal that interrupts the read before any data arrives is not a failure, so the read is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno and the error would then give the wrong
      // cause.
      int err = errno;
      ::close(fd);
      return base::fail(registry_unreadable(err));
    }
    // Zero means end of input. A short read does not, so the loop goes on after one.
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// The shape errors are reported like the reader's own, under "Invalid connector registry".
base::Error invalid(std::string why) { return base::Error("Invalid connector registry", {std::move(why)}); }

// One item that is not a string refuses the whole list; an empty array is accepted and gives an
// empty list.
base::Result<std::vector<std::string>> string_list(const json& value, std::string_view connector, std::string_view member) {
  if (!value.is_array())
    return base::fail(invalid("connectors." + std::string(connector) + "." + std::string(member) + " must be an array of strings"));
  std::vector<std::string> out;
  for (const json& item : value) {
    if (!item.is_string())
      return base::fail(invalid("connectors." + std::string(connector) + "." + std::string(member) + " must be an array of strings"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Checks only members and their JSON types. Whether a command or URL is acceptable is left to
// validate_connector, so an empty command passes here.
base::Result<Connector> read_connector(const std::string& name, const json& value) {
  std::string where = "connectors." + name;
  if (!value.is_object()) return base::fail(invalid(where + " must be an object"));
  auto transport = value.find("transport");
  if (transport == value.end()) return base::fail(invalid(where + ": missing member \"transport\""));
  if (!transport->is_string()) return base::fail(invalid(where + ".transport must be a string"));
  const std::string& kind = transport->get_ref<const std::string&>();
  // Each transport has its own closed set of members: "url" beside "stdio" is refused as unknown,
  // as is "args" beside "http". It runs before the required members are looked up, so a misspelt
  // "comand" is reported as unknown and not as a missing "command".
  auto only = [&](std::initializer_list<std::string_view> allowed) -> base::Status {
    for (const auto& [key, _] : value.items()) {
      bool known = false;
      for (std::string_view a : allowed) known = known || key == a;
      if (!known) return base::fail(invalid(where + ": unknown member \"" + key + "\""));
    }
    return {};
  };
  if (kind == "stdio") {
    if (auto ok = only({"transport", "command", "args", "pass_env"}); !ok) return std::unexpected(ok.error());
    StdioConnector c;
    auto command = value.find("command");
    if (command == value.end()) return base::fail(invalid(where + ": missing member \"command\""));
    if (!command->is_string()) return base::fail(invalid(where + ".command must be a string"));
    c.command = command->get<std::string>();
    // Optional: without the member the list stays empty, but a member that is present must have
    // the right type, so null is refused.
    if (auto it = value.find("args"); it != value.end()) {
      auto list = string_list(*it, name, "args");
      if (!list) return std::unexpected(list.error());
      c.args = std::move(*list);
    }
    if (auto it = value.find("pass_env"); it != value.end()) {
      auto list = string_list(*it, name, "pass_env");
      if (!list) return std::unexpected(list.error());
      c.pass_env = std::move(*list);
    }
    return c;
  }
  if (kind == "http") {
    if (auto ok = only({"transport", "url"}); !ok) return std::unexpected(ok.error());
    auto url = value.find("url");
    if (url == value.end()) return base::fail(invalid(where + ": missing member \"url\""));
    if (!url->is_string()) return base::fail(invalid(where + ".url must be a string"));
    return HttpConnector{url->get<std::string>()};
  }
  return base::fail(invalid(where + ".transport: unknown transport \"" + kind + "\""));
}

// Where the registry's members and connectors stand in its text, as the " at line L column C" that the
// reader's own faults end with: a fault of shape found in the parsed value is placed at the name it
// belongs to (a repeated connector name at its last definition, the one that counts).
struct Places {
  std::string root;
  std::map<std::string, std::string> members;
  std::map<std::string, std::string> connectors;
};

// Stops at the first thing it cannot read and returns the places found so far; load falls back to
// the root's place for a name that is not there.
Places find_places(std::string_view text) {
  Places p;
  base::JsonReader reader(text);
  (void)reader.peek();
  p.root = reader.error_next("").message;
  if (!reader.begin_object()) return p;
  for (;;) {
    auto key = reader.next_key();
    if (!key || !*key) return p;
    // Assignment, not emplace, so that a later occurrence replaces the place of an earlier one.
    p.members[**key] = reader.error_at_key("").message;
    // A "connectors" that is not an object is skipped like other members; its place is already
    // recorded for load's type error.
    if (**key == "connectors" && reader.peek() == base::JsonKind::Object) {
      if (!reader.begin_object()) return p;
      for (;;) {
        auto name = reader.next_key();
        // The end of the inner object leads back to the outer loop, since other members may follow
        // "connectors".
        if (!name || !*name) break;
        p.connectors[**name] = reader.error_at_key("").message;
        if (!reader.skip_value()) return p;
      }
    } else if (!reader.skip_value()) {
      return p;
    }
  }
}

// The shape error `e` with the place appended to its cause.
base::Error placed(base::Error e, const std::string& place) {
  // Only the first cause is extended, the one that invalid() fills with the explanation.
  if (!e.causes.empty()) e.causes.front() += place;
  return e;
}

// Unicode White_Space, as UTF-8 sequences.
constexpr std::string_view kWhiteSpace[] = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

// Passes repeat until one removes nothing, because a removal can expose a character listed earlier
// in the table: for a space followed by a tab, the first pass removes the space and the second the
// tab. The result is a view into the argument's storage.
std::string_view trim_white_space(std::string_view s) {
  bool changed = true;
  while (changed && !s.empty()) {
    changed = false;
    for (std::string_view w : kWhiteSpace) {
      if (s.starts_with(w)) {
        s.remove_prefix(w.size());
        changed = true;
      }
      if (s.ends_with(w)) {
        s.remove_suffix(w.size());
        changed = true;
      }
    }
  }
  return s;
}

// ASCII letters, digits and underscore in any position; an empty name is refused.
bool is_env_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool is_valid_connector_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxConnectorNameBytes) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

base::Status validate_url(std::string_view text) {
  auto parsed = url::Url::parse(text);
  if (!parsed) return base::fail(parsed.error().wrapped("Invalid MCP URL"));
  std::string_view scheme = parsed->scheme();
  std::string_view host = parsed->host_serialized();
  bool scheme_ok = parsed->has_host() && !host.empty() &&
                   (scheme == "https" || (scheme == "http" && (host == "localhost" || host == "127.0.0.1" || host == "[::1]")));
  bool extras = !parsed->username_view().empty() || !parsed->password_view().empty() || parsed->query().has_value() ||
                parsed->fragment().has_value();
  if (!scheme_ok || extras) return base::fail(std::string(kUrlRuleMessage));
  return {};
}

// Its errors name neither the connector nor a place in the text, unlike the shape errors of load.
base::Status validate_connector(const Connector& connector) {
  if (const auto* http = std::get_if<HttpConnector>(&connector)) return validate_url(http->url);
  const auto& stdio = std::get<StdioConnector>(connector);
  // Trimming serves the test alone; the stored command keeps its surrounding white space.
  if (trim_white_space(stdio.command).empty()) return base::fail("Invalid connector command");
  if (stdio.command.find_first_of("\r\n") != std::string::npos) return base::fail("Invalid connector command");
  if (stdio.args.size() > kMaxStdioArgs) return base::fail("Invalid connector command");
  for (const std::string& name : stdio.pass_env)
    if (!is_env_name(name)) return base::fail("Invalid environment variable name");
  return {};
}

base::Result<Registry> Registry::load(const std::string& path) {
  // The extra byte tells a file of exactly the maximum size, which is accepted, from a longer one.
  auto bytes = read_bounded(path, kMaxRegistryBytes + 1);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() > kMaxRegistryBytes) return base::fail("Connector registry exceeds 256 KiB");

  base::JsonLimits limits;
  limits.refuse_duplicate_keys = true;
  // Inside "connectors" a repeated name keeps its later definition; anywhere else a repeat is refused.
  limits.keys_may_repeat = [](std::span<const std::string> path) { return path.size() == 1 && path[0] == "connectors"; };
  auto doc = base::parse_json(*bytes, limits);
  if (!doc) {
    auto causes = doc.error().causes;
    return base::fail(invalid(causes.empty() ? doc.error().message : causes.front()));
  }
  const Places places = find_places(*bytes);
  auto at_member = [&](const std::string& key) {
    auto it = places.members.find(key);
    return it == places.members.end() ? places.root : it->second;
  };
  if (!doc->is_object()) return base::fail(invalid("the registry must be a JSON object" + places.root));
  for (const auto& [key, _] : doc->items())
    if (key != "connectors") return base::fail(invalid("unknown member \"" + key + "\"" + at_member(key)));
  auto list = doc->find("connectors");
  if (list == doc->end()) return base::fail(invalid("missing member \"connectors\"" + places.root));
  if (!list->is_object()) return base::fail(invalid("connectors must be an object" + at_member("connectors")));

  Registry registry;
  for (const auto& [name, value] : list->items()) {
    auto connector = read_connector(name, value);
    if (!connector) {
      auto it = places.connectors.find(name);
      return base::fail(placed(connector.error(), it == places.connectors.end() ? places.root : it->second));
    }
    registry.connectors.emplace(name, std::move(*connector));
  }
  // Runs after every connector has been read, so a shape error in one is reported ahead of a bad
  // name or value in another.
  for (const auto& [name, connector] : registry.connectors) {
    if (!is_valid_connector_name(name)) return base::fail("Invalid connector name");
    if (auto ok = validate_connector(connector); !ok) return std::unexpected(ok.error());
  }
  return registry;
}

}  // namespace quorvel::connectors
