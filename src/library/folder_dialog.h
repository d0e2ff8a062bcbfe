// The folder pickers and the OK/Cancel confirmation of the assistant integrations and the terminal:
// GtkFileChooserNative and GtkMessageDialog, both asynchronous on GTK 4.8, answering once on the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>

namespace quorvel::library {

// `done` runs once with the chosen folder, or none when the picker was dismissed.
void choose_folder_native(GtkWindow* parent, const std::string& title,
                          std::move_only_function<void(std::optional<std::filesystem::path>)> done);

// A modal question with OK (the default) and Cancel; `done` runs once with true for OK.
void confirm_native(GtkWindow* parent, const std::string& title, const std::string& text,
                    std::move_only_function<void(bool)> done);

}  // namespace quorvel::library
