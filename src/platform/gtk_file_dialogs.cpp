#include "platform/gtk_file_dialogs.h"

namespace quorvel::platform {

namespace {

void on_response(GtkNativeDialog* native, int response, gpointer data) {
  auto* answer = static_cast<DialogAnswer*>(data);
  (*answer)(chosen_path(native, response));
  delete answer;
  g_object_unref(native);
}

void add_type(GtkFileChooserNative* native, const FileType& type) {
  if (type.extensions.empty()) return;
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, type.name.c_str());
  for (const std::string& extension : type.extensions) gtk_file_filter_add_suffix(filter, extension.c_str());
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(native), filter);
  g_object_unref(filter);
}

void show(GtkFileChooserNative* native, DialogAnswer answer) {
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  g_signal_connect(native, "response", G_CALLBACK(on_response), new DialogAnswer(std::move(answer)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

std::optional<std::filesystem::path> chosen_path(GtkNativeDialog* native, int response) {
  std::optional<std::filesystem::path> chosen;
  if (response != GTK_RESPONSE_ACCEPT) return chosen;
  if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(native))) {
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
  show(native, std::move(answer));
}

void GtkFileDialogs::choose_folder(const std::string& title, DialogAnswer answer) {
  GtkWindow* parent = parent_ ? parent_() : nullptr;
  if (parent == nullptr) return answer(std::nullopt);
  GtkFileChooserNative* native = gtk_file_chooser_native_new(title.c_str(), parent,
                                                             GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choose", "_Cancel");
  show(native, std::move(answer));
}

}  // namespace quorvel::platform
