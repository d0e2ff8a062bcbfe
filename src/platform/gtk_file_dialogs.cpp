/*
 * Builds each dialog over the window that parent_ returns and hands the caller's answer to the
 * response handler in a heap copy. The three choosers share show and on_response, while confirm
 * has a handler of its own; either handler runs the answer once and releases both the copy and the
 * dialog. Without a parent window no dialog is made and the answer runs before the method returns,
 * so callers must cope with that order too.
 */
#include "platform/gtk_file_dialogs.h"

namespace quorvel::platform {

namespace {

void on_response(GtkNativeDialog* native, int response, gpointer data) {
  auto* answer = static_cast<DialogAnswer*>(data);
  (*answer)(chosen_path(native, response));
  delete answer;
  // Drops the reference that gtk_file_chooser_native_new gave; GTK doesn't own native dialogs, so
  // this one has to last until the response.
  g_object_unref(native);
}

void add_type(GtkFileChooserNative* native, const FileType& type) {
  // A filter without suffixes would match no file, so none is added and the chooser shows
  // everything.
  if (type.extensions.empty()) return;
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, type.name.c_str());
  for (const std::string& extension : type.extensions) gtk_file_filter_add_suffix(filter, extension.c_str());
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(native), filter);
  // The chooser holds its own reference to the filter, so the one from creation is released.
  g_object_unref(filter);
}

void show(GtkFileChooserNative* native, DialogAnswer answer) {
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  // On the heap because show returns while the chooser is still open; on_response deletes it.
  g_signal_connect(native, "response", G_CALLBACK(on_response), new DialogAnswer(std::move(answer)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void on_confirm_response(GtkDialog* dialog, int response, gpointer data) {
  auto* answer = static_cast<ConfirmAnswer*>(data);
  // Taken off the dialog first: the answer runs once, and the dialog goes whatever the answer does.
  ConfirmAnswer run = std::move(*answer);
  delete answer;
  // The data pointer is only compared here, not read; with the handler gone, no later response can
  // reach the freed answer.
  g_signal_handlers_disconnect_by_data(dialog, data);
  gtk_window_destroy(GTK_WINDOW(dialog));
  run(response == GTK_RESPONSE_OK);
}

}  // namespace

std::optional<std::filesystem::path> chosen_path(GtkNativeDialog* native, int response) {
  std::optional<std::filesystem::path> chosen;
  if (response != GTK_RESPONSE_ACCEPT) return chosen;
  if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(native))) {
    // A location without a local path gives null here and ends as no choice, even though it was
    // accepted.
    if (char* path = g_file_get_path(file)) {
      chosen = std::filesystem::path(path);
      g_free(path);
    }
    g_object_unref(file);
  }
  return chosen;
}

void GtkFileDialogs::choose_save_file(const SaveFileRequest& request, DialogAnswer answer) {
  GtkWindow* parent = parent_ ? parent_() : nullptr;
  if (parent == nullptr) return answer(std::nullopt);
  GtkFileChooserNative* native = gtk_file_chooser_native_new(request.title.c_str(), parent,
                                                             GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(native), request.proposed_name.c_str());
  add_type(native, request.type);
  show(native, std::move(answer));
}

void GtkFileDialogs::choose_open_file(const OpenFileRequest& request, DialogAnswer answer) {
  GtkWindow* parent = parent_ ? parent_() : nullptr;
  if (parent == nullptr) return answer(std::nullopt);
  GtkFileChooserNative* native = gtk_file_chooser_native_new(request.title.c_str(), parent,
                                                             GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  add_type(native, request.type);
  if (request.start_folder) {
    GFile* folder = g_file_new_for_path(request.start_folder->c_str());
    // The null error argument ignores a failure, so a folder that can't be opened doesn't stop the
    // dialog.
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(native), folder, nullptr);
    g_object_unref(folder);
  }
  show(native, std::move(answer));
}

void GtkFileDialogs::choose_folder(const std::string& title, DialogAnswer answer) {
  GtkWindow* parent = parent_ ? parent_() : nullptr;
  if (parent == nullptr) return answer(std::nullopt);
  GtkFileChooserNative* native = gtk_file_chooser_native_new(title.c_str(), parent,
                                                             GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choose", "_Cancel");
  show(native, std::move(answer));
}

void GtkFileDialogs::confirm(const ConfirmRequest& request, ConfirmAnswer answer) {
  GtkWindow* parent = parent_ ? parent_() : nullptr;
  if (parent == nullptr) return answer(false);
  GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, "%s", request.title.c_str());
  // The text is an argument of "%s", so a percent sign in it is shown as written.
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", request.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  g_signal_connect(dialog, "response", G_CALLBACK(on_confirm_response), new ConfirmAnswer(std::move(answer)));
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace quorvel::platform
