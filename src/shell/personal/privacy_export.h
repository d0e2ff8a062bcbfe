// Writing the privacy export: the document with its table rows goes to the chosen file on a worker thread
// (private data, possibly large: the main thread must not freeze on it), through a private temporary file
// that is synced and renamed over the target, so a failure never leaves half an export behind.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "base/json.h"
#include "shell/core/context.h"

namespace quorvel::shell {

struct PrivacyExportJob {
  std::filesystem::path path;
  base::json document;               // the export document, a JSON object
  base::Result<base::json> tables;   // the exported table rows, or the error of reading them
};

// Blocking: sets "tables" and writes the document as pretty JSON (keys in byte order, no final line feed)
// at mode 0600.
base::Status write_privacy_export_file(PrivacyExportJob job);

// Main thread: the notice "Exported to {path}", or "export failed: {error}" on standard error and the
// error notice.
void finish_privacy_export(BrowserContext& ctx, const std::filesystem::path& path, const base::Status& outcome);

// Main thread: hands the job to a worker, whose outcome comes back as a task of the current instance.
void write_privacy_export(BrowserContext& ctx, PrivacyExportJob job);

}  // namespace quorvel::shell
