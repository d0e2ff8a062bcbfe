/*
 * Joins the table rows to the export document, writes the file on a detached worker thread and
 * posts the outcome back to the main thread, where it becomes a toast.
 */
#include "shell/personal/privacy_export.h"

#include <cstdio>

#include "base/files.h"
#include "base/strings.h"
#include "base/thread.h"
#include "base/ui_text.h"
#include "chrome/helpers.h"
#include "shell/core/chrome_queue.h"

namespace quorvel::shell {

base::Status write_privacy_export_file(PrivacyExportJob job) {
  // Checked before the target is touched, so a failed table read leaves an earlier export at that
  // path as it was.
  if (!job.tables) return std::unexpected(std::move(job.tables.error()));
  if (!job.document.is_object()) return base::fail("the export document is not an object");
  job.document["tables"] = std::move(*job.tables);
  // The file ends with its closing brace: no final line feed.
  return base::write_file_atomic(job.path, base::dump_pretty(job.document));
}

void finish_privacy_export(BrowserContext& ctx, const std::filesystem::path& path, const base::Status& outcome) {
  if (outcome) return post_toast(ctx, base::fill_placeholders(base::ui_text("Exported to {0}"), {path.string()}), chrome::kToastInfo);
  std::fprintf(stderr, "export failed: %s\n", outcome.error().to_string().c_str());
  post_toast(ctx, base::ui_text("Couldn't write the export file."), chrome::kToastError);
}

void write_privacy_export(BrowserContext& ctx, PrivacyExportJob job) {
  // Bound to the asking instance here, because the worker must not use ctx.
  EventProxy proxy = ctx.inst->event_proxy.for_instance(ctx.current_instance);
  base::spawn_named_thread("quorvel-export", [proxy, job = std::move(job)]() mutable {
    // Copied first: the next line moves the job away, and the toast still needs the path.
    std::filesystem::path path = job.path;
    base::Status outcome = write_privacy_export_file(std::move(job));
    post_task_to_main(proxy, [path, outcome](store::ContextRef c) { finish_privacy_export(c.get(), path, outcome); });
  }).detach();
}

}  // namespace quorvel::shell
