/*
 * Serves the "board" commands by making a host on the stack for each one and passing it to
 * verdict::handle_board_command. The host describes the active tab, submits database work for the
 * current instance and posts messages to the chrome. It is gone once the command returns, so a
 * finished job gets a new host, made from the context its result arrives with.
 */
#include "shell/verdict/shell_board_host.h"

#include <memory>

#include "app/agent_options.h"
#include "base/time.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/tab_access.h"
#include "store/db_thread.h"
#include "tabs/model.h"
#include "tabs/verdict_state.h"
#include "verdict/board_commands.h"
#include "verdict/tab_verdict.h"

namespace quorvel::shell {
namespace {

class ShellBoardHost final : public verdict::BoardHost {
 public:
  explicit ShellBoardHost(BrowserContext& ctx) : ctx_(ctx) {}

  bool agent_mode() override { return app::agent_options().agent; }
  std::optional<verdict::BoardTab> active_tab() override {
    tabs::TabModel* m = tab_model(ctx_);
    // No tab model, no active tab and an active id without an entry all end as a null tab, and so
    // as an empty answer.
    tabs::Tab* t = m && m->active_tab ? m->tab_entry(*m->active_tab) : nullptr;
    if (t == nullptr) return std::nullopt;
    // The numbers the "report" message gives the chrome: the scan its report answers and the load.
    verdict::BoardTab tab{.id = t->id,
                          .is_private = t->is_private,
                          .loading = t->loading,
                          .url = t->url,
                          .title = t->title,
                          .seq = t->page.scan_token,
                          .nav = t->page.load_gen,
                          .page = &t->page,
                          .fused = std::nullopt};
    // The full verdict exactly as the report message shows it.
    tabs::TabModelVerdicts verdicts([this] { return tab_model(ctx_); });
    // With no report for the tab, fused stays empty while the other fields are still given.
    if (auto report = verdict::build_report_message(verdicts, t->id)) tab.fused = std::move(report->fuse);
    return tab;
  }
  bool run_board_job(verdict::BoardOp op, verdict::BoardDone done) override {
    // False means there is no database and `done` will never be called; true means only that the
    // job was submitted. Both callables are moved into the query because they outlive this host.
    if (!ctx_.inst->db) return false;
    store::submit_db_query(
        *ctx_.inst->db, [op = std::move(op)](store::Connection& c) mutable { return op(c); },
        [done = std::move(done)](BrowserContext& c, verdict::BoardItems items) mutable {
          ShellBoardHost here(c);
          done(here, std::move(items));
        });
    return true;
  }
  void schedule_log_truncation() override {
    if (ctx_.inst->db) store::spawn_db_truncate_thread(*ctx_.inst->db);
  }
  void post_to_chrome(base::json message) override { shell::post_to_chrome(ctx_, message); }
  int64_t now_ms() override { return base::now_ms(); }

 private:
  BrowserContext& ctx_;
};

}  // namespace

void install_board_commands(BrowserContext& ctx) {
  ctx.handlers.namespaces["board"] = [](BrowserContext& c, base::json& command) {
    ShellBoardHost host(c);
    verdict::handle_board_command(host, command);
  };
}

}  // namespace quorvel::shell
