#include "pagetools/responsive.h"

#include <cmath>
#include <utility>

#include "base/strings.h"

namespace quorvel::pagetools {
namespace {

struct FamilyRow {
  std::string_view name;
  std::string_view user_agent;
};

constexpr std::array<FamilyRow, 4> kFamilies = {{
    {"iphone",
     "Mozilla/5.0 (iPhone; CPU iPhone OS 18_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "Version/18.5 Mobile/15E148 Safari/604.1"},
    {"ipad",
     "Mozilla/5.0 (iPad; CPU OS 18_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.5 "
     "Mobile/15E148 Safari/604.1"},
    {"android",
     "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/139.0.0.0 Mobile "
     "Safari/537.36"},
    {"android-tablet",
     "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/139.0.0.0 Safari/537.36"},
}};

using F = AgentFamily;
const std::array<EmulatedDevice, 10> kDevices = {{
    {"iphone-se", "iPhone SE", "phone", 375, 667, F::Iphone},
    {"iphone-16", "iPhone 16", "phone", 393, 852, F::Iphone},
    {"iphone-16-pro-max", "iPhone 16 Pro Max", "phone", 440, 956, F::Iphone},
    {"pixel-8", "Pixel 8", "phone", 412, 915, F::Android},
    {"galaxy-s24", "Galaxy S24", "phone", 360, 780, F::Android},
    {"ipad-mini", "iPad mini", "tablet", 744, 1133, F::Ipad},
    {"ipad-air", "iPad Air", "tablet", 820, 1180, F::Ipad},
    {"ipad-pro", "iPad Pro 13\u2033", "tablet", 1032, 1376, F::Ipad},
    {"laptop", "Laptop", "desktop", 1280, 800, std::nullopt},
    {"desktop", "Desktop", "desktop", 1440, 900, std::nullopt},
}};

// What holds for this engine on Linux: agents read these notes, so they say what is true here.
constexpr std::string_view kPlatformNote =
    "Mobile user agents work here; touch and mobile viewport emulation are not available on Linux. Reload for "
    "sites that check the device.";

std::atomic<uint64_t> g_request_counter{1};

const base::json* member(const base::json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

bool bool_member(const base::json& args, const char* key) {
  const auto* v = member(args, key);
  return v && v->is_boolean() && v->get<bool>();
}

std::optional<bool> optional_bool_member(const base::json& args, const char* key) {
  const auto* v = member(args, key);
  if (v && v->is_boolean()) return v->get<bool>();
  return std::nullopt;
}

std::string unknown_device_error(const std::string& name) {
  std::string ids;
  for (const auto& d : kDevices) {
    if (!ids.empty()) ids += ", ";
    ids += d.id;
  }
  return "Unknown device " + base::dump_compact(base::json(name)) + ". Use one of: " + ids + ".";
}

bool is_number(const base::json& v) { return v.is_number(); }

}  // namespace

std::string_view agent_family_name(AgentFamily family) { return kFamilies[static_cast<int>(family)].name; }
std::string_view agent_family_user_agent(AgentFamily family) {
  return kFamilies[static_cast<int>(family)].user_agent;
}
std::optional<AgentFamily> agent_family_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kFamilies.size(); ++i)
    if (kFamilies[i].name == name) return static_cast<AgentFamily>(i);
  return std::nullopt;
}

const std::array<EmulatedDevice, 10>& emulated_devices() { return kDevices; }

base::json responsive_init_json(const std::optional<app::ResponsiveChoice>& saved) {
  base::json devices = base::json::array();
  for (const auto& d : kDevices)
    devices.push_back({{"id", d.id},
                       {"label", d.label},
                       {"kind", d.kind},
                       {"width", d.width},
                       {"height", d.height},
                       {"agent", d.family ? base::json(agent_family_name(*d.family)) : base::json(nullptr)}});
  base::json kept = nullptr;
  if (saved) kept = base::json::parse(app::responsive_choice_json(*saved).dump());
  return {{"devices", std::move(devices)}, {"min", kMinFrame}, {"max", kMaxFrame}, {"emulate", false},
          {"user_agent", true}, {"saved", std::move(kept)}};
}

std::optional<app::ResponsiveChoice> read_responsive_choice(const base::json& command) {
  if (!command.is_object()) return std::nullopt;
  auto size = [&](const char* key) -> std::optional<uint32_t> {
    auto it = command.find(key);
    if (it == command.end() || !it->is_number_unsigned()) return std::nullopt;
    uint64_t v = it->get<uint64_t>();
    if (v < kMinFrame || v > kMaxFrame) return std::nullopt;
    return static_cast<uint32_t>(v);
  };
  auto device = command.find("device");
  auto touch = command.find("touch");
  if (device == command.end() || touch == command.end() || !touch->is_boolean()) return std::nullopt;
  app::ResponsiveChoice c;
  if (device->is_string()) {
    std::string id = device->get<std::string>();
    auto known = std::ranges::find_if(kDevices, [&](const EmulatedDevice& d) { return d.id == id; });
    if (known == kDevices.end()) return std::nullopt;
    c.device = std::move(id);
  } else if (!device->is_null()) {
    return std::nullopt;
  }
  auto w = size("w"), h = size("h");
  if (!w || !h) return std::nullopt;
  c.w = *w;
  c.h = *h;
  c.touch = touch->get<bool>();
  return c;
}

const EmulatedDevice* find_device(std::string_view name) {
  for (const auto& d : kDevices)
    if (base::ascii_iequals(d.id, name) || base::ascii_iequals(d.label, name)) return &d;
  return nullptr;
}

std::expected<uint32_t, std::string> read_viewport_dimension(const base::json& args, std::string_view key) {
  const base::json* v = member(args, std::string(key).c_str());
  bool non_negative_integer = v && (v->is_number_unsigned() || (v->is_number_integer() && v->get<int64_t>() >= 0));
  if (!non_negative_integer)
    return std::unexpected(std::string("Pass \"device\", or \"width\" and \"height\" in CSS pixels, or \"off\": true."));
  uint64_t n = v->get<uint64_t>();
  if (n < kMinFrame || n > kMaxFrame)
    return std::unexpected("\"" + std::string(key) + "\" must be between " + std::to_string(kMinFrame) + " and " +
                           std::to_string(kMaxFrame) + ".");
  return static_cast<uint32_t>(n);
}

uint64_t next_responsive_request_id() { return g_request_counter.fetch_add(1); }

void Emulation::set_emulated_agent(std::optional<AgentFamily> family) {
  auto old = std::exchange(emulated_, family);
  if (!old && !family) return;
  if (old && !family) {
    auto tabs = std::exchange(custom_agent_tabs_, {});
    for (TabId t : tabs)
      if (host_.has_view(t)) host_.set_user_agent(t, std::nullopt);
    return;
  }
  if (old == family) return;
  if (auto active = host_.active_tab()) apply_emulation_to_tab(*active);
}

void Emulation::apply_emulation_to_tab(TabId tab) {
  if (!emulated_ || !host_.has_view(tab)) return;
  host_.set_user_agent(tab, agent_family_user_agent(*emulated_));
  custom_agent_tabs_.insert(tab);
}

bool Emulation::handle_command(const base::json& command) {
  const auto* cmd = member(command, "cmd");
  if (!cmd || !cmd->is_string()) return false;
  if (*cmd == "responsive.emulate") {
    const auto* agent = member(command, "agent");
    std::optional<AgentFamily> family;
    if (agent && !agent->is_null()) {
      if (!agent->is_string()) return false;
      family = agent_family_from_name(agent->get_ref<const std::string&>());
      if (!family) return false;
    }
    set_emulated_agent(family);
    return true;
  }
  if (*cmd == "responsive.applied") {
    const auto* id = member(command, "request_id");
    const auto* w = member(command, "width");
    const auto* h = member(command, "height");
    if (!id || !id->is_number_unsigned() || !w || !is_number(*w) || !h || !is_number(*h)) return false;
    applied(id->get<uint64_t>(), w->get<double>(), h->get<double>());
    return true;
  }
  return false;
}

void Emulation::applied(uint64_t request_id, double width, double height) {
  if (!pending_ || pending_->request_id != request_id) return;
  PendingResize p = std::move(*pending_);
  pending_.reset();
  if (host_.active_tab() != p.tab) {
    p.reply(std::unexpected(std::string("The visible tab changed during resize. Select the intended tab and retry.")));
    return;
  }
  if (!(std::isfinite(width) && std::isfinite(height) && width > 1.0 && height > 1.0)) {
    p.reply(std::unexpected(
        std::string("The responsive frame has no usable size. Enlarge the browser window and retry.")));
    return;
  }
  p.result["frame_width"] = width;
  p.result["frame_height"] = height;
  if (p.result.value("responsive", false)) {
    auto greater = [](const base::json& a, double b) { return a.is_number() && a.get<double>() > b; };
    p.result["capped"] = greater(p.result["width"], width) || greater(p.result["height"], height);
  }
  p.reply(std::move(p.result));
}

void Emulation::agent_emulate_device(TabId tab, const base::json& args, ViewportReply reply) {
  bool off = bool_member(args, "off");
  uint32_t width = 0, height = 0;
  std::optional<std::string> device_id;
  std::optional<AgentFamily> family;
  bool mobile = false;
  if (!off) {
    bool landscape = bool_member(args, "landscape");
    auto given_mobile = optional_bool_member(args, "mobile");
    const auto* device = member(args, "device");
    if (device && device->is_string()) {
      const auto& name = device->get_ref<const std::string&>();
      const EmulatedDevice* d = find_device(name);
      if (!d) return reply(std::unexpected(unknown_device_error(name)));
      width = landscape ? d->height : d->width;
      height = landscape ? d->width : d->height;
      device_id = std::string(d->id);
      mobile = given_mobile.value_or(d->family.has_value());
      if (mobile) family = d->family;  // "laptop" and "desktop" have none
    } else {
      auto w = read_viewport_dimension(args, "width");
      if (!w) return reply(std::unexpected(w.error()));
      auto h = read_viewport_dimension(args, "height");
      if (!h) return reply(std::unexpected(h.error()));
      width = *w;
      height = *h;
      mobile = given_mobile.value_or(false);
      if (mobile) family = width < 768 ? AgentFamily::Android : AgentFamily::AndroidTablet;
    }
  }
  if (!host_.headless() && !host_.show_instance_of(tab))
    return reply(std::unexpected(
        std::string("The visible browser instance is unavailable. Select the intended profile and retry.")));
  host_.activate_tab(tab);
  bool mobile_user_agent = family.has_value();
  uint64_t request_id = next_responsive_request_id();

  base::json message = {{"type", "responsive.set"}, {"on", !off}, {"request_id", request_id}};
  base::json result;
  if (off) {
    result = {{"responsive", false}};
  } else {
    message["width"] = width;
    message["height"] = height;
    message["device"] = device_id ? base::json(*device_id) : base::json(nullptr);
    message["mobile"] = mobile_user_agent;
    result = {{"responsive", true},
              {"device", message["device"]},
              {"width", width},
              {"height", height},
              {"mobile", mobile_user_agent},
              {"note", "The frame is capped to the window. " + std::string(kPlatformNote)}};
  }
  result["mobile_user_agent"] = mobile_user_agent;
  result["touch_emulation"] = false;
  result["tab"] = tab;

  if (!host_.headless()) {
    if (pending_) {
      auto older = std::move(pending_->reply);
      pending_.reset();
      older(std::unexpected(
          std::string("The resize request was replaced before the frame was ready. Retry the intended size.")));
    }
    pending_ = PendingResize{std::move(result), std::move(reply), request_id, tab};
    host_.post_to_chrome(std::move(message));
    return;
  }
  uint32_t frame_w = off ? 1280 : width, frame_h = off ? 800 : height;
  set_emulated_agent(family);
  result["mobile"] = mobile_user_agent;
  result["mobile_user_agent"] = mobile_user_agent;
  result["touch_emulation"] = false;
  host_.apply_headless_frame(frame_w, frame_h);
  result["frame_width"] = frame_w;
  result["frame_height"] = frame_h;
  result["capped"] = false;
  result["note"] = "Headless viewport applied directly. " + std::string(kPlatformNote);
  reply(std::move(result));
}

}  // namespace quorvel::pagetools
