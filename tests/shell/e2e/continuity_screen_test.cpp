// Your devices in the running browser, with real clicks and keys on a private display: the browser creates
// a device group through quorvel-relay on 127.0.0.1 (behind a TLS front for the relay's host), invites a
// device the test runs itself, approves it once both show the same code, names it and removes it again.
#include <csignal>
#include <fstream>

#include "app/http_client.h"
#include "app/net_policy.h"
#include "handoff/commands.h"
#include "handoff/removed_device.h"
#include "handoff/status.h"
#include "handoff/support/fake_host.h"
#include "handoff/support/keyring_scope.h"
#include "shell/e2e/library_screen_support.h"
#include "test_support/http_server.h"
#include "test_support/tls_front.h"

namespace quorvel::shell::test {
namespace {

namespace fs = std::filesystem;

// The other device: a continuity state of the test's own, its relay actions run to the end.
struct OtherDevice {
  handoff::test::KeyringScope keyring;
  handoff::test::FakeHost host;
  handoff::Continuity continuity{host};
  OtherDevice() { host.clock = handoff::wall_clock_secs(); }
  std::string command(base::json c) {
    handoff::handle_continuity_command(continuity, c);
    if (continuity.busy) {
      EXPECT_TRUE(host.run_next_task());
    }
    return host.last_message();
  }
  base::json status() {
    handoff::post_continuity_status(continuity, "");
    return host.last_status();
  }
};

struct ContinuityScreen : LibraryScreen {
  qt::TempDir relay_data;
  // Pages under public names, served through this server as the browsers' proxy.
  qt::HttpServer pages;
  std::optional<qt::ChildProcess> relay;
  std::optional<qt::TlsFront> tls;

  void serve_page(const std::string& url, const std::string& body) {
    pages.route(url, [page = "<!doctype html>" + body](const qt::HttpRequest&) {
      return qt::HttpResponse::text(200, page, "text/html");
    });
  }
  void start_relay() {
    relay.emplace(QUORVEL_RELAY_EXECUTABLE, std::vector<std::string>{"--listen", "127.0.0.1:0", "--data", relay_data.path().string()});
    ASSERT_TRUE(relay->wait_for_output("listening on")) << relay->err_so_far();
    std::string out = relay->out_so_far();
    tls.emplace(std::vector<std::string>{std::string(app::kContinuityHosts.front())},
                static_cast<uint16_t>(std::stoul(out.substr(out.rfind(':') + 1))));
  }
  ~ContinuityScreen() override {
    if (b) b->process().signal(SIGTERM);
    relay.reset();
    tls.reset();
  }
  std::map<std::string, std::string> relay_env() {
    const app::TestConnectionOverride* o = app::test_connection_override();
    std::string to;
    for (const auto& c : o->connect_to) to += (to.empty() ? "" : ",") + c;
    return {{"QUORVEL_TEST_CA_FILE", o->ca_file}, {"QUORVEL_TEST_CONNECT_TO", to}};
  }
  std::map<std::string, std::string> relay_and_pages_env() {
    auto env = relay_env();
    std::string proxy = pages.url("");
    if (proxy.ends_with('/')) proxy.pop_back();
    env["GIO_USE_PROXY_RESOLVER"] = "libproxy";
    env["http_proxy"] = proxy;
    // The relay is reached directly, through its TLS front.
    env["no_proxy"] = "127.0.0.1,localhost," + std::string(app::kContinuityHosts.front());
    return env;
  }
  base::json state() { return b->eval_json("JSON.stringify(Quorvel.continuity.state())"); }
  static base::json state_of(Browser& other) { return other.eval_json("JSON.stringify(Quorvel.continuity.state())"); }
  // Relay round trips on a loaded machine: the bound only keeps a broken build from hanging.
  static constexpr std::chrono::seconds kRelayBound{120};
  static bool until_state_of(Browser& other, const std::string& condition) {
    return eventually(
        [&] {
          return other.eval("(() => { const s = Quorvel.continuity.state(); return !!s && !s.busy && (" + condition +
                            "); })()") == "true";
        },
        kRelayBound);
  }
  // This browser creates a device group from its screen and approves `other`, which is driven by the
  // commands its chrome would send, once both show the same code.
  void pair_with(Browser& other) {
    ASSERT_TRUE(click("document.getElementById('devicesBtn')"));
    ASSERT_TRUE(until_state("s.connected === false"));
    ASSERT_TRUE(click_when_idle("document.getElementById('ctyCreate')"));
    ASSERT_TRUE(until_state("s.connected === true"));
    ASSERT_TRUE(click_when_idle("document.getElementById('ctyInviteBtn')"));
    ASSERT_TRUE(until_state("typeof s.invite === 'string'"));
    other.send(base::json{{"cmd", "continuity.join"}, {"invite", state()["invite"]}}.dump());
    ASSERT_TRUE(until_state_of(other, "s.joining === true && typeof s.code === 'string'")) << state_of(other).dump();
    std::string code = state_of(other)["code"];
    ASSERT_TRUE(click_when_idle("document.getElementById('ctyRefresh')"));
    ASSERT_TRUE(until_state("s.pending.length === 1")) << state().dump() << state_of(other).dump();
    EXPECT_EQ(state()["pending"][0]["code"], code);
    ASSERT_TRUE(click_when_idle("document.querySelector('.cty-approve')"));
    ASSERT_TRUE(until_state("s.devices.length === 2"));
    other.send(base::json{{"cmd", "continuity.refresh"}}.dump());
    ASSERT_TRUE(until_state_of(other, "s.connected === true && s.devices.length === 2")) << state_of(other).dump();
  }
  // Clicks a button of the screen once the screen is idle: while a relay action runs every button is
  // disabled, and a click then would be lost.
  bool click_when_idle(const std::string& element) {
    return until_state("(() => { const e = " + element + "; return !!e && !e.disabled; })()") && click(element);
  }
  // Whether a tab of `browser` has shown the title, in a "tab" or a "tabs" message.
  static bool shows_tab_titled(Browser& browser, const std::string& title) {
    for (const auto& m : browser.messages()) {
      if (m.value("type", "") == "tab" && m["tab"].value("title", "") == title) return true;
      if (m.value("type", "") == "tabs")
        for (const auto& t : m["tabs"])
          if (t.value("title", "") == title) return true;
    }
    return false;
  }
  bool until_state(const std::string& condition) {
    return eventually(
        [&] {
          return b->eval("(() => { const s = Quorvel.continuity.state(); return !!s && !s.busy && (" + condition +
                         "); })()") == "true";
        },
        kRelayBound);
  }
};

TEST_F(ContinuityScreen, PairsAnotherDeviceByMouseAndKeyboard) {
  start_relay();
  if (HasFatalFailure()) return;
  start(relay_env());
  if (IsSkipped() || HasFatalFailure()) return;

  // The panel opens from its button in the top bar.
  ASSERT_TRUE(click("document.getElementById('devicesBtn')"));
  ASSERT_TRUE(until_js("Quorvel.panels.current() === 'continuity'"));
  ASSERT_TRUE(until_state("s.connected === false")) << js("JSON.stringify(Quorvel.continuity.state())");

  ASSERT_TRUE(click_when_idle("document.getElementById('ctyCreate')"));
  ASSERT_TRUE(until_state("s.connected === true && s.owner === true")) << js("JSON.stringify(Quorvel.continuity.state())")
                                                                       << b->process().err_so_far();
  ASSERT_TRUE(click_when_idle("document.getElementById('ctyInviteBtn')"));
  ASSERT_TRUE(until_state("typeof s.invite === 'string'"));
  std::string invite = state()["invite"];
  ASSERT_TRUE(click("document.getElementById('ctyCopy')"));
  ASSERT_TRUE(until_js("document.getElementById('ctyMessage').textContent", base::json(handoff::kInvitationCopied).dump()));

  OtherDevice other;
  ASSERT_EQ(other.command(base::json{{"cmd", "continuity.join"}, {"invite", invite}}), handoff::kDeviceInformationUpdated);
  std::string code = other.status()["code"];

  // A refresh lists the join request with the code the other device shows; Approve is pressed from the keyboard.
  ASSERT_TRUE(click_when_idle("document.getElementById('ctyRefresh')"));
  ASSERT_TRUE(until_state("s.pending.length === 1"));
  EXPECT_EQ(js("document.querySelector('.cty-pending .cty-code').textContent"), base::json(code).dump());
  js("document.querySelector('.cty-approve').focus(); 1");
  key("Return");
  ASSERT_TRUE(until_state("s.pending.length === 0 && s.devices.length === 2")) << js("JSON.stringify(Quorvel.continuity.state())");

  ASSERT_EQ(other.command(base::json{{"cmd", "continuity.refresh"}}), handoff::kDeviceInformationUpdated);
  EXPECT_EQ(other.status()["connected"], true);
  EXPECT_EQ(other.status()["devices"].size(), 2u);

  // Name the other device: Rename, type, Enter.
  ASSERT_TRUE(click("[...document.querySelectorAll('.cty-device')].find(r => !r.querySelector('.cty-badge')).querySelector('.cty-rename')"));
  ASSERT_TRUE(until_js("document.activeElement && document.activeElement.id === 'ctyAliasInput'"));
  key("ctrl+a");
  type("Tablet");
  key("Return");
  ASSERT_TRUE(until_state("s.devices.some(d => d.label === 'Tablet' && d.self === false)"));
  int selves = state()["devices"][0]["self"] == true ? 1 : 0;
  selves += state()["devices"][1]["self"] == true ? 1 : 0;
  EXPECT_EQ(selves, 1);
  display.capture_when(shots.path() / "continuity.png", [](const Shot&) { return true; });

  // Remove it: once the relay refuses its token, its pairing ends there too.
  ASSERT_TRUE(click("[...document.querySelectorAll('.cty-device')].find(r => !r.querySelector('.cty-badge')).querySelector('.cty-remove')"));
  ASSERT_TRUE(until_state("s.devices.length === 1"));
  EXPECT_EQ(other.command(base::json{{"cmd", "continuity.refresh"}}), handoff::kNoLongerPaired);
  EXPECT_EQ(other.status()["connected"], false);
  EXPECT_EQ(other.status()["joining"], false);
}

// Two browsers on two profile folders in one session with gnome-keyring: A through its screen, B through
// the commands its chrome would send.
TEST_F(ContinuityScreen, TwoBrowsersPair) {
  start_relay();
  if (HasFatalFailure()) return;
  // B first, so A's window, opened after it, is the one on top that the pointer reaches.
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  qt::TempDir other_data;
  auto env = relay_env();
  env["DISPLAY"] = display.name();
  Browser other(other_data.path(), {}, env);
  ASSERT_TRUE(other.wait_ready()) << other.process().err_so_far();
  start(relay_env());
  if (IsSkipped() || HasFatalFailure()) return;
  auto other_state = [&] { return state_of(other); };
  auto other_until = [&](const std::string& condition) { return until_state_of(other, condition); };
  pair_with(other);
  if (HasFatalFailure()) return;
  for (const base::json& s : {state(), other_state()}) {
    int selves = 0;
    for (const auto& d : s["devices"]) selves += d["self"] == true ? 1 : 0;
    EXPECT_EQ(selves, 1) << s.dump();
  }

  // After a restart the panel lists the paired devices on opening, without a press of Refresh.
  stop();
  start(relay_env());
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(click("document.getElementById('devicesBtn')"));
  ASSERT_TRUE(until_state("s.connected === true && s.devices.length === 2")) << state().dump();
  ASSERT_TRUE(until_js("document.querySelectorAll('#ctyDevices .cty-device').length === 2"));
  EXPECT_EQ(js("document.getElementById('ctySendTo') !== null"), "true");

  ASSERT_TRUE(click_when_idle("[...document.querySelectorAll('.cty-device')].find(r => !r.querySelector('.cty-badge')).querySelector('.cty-remove')"));
  ASSERT_TRUE(until_state("s.devices.length === 1"));
  // The removed device learns it at its next refresh: it is no longer shown as paired.
  other.send(base::json{{"cmd", "continuity.refresh"}}.dump());
  ASSERT_TRUE(other_until("s.message === " + base::json(handoff::kNoLongerPaired).dump())) << other_state().dump();
  EXPECT_EQ(other_state()["connected"], false);
  EXPECT_EQ(other_state()["devices"].size(), 0u);
  other.process().signal(SIGTERM);
  EXPECT_TRUE(other.process().wait().exited(0));
}

// A sends its tabs from its screen, by keyboard; B, paired and driven by the commands its chrome would send,
// receives one hand-off: the page with a password field stayed on A.
TEST_F(ContinuityScreen, TwoBrowsersSendTabs) {
  start_relay();
  if (HasFatalFailure()) return;
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  const std::string plain = "http://news.quorvel-pages.net/story", form = "http://news.quorvel-pages.net/sign-up";
  serve_page(plain, "<title>A story</title><p>Some news.</p>");
  serve_page(form, "<title>Sign up</title><form><input type=password></form>");
  qt::TempDir other_data;
  auto env = relay_and_pages_env();
  env["DISPLAY"] = display.name();
  Browser other(other_data.path(), {}, env);
  ASSERT_TRUE(other.wait_ready()) << other.process().err_so_far();
  start(relay_and_pages_env());
  if (IsSkipped() || HasFatalFailure()) return;
  auto other_state = [&] { return state_of(other); };
  auto other_until = [&](const std::string& condition) { return until_state_of(other, condition); };
  pair_with(other);
  if (HasFatalFailure()) return;

  // A opens the two pages.
  b->send(base::json{{"cmd", "navigate"}, {"url", plain}}.dump());
  b->send(base::json{{"cmd", "navigate"}, {"url", form}, {"where", "new_tab"}}.dump());
  ASSERT_TRUE(eventually([&] { return shows_tab_titled(*b, "A story") && shows_tab_titled(*b, "Sign up"); })) << pages.request_count();
  ASSERT_TRUE(until_js("document.getElementById('ctySendAll') !== null && !document.getElementById('ctySendAll').disabled"));
  std::string b_id;
  base::json listed = state();
  for (const auto& d : listed["devices"])
    if (d["self"] == false) b_id = d["id"].get<std::string>();
  EXPECT_EQ(js("document.getElementById('ctySendTo').value"), base::json(b_id).dump());

  // Send all, from the keyboard (a click on the section's heading gives the chrome the keyboard again).
  ASSERT_TRUE(click("document.querySelector('#ctySend h3')"));
  js("document.getElementById('ctySendAll').focus(); 1");
  key("Return");
  ASSERT_TRUE(until_state("s.message.startsWith('Sent ')")) << state().dump() << b->process().err_so_far();
  EXPECT_EQ(state()["message"], "Sent 1 safe page. 1 stayed here. Your source tabs remain open.");
  EXPECT_EQ(state()["queued"], 0);

  other.send(base::json{{"cmd", "continuity.refresh"}}.dump());
  ASSERT_TRUE(other_until("s.inbox.length === 1")) << other_state().dump();
  base::json received = other_state()["inbox"][0];
  EXPECT_EQ(received["tab_count"], 1);
  EXPECT_EQ(received["title"], "A story");
  EXPECT_EQ(received["instance"], "Personal");

  // B dismisses it: nothing opens.
  other.send(base::json{{"cmd", "continuity.dismiss"}, {"message_id", received["id"]}}.dump());
  ASSERT_TRUE(other_until("s.inbox.length === 0 && s.message === 'Saved pages updated.'")) << other_state().dump();
  other.process().signal(SIGTERM);
  EXPECT_TRUE(other.process().wait().exited(0));
}

// A, driven by the commands its chrome would send, sends the tabs of a named instance of its own; B, this
// browser, presses Continue on the received row with the pointer: the pages open in a new instance named
// after A's, without its blank starting tab, and its session.json carries A's continuity ids at once. A
// second send from the same instance lands in the same instance of B, reusing the page it opened before; a
// third is previewed and one of its pages unticked, which stays closed. B then sends that instance back from
// its screen: on A it lands in A's own instance, on the tabs it already holds.
TEST_F(ContinuityScreen, TwoBrowsersContinueInTheSendersInstance) {
  start_relay();
  if (HasFatalFailure()) return;
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  const std::string site = "http://news.quorvel-pages.net/";
  const std::string story = site + "story", form = site + "sign-up", later = site + "later", evening = site + "evening";
  serve_page(story, "<title>A story</title><p>Some news.</p>");
  serve_page(form, "<title>Sign up</title><form><input type=password></form>");
  serve_page(later, "<title>Later news</title><p>More news.</p>");
  serve_page(evening, "<title>Evening news</title><p>Still more news.</p>");
  qt::TempDir sender_data;
  auto env = relay_and_pages_env();
  env["DISPLAY"] = display.name();
  // A first, so B's window, opened after it, is the one on top that the pointer reaches.
  Browser sender(sender_data.path(), {}, env);
  ASSERT_TRUE(sender.wait_ready()) << sender.process().err_so_far();
  start(relay_and_pages_env());
  if (IsSkipped() || HasFatalFailure()) return;
  pair_with(sender);
  if (HasFatalFailure()) return;
  const fs::path b_profile = data.path() / "quorvel", a_profile = sender_data.path() / "quorvel";

  // A's own instance, named, holding the pages.
  auto a_instances = [&] { return sender.eval_json("JSON.stringify(Quorvel.instances.state())"); };
  sender.send(base::json{{"cmd", "instance.new"}}.dump());
  ASSERT_TRUE(eventually([&] { return a_instances().value("active", 0) == 1; })) << a_instances().dump();
  sender.send(base::json{{"cmd", "instance.rename"}, {"id", 1}, {"name", "Work laptop"}}.dump());
  ASSERT_TRUE(eventually([&] {
    base::json listed = a_instances();
    for (const auto& i : listed["items"])
      if (i["name"] == "Work laptop") return true;
    return false;
  })) << a_instances().dump();
  auto a_titled = [&](const std::string& title) { return eventually([&] { return shows_tab_titled(sender, title); }); };
  sender.send(base::json{{"cmd", "navigate"}, {"url", story}}.dump());
  sender.send(base::json{{"cmd", "navigate"}, {"url", form}, {"where", "new_tab"}}.dump());
  ASSERT_TRUE(a_titled("A story") && a_titled("Sign up")) << pages.request_count();
  std::string b_id;
  base::json paired_devices = state_of(sender)["devices"];
  for (const auto& d : paired_devices)
    if (d["self"] == false) b_id = d["id"].get<std::string>();
  ASSERT_FALSE(b_id.empty()) << state_of(sender).dump();
  auto send_all = [&](const std::string& sent) {
    sender.send(base::json{{"cmd", "continuity.send"}, {"recipient", b_id}, {"all", true}}.dump());
    ASSERT_TRUE(until_state_of(sender, "s.message.startsWith('Sent ')")) << state_of(sender).dump();
    EXPECT_EQ(state_of(sender)["message"], sent);
    EXPECT_EQ(state_of(sender)["queued"], 0);
  };
  send_all("Sent 1 safe page. 1 stayed here. Your source tabs remain open.");
  if (HasFatalFailure()) return;

  // The continuity ids of A's tabs by address, from the session A wrote before sealing.
  auto read_json = [](const fs::path& path) {
    std::ifstream in(path);
    return base::json::parse(in, nullptr, false);
  };
  auto continuity_ids = [&](const fs::path& session) {
    std::map<std::string, std::string> out;
    base::json s = read_json(session);
    if (s.is_object())
      for (const auto& t : s["tabs"])
        if (t["url"].is_string() && t.contains("continuity_id")) out[t["url"]] = t["continuity_id"];
    return out;
  };
  // Every tab that passed the tab model's checks has its continuity id, the sign-up page too when its page
  // was not yet judged a sign-in page: its own page check keeps it here afterwards.
  auto a_ids = continuity_ids(a_profile / "instances/1/session.json");
  ASSERT_TRUE(a_ids.contains(story)) << read_json(a_profile / "instances/1/session.json").dump();

  // B: Refresh, then Continue on the received row, both with the pointer.
  auto b_instances = [&] { return b->eval_json("JSON.stringify(Quorvel.instances.state())"); };
  // The Received section sits below the others: each element is brought into the panel's view before the
  // pointer goes to it, as a person scrolls to it.
  auto click_in_panel = [&](const std::string& element) {
    js(element + ".scrollIntoView({block: 'center'}); 1");
    return click(element);
  };
  // With `untick`, Preview first and untick the page of that title: the rest opens.
  auto receive_and_continue = [&](std::optional<std::string> untick) {
    if (js("Quorvel.panels.current() === 'continuity'") != "true") {
      ASSERT_TRUE(click("document.getElementById('devicesBtn')"));
    }
    ASSERT_TRUE(until_state("s.connected === true"));
    ASSERT_TRUE(click_when_idle("document.getElementById('ctyRefresh')"));
    ASSERT_TRUE(until_state("s.inbox.length === 1")) << state().dump();
    EXPECT_EQ(state()["inbox"][0]["instance"], "Work laptop");
    std::size_t pages_sent = state()["inbox"][0]["tab_count"];
    if (untick) {
      ASSERT_TRUE(click_in_panel("document.querySelector('.cty-received .cty-preview')"));
      ASSERT_TRUE(until_js("document.querySelectorAll('.cty-page-choice').length === " + std::to_string(pages_sent)));
      const std::string box = "[...document.querySelectorAll('.cty-preview-list label')].find(l => l.textContent === " +
                              base::json(*untick).dump() + ").querySelector('input')";
      ASSERT_TRUE(click_in_panel(box));
      ASSERT_TRUE(until_js(box + ".checked === false"));
      // A status drawn meanwhile keeps the choice.
      std::size_t drawn = b->messages().size();
      b->send(base::json{{"cmd", "continuity.status"}}.dump());
      ASSERT_TRUE(b->wait_for_message_after(drawn, [](const base::json& m) { return m.value("type", "") == "continuity"; }));
      EXPECT_EQ(js(box + ".checked"), "false");
    }
    std::size_t before = commands().size();
    ASSERT_TRUE(click_in_panel("document.querySelector('.cty-received .cty-continue')"));
    std::optional<base::json> sent;
    ASSERT_TRUE(eventually([&] {
      for (const auto& c : commands(before))
        if (c.value("cmd", "") == "continuity.open") sent = c;
      return sent.has_value();
    })) << js("JSON.stringify(document.querySelector('.cty-received .cty-continue').getBoundingClientRect())");
    if (untick) {
      EXPECT_EQ((*sent)["tab_ids"].size(), pages_sent - 1) << sent->dump();
    } else {
      EXPECT_FALSE(sent->contains("tab_ids")) << sent->dump();
    }
    ASSERT_TRUE(until_state("s.inbox.length === 0 && s.message === 'Saved pages updated.'")) << state().dump();
  };
  std::size_t story_fetches = 0;
  for (const auto& r : pages.requests()) story_fetches += r.path == story ? 1 : 0;
  const std::size_t messages_before = b->messages().size();
  receive_and_continue(std::nullopt);
  if (HasFatalFailure()) return;
  base::json shown = b_instances();
  uint64_t opened = shown.value("active", uint64_t{0});
  ASSERT_NE(opened, 0u) << shown.dump();
  std::size_t named = 0;
  for (const auto& i : shown["items"]) named += i["name"] == "Work laptop" && i["id"] == opened ? 1 : 0;
  EXPECT_EQ(named, 1u) << shown.dump();
  EXPECT_EQ(shown["items"].size(), 2u) << shown.dump();
  // Its session was written before the hand-off left the inbox: only the page, under A's continuity id.
  const fs::path b_session = b_profile / "instances" / std::to_string(opened) / "session.json";
  base::json written = read_json(b_session);
  ASSERT_TRUE(written.is_object()) << b_session;
  ASSERT_EQ(written["tabs"].size(), 1u) << written.dump();
  EXPECT_EQ(written["tabs"][0]["url"], story);
  EXPECT_EQ(written["tabs"][0]["continuity_id"], a_ids[story]);
  // The page is shown: B asks for it.
  ASSERT_TRUE(eventually([&] {
    std::size_t n = 0;
    for (const auto& r : pages.requests()) n += r.path == story ? 1 : 0;
    return n > story_fetches;
  }));
  ASSERT_TRUE(b->wait_gate_open(story, messages_before));
  display.capture_when(shots.path() / "continued.png", [](const Shot&) { return true; });

  // A second send from the same instance of A: the story again and a later page.
  sender.send(base::json{{"cmd", "navigate"}, {"url", later}, {"where", "new_tab"}}.dump());
  ASSERT_TRUE(a_titled("Later news"));
  send_all("Sent 2 safe pages. 1 stayed here. Your source tabs remain open.");
  if (HasFatalFailure()) return;
  a_ids = continuity_ids(a_profile / "instances/1/session.json");
  receive_and_continue(std::nullopt);
  if (HasFatalFailure()) return;
  shown = b_instances();
  EXPECT_EQ(shown.value("active", uint64_t{0}), opened) << shown.dump();
  EXPECT_EQ(shown["items"].size(), 2u) << shown.dump();
  auto b_ids = continuity_ids(b_session);
  EXPECT_EQ(b_ids.size(), 2u) << read_json(b_session).dump();
  EXPECT_EQ(b_ids[story], a_ids[story]);
  EXPECT_EQ(b_ids[later], a_ids[later]);
  EXPECT_EQ(state_of(sender)["queued"], 0);

  // A third send with an evening page, which B leaves out of its choice in the preview.
  sender.send(base::json{{"cmd", "navigate"}, {"url", evening}, {"where", "new_tab"}}.dump());
  ASSERT_TRUE(a_titled("Evening news"));
  send_all("Sent 3 safe pages. 1 stayed here. Your source tabs remain open.");
  if (HasFatalFailure()) return;
  receive_and_continue("Evening news");
  if (HasFatalFailure()) return;
  b_ids = continuity_ids(b_session);
  EXPECT_EQ(b_ids.size(), 2u) << read_json(b_session).dump();
  EXPECT_FALSE(b_ids.contains(evening));

  // Back from B's screen, while A shows its Personal instance.
  sender.send(base::json{{"cmd", "instance.select"}, {"id", 0}}.dump());
  ASSERT_TRUE(eventually([&] { return a_instances().value("active", uint64_t{1}) == 0; })) << a_instances().dump();
  a_ids = continuity_ids(a_profile / "instances/1/session.json");
  ASSERT_TRUE(until_state("(() => { const e = document.getElementById('ctySendAll'); return !!e && !e.disabled; })()"));
  ASSERT_TRUE(click_in_panel("document.getElementById('ctySendAll')"));
  ASSERT_TRUE(until_state("s.message.startsWith('Sent ')")) << state().dump() << b->process().err_so_far();
  EXPECT_EQ(state()["message"], "Sent 2 safe pages. 0 stayed here. Your source tabs remain open.");
  sender.send(base::json{{"cmd", "continuity.refresh"}}.dump());
  ASSERT_TRUE(until_state_of(sender, "s.inbox.length === 1")) << state_of(sender).dump();
  EXPECT_EQ(state_of(sender)["inbox"][0]["instance"], "Work laptop");
  sender.send(base::json{{"cmd", "continuity.open"}, {"message_id", state_of(sender)["inbox"][0]["id"]}}.dump());
  ASSERT_TRUE(until_state_of(sender, "s.inbox.length === 0 && s.message === 'Saved pages updated.'")) << state_of(sender).dump();
  base::json a_shown = a_instances();
  EXPECT_EQ(a_shown.value("active", uint64_t{0}), 1u) << a_shown.dump();
  EXPECT_EQ(a_shown["items"].size(), 2u) << "no instance was made: " << a_shown.dump();
  EXPECT_EQ(continuity_ids(a_profile / "instances/1/session.json"), a_ids) << "both pages were open there already";

  sender.process().signal(SIGTERM);
  EXPECT_TRUE(sender.process().wait().exited(0));
}

}  // namespace
}  // namespace quorvel::shell::test
