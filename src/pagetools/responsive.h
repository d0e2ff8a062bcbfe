// Responsive device emulation: the ten emulated devices and four mobile user-agent families, the chrome's
// "responsive." commands, and the agent's "viewport" operation, answered once the chrome reports the frame
// it laid out (or at once when headless). Only the user agent and the frame size change: this engine has
// no touch or mobile viewport emulation.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/state_file.h"
#include "base/json.h"
#include "pagetools/page_host.h"

namespace quorvel::pagetools {

enum class AgentFamily : uint8_t { Iphone, Ipad, Android, AndroidTablet };

std::string_view agent_family_name(AgentFamily family);
std::optional<AgentFamily> agent_family_from_name(std::string_view name);
std::string_view agent_family_user_agent(AgentFamily family);

struct EmulatedDevice {
  std::string_view id;
  std::string_view label;
  std::string_view kind;  // "phone", "tablet", "desktop"
  uint32_t width;
  uint32_t height;
  std::optional<AgentFamily> family;
};

const std::array<EmulatedDevice, 10>& emulated_devices();
inline constexpr uint32_t kMinFrame = 200;
inline constexpr uint32_t kMaxFrame = 3840;

// The "responsive" member of the chrome's "init" message; "saved" is the last frame kept from an
// earlier run, or null.
base::json responsive_init_json(const std::optional<app::ResponsiveChoice>& saved = std::nullopt);

// The chrome's {"cmd":"responsive.remember","device","w","h","touch"}: a known device id or null, both
// sizes whole numbers within the frame bounds, and a flag; nothing for anything else.
std::optional<app::ResponsiveChoice> read_responsive_choice(const base::json& command);

// The first row whose id, then label, equals `name` ignoring ASCII case.
const EmulatedDevice* find_device(std::string_view name);

// "width" or "height" of a "viewport" request, or its error text.
std::expected<uint32_t, std::string> read_viewport_dimension(const base::json& args, std::string_view key);

// The reply of a "viewport" request: the result object, or an error text.
using ViewportReply = std::function<void(std::expected<base::json, std::string>)>;

// What emulation needs of the browser around it.
class EmulationHost {
 public:
  virtual ~EmulationHost() = default;
  virtual bool headless() const = 0;
  virtual std::optional<TabId> active_tab() const = 0;
  virtual bool has_view(TabId tab) const = 0;
  // `apply_custom_user_agent`: the family's agent, or the desktop agent for none.
  virtual void set_user_agent(TabId tab, std::optional<std::string_view> user_agent) = 0;
  // Puts the tab's instance on screen when another is shown; false when the one on screen cannot be
  // taken up.
  virtual bool show_instance_of(TabId tab) = 0;
  virtual void activate_tab(TabId tab) = 0;
  virtual void post_to_chrome(base::json message) = 0;
  // Headless: the page area becomes (0, 0, width, height), the active view takes it, visibility updates.
  virtual void apply_headless_frame(uint32_t width, uint32_t height) = 0;
};

class Emulation {
 public:
  explicit Emulation(EmulationHost& host) : host_(host) {}

  // "responsive.emulate" and "responsive.applied"; false when the command does not decode.
  bool handle_command(const base::json& command);
  // The agent's "viewport" operation for `tab`.
  void agent_emulate_device(TabId tab, const base::json& args, ViewportReply reply);

  void set_emulated_agent(std::optional<AgentFamily> family);
  // Gives an activated tab the emulated agent.
  void apply_emulation_to_tab(TabId tab);
  // A closed tab leaves the set of tabs with a custom agent.
  void forget_tab(TabId tab) { custom_agent_tabs_.erase(tab); }

  std::optional<AgentFamily> emulated_agent() const { return emulated_; }
  const std::set<TabId>& tabs_with_custom_agent() const { return custom_agent_tabs_; }
  bool has_pending_resize() const { return pending_.has_value(); }

 private:
  struct PendingResize {
    base::json result;
    ViewportReply reply;
    uint64_t request_id = 0;
    TabId tab = 0;
  };
  void applied(uint64_t request_id, double width, double height);

  EmulationHost& host_;
  std::optional<AgentFamily> emulated_;
  std::set<TabId> custom_agent_tabs_;
  std::optional<PendingResize> pending_;
};

// Process-wide: each "viewport" request takes the next id, the first being 1.
uint64_t next_responsive_request_id();

}  // namespace quorvel::pagetools
