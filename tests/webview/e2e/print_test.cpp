// Printing: a page printed to a PDF file without a dialog, the print dialog opened for a view as a
// dialog of its window while print_page itself returns at once, and ended by a quit.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtk/gtkunixprint.h>

#include "e2e_support.h"

namespace quorvel::webview::test {
namespace {

class PrintTest : public ViewTest {
 protected:
  WebView loaded_view(Window& w) {
    server_.route("/doc", {.body = page("Printable", "<h1>Printed heading</h1><p>Some text to print.</p>")});
    auto b = WebViewBuilder::new_builder().set_url(server_.url("/doc")).set_load_event_handler(events_.handler());
    b.set_bounds({LogicalPoint{0, 0}, LogicalSize{600, 400}});
    auto v = b.build_in_window(w);
    if (!v) {
      ADD_FAILURE() << v.error().to_string();
      std::abort();
    }
    EXPECT_TRUE(wait_until([&] { return events_.has(2); })) << events_.text();
    return std::move(*v);
  }
  Events events_;
};

// The print dialogs now open (GTK's print dialog of any window).
std::vector<GtkWidget*> print_dialogs() {
  std::vector<GtkWidget*> found;
  GListModel* tops = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(tops); ++i) {
    auto* w = static_cast<GtkWidget*>(g_list_model_get_item(tops, i));
    if (GTK_IS_PRINT_UNIX_DIALOG(w) && gtk_widget_get_visible(w)) found.push_back(w);
    g_object_unref(w);
  }
  return found;
}

TEST_F(PrintTest, PrintsPageToPdfFile) {
  WebView view = loaded_view(window());
  auto file = dir() / "page.pdf";
  std::optional<base::Status> outcome;
  auto st = native::print_to_pdf(view, file, PageMargins{36, 36, 36, 36}, [&](base::Status s) { outcome = s; });
  ASSERT_TRUE(st) << st.error().to_string();
  ASSERT_TRUE(wait_until([&] { return outcome.has_value(); }));
  ASSERT_TRUE(*outcome) << outcome->error().to_string();
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 100u);
  EXPECT_EQ(bytes.substr(0, 4), "%PDF");
  // A dialog-free printout leaves the settings the dialog starts from alone.
  EXPECT_FALSE(gtk_print_settings_has_key(native::shared_print_settings(), GTK_PRINT_SETTINGS_OUTPUT_URI));
}

TEST_F(PrintTest, PrintPageOpensDialogOfTheWindowWithoutBlocking) {
  WebView view = loaded_view(window());
  // The dialog runs inside the main loop; this check, on a timer of that loop, sees it and cancels it.
  struct Watch {
    GtkWindow* expected_parent = nullptr;
    bool seen = false;
    bool parent_ok = false;
    size_t most_open = 0;
    int ticks_seen = 0;
  } watch{native::window(window())};
  guint timer = g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Watch*>(data);
        auto dialogs = print_dialogs();
        w->most_open = std::max(w->most_open, dialogs.size());
        if (dialogs.empty()) return G_SOURCE_CONTINUE;
        w->seen = true;
        w->parent_ok = gtk_window_get_transient_for(GTK_WINDOW(dialogs[0])) == w->expected_parent;
        // Let a few turns of the loop pass with the dialog up before cancelling it.
        if (++w->ticks_seen >= 3) gtk_dialog_response(GTK_DIALOG(dialogs[0]), GTK_RESPONSE_CANCEL);
        return G_SOURCE_CONTINUE;
      },
      &watch);

  auto st = print_page(view, PageMargins{0, 0, 0, 0});
  ASSERT_TRUE(st) << st.error().to_string();
  // Returned before any dialog was shown; a second request while it is up opens no second dialog.
  EXPECT_FALSE(watch.seen);
  EXPECT_TRUE(print_page(view, PageMargins{}));
  bool closed = wait_until([&] { return watch.seen && print_dialogs().empty(); });
  g_source_remove(timer);
  ASSERT_TRUE(closed);
  EXPECT_TRUE(watch.parent_ok);
  EXPECT_EQ(watch.most_open, 1u);
  // A cancelled dialog leaves the shared settings as they were.
  EXPECT_FALSE(gtk_print_settings_has_key(native::shared_print_settings(), GTK_PRINT_SETTINGS_OUTPUT_URI));
  // After it closed, the next request opens the dialog again.
  watch.seen = false;
  watch.ticks_seen = 0;
  timer = g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Watch*>(data);
        auto dialogs = print_dialogs();
        if (dialogs.empty()) return G_SOURCE_CONTINUE;
        w->seen = true;
        gtk_dialog_response(GTK_DIALOG(dialogs[0]), GTK_RESPONSE_CANCEL);
        return G_SOURCE_CONTINUE;
      },
      &watch);
  ASSERT_TRUE(print_page(view, PageMargins{}));
  closed = wait_until([&] { return watch.seen && print_dialogs().empty(); });
  g_source_remove(timer);
  EXPECT_TRUE(closed);
}

TEST_F(PrintTest, ConfirmedDialogPrintsAndItsChoicesAreKept) {
  WebView view = loaded_view(window());
  auto file = dir() / "chosen.pdf";
  char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  std::string file_uri = uri;
  g_free(uri);
  // The user's earlier choice: GTK's print-to-file printer, writing a PDF into the test folder.
  GtkPrintSettings* shared = native::shared_print_settings();
  gtk_print_settings_set_printer(shared, g_dgettext("gtk40", "Print to File"));
  gtk_print_settings_set(shared, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(shared, GTK_PRINT_SETTINGS_OUTPUT_URI, file_uri.c_str());

  // The dialog starts from those settings; once it has selected that printer, press Print.
  struct Watch {
    std::string printer;
    std::vector<double> margins;  // top, right, bottom, left of the dialog's page setup, in points
    bool confirmed = false;
  } watch;
  guint timer = g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Watch*>(data);
        auto dialogs = print_dialogs();
        if (dialogs.empty()) return G_SOURCE_CONTINUE;
        GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(GTK_PRINT_UNIX_DIALOG(dialogs[0]));
        if (!printer) return G_SOURCE_CONTINUE;
        w->printer = gtk_printer_get_name(printer);
        GtkPageSetup* setup = gtk_print_unix_dialog_get_page_setup(GTK_PRINT_UNIX_DIALOG(dialogs[0]));
        w->margins = {gtk_page_setup_get_top_margin(setup, GTK_UNIT_POINTS),
                      gtk_page_setup_get_right_margin(setup, GTK_UNIT_POINTS),
                      gtk_page_setup_get_bottom_margin(setup, GTK_UNIT_POINTS),
                      gtk_page_setup_get_left_margin(setup, GTK_UNIT_POINTS)};
        w->confirmed = true;
        gtk_dialog_response(GTK_DIALOG(dialogs[0]), GTK_RESPONSE_OK);
        return G_SOURCE_CONTINUE;
      },
      &watch);
  ASSERT_TRUE(print_page(view, PageMargins{18, 9, 27, 36}));
  auto whole_pdf = [&] {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.starts_with("%PDF") && bytes.find("%%EOF") != std::string::npos;
  };
  bool printed = wait_until([&] { return watch.confirmed && print_dialogs().empty() && whole_pdf(); });
  g_source_remove(timer);
  ASSERT_TRUE(printed) << "printer: " << watch.printer;
  EXPECT_EQ(watch.printer, g_dgettext("gtk40", "Print to File"));
  EXPECT_EQ(watch.margins, (std::vector<double>{18, 9, 27, 36}));
  // The confirmed choices are what the next dialog starts from.
  GtkPrintSettings* kept = native::shared_print_settings();
  ASSERT_NE(gtk_print_settings_get(kept, GTK_PRINT_SETTINGS_OUTPUT_URI), nullptr);
  EXPECT_EQ(std::string(gtk_print_settings_get(kept, GTK_PRINT_SETTINGS_OUTPUT_URI)), file_uri);
  EXPECT_EQ(std::string(gtk_print_settings_get_printer(kept)), watch.printer);
  GtkPaperSize* paper = gtk_print_settings_get_paper_size(kept);
  EXPECT_NE(paper, nullptr);
  if (paper) gtk_paper_size_free(paper);
}

// Quitting ends an open dialog as cancelled (its loop would keep the process running), and no dialog
// opens afterwards.
TEST_F(PrintTest, EndingPrintDialogsClosesTheOpenOneAndOpensNoMore) {
  WebView view = loaded_view(window());
  struct Watch {
    bool ended = false;
    int ticks_after = 0;
    bool stuck = false;
  } watch;
  // On a timer of the loop that runs inside the dialog: what a quit request arriving meanwhile does.
  guint timer = g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Watch*>(data);
        auto dialogs = print_dialogs();
        if (dialogs.empty()) return G_SOURCE_CONTINUE;
        if (w->ended) {
          // Still open long after: cancelled here, so that a broken test ends.
          if (++w->ticks_after > 200) {
            w->stuck = true;
            gtk_dialog_response(GTK_DIALOG(dialogs[0]), GTK_RESPONSE_CANCEL);
          }
          return G_SOURCE_CONTINUE;
        }
        w->ended = true;
        end_print_dialogs();
        return G_SOURCE_CONTINUE;
      },
      &watch);
  ASSERT_TRUE(print_page(view, PageMargins{}));
  bool closed = wait_until([&] { return watch.ended && print_dialogs().empty(); });
  EXPECT_TRUE(closed);
  EXPECT_FALSE(watch.stuck) << "the dialog stayed open";
  g_source_remove(timer);
  // Any dialog now is one too many: cancelled at once and counted.
  int reopened = 0;
  timer = g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        for (GtkWidget* d : print_dialogs()) {
          ++*static_cast<int*>(data);
          gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
        }
        return G_SOURCE_CONTINUE;
      },
      &reopened);
  ASSERT_TRUE(print_page(view, PageMargins{}));
  settle();
  g_source_remove(timer);
  EXPECT_EQ(reopened, 0);
  // Nothing was printed: the shared settings are as they were.
  EXPECT_FALSE(gtk_print_settings_has_key(native::shared_print_settings(), GTK_PRINT_SETTINGS_OUTPUT_URI));
}

TEST_F(PrintTest, ViewThatCannotPrintAndBadRequests) {
  // A view in a hidden window has no window to show the dialog on: nothing opens, and that is no failure.
  auto hidden = Window::create({.title = "hidden", .width = 400, .height = 300, .visible = false});
  ASSERT_TRUE(hidden);
  WebView view = loaded_view(*hidden);
  EXPECT_TRUE(print_page(view, PageMargins{}));
  settle();
  EXPECT_TRUE(print_dialogs().empty());

  auto bad = print_page(view, PageMargins{0, -1, 0, 0});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "the page margins must be finite and not negative");
  EXPECT_FALSE(native::print_to_pdf(view, dir() / "x.pdf", PageMargins{std::nan(""), 0, 0, 0}, {}));

  std::optional<base::Status> off_main;
  std::thread([&] { off_main = print_page(view, PageMargins{}); }).join();
  ASSERT_TRUE(off_main.has_value());
  ASSERT_FALSE(*off_main);
  EXPECT_EQ(off_main->error().to_string(), "not on the main thread");
}

}  // namespace
}  // namespace quorvel::webview::test
