#include "shell/core/settings_commit.h"


namespace quorvel::shell {
namespace {

SettingsCommit& installed_commit() {
  static SettingsCommit commit;
  return commit;
}

}  // namespace

void set_settings_commit(SettingsCommit commit) { installed_commit() = std::move(commit); }

void commit_changed_settings(BrowserContext& ctx, const app::Settings& before) {
  if (auto& commit = installed_commit()) return commit(ctx, before);
  // Every change takes the same steps as the settings command's: a change made elsewhere (an allowed
  // channel, the sidebar's placement) must reach the open tabs and the running browser too.
  commit_settings(ctx, before);
}

}  // namespace quorvel::shell
