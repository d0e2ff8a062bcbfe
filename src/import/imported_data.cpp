#include "import/imported_data.h"

#include <thread>

#include "base/strings.h"
#include "store/open.h"

namespace quorvel::import {

base::Error cancelled_error() { return base::Error(std::string(kCancelledText)); }
bool is_cancelled(const base::Error& e) { return e.message == kCancelledText && e.causes.empty(); }

void ReadRequest::pause(std::chrono::milliseconds ms) const {
  if (sleep) sleep(ms);
  else std::this_thread::sleep_for(ms);
}

bool source_file_damaged(const ReadRequest& req, int code) {
  return !req.source_running && store::is_damaged_database_error(code);
}

std::optional<base::Error> json_file_fault(const base::Error& error, std::string_view browser_label,
                                           std::string_view file_label) {
  const char* sentence = nullptr;
  if (error.message == kJsonFileTooLarge) sentence = "{0}'s {1} file is over 64 MB, too large to be read.";
  else if (error.message == kJsonFileTooDeep) sentence = "{0}'s {1} file is nested too deeply to be read.";
  else if (error.message == kJsonFileDamaged) sentence = "{0}'s {1} file is damaged and can't be read.";
  if (!sentence) return std::nullopt;
  return error.wrapped(base::fill_placeholders(sentence, {browser_label, file_label}));
}

void append_history(ImportedData& data, HistoryRead read) {
  data.visits.insert(data.visits.end(), std::make_move_iterator(read.visits.begin()),
                     std::make_move_iterator(read.visits.end()));
  data.warnings.insert(data.warnings.end(), read.warnings.begin(), read.warnings.end());
}

std::string newest_visits_warning() {
  return base::fill_placeholders("Only the newest {0} visits are imported.", {format_count(kMaxVisitsPerRead)});
}

void cut_to_newest(HistoryRead& read) {
  if (read.visits.size() <= kMaxVisitsPerRead) return;
  read.visits.resize(kMaxVisitsPerRead);
  read.warnings.push_back(newest_visits_warning());
}

bool cap_bookmark_tree(std::vector<ImportedBookmark>& nodes, std::size_t& budget) {
  bool cut = false;
  std::size_t kept = 0;
  for (; kept < nodes.size(); ++kept) {
    if (budget == 0) {
      cut = true;
      break;
    }
    --budget;
    if (cap_bookmark_tree(nodes[kept].children, budget)) cut = true;
  }
  nodes.resize(kept);
  return cut;
}

FileStamp file_stamp(const std::filesystem::path& path) {
  FileStamp s{path.filename().string(), std::nullopt};
  std::error_code ec;
  auto t = std::filesystem::last_write_time(path, ec);
  if (!ec) s.modified = t;
  return s;
}

}  // namespace quorvel::import
