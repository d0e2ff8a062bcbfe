// The local AI screens in the running browser, with real keys and clicks on a private display: the
// settings section "Model on this computer" against a model server on 127.0.0.1 (or none), the built-in
// model's Install with the model host out of reach, and the chat panel: the core's refusals, an answer
// from a tiny built-in model, and Stop while one runs.
#include <fstream>

#include "chrome/locale.h"
#include "localai/tiny_model.h"
#include "shell/e2e/library_screen_support.h"

namespace quorvel::shell::test {
namespace {

const std::array<int, 3> kAccent{91, 63, 208};

bool has_req(const base::json& m, uint32_t req) { return m.contains("req") && m["req"].is_number() && m["req"] == req; }

std::string js_text(const std::string& s) { return base::json(s).dump(); }

struct LocalAiScreen : LibraryScreen {
  qt::TempDir models;

  std::size_t messages_now() { return b->messages().size(); }
  // Sends a "settings" change as the settings panel would and waits for the browser's answer holding it.
  void set(const base::json& changes) {
    std::size_t skip = messages_now();
    base::json command = changes;
    command["cmd"] = "settings";
    b->send(command.dump());
    ASSERT_TRUE(b->wait_for_message_after(skip, [&](const base::json& m) {
      if (!is_type(m, "settings") || !m["settings"].is_object()) return false;
      for (auto& [k, v] : changes.items())
        if (k != "qwen_chat_plugin" && m["settings"].value(k, base::json()) != v) return false;
      return true;
    })) << changes.dump() << "\n" << b->process().err_so_far();
  }
  // The chat plugin installed and switched on, as the plugins screen will do it.
  void install_chat_plugin() {
    set({{"qwen_chat_plugin", {{"schema", 1}, {"id", "qwen-chat"}, {"name", "Qwen chat"}, {"version", "1"},
                               {"description", ""}, {"streaming_privacy", false}, {"local_chat", true},
                               {"actions", base::json::array()}}}});
    set({{"qwen_chat_enabled", true}});
  }
  // Opens the chat with its shortcut; the composer takes the focus.
  void open_chat() {
    key("ctrl+shift+k");
    ASSERT_TRUE(until_js("Quorvel.panels.current() === 'chat' && document.activeElement.id === 'chatInput'"))
        << js("Quorvel.panels.current() + '|' + document.activeElement.id");
  }
  // The text of the next answer bubble (one the thread did not hold when this was last asked) once it is no
  // longer waiting: the keys that send a message are taken after this is first asked, so the answer before
  // it is never read in its place.
  std::string last_answer() {
    std::string text;
    eventually([&] {
      text = js("(() => { const all = document.querySelectorAll('.chat-answer'); const n = all[all.length - 1];"
                " return all.length > " + std::to_string(answers_read_) +
                " && !n.classList.contains('pending') ? JSON.stringify([all.length, n.querySelector('.chat-text').textContent]) : null; })()");
      return text != "null";
    }, 120s);
    auto v = base::json::parse(text, nullptr, false);
    if (v.is_string()) v = base::json::parse(v.get<std::string>(), nullptr, false);
    if (!v.is_array() || v.size() != 2 || !v[1].is_string()) return text;
    answers_read_ = v[0].get<std::size_t>();
    return v[1].get<std::string>();
  }
  std::size_t answers_read_ = 0;
  // The reply the core sent for chat request `req`.
  std::optional<base::json> reply(uint32_t req, std::chrono::milliseconds bound = 120s) {
    return b->find_message_after(0, [&](const base::json& m) {
      return is_type(m, "local.chat") && has_req(m, req) && (m.contains("answer") || m.contains("error"));
    }, bound);
  }
};

// ---- Model on this computer ----

TEST_F(LocalAiScreen, TheServersModelsAreListedAndTheOneChosenIsStored) {
  qt::HttpServer ollama;
  ollama.route("/api/tags", [](const qt::HttpRequest&) {
    return qt::HttpResponse::json(R"({"models":[{"name":"llama3.2:3b"},{"name":"llava:7b"},)"
                                  R"({"name":"far:1b","remote_host":"https://example.com"}]})");
  });
  start({{"QUORVEL_LOCAL_MODEL_URL", ollama.url("")}, {"QUORVEL_QWEN_FILE", (models.path() / "none.gguf").string()}});
  if (IsSkipped() || HasFatalFailure()) return;
  std::size_t skip = command_count();
  ASSERT_TRUE(click("document.getElementById('settings')"));
  auto asked = wait_command(skip, "local.models");
  ASSERT_TRUE(asked) << b->process().err_so_far();
  ASSERT_TRUE(until_js("[...document.getElementById('set-local_model-pick').options].map(o => o.value).join(',')",
                       js_text(",llama3.2:3b,llava:7b")))
      << js("document.getElementById('localModelsStatus').textContent");
  EXPECT_EQ(js("document.getElementById('localModelsStatus').textContent"), js_text("2 models found."));
  auto listing = b->find_message_after(0, [](const base::json& m) { return is_type(m, "local.models"); });
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->value("url", ""), ollama.url("").substr(0, ollama.url("").size() - 1));
  EXPECT_EQ(js("document.getElementById('localModelsServer').textContent"), js_text("Model server: " + listing->value("url", "")));
  // The vision select offers the same server models.
  EXPECT_EQ(js("[...document.getElementById('set-local_vision_model-pick').options].map(o => o.value).join(',')"),
            js_text(",llama3.2:3b,llava:7b"));

  // Chosen with the keyboard: the browser stores it and keeps it over a restart.
  js("document.getElementById('set-local_model-pick').focus(); 1");
  skip = command_count();
  key("Down");
  auto sent = wait_command(skip, "settings", [](const base::json& c) { return c.contains("local_model"); });
  ASSERT_TRUE(sent) << b->process().err_so_far();
  EXPECT_EQ(sent->value("local_model", ""), "llama3.2:3b");
  ASSERT_TRUE(b->wait_for_message([](const base::json& m) {
    return is_type(m, "settings") && m["settings"].value("local_model", "") == "llama3.2:3b";
  })) << b->process().err_so_far();

  // The section on the screen, its Install button in the accent colour.
  js("document.getElementById('qwenInstall').scrollIntoView({block: 'center'}); 1");
  auto install = box("document.getElementById('qwenInstall')");
  Shot shot = display.capture_when(shots.path() / "models.ppm", [&](const Shot& s) {
    return count_colour(s, install[0], install[1], install[2], install[3], kAccent, 40) > 100;
  });
  EXPECT_GT(count_colour(shot, install[0], install[1], install[2], install[3], kAccent, 40), 100);
  stop();
  std::ifstream state(data.path() / "quorvel/state.json");
  std::string text((std::istreambuf_iterator<char>(state)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(R"("local_model": "llama3.2:3b")"), std::string::npos) << text;
}

// The connection log in the privacy settings: the model server reached on opening the settings is the row
// shown the next time they open, with its purpose, its count and the allow-list under it.
TEST_F(LocalAiScreen, TheConnectionLogShowsTheModelServerReached) {
  qt::HttpServer ollama;
  ollama.route("/api/tags", [](const qt::HttpRequest&) { return qt::HttpResponse::json(R"({"models":[{"name":"llama3.2:3b"}]})"); });
  start({{"QUORVEL_LOCAL_MODEL_URL", ollama.url("")}, {"QUORVEL_QWEN_FILE", (models.path() / "none.gguf").string()}});
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(click("document.getElementById('settings')"));
  ASSERT_TRUE(b->find_message_after(0, [](const base::json& m) { return is_type(m, "local.models"); })) << b->process().err_so_far();
  key("Escape");
  ASSERT_TRUE(until_js("Quorvel.panels.current()", "null"));
  std::size_t seen = messages_now();
  ASSERT_TRUE(click("document.getElementById('settings')"));
  auto log = b->find_message_after(seen, [](const base::json& m) { return is_type(m, "net.log"); });
  ASSERT_TRUE(log) << b->process().err_so_far();
  const base::json* row = nullptr;
  for (const auto& r : (*log)["rows"])
    if (r.value("purpose", "") == "local_model") row = &r;
  ASSERT_TRUE(row) << log->dump();
  EXPECT_GE((*row)["count"].get<int>(), 1);
  std::string want = row->value("host", "") + "|Local model|" + std::to_string((*row)["count"].get<int>()) + "\u00d7";
  ASSERT_TRUE(until_js("(() => { const r = [...document.querySelectorAll('#netLog .net-row')]"
                       ".find(r => r.querySelector('.net-label').textContent === 'Local model');"
                       " return r ? [...r.querySelectorAll('.net-host, .net-label, .net-count')].map(n => n.textContent).join('|') : ''; })()",
                       js_text(want)))
      << js("document.getElementById('netLog').textContent");
  EXPECT_EQ(js("document.getElementById('netLogNone').hidden"), "true");
  std::string allow = base::json::parse(js("document.getElementById('netAllow').textContent")).get<std::string>();
  EXPECT_TRUE(allow.starts_with("Quorvel may connect only to ") && allow.ends_with(", and to this computer.")) << allow;
  EXPECT_NE(allow.find("Updates: "), std::string::npos) << allow;
  // On the screen, not cut by the panel.
  js("document.getElementById('netLog').scrollIntoView({block: 'center'}); 1");
  EXPECT_TRUE(until_js("Quorvel.visible(document.querySelector('#netLog .net-row'))"));
}

TEST_F(LocalAiScreen, WithoutAServerItsErrorAndAddressAreShown) {
  // A port nobody listens on: a server that was here and is gone.
  std::string gone;
  {
    qt::HttpServer once;
    gone = once.url("");
  }
  start({{"QUORVEL_LOCAL_MODEL_URL", gone}, {"QUORVEL_QWEN_FILE", (models.path() / "none.gguf").string()}});
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(click("document.getElementById('settings')"));
  auto answer = b->find_message_after(0, [](const base::json& m) { return is_type(m, "local.models"); });
  ASSERT_TRUE(answer) << b->process().err_so_far();
  ASSERT_TRUE(answer->contains("error")) << answer->dump();
  EXPECT_EQ((*answer)["models"], base::json::array());
  ASSERT_TRUE(until_js("document.getElementById('localModelsStatus').textContent", js_text((*answer)["error"].get<std::string>())));
  // To someone who chose no model of a server (a new user) the missing server is news, not an error.
  EXPECT_EQ(js("document.getElementById('localModelsStatus').classList.contains('set-error')"), "false");
  EXPECT_EQ(js("document.getElementById('localModelsServer').textContent"), js_text("Model server: " + answer->value("url", "")));
  EXPECT_NE(answer->value("error", "").find(answer->value("url", "")), std::string::npos) << "the error names the server";
  EXPECT_EQ(js("[...document.getElementById('set-local_model-pick').options].map(o => o.value).join(',')"), js_text(""));
  // With one of the server's models chosen, it is an error.
  js("Quorvel.setSettings({local_model: 'llama3:8b'}); 1");
  EXPECT_TRUE(until_js("document.getElementById('localModelsStatus').classList.contains('set-error')", "true"));
  EXPECT_EQ(js("document.getElementById('localModelsStatus').textContent"), js_text((*answer)["error"].get<std::string>()));

  // A failed image check of the shown tab, as the browser words it, becomes an error notice that stays.
  js("window.quorvel.receive({type: 'local.vision', tab: 1, error: 'Invalid image snapshot'}); 1");
  EXPECT_TRUE(until_js("[...document.querySelectorAll('.toast.error .toast-text')].map(n => n.textContent).join('|')",
                       js_text("Local image check: Invalid image snapshot")));
}

TEST_F(LocalAiScreen, InstallWithTheModelHostOutOfReachSaysTheDownloadFailedWithTheCoresError) {
  std::string gone;
  {
    qt::HttpServer once;
    gone = once.url("");
  }
  if (gone.ends_with('/')) gone.pop_back();
  // Every model download goes through a proxy that is not there, so nothing leaves this computer.
  start({{"QUORVEL_QWEN_FILE", (models.path() / "sub/qwen.gguf").string()}, {"https_proxy", gone}, {"HTTPS_PROXY", gone}});
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(click("document.getElementById('settings')"));
  ASSERT_TRUE(until_js("Quorvel.panels.current() === 'settings' && Quorvel.visible(document.getElementById('qwenInstall'))"));
  std::size_t skip = command_count();
  js("document.getElementById('qwenInstall').focus(); 1");
  key("Return");
  ASSERT_TRUE(wait_command(skip, "local.qwen.install")) << b->process().err_so_far();
  auto failed = b->find_message_after(0, [](const base::json& m) {
    return is_type(m, "local.qwen") && m.value("state", "") == "error";
  }, 120s);
  ASSERT_TRUE(failed) << b->process().err_so_far();
  std::string error = failed->value("error", "");
  ASSERT_FALSE(error.empty());
  // A sentence of the browser's says what failed; the network's words (no proxy answers) are not shown
  // under it, only kept for the tooltip.
  ASSERT_TRUE(until_js("document.getElementById('qwenError').title", js_text(error)));
  EXPECT_EQ(js("document.getElementById('qwenError').innerText"), js_text("Couldn't download Qwen"));
  EXPECT_EQ(js("document.getElementById('qwenError').hidden || document.getElementById('qwenInstall').hidden"), "false");
  EXPECT_EQ(js("document.getElementById('qwenInstall').textContent"), js_text("Download again"));
  EXPECT_FALSE(std::filesystem::exists(models.path() / "sub/qwen.gguf"));
  // A failure the download words itself is shown as it is.
  js("window.quorvel.receive({type: 'local.qwen', state: 'error', error: 'Qwen download failed: 404'}); 1");
  EXPECT_TRUE(until_js("document.getElementById('qwenError').textContent", js_text("Qwen download failed: 404")));
  EXPECT_EQ(js("document.getElementById('qwenError').hasAttribute('title')"), "false");
}

// ---- Chat ----

TEST_F(LocalAiScreen, WithoutThePluginTheChatShowsTheCoresRefusal) {
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  open_chat();
  if (HasFatalFailure()) return;
  std::size_t skip = command_count();
  type("Hello there");
  key("Return");
  auto sent = wait_command(skip, "local.chat");
  ASSERT_TRUE(sent) << b->process().err_so_far();
  EXPECT_EQ(*sent, base::json::parse(R"({"cmd":"local.chat","req":700001,"text":"User: Hello there",)"
                                     R"("turns":[{"role":"User","text":"Hello there"}],"question":"Hello there",)"
                                     R"("page":false,"browse":false})"));
  EXPECT_EQ(last_answer(), "Install and enable the Qwen chat plugin in Settings first.");
  EXPECT_EQ(js("document.querySelector('.chat-answer').classList.contains('chat-error')"), "true");
  // The refused message is back in the composer, which has the focus.
  EXPECT_EQ(js("document.getElementById('chatInput').value + '|' + document.activeElement.id"), js_text("Hello there|chatInput"));
}

TEST_F(LocalAiScreen, TheCoresRefusalsReachTheThread) {
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  install_chat_plugin();
  if (HasFatalFailure()) return;
  struct Case {
    const char* name;
    std::function<void()> prepare;  // runs with the chat open
    std::string typed;              // typed by keys; empty: a long text put into the field
    std::string refusal;
  };
  std::string long_text(8001, 'x');
  std::vector<Case> cases = {
      {"a private tab's page shared",
       [&] {
         std::size_t mark = b->messages().size();
         b->send(R"({"cmd":"shortcut","action":"new_private_tab"})");
         // The new tab's page takes the keyboard focus when it has loaded: wait for that before the chat.
         ASSERT_TRUE(b->wait_for_message_after(mark, [](const base::json& m) {
           if (!is_type(m, "tabs") || !m.contains("active")) return false;
           for (const auto& t : m["tabs"])
             if (t["id"] == m["active"]) return t.value("private", false) && !t.value("loading", true);
           return false;
         }));
         open_chat();
         js("document.getElementById('chatPage').focus(); 1");
         key("space");
         ASSERT_TRUE(until_js("document.getElementById('chatPage').checked"));
         js("document.getElementById('chatInput').focus(); 1");
       },
       "What is this page?", "Page context is unavailable for private, sign-in or unanalyzed pages."},
      {"browse under Local only",
       [&] {
         set({{"local_only", true}});
         js("document.getElementById('chatPage').checked = false; document.getElementById('chatBrowse').focus(); 1");
         key("space");
         ASSERT_TRUE(until_js("document.getElementById('chatBrowse').checked"));
         js("document.getElementById('chatInput').focus(); 1");
       },
       "Find the ferry times", "Turn off Local only to allow chat web research"},
      {"8,001 bytes",
       [&] {
         js("document.getElementById('chatBrowse').checked = false; document.getElementById('chatInput').value = " +
            js_text(long_text) + "; document.getElementById('chatInput').focus(); 1");
       },
       "", "Enter a shorter message."},
  };
  uint32_t req = 700001;
  open_chat();
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    if (HasFatalFailure()) return;
    std::size_t skip = command_count();
    if (!c.typed.empty()) {
      key("ctrl+a");  // the last refused message is still there
      type(c.typed);
    }
    key("Return");
    auto sent = wait_command(skip, "local.chat");
    ASSERT_TRUE(sent) << b->process().err_so_far();
    EXPECT_TRUE(has_req(*sent, req)) << sent->dump();
    EXPECT_EQ(sent->value("question", ""), c.typed.empty() ? long_text : c.typed);
    EXPECT_EQ(last_answer(), c.refusal);
    ++req;
  }
}

TEST_F(LocalAiScreen, TheChatInArabicAndDarkReadsRightToLeft) {
  qt::TempDir config;
  std::filesystem::create_directories(config.path() / "gtk-4.0");
  std::ofstream(config.path() / "gtk-4.0/settings.ini") << "[Settings]\ngtk-application-prefer-dark-theme=1\n";
  start({{"XDG_CONFIG_HOME", config.path().string()}});
  if (IsSkipped() || HasFatalFailure()) return;
  set({{"interface_language", "ar"}});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(until_js("document.documentElement.dir", js_text("rtl")));
  open_chat();
  if (HasFatalFailure()) return;
  type("Hello");
  key("Return");
  // The core's refusal reaches the thread in the interface language.
  EXPECT_EQ(last_answer(), chrome::tr_in("ar", "Install and enable the Qwen chat plugin in Settings first."));
  // Right to left, the user's message sits on the left and the answer on the right.
  auto thread = box("document.getElementById('chatThread')");
  auto mine = box("document.querySelector('.chat-user')");
  auto answer = box("document.querySelector('.chat-answer')");
  EXPECT_LE(mine[0] - thread[0], 8) << mine[0] << " " << thread[0];
  EXPECT_LE(thread[2] - answer[2], 8) << answer[2] << " " << thread[2];
  EXPECT_LT(mine[0], answer[0]);
  // Dark: the user's message in the dark accent, the panel on the dark background.
  const std::array<int, 3> dark_accent{157, 134, 255}, dark_bg{15, 13, 20};
  Shot shot = display.capture_when(shots.path() / "chat-ar-dark.ppm", [&](const Shot& s) {
    return count_colour(s, mine[0], mine[1], mine[2], mine[3], dark_accent, 30) > 100;
  });
  EXPECT_GT(count_colour(shot, mine[0], mine[1], mine[2], mine[3], dark_accent, 30), 100);
  int below = thread[3] - 4;
  EXPECT_TRUE(near_colour(shot.at((thread[0] + thread[2]) / 2, below), dark_bg, 6));
}

TEST_F(LocalAiScreen, TheChatWorksByKeyboardAlone) {
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  open_chat();
  if (HasFatalFailure()) return;
  auto focused = [&] { return js("document.activeElement.id"); };
  // Tab runs through the composer's controls in order.
  for (const char* id : {"chatPage", "chatBrowse", "chatClear", "chatSend"}) {
    key("Tab");
    EXPECT_TRUE(until_js("document.activeElement.id", js_text(id))) << id << " got " << focused();
  }
  key("shift+Tab");
  key("shift+Tab");
  key("shift+Tab");
  ASSERT_TRUE(until_js("document.activeElement.id", js_text("chatPage")));
  key("space");
  EXPECT_TRUE(until_js("document.getElementById('chatPage').checked"));
  key("shift+Tab");
  ASSERT_TRUE(until_js("document.activeElement.id", js_text("chatInput")));
  std::size_t skip = command_count();
  type("Read this");
  key("Return");
  auto sent = wait_command(skip, "local.chat");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->value("page", false), true);
  EXPECT_FALSE(last_answer().empty());
  // Clear chat by keys empties the thread; Escape closes the panel.
  for (int i = 0; i < 3; ++i) key("Tab");
  ASSERT_TRUE(until_js("document.activeElement.id", js_text("chatClear"))) << focused();
  key("Return");
  EXPECT_TRUE(until_js("document.querySelectorAll('.chat-msg').length", "0"));
  key("Escape");
  EXPECT_TRUE(until_js("Quorvel.panels.current()", "null"));
}

struct ChatWithModel : LocalAiScreen {
  // A tiny built-in model: one that says "Hello" and ends, or (`long_run`) one that says "a" until its
  // token budget is spent, which keeps a chat running.
  std::map<std::string, std::string> model_env(bool long_run) {
    auto path = models.path() / "qwen.gguf";
    qt::ModelShape shape;
    if (!long_run) shape.then_token = "<|im_end|>";
    auto spec = qt::make_steered_model(path, long_run ? "a" : "Hello", shape);
    return {{"QUORVEL_QWEN_FILE", path.string()}, {"QUORVEL_TEST_MODEL_SIZE", std::to_string(spec.size)},
            {"QUORVEL_TEST_MODEL_SHA256", spec.sha256_hex}};
  }
  void start_chat(bool long_run) {
    start(model_env(long_run));
    if (IsSkipped() || HasFatalFailure()) return;
    install_chat_plugin();
    if (HasFatalFailure()) return;
    open_chat();
  }
};

TEST_F(ChatWithModel, TheBuiltInModelAnswersAndTheNextQuestionCarriesTheConversation) {
  start_chat(false);
  if (IsSkipped() || HasFatalFailure()) return;
  type("Hi");
  key("Return");
  auto first = reply(700001);
  ASSERT_TRUE(first) << b->process().err_so_far();
  ASSERT_TRUE(first->contains("answer")) << first->dump();
  std::string answer = (*first)["answer"];
  EXPECT_EQ(answer, "Hello");
  EXPECT_EQ(last_answer(), answer);

  // Shift+Enter breaks the line; the next question carries the conversation so far.
  std::size_t skip = command_count();
  type("And then?");
  key("shift+Return");
  type("Tell me");
  key("Return");
  auto sent = wait_command(skip, "local.chat");
  ASSERT_TRUE(sent);
  EXPECT_EQ((*sent)["turns"], base::json::parse(R"([{"role":"User","text":"Hi"},{"role":"Assistant","text":"Hello"},)"
                                                 R"({"role":"User","text":"And then?\nTell me"}])"));
  EXPECT_EQ((*sent)["text"], "User: Hi\nAssistant: Hello\nUser: And then?\nTell me");
  EXPECT_EQ((*sent)["question"], "And then?\nTell me");
  auto second = reply(700002);
  ASSERT_TRUE(second && second->contains("answer")) << b->process().err_so_far();
  EXPECT_EQ(last_answer(), "Hello");
  EXPECT_EQ(js("document.querySelectorAll('.chat-user').length + '|' + document.querySelectorAll('.chat-error').length"),
            js_text("2|0"));
}

// From the chat's refusal to an answer by clicks alone: the refusal leads to the Qwen chat in Settings,
// Install there needs no file, the switch turns it on, and the chat then answers.
TEST_F(ChatWithModel, TheRefusalLeadsByClicksToAChatThatAnswers) {
  start(model_env(false));
  if (IsSkipped() || HasFatalFailure()) return;
  open_chat();
  if (HasFatalFailure()) return;
  type("Hi");
  key("Return");
  EXPECT_EQ(last_answer(), "Install and enable the Qwen chat plugin in Settings first.");
  ASSERT_TRUE(click("document.querySelector('.chat-answer .chat-setup')")) << "the refusal offers the way to set it up";
  ASSERT_TRUE(until_js("Quorvel.panels.current() === 'settings' && "
                       "document.activeElement === document.querySelector('[data-section=\"plugins\"] h3')"))
      << js("Quorvel.panels.current() + '|' + document.activeElement.outerHTML.slice(0, 80)");
  std::size_t skip = command_count();
  ASSERT_TRUE(click("document.getElementById('qwenChatInstall')"));
  auto installed = wait_command(skip, "plugins.install");
  ASSERT_TRUE(installed) << "Install sends the browser's own package, no file dialog";
  ASSERT_TRUE(until_js("!document.getElementById('qwen-chat-on').hidden && document.getElementById('qwenChatInstall').hidden"))
      << b->process().err_so_far();
  EXPECT_EQ(js("document.getElementById('qwenChatNote').textContent"),
            js_text("It answers with the built-in model (Qwen 0.8B)."));
  std::size_t seen = messages_now();
  ASSERT_TRUE(click("document.getElementById('qwen-chat-on')"));
  ASSERT_TRUE(b->wait_for_message_after(seen, [](const base::json& m) {
    return is_type(m, "settings") && m["settings"].value("qwen_chat_enabled", false);
  })) << b->process().err_so_far();
  open_chat();
  if (HasFatalFailure()) return;
  key("ctrl+a");
  type("Hi");
  key("Return");
  EXPECT_EQ(last_answer(), "Hello");
  EXPECT_EQ(js("document.querySelectorAll('.chat-answer:not(.chat-error)').length"), "1");
}

TEST_F(ChatWithModel, WhileAChatRunsAnotherIsBusyAndStopPutsResearchStoppedInItsPlace) {
  start_chat(true);
  if (IsSkipped() || HasFatalFailure()) return;
  // The model's generations wait before each token until the gate opens, so a chat runs until the test
  // has seen what it checks, however fast the model is.
  auto held = [&](int n) { return b->process().wait_for_output("model-held: " + std::to_string(n) + "\n", 120s); };
  b->send("model-gate:close");
  // A chat from elsewhere (another window of the process) runs; the user's question is refused, and the
  // other chat's answer, not awaited here, never reaches the thread.
  type("Hi");
  b->send(R"({"cmd":"local.chat","req":41,"text":"User: elsewhere","question":"elsewhere"})");
  ASSERT_TRUE(held(1)) << b->process().err_so_far();
  key("Return");
  auto busy = reply(700001);
  ASSERT_TRUE(busy) << b->process().err_so_far();
  EXPECT_EQ(busy->value("error", ""), "Local inference is busy; try again shortly.") << busy->dump();
  EXPECT_EQ(last_answer(), "Local inference is busy; try again shortly.");
  b->send("model-gate:open");
  ASSERT_TRUE(reply(41)) << b->process().err_so_far();
  EXPECT_EQ(js("document.querySelectorAll('.chat-answer').length"), "1");

  // Stop while the generation is held: the browser lets it end and sends "Research stopped" in its place.
  b->send("model-gate:close");
  std::size_t skip = command_count();
  EXPECT_EQ(js("document.getElementById('chatInput').value"), js_text("Hi")) << "the refused message is kept";
  key("ctrl+a");
  type("Once more");
  key("Return");
  ASSERT_TRUE(held(2)) << b->process().err_so_far();
  ASSERT_TRUE(until_js("!document.getElementById('chatStop').hidden"));
  ASSERT_TRUE(click("document.getElementById('chatStop')"));
  auto cancel = wait_command(skip, "local.chat.cancel");
  ASSERT_TRUE(cancel) << b->process().err_so_far();
  EXPECT_TRUE(has_req(*cancel, 700002)) << cancel->dump();
  b->send("model-gate:open");
  auto stopped = reply(700002);
  ASSERT_TRUE(stopped) << b->process().err_so_far();
  EXPECT_EQ(stopped->value("error", ""), "Research stopped") << stopped->dump();
  EXPECT_EQ(last_answer(), "Research stopped");
  EXPECT_EQ(js("document.querySelectorAll('.chat-answer').length + '|' + document.getElementById('chatStop').hidden + '|' +"
               " document.activeElement.id"),
            js_text("2|true|chatInput"));
}

}  // namespace
}  // namespace quorvel::shell::test
