// Device emulation: the agent's "viewport" requests, the chrome's answers, and user agents per tab.
#include <gtest/gtest.h>

#include <map>

#include "pagetools/responsive.h"

namespace quorvel::pagetools {
namespace {

class FakeEmulationHost : public EmulationHost {
 public:
  bool is_headless = false;
  bool instance_ok = true;
  std::optional<TabId> active = 1;
  std::set<TabId> views = {1, 2, 3};
  std::map<TabId, std::optional<std::string>> agents;
  std::vector<base::json> messages;
  std::vector<TabId> activated;
  std::optional<std::pair<uint32_t, uint32_t>> frame;

  bool headless() const override { return is_headless; }
  std::optional<TabId> active_tab() const override { return active; }
  bool has_view(TabId tab) const override { return views.contains(tab); }
  void set_user_agent(TabId tab, std::optional<std::string_view> ua) override {
    agents[tab] = ua ? std::optional<std::string>(std::string(*ua)) : std::nullopt;
  }
  bool show_instance_of(TabId) override { return instance_ok; }
  void activate_tab(TabId tab) override {
    activated.push_back(tab);
    active = tab;
  }
  void post_to_chrome(base::json m) override { messages.push_back(std::move(m)); }
  void apply_headless_frame(uint32_t w, uint32_t h) override { frame = {w, h}; }
};

using Answer = std::optional<std::expected<base::json, std::string>>;

class Emulate : public ::testing::Test {
 protected:
  // Runs a request; the reply lands in the returned slot.
  std::shared_ptr<Answer> request(const base::json& args, TabId tab = 1) {
    auto slot = std::make_shared<Answer>();
    emu.agent_emulate_device(tab, args, [slot](std::expected<base::json, std::string> r) { *slot = std::move(r); });
    return slot;
  }
  // The chrome lays out the last "responsive.set" at this size.
  void applied(double w, double h) {
    ASSERT_FALSE(host.messages.empty());
    emu.handle_command({{"cmd", "responsive.applied"}, {"request_id", host.messages.back()["request_id"]},
                        {"width", w}, {"height", h}});
  }
  FakeEmulationHost host;
  Emulation emu{host};
};

TEST_F(Emulate, DevicesBySizeAndFamily) {
  host.is_headless = true;
  struct Case {
    base::json args;
    uint32_t w, h;
    base::json device;
    std::optional<AgentFamily> family;
  } cases[] = {
      {{{"device", "IPHONE 16"}}, 393, 852, "iphone-16", AgentFamily::Iphone},
      {{{"device", "iphone-16"}}, 393, 852, "iphone-16", AgentFamily::Iphone},
      {{{"device", "Pixel 8"}, {"landscape", true}}, 915, 412, "pixel-8", AgentFamily::Android},
      {{{"device", "laptop"}, {"mobile", true}}, 1280, 800, "laptop", std::nullopt},
      {{{"device", "ipad-pro"}, {"mobile", false}}, 1032, 1376, "ipad-pro", std::nullopt},
      {{{"device", "iPad Pro 13\u2033"}}, 1032, 1376, "ipad-pro", AgentFamily::Ipad},
      {{{"width", 767}, {"height", 900}, {"mobile", true}, {"landscape", true}}, 767, 900, nullptr, AgentFamily::Android},
      {{{"width", 768}, {"height", 900}, {"mobile", true}}, 768, 900, nullptr, AgentFamily::AndroidTablet},
      {{{"width", 768}, {"height", 900}}, 768, 900, nullptr, std::nullopt},
      {{{"width", 3840}, {"height", 3840}, {"off", false}}, 3840, 3840, nullptr, std::nullopt},
      {{{"width", 200}, {"height", 200}, {"device", 5}}, 200, 200, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    auto a = request(c.args);
    ASSERT_TRUE(*a && **a) << c.args.dump() << " " << (*a && !**a ? (*a)->error() : "");
    const base::json& r = ***a;
    EXPECT_EQ(r["width"], c.w) << c.args.dump();
    EXPECT_EQ(r["height"], c.h) << c.args.dump();
    EXPECT_EQ(r["frame_width"], c.w);
    EXPECT_EQ(r["device"], c.device) << c.args.dump();
    EXPECT_EQ(r["mobile"], c.family.has_value()) << c.args.dump();
    EXPECT_EQ(r["mobile_user_agent"], c.family.has_value());
    EXPECT_EQ(r["touch_emulation"], false);
    EXPECT_EQ(emu.emulated_agent(), c.family) << c.args.dump();
    EXPECT_EQ(host.frame, std::make_pair(c.w, c.h));
    EXPECT_EQ(r["capped"], false);
    EXPECT_EQ(r["note"].get<std::string>().find("Windows"), std::string::npos);
    EXPECT_NE(r["note"].get<std::string>().find("Linux"), std::string::npos);
  }
  auto off = request({{"off", true}, {"device", "no such"}});
  ASSERT_TRUE(*off && **off);
  EXPECT_EQ((***off)["responsive"], false);
  EXPECT_EQ((***off)["frame_width"], 1280);
  EXPECT_EQ((***off)["frame_height"], 800);
  EXPECT_EQ(host.frame, std::make_pair(1280u, 800u));
  EXPECT_EQ(emu.emulated_agent(), std::nullopt);
}

TEST_F(Emulate, ErrorTexts) {
  const std::string pass = "Pass \"device\", or \"width\" and \"height\" in CSS pixels, or \"off\": true.";
  const std::pair<base::json, std::string> cases[] = {
      {{{"device", "Nokia \"3310\"\\"}},
       "Unknown device \"Nokia \\\"3310\\\"\\\\\". Use one of: iphone-se, iphone-16, iphone-16-pro-max, pixel-8, "
       "galaxy-s24, ipad-mini, ipad-air, ipad-pro, laptop, desktop."},
      {{{"width", 199}, {"height", 800}}, "\"width\" must be between 200 and 3840."},
      {{{"width", 400}, {"height", 3841}}, "\"height\" must be between 200 and 3840."},
      {{{"width", 199}, {"height", 9999}}, "\"width\" must be between 200 and 3840."},
      {{{"width", 375.5}, {"height", 800}}, pass},
      {{{"width", "375"}, {"height", 800}}, pass},
      {{{"width", -1}, {"height", 800}}, pass},
      {{{"width", 400}}, pass},
      {base::json::array(), pass},
  };
  for (const auto& [args, text] : cases) {
    auto a = request(args);
    ASSERT_TRUE(*a) << args.dump();
    ASSERT_FALSE(**a) << args.dump();
    EXPECT_EQ((*a)->error(), text) << args.dump();
  }
  EXPECT_TRUE(host.messages.empty());
  EXPECT_TRUE(host.activated.empty());
  host.instance_ok = false;
  auto a = request({{"device", "laptop"}});
  EXPECT_EQ((*a)->error(), "The visible browser instance is unavailable. Select the intended profile and retry.");
}

TEST_F(Emulate, ChromeAnswersThePendingRequest) {
  auto first = request({{"device", "desktop"}});
  EXPECT_FALSE(*first) << "waits for the chrome";
  ASSERT_EQ(host.messages.size(), 1u);
  const auto& set = host.messages[0];
  EXPECT_EQ(set["type"], "responsive.set");
  EXPECT_EQ(set["on"], true);
  EXPECT_EQ(set["device"], "desktop");
  EXPECT_EQ(set["mobile"], false);
  uint64_t first_id = set["request_id"];

  // A second request replaces the first, which is told so.
  auto second = request({{"width", 1440}, {"height", 900}});
  ASSERT_TRUE(*first);
  EXPECT_EQ((*first)->error(), "The resize request was replaced before the frame was ready. Retry the intended size.");
  EXPECT_GT(host.messages[1]["request_id"].get<uint64_t>(), first_id);
  // An answer with another id changes nothing.
  emu.handle_command({{"cmd", "responsive.applied"}, {"request_id", first_id}, {"width", 600}, {"height", 700}});
  EXPECT_FALSE(*second);
  applied(600, 700);
  ASSERT_TRUE(*second && **second);
  EXPECT_EQ((***second)["frame_width"], 600.0);
  EXPECT_EQ((***second)["frame_height"], 700.0);
  EXPECT_EQ((***second)["capped"], true);
  EXPECT_FALSE(emu.has_pending_resize());

  auto exact = request({{"width", 600}, {"height", 700}});
  applied(600, 700);
  EXPECT_EQ((***exact)["capped"], false) << "equal is not capped";

  auto unusable = request({{"width", 600}, {"height", 700}});
  applied(1.0, 500);
  EXPECT_EQ((*unusable)->error(), "The responsive frame has no usable size. Enlarge the browser window and retry.");

  auto moved = request({{"width", 600}, {"height", 700}}, 2);
  host.active = 3;
  applied(600, 700);
  EXPECT_EQ((*moved)->error(), "The visible tab changed during resize. Select the intended tab and retry.");

  auto off = request({{"off", true}});
  EXPECT_EQ(host.messages.back(), base::json({{"type", "responsive.set"}, {"on", false},
                                              {"request_id", host.messages.back()["request_id"]}}));
  applied(800, 600);
  EXPECT_FALSE((***off).contains("capped"));
  EXPECT_EQ((***off)["responsive"], false);

  EXPECT_FALSE(emu.handle_command({{"cmd", "responsive.applied"}, {"request_id", 1}, {"width", 1}}));
  EXPECT_FALSE(emu.handle_command({{"cmd", "responsive.applied"}, {"request_id", -1}, {"width", 1}, {"height", 1}}));
}

TEST_F(Emulate, UserAgentsFollowTheActiveTabAndAreResetWhenOff) {
  ASSERT_TRUE(emu.handle_command({{"cmd", "responsive.emulate"}, {"agent", "iphone"}}));
  EXPECT_EQ(host.agents[1], std::string(agent_family_user_agent(AgentFamily::Iphone)));
  EXPECT_FALSE(host.agents.contains(2)) << "other tabs change when activated";
  host.active = 2;
  emu.apply_emulation_to_tab(2);
  ASSERT_TRUE(emu.handle_command({{"cmd", "responsive.emulate"}, {"agent", "android"}}));
  EXPECT_EQ(host.agents[2], std::string(agent_family_user_agent(AgentFamily::Android)));
  EXPECT_EQ(host.agents[1], std::string(agent_family_user_agent(AgentFamily::Iphone)));
  EXPECT_EQ(emu.tabs_with_custom_agent(), (std::set<TabId>{1, 2}));
  EXPECT_FALSE(emu.handle_command({{"cmd", "responsive.emulate"}, {"agent", "nokia"}}));
  EXPECT_FALSE(emu.handle_command({{"cmd", "responsive.emulate"}, {"agent", 1}}));
  EXPECT_EQ(emu.emulated_agent(), AgentFamily::Android);
  ASSERT_TRUE(emu.handle_command({{"cmd", "responsive.emulate"}}));
  EXPECT_EQ(host.agents[1], std::nullopt);
  EXPECT_EQ(host.agents[2], std::nullopt);
  EXPECT_TRUE(emu.tabs_with_custom_agent().empty());
}

TEST(ResponsiveInit, DeviceTable) {
  base::json init = responsive_init_json();
  ASSERT_EQ(init["devices"].size(), 10u);
  EXPECT_EQ(init["devices"][7], base::json({{"id", "ipad-pro"}, {"label", "iPad Pro 13\u2033"}, {"kind", "tablet"},
                                             {"width", 1032}, {"height", 1376}, {"agent", "ipad"}}));
  EXPECT_EQ(init["devices"][8]["agent"], nullptr);
  EXPECT_EQ(init["min"], 200);
  EXPECT_EQ(init["max"], 3840);
  EXPECT_EQ(init["emulate"], false);
  EXPECT_EQ(init["user_agent"], true);
}

TEST(ResponsiveChoice, TheChromesLastFrameWithinItsRules) {
  auto read = [](const char* text) { return read_responsive_choice(base::json::parse(text)); };
  auto c = read(R"({"cmd":"responsive.remember","device":"pixel-8","w":915,"h":412,"touch":true})");
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (app::ResponsiveChoice{"pixel-8", 915, 412, true}));
  c = read(R"({"cmd":"responsive.remember","device":null,"w":200,"h":3840,"touch":false})");
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->device);
  for (const char* bad : {R"({"device":"Pixel 8","w":915,"h":412,"touch":true})",
                          R"({"device":null,"w":199,"h":412,"touch":true})",
                          R"({"device":null,"w":500,"h":3841,"touch":true})",
                          R"({"device":null,"w":500.5,"h":700,"touch":true})",
                          R"({"device":null,"w":500,"h":700,"touch":"yes"})",
                          R"({"w":500,"h":700,"touch":true})",
                          R"({"device":null,"w":500,"h":700})"}) {
    EXPECT_FALSE(read(bad)) << bad;
  }
  base::json init = responsive_init_json(app::ResponsiveChoice{"laptop", 1280, 800, false});
  EXPECT_EQ(init["saved"], (base::json{{"device", "laptop"}, {"w", 1280}, {"h", 800}, {"touch", false}}));
  EXPECT_TRUE(responsive_init_json()["saved"].is_null());
}

}  // namespace
}  // namespace quorvel::pagetools
