// Downloads of web views: they surface on the network session and are routed to the view that started
// them. The destination is proposed in the Downloads folder with a free "name (n).ext" (a partial file
// counts as taken), the view's start handler may change or refuse it, and the end is reported once (the
// engine follows "failed" by "finished").
//
// A body shorter than its answer announced fails, also when the engine reports it finished.
//
// The engine never writes to the destination itself: when the destination exists it refuses the
// download and its clean-up then deletes the file it refused to replace, and a failed download deletes
// its destination too. So the host claims a partial file of its own (`partial_download_path`), lets the
// engine write there, and renames it over the destination only when the download has finished.
#include <fcntl.h>
#include <libsoup/soup.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "webview/internal.h"
#include "webview/logic.h"
#include "webview/partial_download.h"

namespace quorvel::webview {
namespace {

constexpr const char* kEngineOriginAttribute = "user.xdg.origin.url";

GQuark built_quark() {
  static GQuark q = g_quark_from_static_string("quorvel-built");
  return q;
}

struct DownloadCtx {
  std::weak_ptr<ViewState> state;
  std::string address;
  DownloadId id = 0;
  std::filesystem::path destination;  // where the finished file goes
  std::filesystem::path partial;      // the partial file this download created; empty before
  bool failed = false;
  bool reported = false;
};

// Creates the partial file, refusing one that exists: it is not ours to overwrite or delete.
bool claim_partial(const std::filesystem::path& partial) {
  int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    std::fprintf(stderr, "download refused: could not create %s: %s\n", partial.c_str(), std::strerror(errno));
    return false;
  }
  ::close(fd);
  return true;
}

void remove_partial(DownloadCtx& ctx) {
  if (ctx.partial.empty()) return;
  std::error_code ec;
  std::filesystem::remove(ctx.partial, ec);
  ctx.partial.clear();
}

void report(DownloadCtx& ctx, bool success) {
  if (ctx.reported) return;
  ctx.reported = true;
  auto state = ctx.state.lock();
  if (!state || !state->alive || !state->options.download_finish_handler) return;
  state->options.download_finish_handler(ctx.address, std::nullopt, success, ctx.id);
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
  bool keep = state->options.download_start_handler ? state->options.download_start_handler(ctx->address, path, ctx->id) : true;
  if (!keep || !state->alive) {
    webkit_download_cancel(download);
    return TRUE;
  }
  if (path.has_parent_path() && path.parent_path() == folder && !folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
  }
  std::filesystem::path partial = partial_download_path(path);
  if (!claim_partial(partial)) {
    webkit_download_cancel(download);
    return TRUE;
  }
  ctx->destination = path;
  ctx->partial = partial;
  // The partial file is ours and empty: the engine may replace it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, partial.c_str());
  return TRUE;
}

void on_failed(WebKitDownload*, GError*, gpointer data) {
  auto& ctx = *static_cast<DownloadCtx*>(data);
  ctx.failed = true;
  remove_partial(ctx);
  report(ctx, false);
}

// Whether the body reached the length its answer announced. The engine reports a body cut short as
// finished when the connection's end is also the end of an answer's body, as it is for HTTP/1.0. A
// compressed body arrives decoded, so its length says nothing about the announced one.
bool reached_announced_length(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (!response) return true;
  guint64 announced = webkit_uri_response_get_content_length(response);
  if (announced == 0) return true;  // not announced
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* coding = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  if (coding && g_ascii_strcasecmp(coding, "identity") != 0) return true;
  guint64 received = webkit_download_get_received_data_length(download);
  if (received >= announced) return true;
  std::fprintf(stderr, "download failed: the body ended after %" G_GUINT64_FORMAT " of %" G_GUINT64_FORMAT " bytes\n",
               received, announced);
  return false;
}

void on_finished(WebKitDownload* download, gpointer data) {
  auto& ctx = *static_cast<DownloadCtx*>(data);
  bool ok = !ctx.failed;
  if (ok && !reached_announced_length(download)) {
    remove_partial(ctx);
    ok = false;
  }
  if (ok && !ctx.partial.empty()) {
    // The engine marks the file with its whole source address (query, fragment, user name), also for a
    // private view's download; what a file says about its origin is the finish handler's to decide.
    if (lremovexattr(ctx.partial.c_str(), kEngineOriginAttribute) != 0 && errno != ENODATA && errno != ENOTSUP)
      std::fprintf(stderr, "download: could not remove the engine's origin mark: %s\n", std::strerror(errno));
    std::error_code ec;
    std::filesystem::rename(ctx.partial, ctx.destination, ec);
    if (ec) {
      std::fprintf(stderr, "download failed: could not move it to %s: %s\n", ctx.destination.c_str(),
                   ec.message().c_str());
      remove_partial(ctx);
      ok = false;
    } else if (lremovexattr(ctx.destination.c_str(), kEngineOriginAttribute) != 0 && errno != ENODATA &&
               errno != ENOTSUP) {
      // The network process may write its mark through the file it still holds open after "finished"
      // reached us: taken off again from the file in its place.
      std::fprintf(stderr, "download: could not remove the engine's origin mark: %s\n", std::strerror(errno));
    }
    ctx.partial.clear();
  }
  report(ctx, ok);
  g_object_unref(download);  // the reference taken when it started
}

void free_ctx(gpointer data) { delete static_cast<DownloadCtx*>(data); }

// The engine does not say which frame a link download came from. Its request names the document of
// the link as the referrer, so a link of the main frame's document is one whose referrer is the view's
// address. A sub-frame at the very address of the main frame, or a page that sends no referrer, raises
// no code: a missing code is the lesser fault, since a download never replaces the page.
bool is_main_frame_link(WebKitWebView* view, WebKitDownload* download) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(webkit_download_get_request(download));
  const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  const char* current = webkit_web_view_get_uri(view);
  return referrer && current && std::strcmp(referrer, current) == 0;
}

void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (!view || !g_object_get_qdata(G_OBJECT(view), built_quark())) return;  // not one of ours
  ViewState* state = state_of(view);
  if (!state || !state->alive) {
    webkit_download_cancel(download);  // its view is gone: nobody to ask where it goes
    return;
  }
  auto keep = state->shared_from_this();
  if (state->page_actions_held) {
    std::fprintf(stderr, "download refused: its page is held behind its gate\n");
    webkit_download_cancel(download);
    return;
  }
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  std::string address = uri ? uri : "";
  // A response turned into a download was reported at the response. Anything else is a link with a
  // download attribute, reported here when it was the main frame's.
  auto& pending = state->response_downloads;
  if (auto it = std::find(pending.begin(), pending.end(), address); it != pending.end()) {
    pending.erase(it);
  } else if (state->options.load_event_handler && is_main_frame_link(state->view, download)) {
    state->options.load_event_handler(LoadEvent::Download, address);
  }
  if (!state->alive) {
    webkit_download_cancel(download);
    return;
  }
  static DownloadId last_id = 0;  // main thread only
  auto* ctx = new DownloadCtx{state->weak_from_this(), address, ++last_id};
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
