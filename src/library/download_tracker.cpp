#include "library/download_tracker.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>

#include "base/utf8.h"
#include "chrome/download_names.h"
#include "chrome/helpers.h"
#include "base/strings.h"
#include "base/ui_text.h"

namespace quorvel::library {

namespace {

void print_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

std::string last_component(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

XattrCalls system_xattr_calls() {
  return XattrCalls{
      [](const char* path, const char* name, void* value, size_t size) { return ::lgetxattr(path, name, value, size); },
      [](const char* path, const char* name, const void* value, size_t size) {
        return ::lsetxattr(path, name, value, size, 0);
      }};
}

base::Status mark_from_internet(const XattrCalls& calls, const std::string& path, const std::string& display_url,
                                bool is_private, int64_t now_ms) {
  if (calls.get(path.c_str(), kQuarantineAttribute, nullptr, 0) >= 0) return {};  // already marked: kept
  auto value = quarantine_value(now_ms);
  if (!value) return std::unexpected(value.error());
  auto set = [&](const char* name, const std::string& v) -> base::Status {
    if (calls.set(path.c_str(), name, v.data(), v.size()) == 0) return {};
    return std::unexpected(base::Error(base::errno_text(errno)).wrapped("setting the quarantine attribute"));
  };
  if (auto ok = set(kQuarantineAttribute, *value); !ok) return ok;
  // The address is history: a private download keeps none of it.
  if (!is_private && !display_url.empty()) return set(kOriginAttribute, display_url);
  return {};
}

void DownloadTracker::post_item(const DownloadEntry& entry, std::optional<int64_t> replaces) {
  base::json msg = {{"type", "downloads.item"}, {"item", download_item_json(entry.item)}};
  if (replaces) msg["replaces"] = *replaces;
  host_.post_to_chrome(msg);
}

DownloadEntry* DownloadTracker::find_by_id(int64_t id) {
  for (auto& e : entries_) {
    if (e.item.id == id) return &e;
  }
  return nullptr;
}

bool DownloadTracker::any_download_in_progress() const {
  for (const auto& e : entries_) {
    if (e.item.state == "in_progress") return true;
  }
  return false;
}

void DownloadTracker::keep_in_progress_entries() {
  std::erase_if(entries_, [](const DownloadEntry& e) { return e.item.state != "in_progress"; });
}

void DownloadTracker::refresh_exists() {
  for (auto& e : entries_) e.item.exists = regular_file_at(e.item.path);
}

bool DownloadTracker::remove_entry(int64_t id) {
  return std::erase_if(entries_, [id](const DownloadEntry& e) { return e.item.id == id; }) > 0;
}

void DownloadTracker::sweep_stale_downloads_once() {
  if (const store::ProfileStore* db = host_.store()) store::fail_interrupted_downloads_once(*db);
}

void DownloadTracker::apply_entry_cap() {
  while (entries_.size() > kMaxDownloadEntries) {
    auto victim = std::find_if(entries_.begin(), entries_.end(),
                               [](const DownloadEntry& e) { return e.item.state != "in_progress"; });
    entries_.erase(victim == entries_.end() ? entries_.begin() : victim);
  }
}

void DownloadTracker::on_download_started(const DownloadStart& start) {
  sweep_stale_downloads_once();
  DownloadEntry entry;
  entry.url = start.url;
  entry.key = start.key;
  entry.display_url = download_display_url(start.url);
  std::string name = base::replace_invalid_utf8(last_component(start.destination));
  entry.item.file_name = name.empty() ? "download" : name;
  if (base::is_valid_utf8(start.destination)) entry.item.path = start.destination;
  entry.item.started_ms = std::max<int64_t>(host_.now_ms(), 0);
  entry.item.risky = is_risky_download(entry.item.file_name);
  entry.item.host = download_host(entry.display_url);
  entry.item.id = --provisional_counter_;
  entry.item.state = "in_progress";
  entry.item.is_private = start.is_private;
  const store::ProfileStore* db = host_.store();
  entry.insert_pending = !start.is_private && db != nullptr;
  entries_.push_back(entry);
  apply_entry_cap();
  post_item(entry);
  host_.post_to_chrome(chrome::post_toast(base::fill_placeholders(base::ui_text("Downloading {0}"), {entry.item.file_name}), chrome::kToastInfo));
  if (!entry.insert_pending) return;
  const int64_t provisional = entry.item.id;
  store::insert_download_job(*db, entry.display_url, entry.item.file_name, entry.item.path, entry.item.started_ms,
                             [weak = weak_from_this(), provisional](store::ContextRef, base::Result<int64_t> row) {
                               if (auto self = weak.lock()) self->on_download_recorded(provisional, std::move(row));
                             });
}

void DownloadTracker::on_download_recorded(int64_t provisional, base::Result<int64_t> row) {
  DownloadEntry* entry = find_by_id(provisional);
  if (!row) {
    print_line("could not record a download: " + row.error().to_string());
    if (entry) entry->insert_pending = false;
    return;
  }
  if (!entry) {
    // Removed or cleared before its row existed: the row goes too.
    if (const store::ProfileStore* db = host_.store()) store::delete_download_job(*db, *row);
    return;
  }
  entry->insert_pending = false;
  entry->row_id = *row;
  entry->item.id = *row;
  post_item(*entry, provisional);
  if (entry->item.state != "in_progress") save_download_state(*entry);
}

void DownloadTracker::save_download_state(const DownloadEntry& entry) {
  const store::ProfileStore* db = host_.store();
  if (entry.item.id < 0 || db == nullptr) return;
  store::update_download_state_job(*db, entry.item.id, entry.item.state, entry.item.path, entry.item.finished_ms);
}

void DownloadTracker::on_download_finished(const DownloadFinish& finish) {
  DownloadEntry* entry = nullptr;
  if (finish.key != 0) {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      if (it->key == finish.key) {
        entry = &*it;
        break;
      }
    }
    // The host's "finished" after its "failed" report: that download has completed already.
    if (entry && entry->item.state != "in_progress") return;
  }
  if (!entry) {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      if (it->url == finish.url && it->item.state == "in_progress" && (finish.key == 0 || it->key == 0)) {
        entry = &*it;
        break;
      }
    }
  }
  if (!entry) {
    print_line("a download finished that Quorvel did not see start");
    return;
  }
  entry->item.state = finish.success ? "completed" : "failed";
  entry->item.finished_ms = std::max<int64_t>(host_.now_ms(), 0);
  if (finish.path && base::is_valid_utf8(*finish.path)) entry->item.path = *finish.path;
  entry->item.exists = regular_file_at(entry->item.path);
  if (entry->item.path) {
    chrome::release_download_path(*entry->item.path);
    if (finish.success) {
      auto marked = mark_from_internet(xattr_, *entry->item.path, entry->display_url, entry->item.is_private,
                                       host_.now_ms());
      if (!marked) print_line("could not mark a download as from the internet: " + marked.error().to_string());
    }
  }
  if (!entry->insert_pending && !entry->item.is_private) save_download_state(*entry);
  const DownloadEntry done = *entry;
  post_item(done);
  if (!finish.success) {
    host_.post_to_chrome(chrome::post_toast(base::fill_placeholders(base::ui_text("Couldn't download {0}"), {done.item.file_name}), chrome::kToastError));
  }
}

}  // namespace quorvel::library
