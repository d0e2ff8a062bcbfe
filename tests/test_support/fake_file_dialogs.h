// File dialogs for tests: each request is kept open until the test answers it, so a test can change things
// while a dialog is showing, as a person could.
#pragma once

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "platform/file_dialogs.h"

namespace quorvel::test {

class FakeFileDialogs : public platform::FileDialogs {
 public:
  enum class Kind { Save, Open, Folder, Confirm };
  struct Pending {
    Kind kind;
    std::string title;
    platform::FileType type;
    std::string proposed_name;
    platform::DialogAnswer answer;
    std::optional<std::filesystem::path> start_folder;
    std::string text;  // a confirmation's explanation
    platform::ConfirmAnswer confirm_answer;
  };

  void choose_save_file(const platform::SaveFileRequest& r, platform::DialogAnswer answer) override {
    pending_.push_back({Kind::Save, r.title, r.type, r.proposed_name, std::move(answer), {}, {}, {}});
  }
  void choose_open_file(const platform::OpenFileRequest& r, platform::DialogAnswer answer) override {
    pending_.push_back({Kind::Open, r.title, r.type, {}, std::move(answer), r.start_folder, {}, {}});
  }
  void choose_folder(const std::string& title, platform::DialogAnswer answer) override {
    pending_.push_back({Kind::Folder, title, {}, {}, std::move(answer), {}, {}, {}});
  }
  void confirm(const platform::ConfirmRequest& r, platform::ConfirmAnswer answer) override {
    pending_.push_back({Kind::Confirm, r.title, {}, {}, {}, {}, r.text, std::move(answer)});
  }

  std::size_t open_count() const { return pending_.size(); }
  const Pending& front() const { return pending_.front(); }
  // Answers the oldest open dialog: a path as chosen, none as cancelled.
  void answer(std::optional<std::filesystem::path> chosen) {
    Pending p = std::move(pending_.front());
    pending_.pop_front();
    p.answer(std::move(chosen));
  }
  // Answers the oldest open confirmation: OK when `accepted`, else Cancel.
  void answer_confirm(bool accepted) {
    Pending p = std::move(pending_.front());
    pending_.pop_front();
    p.confirm_answer(accepted);
  }

 private:
  std::deque<Pending> pending_;
};

}  // namespace quorvel::test
