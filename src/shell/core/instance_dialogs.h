// File dialogs for one browser instance: a dialog's answer comes later through the main loop, when another
// instance may be current, so it is run as an entry into the browser inside the instance that asked (and
// dropped when that instance has closed meanwhile).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_dialogs.h"
#include "shell/core/context.h"

namespace quorvel::shell {

class InstanceDialogs : public platform::FileDialogs {
 public:
  InstanceDialogs(BrowserContext& ctx, uint64_t instance, std::shared_ptr<platform::FileDialogs> inner)
      : ctx_(ctx), instance_(instance), inner_(std::move(inner)) {}

  void choose_save_file(const platform::SaveFileRequest& r, platform::DialogAnswer answer) override {
    inner_->choose_save_file(r, in_instance(std::move(answer)));
  }
  void choose_open_file(const platform::OpenFileRequest& r, platform::DialogAnswer answer) override {
    inner_->choose_open_file(r, in_instance(std::move(answer)));
  }
  void choose_folder(const std::string& title, platform::DialogAnswer answer) override {
    inner_->choose_folder(title, in_instance(std::move(answer)));
  }
  void confirm(const platform::ConfirmRequest& r, platform::ConfirmAnswer answer) override;

 private:
  platform::DialogAnswer in_instance(platform::DialogAnswer answer);

  BrowserContext& ctx_;
  uint64_t instance_;
  std::shared_ptr<platform::FileDialogs> inner_;
};

}  // namespace quorvel::shell
