// The live record of this process's downloads: one entry per download from its start to its completion,
// a row in the profile database for every download of an ordinary tab, the marks of a file that came from
// the internet, and a "downloads.item" message at every change. Main thread only.
//
// A finish is matched to its start by the download's own identity (the web view host's download object),
// so two downloads of one address each complete their own entry; the address is only the fallback for a
// host that reports none. A failure that the host follows with a finish report is one completion.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "library/download_items.h"
#include "library/library_host.h"

namespace quorvel::library {

inline constexpr std::size_t kMaxDownloadEntries = 200;
// The extended attributes written on a finished file: where it came from (ordinary downloads only), and
// the mark that it came from the internet.
inline constexpr const char* kOriginAttribute = "user.xdg.origin.url";
inline constexpr const char* kQuarantineAttribute = "user.quorvel.quarantine";

// An identity of the download object while it lives; 0 when the host has none.
using DownloadKey = uint64_t;

struct DownloadStart {
  TabId tab = 0;
  std::string url;
  std::string destination;  // bytes of the path
  bool is_private = false;
  DownloadKey key = 0;
};
struct DownloadFinish {
  TabId tab = 0;
  std::string url;
  std::optional<std::string> path;
  bool success = false;
  DownloadKey key = 0;
};

struct DownloadEntry {
  DownloadItem item;
  std::optional<int64_t> row_id;
  std::string url;
  std::string display_url;
  bool insert_pending = false;
  DownloadKey key = 0;
};

// Extended attribute calls that never follow a link at the path; tests replace them to inject failures.
struct XattrCalls {
  std::function<ssize_t(const char* path, const char* name, void* value, size_t size)> get;
  std::function<int(const char* path, const char* name, const void* value, size_t size)> set;
};
XattrCalls system_xattr_calls();

// Marks a finished file: an existing quarantine mark is kept; otherwise the mark is written, and the origin
// (for an ordinary download). The error names what failed.
base::Status mark_from_internet(const XattrCalls& calls, const std::string& path, const std::string& display_url,
                                bool is_private, int64_t now_ms);

class DownloadTracker : public std::enable_shared_from_this<DownloadTracker> {
 public:
  static std::shared_ptr<DownloadTracker> create(LibraryHost& host, XattrCalls xattr = system_xattr_calls()) {
    return std::shared_ptr<DownloadTracker>(new DownloadTracker(host, std::move(xattr)));
  }

  void on_download_started(const DownloadStart& start);
  void on_download_finished(const DownloadFinish& finish);
  bool any_download_in_progress() const;
  void keep_in_progress_entries();
  const std::vector<DownloadEntry>& entries() const { return entries_; }
  // Looks again whether each entry's file is there.
  void refresh_exists();
  // Forgets one entry by id; true when there was one.
  bool remove_entry(int64_t id);
  // Marks rows an earlier run left running as failed, once per run of the store's file.
  void sweep_stale_downloads_once();

 private:
  DownloadTracker(LibraryHost& host, XattrCalls xattr) : host_(host), xattr_(std::move(xattr)) {}
  void on_download_recorded(int64_t provisional, base::Result<int64_t> row);
  void save_download_state(const DownloadEntry& entry);
  void post_item(const DownloadEntry& entry, std::optional<int64_t> replaces = std::nullopt);
  void apply_entry_cap();
  DownloadEntry* find_by_id(int64_t id);

  LibraryHost& host_;
  XattrCalls xattr_;
  std::vector<DownloadEntry> entries_;
  int64_t provisional_counter_ = 0;
};

}  // namespace quorvel::library
