#include "library/folder_dialog.h"

#include "library/save_dialog.h"

namespace quorvel::library {

namespace {

using FolderDone = std::move_only_function<void(std::optional<std::filesystem::path>)>;
using ConfirmDone = std::move_only_function<void(bool)>;

void on_folder(GtkNativeDialog* native, int response, gpointer data) {
  auto* done = static_cast<FolderDone*>(data);
  (*done)(chosen_path(native, response));
  delete done;
  g_object_unref(native);
}

void on_confirm(GtkDialog* dialog, int response, gpointer data) {
  auto* done = static_cast<ConfirmDone*>(data);
  (*done)(response == GTK_RESPONSE_OK);
  delete done;
  gtk_window_destroy(GTK_WINDOW(dialog));
}

}  // namespace

void choose_folder_native(GtkWindow* parent, const std::string& title, FolderDone done) {
  GtkFileChooserNative* native = gtk_file_chooser_native_new(title.c_str(), parent,
                                                             GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  g_signal_connect(native, "response", G_CALLBACK(on_folder), new FolderDone(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void confirm_native(GtkWindow* parent, const std::string& title, const std::string& text, ConfirmDone done) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK_CANCEL,
                                             "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  g_signal_connect(dialog, "response", G_CALLBACK(on_confirm), new ConfirmDone(std::move(done)));
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace quorvel::library
