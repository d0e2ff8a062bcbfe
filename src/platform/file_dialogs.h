// The system's file and confirmation dialogs behind one small interface. GTK 4.8's choosers are asynchronous: the loop goes
// on while one is open and other commands run meanwhile, so whoever asks must read its state again when the
// answer comes instead of keeping a copy across the dialog.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform {

// One file type offered by a dialog, "Quorvel setup" with the extension "json".
struct FileType {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct SaveFileRequest {
  std::string title;
  FileType type;
  std::string proposed_name;
};

struct OpenFileRequest {
  std::string title;
  FileType type;
  std::optional<std::filesystem::path> start_folder;  // where the chooser opens, when given
};

// A question with OK and Cancel, titled and explained.
struct ConfirmRequest {
  std::string title;
  std::string text;
};

// The chosen path, or none when the user cancelled (or no dialog could be shown).
using DialogAnswer = std::function<void(std::optional<std::filesystem::path>)>;
// True only for OK; Cancel, Escape or no dialog at all answer false.
using ConfirmAnswer = std::function<void(bool)>;

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  virtual void choose_save_file(const SaveFileRequest& request, DialogAnswer answer) = 0;
  virtual void choose_open_file(const OpenFileRequest& request, DialogAnswer answer) = 0;
  virtual void choose_folder(const std::string& title, DialogAnswer answer) = 0;
  virtual void confirm(const ConfirmRequest& request, ConfirmAnswer answer) = 0;
};

}  // namespace quorvel::platform
