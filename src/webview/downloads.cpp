// Downloads of web views: they surface on the network session and are routed to the view that started
// them. The destination is proposed in the Downloads folder with a free "name (n).ext" (a partial
// ".wkdownload" file counts as taken), the view's start handler may change or refuse it, and the end is
// reported once (the engine follows "failed" by "finished").
#include <algorithm>
#include <cstdio>
#include <system_error>

#include "webview/internal.h"
#include "webview/logic.h"

namespace quorvel::webview {
namespace {

GQuark built_quark() {
  static GQuark q = g_quark_from_static_string("quorvel-built");
  return q;
}

struct DownloadCtx {
  std::weak_ptr<ViewState> state;
  std::string address;
  bool reported = false;
};

void report(DownloadCtx& ctx, bool success) {
  if (ctx.reported) return;
  ctx.reported = true;
  auto state = ctx.state.lock();
  if (!state || !state->alive || !state->options.download_finish_handler) return;
  state->options.download_finish_handler(ctx.address, std::nullopt, success);
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer data) {
  auto* ctx = static_cast<DownloadCtx*>(data);
  auto state = ctx->state.lock();
  if (!state || !state->alive) {
    webkit_download_cancel(download);
    return TRUE;
  }
  std::filesystem::path folder = default_download_folder();
  auto exists = [](const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(p, ec)) && !ec;
  };
  auto proposed = propose_download_path(folder, suggested ? suggested : "", exists);
  if (!proposed) {
    webkit_download_cancel(download);
    return TRUE;
  }
  std::filesystem::path path = *proposed;
  bool keep = state->options.download_start_handler ? state->options.download_start_handler(ctx->address, path) : true;
  if (!keep || !state->alive) {
    webkit_download_cancel(download);
    return TRUE;
  }
  if (path.has_parent_path() && path.parent_path() == folder && !folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
  }
  webkit_download_set_destination(download, path.c_str());
  return TRUE;
}

void on_failed(WebKitDownload*, GError*, gpointer data) { report(*static_cast<DownloadCtx*>(data), false); }

void on_finished(WebKitDownload* download, gpointer data) {
  report(*static_cast<DownloadCtx*>(data), true);
  g_object_unref(download);  // the reference taken when it started
}

void free_ctx(gpointer data) { delete static_cast<DownloadCtx*>(data); }

void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (!view || !g_object_get_qdata(G_OBJECT(view), built_quark())) return;  // not one of ours
  ViewState* state = state_of(view);
  if (!state || !state->alive) {
    webkit_download_cancel(download);  // its view is gone: nobody to ask where it goes
    return;
  }
  auto keep = state->shared_from_this();
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  std::string address = uri ? uri : "";
  // A response turned into a download was reported at the response; anything else (a link with a
  // download attribute) is reported now.
  auto& pending = state->response_downloads;
  auto it = std::find(pending.begin(), pending.end(), address);
  if (it != pending.end()) {
    pending.erase(it);
  } else if (!pending.empty()) {
    pending.pop_front();
  } else if (state->options.load_event_handler) {
    state->options.load_event_handler(LoadEvent::Download, address);
  }
  if (!state->alive) {
    webkit_download_cancel(download);
    return;
  }
  auto* ctx = new DownloadCtx{state->weak_from_this(), address};
  g_object_set_data_full(G_OBJECT(download), "quorvel-download", ctx, free_ctx);
  g_object_ref(download);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), ctx);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), ctx);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), ctx);
}

}  // namespace

void watch_downloads(WebKitNetworkSession* session) {
  if (g_object_get_data(G_OBJECT(session), "quorvel-watched")) return;
  g_object_set_data(G_OBJECT(session), "quorvel-watched", GINT_TO_POINTER(1));
  g_signal_connect(session, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace quorvel::webview
