// Printing a view's page: the print dialog over WebKit's print operation, with one set of print settings
// shared by every view of the process, and a dialog-free printout to a PDF file.
//
// The dialog runs a main loop of its own until it closes, so quitting closes it first
// (`end_print_dialogs`); a page's own print request opens it only right after the user pressed something
// in the view (ui_delegate.cpp), never from script alone.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "webview/internal.h"
#include "webview/native.h"

namespace quorvel::webview {
namespace {

// Set while a print dialog is open: one at a time for the whole process.
bool dialog_open = false;
// Set once the process quits: no dialog opens any more.
bool dialogs_ended = false;
// The settings every dialog starts from; created on first use, replaced when the user confirms a dialog.
GtkPrintSettings* shared_settings = nullptr;

bool margins_valid(const PageMargins& m) {
  for (double v : {m.top, m.right, m.bottom, m.left})
    if (!std::isfinite(v) || v < 0) return false;
  return true;
}

// A page setup on the paper and orientation of `settings`, with the given margins.
GtkPageSetup* page_setup_for(GtkPrintSettings* settings, const PageMargins& m) {
  GtkPageSetup* setup = gtk_page_setup_new();
  if (settings) {
    if (GtkPaperSize* paper = gtk_print_settings_get_paper_size(settings)) {
      gtk_page_setup_set_paper_size(setup, paper);
      gtk_paper_size_free(paper);
    }
    if (gtk_print_settings_has_key(settings, GTK_PRINT_SETTINGS_ORIENTATION))
      gtk_page_setup_set_orientation(setup, gtk_print_settings_get_orientation(settings));
  }
  gtk_page_setup_set_top_margin(setup, m.top, GTK_UNIT_POINTS);
  gtk_page_setup_set_right_margin(setup, m.right, GTK_UNIT_POINTS);
  gtk_page_setup_set_bottom_margin(setup, m.bottom, GTK_UNIT_POINTS);
  gtk_page_setup_set_left_margin(setup, m.left, GTK_UNIT_POINTS);
  return setup;
}

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer) {
  std::fprintf(stderr, "could not print the page: %s\n", error && error->message ? error->message : "unknown error");
}

void on_print_finished_release(WebKitPrintOperation* op, gpointer) { g_object_unref(op); }

// The dialog of one print_page call, run from the main loop so that print_page returns at once.
struct DialogRun {
  std::weak_ptr<ViewState> state;
  GRef<WebKitPrintOperation> op;
  GRef<GtkWindow> parent;
};

gboolean run_dialog(gpointer data) {
  std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
  auto state = run->state.lock();
  // The view may have been dropped, or its window hidden, before the loop came round.
  if (dialogs_ended || !state || !state->alive || !gtk_widget_get_visible(GTK_WIDGET(run->parent.get()))) {
    dialog_open = false;
    return G_SOURCE_REMOVE;
  }
  state.reset();
  // The dialog keeps the main loop running until it closes; the view may be dropped meanwhile, which
  // the operation survives (it holds the engine view).
  WebKitPrintOperationResponse response = webkit_print_operation_run_dialog(run->op.get(), run->parent.get());
  dialog_open = false;
  if (response != WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) return G_SOURCE_REMOVE;
  // Keep the user's choices, with the paper and orientation of the page setup they chose.
  GtkPrintSettings* chosen = webkit_print_operation_get_print_settings(run->op.get());
  GtkPrintSettings* kept = chosen ? gtk_print_settings_copy(chosen) : gtk_print_settings_new();
  if (GtkPageSetup* setup = webkit_print_operation_get_page_setup(run->op.get())) {
    gtk_print_settings_set_paper_size(kept, gtk_page_setup_get_paper_size(setup));
    gtk_print_settings_set_orientation(kept, gtk_page_setup_get_orientation(setup));
  }
  if (shared_settings) g_object_unref(shared_settings);
  shared_settings = kept;
  // Printing goes on in the background; the operation lives until it has finished.
  g_object_ref(run->op.get());
  g_signal_connect(run->op.get(), "finished", G_CALLBACK(on_print_finished_release), nullptr);
  return G_SOURCE_REMOVE;
}

struct PdfRun {
  std::weak_ptr<ViewState> state;
  std::function<void(base::Status)> done;
  std::string error;
};

void on_pdf_failed(WebKitPrintOperation*, GError* error, gpointer data) {
  auto* run = static_cast<PdfRun*>(data);
  run->error = error && error->message ? error->message : "unknown error";
}

void on_pdf_finished(WebKitPrintOperation* op, gpointer data) {
  std::unique_ptr<PdfRun> run(static_cast<PdfRun*>(data));
  g_signal_handlers_disconnect_by_data(op, run.get());
  g_object_unref(op);
  auto state = run->state.lock();
  if (!state || !state->alive || !run->done) return;
  if (run->error.empty()) {
    run->done({});
  } else {
    run->done(base::fail(base::Error("the printout failed", {run->error})));
  }
}

base::Error bad_margins_error() { return base::Error("the page margins must be finite and not negative"); }

}  // namespace

namespace native {

GtkPrintSettings* shared_print_settings() {
  if (!shared_settings) shared_settings = gtk_print_settings_new();
  return shared_settings;
}

base::Status print_to_pdf(const WebView& view, const std::filesystem::path& file, const PageMargins& margins,
                          std::function<void(base::Status)> done) {
  if (!on_main_thread()) return base::fail(not_main_thread_error());
  if (!margins_valid(margins)) return base::fail(bad_margins_error());
  ViewState& state = *view.inner().state;
  GError* error = nullptr;
  char* uri = g_filename_to_uri(std::filesystem::absolute(file).c_str(), nullptr, &error);
  if (!uri) {
    base::Error e("the PDF file has no file address", {error ? error->message : file.string()});
    if (error) g_error_free(error);
    return base::fail(e);
  }
  // GTK's file backend writes the printout; its printer carries this (translated) name.
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, g_dgettext("gtk40", "Print to File"));
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  GtkPageSetup* setup = page_setup_for(nullptr, margins);

  WebKitPrintOperation* op = webkit_print_operation_new(state.view);  // released when finished
  webkit_print_operation_set_print_settings(op, settings);
  webkit_print_operation_set_page_setup(op, setup);
  g_object_unref(settings);
  g_object_unref(setup);
  auto* run = new PdfRun{state.weak_from_this(), std::move(done), {}};
  g_signal_connect(op, "failed", G_CALLBACK(on_pdf_failed), run);
  g_signal_connect(op, "finished", G_CALLBACK(on_pdf_finished), run);
  webkit_print_operation_print(op);
  return {};
}

}  // namespace native

void open_print_dialog(ViewState& state, GRef<WebKitPrintOperation> op, const PageMargins& margins) {
  if (!state.alive || dialog_open || dialogs_ended) return;
  // A view prints when it sits in a shown window: the dialog belongs to that window.
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(state.view));
  if (!root || !GTK_IS_WINDOW(root) || !gtk_widget_get_visible(GTK_WIDGET(root))) return;

  GtkPrintSettings* shared = native::shared_print_settings();
  // The operation gets a copy: the shared settings change only when the user confirms a dialog.
  GtkPrintSettings* settings = gtk_print_settings_copy(shared);
  GtkPageSetup* setup = page_setup_for(shared, margins);
  webkit_print_operation_set_print_settings(op.get(), settings);
  webkit_print_operation_set_page_setup(op.get(), setup);
  g_object_unref(settings);
  g_object_unref(setup);
  g_signal_connect(op.get(), "failed", G_CALLBACK(on_print_failed), nullptr);

  dialog_open = true;
  auto* run = new DialogRun{state.weak_from_this(), std::move(op), GRef<GtkWindow>::share(GTK_WINDOW(root))};
  g_idle_add(run_dialog, run);
}

base::Status print_page(WebView& view, const PageMargins& margins) {
  if (!on_main_thread()) return base::fail(not_main_thread_error());
  if (!margins_valid(margins)) return base::fail(bad_margins_error());
  ViewState& state = *view.inner().state;
  if (!state.alive || dialog_open || dialogs_ended) return {};
  open_print_dialog(state, GRef<WebKitPrintOperation>::adopt(webkit_print_operation_new(state.view)), margins);
  return {};
}

void end_print_dialogs() {
  if (!on_main_thread()) return;
  dialogs_ended = true;
  if (!dialog_open) return;
  // GTK's print dialog, known by its type name: its type exists once a dialog was made.
  GType dialog_type = g_type_from_name("GtkPrintUnixDialog");
  if (dialog_type == 0) return;
  std::vector<GtkWidget*> open;
  GListModel* tops = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(tops); ++i) {
    auto* w = static_cast<GtkWidget*>(g_list_model_get_item(tops, i));
    if (g_type_is_a(G_OBJECT_TYPE(w), dialog_type) && GTK_IS_DIALOG(w)) {
      open.push_back(w);
    } else {
      g_object_unref(w);
    }
  }
  // Answered as the user's Cancel: the dialog's loop returns and the operation prints nothing.
  for (GtkWidget* w : open) {
    gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
    g_object_unref(w);
  }
}

}  // namespace quorvel::webview
