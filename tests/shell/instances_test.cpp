// Browser instances on a headless context: switching and scoping, the instance commands' refusals and bulk
// commands, the agents' operation, the summary, instances.json at start-up, deleting instance data on a
// temporary tree, and Local Only across instances. Creating an instance needs a window: the browser tests
// under Xvfb cover it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "agent/agent_state.h"
#include "app/folders.h"
#include "app/net_policy.h"
#include "base/channel.h"
#include "base/files.h"
#include "instances/instances_file.h"
#include "localai/canvas_host.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/context.h"
#include "shell/core/routing.h"
#include "shell/core/services.h"
#include "shell/core/timers.h"
#include "shell/instances/instance_deletion.h"
#include "shell/instances/instances.h"
#include "shell/localai/shell_canvas_host.h"
#include "shell/ui/settings_command.h"
#include "test_support/permissions.h"
#include "test_support/temp_dir.h"

namespace quorvel::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A context on a temporary profile folder (QUORVEL_PROFILE_DIR) whose posts arrive on a channel the test
// drains as the main loop would.
struct Fixture {
  test::TempDir dir;
  BrowserContext ctx;
  base::Receiver<BrowserEvent> rx;
  Fixture() {
    setenv("QUORVEL_PROFILE_DIR", dir.path().c_str(), 1);
    auto [tx, r] = base::make_channel<BrowserEvent>();
    rx = std::move(r);
    ctx.inst->event_proxy = EventProxy(std::move(tx), std::make_shared<LoopWaker>(), 0);
  }
  ~Fixture() { unsetenv("QUORVEL_PROFILE_DIR"); }
  InstanceEntry& parked(uint64_t id, std::string name = "") {
    InstanceEntry& e = add_parked_instance(ctx, id, name.empty() ? "Instance " + std::to_string(id) : name);
    e.state->event_proxy = ctx.inst->event_proxy.for_instance(id);
    return e;
  }
  InstanceEntry& closed(uint64_t id, bool deleting = false) {
    InstanceEntry& e = ctx.instances[id];
    e = InstanceEntry{};
    e.name = "Instance " + std::to_string(id);
    e.profile = id;
    e.closed = true;
    e.deleting = deleting;
    return e;
  }
  // The chrome messages queued so far, parsed; the queue is emptied.
  std::vector<base::json> taken() {
    std::vector<base::json> out;
    auto lists = ctx.chrome_queue.borrow();
    for (auto& text : lists->main) out.push_back(base::json::parse(text));
    lists->main.clear();
    lists->sidebar.clear();
    return out;
  }
  std::vector<std::string> toasts() {
    std::vector<std::string> out;
    for (auto& m : taken())
      if (m["type"] == "toast") out.push_back(m["text"].get<std::string>());
    return out;
  }
  void command(base::json c) { handle_instance_command(ctx, c); }
  // Runs what the workers posted until `n` events arrived.
  void pump(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      auto e = rx.recv_for(60s);
      ASSERT_TRUE(e) << "no event arrived";
      route_user_event(ctx, std::move(*e));
    }
  }
  void fire_timers() { fire_due_timers(ctx, Instant::max()); }
};

TEST(InstanceSwitching, EdgeTable) {
  Fixture f;
  f.parked(3);
  f.parked(5);
  f.closed(4);
  f.ctx.inst->tabs[1];
  EXPECT_TRUE(switch_instance(f.ctx, 0)) << "the current instance, even Personal";
  EXPECT_FALSE(switch_instance(f.ctx, 4)) << "closed";
  EXPECT_FALSE(switch_instance(f.ctx, 9)) << "unknown";
  EXPECT_EQ(f.ctx.current_instance, 0u);
  EXPECT_TRUE(f.ctx.inst->tabs.contains(1));

  std::vector<std::pair<uint64_t, uint64_t>> seen;  // (current, marker)
  run_in_instance(f.ctx, 3, [&] {
    seen.emplace_back(f.ctx.current_instance, current_instance_marker());
    run_in_instance(f.ctx, 5, [&] { seen.emplace_back(f.ctx.current_instance, current_instance_marker()); });
    seen.emplace_back(f.ctx.current_instance, current_instance_marker());
  });
  EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, uint64_t>>{{3, 3}, {5, 5}, {3, 3}}));
  EXPECT_EQ(f.ctx.current_instance, 0u);
  EXPECT_TRUE(f.ctx.inst->tabs.contains(1)) << "Personal's own state is back";

  EXPECT_THROW(run_in_instance(f.ctx, 3, [] { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_EQ(f.ctx.current_instance, 0u);
  EXPECT_EQ(current_instance_marker(), 0u) << "the marker is restored when the operation throws";

  run_in_instance(f.ctx, 3, [&] { activate_instance(f.ctx, 3); });
  EXPECT_EQ(f.ctx.current_instance, 3u) << "an operation that showed its own instance stays there";
  EXPECT_EQ(f.ctx.visible_instance, 3u);
}

// A chat, model list or download started in one instance answers the chrome on screen when it ends, even
// after the person switched instances; a page check's answer stays with the instance that owns its tab.
TEST(InstanceSwitching, LocalAiAnswersReachTheInstanceCurrentWhenTheyArrive) {
  Fixture f;
  f.parked(3);
  localai::TaskPoster current, owner;
  run_in_instance(f.ctx, 3, [&] {
    current = local_ai_of(f.ctx).current_task_poster();
    owner = local_ai_of(f.ctx).task_poster();
  });
  std::vector<uint64_t> ran_in;
  auto answer = [&](localai::LocalAiHost& host) {
    ran_in.push_back(f.ctx.current_instance);
    host.post_to_chrome({{"type", "local.models"}, {"models", base::json::array()}, {"req", 7}});
  };
  ASSERT_TRUE(current(answer));
  ASSERT_TRUE(owner(answer));
  f.pump(2);
  EXPECT_EQ(ran_in, (std::vector<uint64_t>{0, 3}));
  auto shown = f.taken();
  ASSERT_EQ(shown.size(), 1u) << "only the answer handled in the instance on screen reaches its chrome";
  EXPECT_EQ(shown[0]["req"], 7);
}

TEST(InstanceSwitching, TimerOfAClosedInstanceNeverRunsAndIsReleasedAtClose) {
  Fixture f;
  f.parked(3);
  auto token = std::make_shared<int>(0);
  bool ran = false;
  run_in_instance(f.ctx, 3, [&] { arm_timer(f.ctx, 1ms, [&ran, token](BrowserContext&) { ran = true; }); });
  EXPECT_EQ(token.use_count(), 2);
  close_instance(f.ctx, 3);
  EXPECT_EQ(token.use_count(), 1) << "the timer's closure goes when its instance closes";
  f.fire_timers();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(f.ctx.instances.at(3).closed);
  EXPECT_EQ(f.ctx.instances.at(3).state, nullptr);
}

// An instance left, by closing it or by the browser's exit, stops its running canvas work first; an
// instance that stays open is not stopped by another's close.
TEST(InstanceSwitching, AnInstanceLeftStopsItsRunningWork) {
  Fixture f;
  install_canvas_commands(f.ctx);
  f.parked(3);
  f.parked(5);
  auto running = [&](uint64_t id) {
    localai::CanvasState* state = nullptr;
    run_in_instance(f.ctx, id, [&] {
      state = &canvas_host_of(f.ctx)->canvas_state();
      state->pending_request = base::ordered_json(7);
      state->generation_cancel = localai::new_canvas_flag();
      state->listing_cancel = localai::new_canvas_flag();
    });
    return std::pair{state->generation_cancel, state->listing_cancel};
  };
  auto [generation3, listing3] = running(3);
  auto [generation5, listing5] = running(5);
  auto [generation0, listing0] = running(0);
  close_instance(f.ctx, 3);
  EXPECT_TRUE(generation3->load());
  EXPECT_TRUE(listing3->load());
  EXPECT_FALSE(generation5->load()) << "another instance's work goes on";
  EXPECT_FALSE(generation0->load());

  save_instances_on_exit(f.ctx);
  for (const auto& flag : {generation5, listing5, generation0, listing0}) EXPECT_TRUE(flag->load());
}

TEST(InstanceSwitching, WorkerOfPersonalResolvesPersonalsFolderWhileAnotherIsCurrent) {
  Fixture f;
  f.parked(3);
  app::set_instance_profile(3, 7);
  std::optional<fs::path> in_instance, in_worker;
  run_in_instance(f.ctx, 3, [&] {
    in_instance = app::current_profile_dir();
    std::thread([&] { in_worker = app::current_profile_dir(); }).join();
  });
  app::remove_instance_profile(3);
  EXPECT_EQ(in_instance, f.dir.path() / "instances" / "7") << "the instance's data profile names its folder";
  EXPECT_EQ(in_worker, f.dir.path()) << "a thread that did not enter the instance stays in Personal";
}

TEST(InstanceCommands, RefusalsUseUpNumbersAndAreReportedBeforeTheList) {
  Fixture f;
  f.ctx.next_instance_id = 5;
  for (uint64_t id = 1; id < 128; ++id) f.closed(id + 1000);
  f.command({{"cmd", "instance.new"}});
  auto messages = f.taken();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["text"], "Reopen a saved instance instead of creating another.");
  EXPECT_EQ(messages[1]["type"], "instances");
  EXPECT_EQ(f.ctx.next_instance_id, 6u) << "the refused number is used up";
  f.ctx.instances.at(1001).deleting = true;  // 127 kept entries: creating is allowed again (no window here)
  f.command({{"cmd", "instance.new"}});
  EXPECT_EQ(f.toasts(), std::vector<std::string>{"No browser window"});
  EXPECT_EQ(f.ctx.next_instance_id, 7u);

  const std::pair<base::json, std::string> table[] = {
      {{{"cmd", "instance.close"}, {"id", 0}}, "Choose a separate browser instance to close."},
      {{{"cmd", "instance.close"}, {"id", -2}}, "Choose a separate browser instance to close."},
      {{{"cmd", "instance.reopen"}, {"id", 1001}}, "This saved instance is unavailable."},  // marked deleting
      {{{"cmd", "instance.select"}, {"id", 1002}}, "This browser instance is unavailable."},
      {{{"cmd", "instance.rename"}, {"id", 0}, {"name", "   "}}, "Enter a name from 1 to 60 characters."},
      {{{"cmd", "instance.rename"}, {"id", 0}, {"name", std::string(61, 'a')}}, "Enter a name from 1 to 60 characters."},
      {{{"cmd", "instance.close_all"}, {"ids", 2}}, "Choose the instances to manage"},
      {{{"cmd", "instance.close_all"}, {"ids", {1002, 0}}}, "Personal cannot be included in bulk cleanup"},
      {{{"cmd", "instance.close_all"}, {"ids", {1.5}}}, "Personal cannot be included in bulk cleanup"},
  };
  for (const auto& [command, text] : table) {
    f.command(command);
    auto got = f.taken();
    ASSERT_EQ(got.size(), 2u) << command.dump();
    EXPECT_EQ(got[0]["text"], text) << command.dump();
    EXPECT_EQ(got[1]["type"], "instances") << command.dump();
  }
  f.command({{"cmd", "instance.delete"}});
  EXPECT_TRUE(f.taken().empty()) << "an unknown command is ignored without a message";
}

TEST(InstanceCommands, RenameCloseAllAndTheSavedFile) {
  Fixture f;
  f.parked(2);
  f.closed(3);
  f.ctx.next_instance_id = 4;
  f.command({{"cmd", "instance.rename"}, {"id", 3}, {"name", "  Work  "}});
  f.command({{"cmd", "instance.close_all"}, {"ids", {2, 2}}});
  EXPECT_TRUE(f.toasts().empty());
  EXPECT_TRUE(f.ctx.instances.at(2).closed);
  EXPECT_EQ(f.ctx.instances.at(3).name, "Work") << "a closed instance takes the trimmed name";
  auto text = base::read_file_limited(f.dir.path() / "instances.json", 1 << 20);
  ASSERT_TRUE(text);
  auto file = instances::parse_instances_file(*text);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->next_id, 4u);
  EXPECT_EQ(file->instances, (std::vector<instances::SavedInstance>{
                                 {0, "Personal", 0, false, false}, {2, "Instance 2", 2, true, false}, {3, "Work", 3, true, false}}));
}

TEST(InstanceCommands, DeleteAllOfTheShownInstanceShowsPersonalAndSchedulesTheRunInPersonal) {
  Fixture f;
  f.parked(2);
  f.closed(3);
  activate_instance(f.ctx, 2);
  ASSERT_EQ(f.ctx.visible_instance, 2u);
  f.taken();
  const auto before = std::chrono::steady_clock::now();
  f.command({{"cmd", "instance.delete_all"}, {"ids", {2, 3, 2}}});
  auto messages = f.taken();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back()["type"], "instances");
  for (const auto& m : messages) EXPECT_NE(m["type"], "toast") << m.dump();
  EXPECT_EQ(f.ctx.visible_instance, 0u) << "Personal is shown";
  EXPECT_EQ(f.ctx.current_instance, 0u);
  for (uint64_t id : {2, 3}) {
    EXPECT_TRUE(f.ctx.instances.at(id).closed) << id;
    EXPECT_TRUE(f.ctx.instances.at(id).deleting) << id;
  }
  auto text = base::read_file_limited(f.dir.path() / "instances.json", 1 << 20);
  ASSERT_TRUE(text);
  auto file = instances::parse_instances_file(*text);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->active, 0u);
  EXPECT_EQ(file->instances, (std::vector<instances::SavedInstance>{
                                 {0, "Personal", 0, false, false}, {2, "Instance 2", 2, true, true}, {3, "Instance 3", 3, true, true}}));
  // One deletion run, a quarter of a second ahead, in Personal.
  std::size_t runs = 0;
  for (const auto& [when, timer] : f.ctx.timers) {
    if (timer.instance != 0) continue;
    ++runs;
    EXPECT_GE(when.first, before + kDeletionDelay);
    EXPECT_LE(when.first, std::chrono::steady_clock::now() + kDeletionDelay);
  }
  EXPECT_EQ(runs, 1u);
  EXPECT_EQ(kDeletionDelay, std::chrono::milliseconds(250));
}

TEST(InstanceCommands, DeleteAllWithAFailingSavePutsTheFlagsBack) {
  Fixture f;
  f.parked(2);
  f.closed(3, true);
  { std::ofstream(f.dir.path() / "file") << "x"; }
  setenv("QUORVEL_PROFILE_DIR", (f.dir.path() / "file" / "profile").c_str(), 1);
  f.command({{"cmd", "instance.delete_all"}, {"ids", {2, 3}}});
  auto toasts = f.toasts();
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_TRUE(f.ctx.instances.at(2).closed) << "the instances stay closed";
  EXPECT_FALSE(f.ctx.instances.at(2).deleting);
  EXPECT_TRUE(f.ctx.instances.at(3).deleting) << "an earlier mark stays";
  EXPECT_TRUE(f.ctx.timers.empty()) << "no deletion run";
}

TEST(InstancesSummary, PersonalAloneIsExact) {
  Fixture f;
  agent::set_assistant_access(0, false);
  struct Restore {
    ~Restore() { agent::set_assistant_access(0, true); }
  } restore;
  EXPECT_EQ(base::dump_compact(instances_summary_json(f.ctx)),
            R"({"active":0,"closed":[],"deleting":[],"host":null,"items":[{"control_state":"disabled","controlled":false,)"
            R"("controller":null,"id":0,"name":"Personal","selected":true,"separate_logins":false,"window":null}],)"
            R"("limit":8,"supported":true})");
  f.closed(4, false);
  f.closed(6, true);
  auto s = instances_summary_json(f.ctx);
  EXPECT_EQ(s["closed"], base::json::parse(R"([{"id":4,"name":"Instance 4"}])"));
  EXPECT_EQ(s["deleting"], base::json::parse(R"([{"id":6,"name":"Instance 6"}])"));
  f.ctx.instances.at(6).deletion_done = true;
  EXPECT_EQ(instances_summary_json(f.ctx)["deleting"], base::json::array()) << "a finished deletion is listed nowhere";
}

TEST(InstancesSummary, ControlStateOfEachOpenInstance) {
  Fixture f;
  f.parked(2);
  f.parked(3);
  f.parked(5);
  agent::set_assistant_access(2, true);
  agent::set_assistant_access(3, true);
  agent::mark_control_stopped(3);
  agent::set_assistant_access(5, false);
  struct Forget {
    ~Forget() {
      for (uint64_t id : {2, 3, 5}) agent::forget_instance_state(id);
    }
  } forget;
  struct Row {
    uint64_t id;
    const char* state;
    bool controlled;
  } rows[] = {
      {2, "enabled", true},
      {3, "stopped", false},  // stopped wins over access that is on
      {5, "disabled", false},
  };
  auto items = instances_summary_json(f.ctx)["items"];
  ASSERT_EQ(items.size(), 4u);
  for (const Row& r : rows) {
    const auto at = std::find_if(items.begin(), items.end(), [&](const base::json& i) { return i["id"] == r.id; });
    ASSERT_NE(at, items.end()) << r.id;
    EXPECT_EQ((*at)["control_state"], r.state) << r.id;
    EXPECT_EQ((*at)["controlled"], r.controlled) << r.id;
    EXPECT_EQ((*at)["window"], nullptr) << r.id << ": no control connection";
    EXPECT_EQ((*at)["separate_logins"], true) << r.id;
    EXPECT_EQ((*at)["selected"], false) << r.id;
  }
}

TEST(InstancesForAgents, CleanupTable) {
  Fixture f;
  f.parked(2).task_connection = "task-a";
  f.parked(3).task_connection = "task-a";
  f.parked(4);
  f.closed(5);
  struct Case {
    base::json request;
    std::string answer;
  };
  const Case cases[] = {
      {{{"action", "select"}}, "error:action must be list or create"},
      {{{"action", "cleanup"}, {"id", 0}, {"_task_connection", "task-a"}}, "error:Personal cannot be task-cleaned"},
      {{{"action", "cleanup"}, {"id", 2}}, "error:Task ownership is required"},
      {{{"action", "cleanup"}, {"id", 2}, {"_task_connection", ""}}, "error:Task ownership is required"},
      {{{"action", "cleanup"}, {"id", 9}, {"_task_connection", "task-a"}}, R"({"closed":true,"instance":9})"},
      {{{"action", "cleanup"}, {"id", 5}, {"_task_connection", "task-a"}}, R"({"closed":true,"instance":5})"},
      {{{"action", "cleanup"}, {"id", 4}, {"_task_connection", "task-a"}},
       R"({"instance":4,"kept":true,"reason":"Instance is user-selected, shared or not owned by this task."})"},
      {{{"action", "cleanup"}, {"id", 2}, {"_task_connection", "task-b"}},
       R"({"instance":2,"kept":true,"reason":"Instance is user-selected, shared or not owned by this task."})"},
      {{{"action", "cleanup"}, {"id", 2}, {"_task_connection", "task-a"}},
       R"({"closed":true,"instance":2,"saved_data_preserved":true})"},
      {{{"action", "cleanup"}, {"id", 2}, {"_task_connection", "task-a"}}, R"({"closed":true,"instance":2})"},
  };
  for (const auto& c : cases) {
    auto got = handle_instances_op(f.ctx, c.request);
    std::string text = got ? base::dump_compact(*got) : "error:" + got.error();
    EXPECT_EQ(text, c.answer) << c.request.dump();
  }
  EXPECT_EQ(handle_instances_op(f.ctx, base::json::object())->at("items").size(), 3u) << "no action lists";

  // The user selected instance 3: its task no longer owns it.
  f.command({{"cmd", "instance.select"}, {"id", 3}});
  f.command({{"cmd", "instance.select"}, {"id", 0}});
  auto kept = handle_instances_op(f.ctx, {{"action", "cleanup"}, {"id", 3}, {"_task_connection", "task-a"}});
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["kept"], true);

  // An agent session in instance 6: of its own task it changes nothing, of another task it takes it over.
  f.parked(6).task_connection = "task-a";
  auto session = [&](std::optional<std::string> task) {
    ASSERT_TRUE(run_in_instance(f.ctx, 6, [&] { release_foreign_ownership(f.ctx, std::nullopt, task); }));
  };
  session("task-a");
  EXPECT_EQ(f.ctx.instances.at(6).task_connection, "task-a");
  session("task-b");
  EXPECT_FALSE(f.ctx.instances.at(6).task_connection);
  EXPECT_EQ(handle_instances_op(f.ctx, {{"action", "cleanup"}, {"id", 6}, {"_task_connection", "task-a"}})->value("kept", false),
            true);
}

TEST(InstancesFileAtStart, ClosedAndDeletingEntriesAndTheNextNumber) {
  Fixture f;
  fs::create_directories(f.dir.path() / "instances" / "30");
  {
    std::ofstream(f.dir.path() / "instances.json")
        << R"({"active":4,"instances":[{"id":0,"name":" Home "},{"id":4,"name":"A","closed":true},)"
           R"({"id":6,"name":"B","profile":2,"closed":false,"deleting":true},{"id":7,"name":""}],"next_id":2})";
  }
  restore_instances(f.ctx);
  EXPECT_EQ(f.ctx.instances.at(0).name, "Home");
  EXPECT_TRUE(f.ctx.instances.at(4).closed);
  EXPECT_TRUE(f.ctx.instances.at(6).closed);
  EXPECT_TRUE(f.ctx.instances.at(6).deleting);
  EXPECT_TRUE(f.ctx.instances.at(6).forget_when_deleted);
  EXPECT_EQ(f.ctx.instances.at(6).profile, 2u);
  EXPECT_FALSE(f.ctx.instances.contains(7)) << "a refused name drops the entry";
  EXPECT_EQ(f.ctx.visible_instance, 0u) << "a closed saved active leaves Personal shown";
  EXPECT_EQ(f.ctx.next_instance_id, 31u) << "above the folder instances/30";
  EXPECT_EQ(f.ctx.timers.size(), 1u) << "the deletion run is scheduled";
}

TEST(InstancesFileAtStart, AnUnreadableFileIsSetAside) {
  Fixture f;
  { std::ofstream(f.dir.path() / "instances.json") << R"({"active":0,"active":1,"instances":[]})"; }
  fs::create_directories(f.dir.path() / "instances" / "3");
  restore_instances(f.ctx);
  EXPECT_TRUE(fs::exists(f.dir.path() / "instances.json.bad"));
  EXPECT_EQ(f.ctx.next_instance_id, 4u);
  // The numbered folder comes back as a closed instance, and the user is told.
  ASSERT_TRUE(f.ctx.instances.contains(3));
  EXPECT_EQ(f.ctx.instances.at(3).name, "Instance 3");
  EXPECT_TRUE(f.ctx.instances.at(3).closed);
  auto toasts = f.toasts();
  std::string said = f.ctx.inst->startup_notice.value_or(toasts.empty() ? "" : toasts.front());
  EXPECT_EQ(said,
            "The list of browser instances was damaged, so it was set aside and rebuilt from the instances' folders. "
            "Reopen them from the instance menu.");
  ASSERT_TRUE(save_instances_file(f.ctx));
  EXPECT_TRUE(fs::exists(f.dir.path() / "instances.json.bad")) << "the next save does not replace it";
  auto saved = instances::parse_instances_file(*base::read_file_limited(f.dir.path() / "instances.json", 1 << 20));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->instances.size(), 2u) << "Personal and instance 3";
}

TEST(InstancesFileAtStart, AFileThatCannotBeOpenedIsLeftAsItIs) {
  Fixture f;
  const fs::path file = f.dir.path() / "instances.json";
  { std::ofstream(file) << R"({"active":0,"instances":[{"id":0,"name":"Personal"},{"id":5,"name":"Work"}],"next_id":6})"; }
  fs::create_directories(f.dir.path() / "instances" / "5");
  fs::permissions(file, fs::perms::none);
  {
    quorvel::test::PermissionsApply apply;
    ASSERT_TRUE(apply.applies());
    restore_instances(f.ctx);
    EXPECT_FALSE(save_instances_file(f.ctx)) << "never written over";
  }
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(f.dir.path() / "instances.json.bad"));
  EXPECT_TRUE(f.ctx.instances.contains(5));
  auto toasts = f.toasts();
  std::string said = f.ctx.inst->startup_notice.value_or(toasts.empty() ? "" : toasts.front());
  EXPECT_NE(said.find("could not be opened: Permission denied."), std::string::npos) << said;
  EXPECT_TRUE(instances::parse_instances_file(*base::read_file_limited(file, 1 << 20)));
}

TEST(InstancesFile, AFailedSaveLeavesTheOldOneAndNoTemporary) {
  Fixture f;
  // A folder in the file's place: the rename over it fails after the temporary was written.
  fs::create_directories(f.dir.path() / "instances.json");
  { std::ofstream(f.dir.path() / "instances.json" / "kept") << "x"; }
  EXPECT_FALSE(save_instances_file(f.ctx));
  EXPECT_TRUE(fs::exists(f.dir.path() / "instances.json" / "kept"));
  for (const auto& e : fs::directory_iterator(f.dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  fs::remove_all(f.dir.path() / "instances.json");
  ASSERT_TRUE(save_instances_file(f.ctx));
  EXPECT_TRUE(instances::parse_instances_file(*base::read_file_limited(f.dir.path() / "instances.json", 1 << 20)));
}

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(InstanceDeletion, LinksAreRefusedAndTheirTargetsSurvive) {
  test::TempDir dir;
  const fs::path profile = dir.path() / "p", elsewhere = dir.path() / "elsewhere";
  write(elsewhere / "7" / "cookies", "x");
  fs::create_directories(profile);
  fs::create_directory_symlink(elsewhere, profile / "instances");
  auto st = delete_instance_data(profile, 7);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().to_string(), "Refusing a linked instance directory");
  EXPECT_TRUE(fs::exists(elsewhere / "7" / "cookies"));

  fs::remove(profile / "instances");
  fs::create_directories(profile / "instances");
  fs::create_directory_symlink(elsewhere / "7", profile / "instances" / "7");
  EXPECT_FALSE(delete_instance_data(profile, 7));
  EXPECT_TRUE(fs::exists(elsewhere / "7" / "cookies"));

  write(profile / "instances" / "8" / "deep" / "file", "x");
  fs::create_directory_symlink(elsewhere, profile / "instances" / "8" / "deep" / "link");
  EXPECT_TRUE(delete_instance_data(profile, 8));
  EXPECT_FALSE(fs::exists(profile / "instances" / "8"));
  EXPECT_TRUE(fs::exists(elsewhere / "7" / "cookies")) << "a link inside is removed, never followed";
  EXPECT_TRUE(delete_instance_data(profile, 9)) << "a missing folder counts as removed";
  EXPECT_EQ(delete_instance_data(profile, 0).error().to_string(), "Personal cannot be deleted");
  EXPECT_EQ(delete_instance_data(profile, 1ull << 63).error().to_string(), "Personal cannot be deleted");

}

TEST(InstanceDeletion, RunsOutcomesAndNotices) {
  Fixture f;
  f.parked(5);
  f.closed(2, true);
  f.closed(3, true).forget_when_deleted = true;
  f.closed(4, true);
  f.closed(6, true);
  f.closed(7, true);
  f.closed(8, false).profile = 7;  // shares instance 7's folder and is not deleting
  f.closed(9, true);
  f.closed(10, true);
  fs::create_directories(f.dir.path() / "elsewhere" / "10");
  fs::create_directories(f.dir.path() / "instances");
  fs::create_directory_symlink(f.dir.path() / "elsewhere" / "10", f.dir.path() / "instances" / "10");
  write(f.dir.path() / "instances" / "9" / "webkit-store-id", "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3");
  write(f.dir.path() / "elsewhere" / "0a1b2c3d4e5f4a6b8c7d8e9fa0b1c2d3" / "cookies.sqlite", "x");
  fs::create_directory_symlink(f.dir.path() / "elsewhere", f.dir.path() / "website-stores");
  write(f.dir.path() / "instances" / "2" / "state.json", "{}");
  write(f.dir.path() / "instances" / "4" / "webkit-store-id", "00000000-0000-0000-0000-000000000000");
  write(f.dir.path() / "instances" / "6" / "webkit-store-id", "not a uuid");
  f.ctx.visible_instance = 5;  // shown while the run happens in Personal
  switch_instance(f.ctx, 5);
  run_in_instance(f.ctx, 0, [&] { delete_instance_store(f.ctx); });
  EXPECT_TRUE(f.ctx.instances.at(2).deletion_running);
  EXPECT_FALSE(f.ctx.instances.at(7).deletion_running) << "a folder still in use waits silently";
  run_in_instance(f.ctx, 0, [&] { delete_instance_store(f.ctx); });  // a retry while running starts nothing
  f.pump(5);
  EXPECT_FALSE(fs::exists(f.dir.path() / "instances" / "2"));
  EXPECT_TRUE(f.ctx.instances.at(2).deletion_done);
  EXPECT_FALSE(f.ctx.instances.contains(3)) << "forgotten once deleted";
  EXPECT_TRUE(fs::exists(f.dir.path() / "instances" / "4")) << "the nil identifier removes nothing";
  EXPECT_TRUE(fs::exists(f.dir.path() / "instances" / "6"));
  EXPECT_FALSE(f.ctx.instances.at(4).deletion_running);
  EXPECT_TRUE(fs::exists(f.dir.path() / "elsewhere" / "0a1b2c3d4e5f4a6b8c7d8e9fa0b1c2d3" / "cookies.sqlite"))
      << "a linked website-stores folder is never followed";
  EXPECT_TRUE(fs::exists(f.dir.path() / "instances" / "9"));
  EXPECT_TRUE(fs::exists(f.dir.path() / "elsewhere" / "10")) << "a linked instance folder is refused";
  EXPECT_FALSE(f.ctx.instances.at(10).deletion_running);
  std::size_t lists = 0, pending = 0, refused = 0;
  for (auto& m : f.taken()) {
    if (m["type"] == "instances") ++lists;
    if (m["type"] != "toast") continue;
    const std::string text = m["text"].get<std::string>();
    if (text.starts_with("Instance deletion is pending.")) ++pending;
    if (text == "Instance deletion pending: Refusing a linked instance directory") ++refused;
  }
  EXPECT_EQ(lists, 5u) << "every outcome reaches the shown instance's chrome";
  EXPECT_EQ(pending, 3u);
  EXPECT_EQ(refused, 2u) << "the refusal before any worker reaches the shown instance too (once per run)";

  // A stale outcome (the entry's profile changed) is ignored.
  f.ctx.instances.at(4).profile = 40;
  finish_instance_deletion(f.ctx, DeletionOutcome{std::nullopt, 4, 4});
  EXPECT_FALSE(f.ctx.instances.at(4).deletion_done);
  EXPECT_TRUE(f.taken().empty());
}

TEST(InstanceDeletion, PersonalsStoreInAnyFormIsRefusedAndTheLastSuccessSaysSo) {
  Fixture f;
  f.closed(2, true);
  f.closed(3, true);
  write(f.dir.path() / "webkit-store-id", "URN:UUID:0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3");
  write(f.dir.path() / "instances" / "2" / "webkit-store-id", "{0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3}\n");
  write(f.dir.path() / "instances" / "3" / "state.json", "{}");
  run_in_instance(f.ctx, 0, [&] { delete_instance_store(f.ctx); });
  EXPECT_FALSE(f.ctx.instances.at(2).deletion_running) << "refused before any removal";
  f.pump(1);
  EXPECT_TRUE(fs::exists(f.dir.path() / "instances" / "2"));
  EXPECT_FALSE(fs::exists(f.dir.path() / "instances" / "3"));
  EXPECT_EQ(f.toasts(), (std::vector<std::string>{"Instance deletion refused: its website store matches Personal."}))
      << "no success notice while instance 2 is pending";

  // The last pending entry done: the outcome's list, then the notice that all is deleted.
  f.ctx.instances.at(2).deleting = false;
  f.ctx.instances.at(3).deletion_done = false;
  write(f.dir.path() / "instances" / "3" / "state.json", "{}");
  run_in_instance(f.ctx, 0, [&] { delete_instance_store(f.ctx); });
  f.pump(1);
  std::vector<std::string> kinds;
  for (auto& m : f.taken())
    kinds.push_back(m["type"].get<std::string>() +
                    (m.contains("text") ? ":" + m["level"].get<std::string>() + ":" + m["text"].get<std::string>() : ""));
  EXPECT_EQ(kinds, (std::vector<std::string>{"instances", "toast:info:Separate instance data deleted. Personal was kept."}));
}

TEST(LocalOnlyAcrossInstances, StaysOnWhileAnyOpenInstanceHasIt) {
  Fixture f;
  f.parked(2);
  f.ctx.inst->app_state.settings.local_only = true;
  recompute_local_only(f.ctx);
  run_in_instance(f.ctx, 2, [&] {
    const app::Settings before = f.ctx.inst->app_state.settings;
    f.ctx.inst->app_state.settings.local_only = false;
    f.ctx.inst->app_state.settings.theme = app::Theme::Midnight;
    apply_settings_everywhere(f.ctx, before);  // a theme change in instance 2, whose Local only is off
  });
  EXPECT_TRUE(app::local_only());
  auto update = app::check_outbound_request(app::Purpose::Update, "https://api.quorvel.app/v1/latest");
  ASSERT_FALSE(update) << "Personal's Local only still refuses the update check";
  EXPECT_TRUE(update.error().local_only);
  f.ctx.inst->app_state.settings.local_only = false;
  recompute_local_only(f.ctx);
  EXPECT_FALSE(app::local_only());
}

}  // namespace
}  // namespace quorvel::shell
