// The save dialog the shell's KnowledgeHost shows for the map export: GtkFileChooserNative, asynchronous
// (GTK 4.8 has no GtkFileDialog), with the dialog's title, suggested name and one extension filter.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include <gtk/gtk.h>

#include "library/knowledge_host.h"
#include "platform/gtk_file_dialogs.h"

namespace quorvel::library {

using platform::chosen_path;

// `done` runs once on the main thread with the chosen path, or none when the dialog was dismissed.
// Returns the dialog, which frees itself after answering.
GtkFileChooserNative* choose_save_file_native(GtkWindow* parent, const SaveDialog& dialog,
                                              std::move_only_function<void(std::optional<std::filesystem::path>)> done);

}  // namespace quorvel::library
