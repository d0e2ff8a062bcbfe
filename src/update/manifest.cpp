/*
 * Turns the manifest's bytes into a Manifest, or into a text saying why they were refused. While
 * nlohmann builds the document, a callback guard notes repeated keys and excessive nesting; its
 * findings are read after the parse and before any value is taken. The platforms are then read one
 * by one, followed by the top object's own version and pause. A malformed asset fails the whole
 * manifest, even when it belongs to another platform, whereas an unusable rollout value is merely
 * dropped.
 */
#include "update/manifest.h"

#include <cmath>
#include <set>
#include <vector>

#include "base/json.h"

namespace quorvel::update {
namespace {

using base::json;

// Where an object stands in the manifest: only these objects have keys that may not repeat.
enum class Place { Top, Platforms, Asset, Other };

// Keys not listed here, platform names among them, may repeat without failing the document.
bool is_table_key(Place place, std::string_view key) {
  if (place == Place::Top) return key == "platforms" || key == "version" || key == "pause";
  if (place == Place::Asset)
    return key == "version" || key == "url" || key == "signature" || key == "pause" || key == "rollout";
  return false;
}

// Refuses a key of the top object or of an asset that occurs twice; nlohmann keeps the last one silently.
class DuplicateGuard {
 public:
  // Runs on parser events. Returning false makes the parser discard the container; a repeated key
  // returns true, so parsing goes on and parse_manifest refuses the document afterwards.
  bool operator()(int depth, json::parse_event_t event, json& parsed) {
    // A container past the depth limit is not built (nor anything inside it) and fails the document.
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        static_cast<std::size_t>(depth) >= base::kMaxJsonDepth) {
      too_deep_ = true;
      return false;
    }
    switch (event) {
      case json::parse_event_t::object_start: {
        Place place = Place::Other;
        // An object's place follows from its parent's frame and the key read just before it. In
        // {"platforms":{"linux-x86_64":{"url":"..."}}} the three objects become Top, Platforms and
        // Asset; an object nested in the asset is Other.
        if (depth == 0) place = Place::Top;
        else if (!frames_.empty() && frames_.back().place == Place::Top && frames_.back().last_key == "platforms")
          place = Place::Platforms;
        else if (!frames_.empty() && frames_.back().place == Place::Platforms)
          place = Place::Asset;
        frames_.push_back({place, {}, {}});
        break;
      }
      case json::parse_event_t::object_end:
        if (!frames_.empty()) frames_.pop_back();
        break;
      case json::parse_event_t::key: {
        if (frames_.empty()) break;
        Frame& f = frames_.back();
        f.last_key = parsed.get<std::string>();
        // The key enters the set only if it is a table key, and a failed insert means it was
        // already seen in this same object. Two assets may each have a "url", as each has its own
        // frame.
        if (is_table_key(f.place, f.last_key) && !f.keys.insert(f.last_key).second) duplicate_ = f.last_key;
        break;
      }
      default:
        break;
    }
    return true;
  }
  const std::optional<std::string>& duplicate() const { return duplicate_; }
  bool too_deep() const { return too_deep_; }

 private:
  struct Frame {
    Place place;
    std::set<std::string> keys;
    std::string last_key;
  };
  std::vector<Frame> frames_;
  std::optional<std::string> duplicate_;
  bool too_deep_ = false;
};

std::unexpected<std::string> bad(std::string why) { return std::unexpected(std::move(why)); }

Outcome<std::string> required_text(const json& object, const char* key, std::string_view where) {
  auto it = object.find(key);
  if (it == object.end()) return bad(std::string(where) + " has no \"" + key + "\"");
  if (!it->is_string()) return bad(std::string(where) + "'s \"" + key + "\" is not a string");
  return it->get<std::string>();
}

// Only an absent key means false; a null is present but not a boolean, so it is an error.
Outcome<bool> optional_flag(const json& object, const char* key, std::string_view where) {
  auto it = object.find(key);
  if (it == object.end()) return false;
  if (!it->is_boolean()) return bad(std::string(where) + "'s \"" + key + "\" is not a boolean");
  return it->get<bool>();
}

// A whole number from 1 to 99 counts; every other value stages nothing.
std::optional<int> rollout_share(const json& v) {
  // 25 and 25.0 both give 25, while 0, 100, 12.5 and the string "25" give nothing. The range is
  // tested before each cast to int, so the cast cannot overflow.
  if (v.is_number_integer()) {
    auto n = v.get<int64_t>();
    if (n >= 1 && n <= 99) return static_cast<int>(n);
  } else if (v.is_number_float()) {
    double d = v.get<double>();
    if (d >= 1 && d <= 99 && std::floor(d) == d) return static_cast<int>(d);
  }
  return std::nullopt;
}

Outcome<Asset> read_asset(const std::string& platform, const json& v) {
  std::string where = "the asset \"" + platform + "\"";
  if (!v.is_object()) return bad(where + " is not an object");
  Asset a;
  // Null counts as absent here, unlike for the url and signature below, which must be strings.
  if (auto it = v.find("version"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) return bad(where + "'s \"version\" is not a string");
    a.version = it->get<std::string>();
  }
  auto url = required_text(v, "url", where);
  if (!url) return std::unexpected(url.error());
  a.url = *url;
  auto sig = required_text(v, "signature", where);
  if (!sig) return std::unexpected(sig.error());
  a.signature = *sig;
  auto pause = optional_flag(v, "pause", where);
  if (!pause) return std::unexpected(pause.error());
  a.pause = *pause;
  if (auto it = v.find("rollout"); it != v.end()) a.rollout = rollout_share(*it);
  return a;
}

}  // namespace

Outcome<Manifest> parse_manifest(std::string_view bytes) {
  // Only white space may stand before the object; the JSON parser would pass over a byte-order mark.
  if (bytes.starts_with("\xEF\xBB\xBF")) return bad("the document begins with a byte-order mark");
  // The guard stays outside the parser and the lambda refers to it, so its findings can still be
  // read here after the parse; a guard passed by value would record them in a copy.
  DuplicateGuard guard;
  json doc;
  try {
    // Trailing white space is allowed by the parser; anything else after the value is an error.
    doc = json::parse(bytes.begin(), bytes.end(), [&guard](int d, json::parse_event_t e, json& p) { return guard(d, e, p); });
  } catch (const json::exception& e) {
    return bad(e.what());
  }
  // Depth is tested before duplicates: an object refused for its depth gets no frame, so keys
  // reported from inside it would be booked on an enclosing object and could pass for repeats.
  if (guard.too_deep()) return bad("the document is nested deeper than " + std::to_string(base::kMaxJsonDepth) + " levels");
  if (guard.duplicate()) return bad("the key \"" + *guard.duplicate() + "\" is given twice");
  // A bare array, string or number is valid JSON and gets this far; the lookups below need an
  // object.
  if (!doc.is_object()) return bad("the document is not an object");
  Manifest m;
  auto platforms = doc.find("platforms");
  if (platforms == doc.end()) return bad("the manifest has no \"platforms\"");
  if (!platforms->is_object()) return bad("the manifest's \"platforms\" is not an object");
  for (const auto& [key, value] : platforms->items()) {
    auto asset = read_asset(key, value);
    if (!asset) return std::unexpected(asset.error());
    m.platforms.insert_or_assign(key, *asset);
  }
  auto version = required_text(doc, "version", "the manifest");
  if (!version) return std::unexpected(version.error());
  m.version = *version;
  auto pause = optional_flag(doc, "pause", "the manifest");
  if (!pause) return std::unexpected(pause.error());
  m.pause = *pause;
  return m;
}

}  // namespace quorvel::update
