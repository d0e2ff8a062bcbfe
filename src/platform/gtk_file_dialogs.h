// The file dialogs as GtkFileChooserNative (GTK 4.8 has no GtkFileDialog) and the confirmation as a modal
// GtkMessageDialog: asynchronous, so the answer comes later through the main loop, once, also when the
// dialog is dismissed.
#pragma once

#include <functional>

#include <gtk/gtk.h>

#include "platform/file_dialogs.h"

namespace quorvel::platform {

// The path a file chooser's "response" chose: none unless it was accepted with a local file.
std::optional<std::filesystem::path> chosen_path(GtkNativeDialog* native, int response);

class GtkFileDialogs : public FileDialogs {
 public:
  // `parent` gives the window the dialogs belong to when one is shown (none: answered as cancelled).
  explicit GtkFileDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

  void choose_save_file(const SaveFileRequest& request, DialogAnswer answer) override;
  void choose_open_file(const OpenFileRequest& request, DialogAnswer answer) override;
  void choose_folder(const std::string& title, DialogAnswer answer) override;
  void confirm(const ConfirmRequest& request, ConfirmAnswer answer) override;

 private:
  std::function<GtkWindow*()> parent_;
};

}  // namespace quorvel::platform
