/*
 * Answers are wrapped in closures that hold the context's address and the asking instance's id,
 * never `this`, so an answer may arrive after this object is gone. The context itself must still
 * be alive then.
 */
#include "shell/core/instance_dialogs.h"

#include "shell/core/dispatch_entry.h"

namespace quorvel::shell {

platform::DialogAnswer InstanceDialogs::in_instance(platform::DialogAnswer answer) {
  BrowserContext* ctx = &ctx_;
  const uint64_t instance = instance_;
  return [ctx, instance, answer = std::move(answer)](std::optional<std::filesystem::path> chosen) {
    run_entry_in_instance(*ctx, instance, [&] { answer(std::move(chosen)); });
  };
}

void InstanceDialogs::confirm(const platform::ConfirmRequest& r, platform::ConfirmAnswer answer) {
  BrowserContext* ctx = &ctx_;
  const uint64_t instance = instance_;
  inner_->confirm(r, [ctx, instance, answer = std::move(answer)](bool accepted) {
    run_entry_in_instance(*ctx, instance, [&] { answer(accepted); });
  });
}

}  // namespace quorvel::shell
