#include "import/import_controller.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <limits>

#include "base/strings.h"
#include "base/ui_text.h"
#include "base/utf8.h"
#include "import/store_steps.h"
#include "import/visit_order.h"
#include "text/unicode.h"

namespace quorvel::import {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSourceGone = "That source is no longer available. Scan again.";
constexpr std::string_view kDatabaseUnavailable = base::ui_text("Unavailable: couldn't open Quorvel's data file.");
constexpr std::string_view kWriteFailed = "Couldn't save the imported data. Nothing was added.";

void print_line(std::string_view prefix, const base::Error& e) {
  std::string line = std::string(prefix) + e.to_string() + "\n";
  std::fputs(line.c_str(), stderr);
}

base::ordered_json message(std::string_view type, const std::string& source) {
  base::ordered_json m;
  m["type"] = type;
  m["source"] = source;
  return m;
}

bool starts_upper(std::string_view s) {
  if (s.empty()) return false;
  return text::is_uppercase(base::decode_utf8(s, 0).cp);
}

}  // namespace

base::Result<ImportRequest> decode_import_request(const base::json& cmd) {
  ImportRequest r;
  auto source = cmd.find("source");
  if (source == cmd.end() || !source->is_string()) return base::fail("\"source\" must be a string");
  r.source = source->get<std::string>();
  for (auto [key, out] : {std::pair{"bookmarks", &r.bookmarks}, std::pair{"history", &r.history}}) {
    auto it = cmd.find(key);
    if (it == cmd.end()) continue;
    if (!it->is_boolean()) return base::fail(std::string("\"") + key + "\" must be true or false");
    *out = it->get<bool>();
  }
  if (auto days = cmd.find("history_days"); days != cmd.end() && !days->is_null()) {
    if (!days->is_number_unsigned() || days->get<uint64_t>() > std::numeric_limits<uint32_t>::max()) {
      return base::fail("\"history_days\" must be null or a whole number of days");
    }
    r.history_days = static_cast<uint32_t>(days->get<uint64_t>());
  }
  return r;
}

std::string import_error_message(const base::Error& error, std::string_view label) {
  const std::string& text = error.message;
  if (starts_upper(text) && text.ends_with('.') && text.find("os error") == std::string::npos) return text;
  return base::fill_placeholders("Couldn't read {0}'s data. Quit {0} and try again.", {label, label});
}

std::string import_folder_title(const ImportSource& source, int64_t now_ms) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t secs = static_cast<time_t>(now_ms / 1000);
  std::tm tm {};
  gmtime_r(&secs, &tm);
  std::string date = std::to_string(tm.tm_mday) + " " + kMonths[tm.tm_mon] + " " + std::to_string(tm.tm_year + 1900);
  std::string profile(base::trim_ascii_isspace(source.profile_label));
  std::string title = "Imported from " + source.browser_label;
  if (!profile.empty() && !base::ascii_iequals(profile, source.browser_label)) title += " (" + profile + ")";
  return title + " \xC2\xB7 " + date;
}

ImportSource html_source_label(const PickedFile& file) {
  ImportSource s;
  s.location = HtmlFileLocation{file.path};
  s.id = "html:" + std::to_string(file.number);
  s.browser = "html";
  s.browser_label = "HTML file";
  std::string name = file.path.filename().string();
  s.profile = (name.empty() || name == "." || name == "..") ? "bookmarks.html" : base::replace_invalid_utf8(name);
  s.profile_label = s.profile;
  s.has_bookmarks = true;
  return s;
}

std::shared_ptr<ImportController> ImportController::create(ImportHost& host, ImportControllerOptions options) {
  return std::shared_ptr<ImportController>(new ImportController(host, std::move(options)));
}

void ImportController::handle_import_command(const base::json& cmd) {
  std::string name;
  if (cmd.is_object()) {
    if (auto it = cmd.find("cmd"); it != cmd.end() && it->is_string()) name = it->get<std::string>();
  }
  if (name == "import.scan") return start_import_scan(std::nullopt);
  if (name == "import.preview" || name == "import.run") {
    if (auto r = decode_import_request(cmd); !r) {
      std::fprintf(stderr, "ignored import command: %s\n", r.error().to_string().c_str());
      return;
    }
    return name == "import.run" ? run(cmd) : preview(cmd);
  }
  if (name == "import.cancel") {
    if (state_.running) state_.running->cancel->store(true);
    return;
  }
  if (name == "import.pick_html") return pick_html();
  if (name == "import.pick_safari_folder") return pick_safari_folder();
  if (name == "import.open_privacy") {
    // The macOS privacy pane has no counterpart here: file access is the user's own.
    std::fputs("import.open_privacy: there are no privacy settings to open on this system\n", stderr);
    return;
  }
  std::fprintf(stderr, "ignored import command: unknown command \"%s\"\n", base::replace_invalid_utf8(name).c_str());
}

void ImportController::start_import_scan(std::optional<std::string> selected) {
  uint64_t generation = ++state_.scan_generation;
  auto safari = state_.safari_folder;
  SearchRoots roots = host_.search_roots();
  std::weak_ptr<ImportController> self = weak_from_this();
  ImportHost* host = &host_;
  auto started = host_.start_thread("quorvel-import-scan", [=, selected = std::move(selected)]() mutable {
    auto found = find_import_sources(roots, safari);
    host->post_task([self, generation, found = std::move(found), selected = std::move(selected)]() mutable {
      if (auto c = self.lock()) c->on_import_sources_found({std::move(found), std::move(selected), generation});
    });
  });
  if (!started) std::fprintf(stderr, "could not start the import worker: %s\n", started.error().to_string().c_str());
}

void ImportController::on_import_sources_found(ImportSourcesFound found) {
  if (found.scan != state_.scan_generation) return;
  state_.sources = std::move(found.sources);
  for (const auto& f : state_.picked_files) state_.sources.push_back(html_source_label(f));
  post_import_sources(found.selected);
}

void ImportController::on_import_worker_lost(const std::string& source) {
  if (!state_.running || state_.running->source != source) return;
  finish_import_job();
  post_import_error(source, std::string(base::ui_text("Quorvel couldn't read that data. Nothing was added.")));
}

void ImportController::post_import_sources(const std::optional<std::string>& selected) {
  base::ordered_json m;
  m["type"] = "import.sources";
  m["sources"] = base::ordered_json::array();
  for (const auto& s : state_.sources) m["sources"].push_back(source_json(s));
  m["selected"] = selected ? base::ordered_json(*selected) : base::ordered_json(nullptr);
  m["running"] = state_.running ? base::ordered_json(state_.running->source) : base::ordered_json(nullptr);
  host_.post_to_chrome(m);
}

std::optional<ImportSource> ImportController::find_scanned_source(std::string_view id) const {
  for (const auto& s : state_.sources) {
    if (s.id == id) return s;
  }
  return std::nullopt;
}

void ImportController::post_import_error(const std::string& source, const std::string& text) {
  auto m = message("import.error", source);
  m["message"] = text;
  host_.post_to_chrome(m);
}

void ImportController::finish_import_job() { state_.running.reset(); }

void ImportController::post_import_cancelled(const std::string& source, const std::optional<std::string>& text) {
  finish_import_job();
  if (text) post_import_error(source, *text);
  else host_.post_to_chrome(message("import.cancelled", source));
  host_.refresh_bookmark_tree();
}

ReadRequest ImportController::read_request(const ImportRequest& r, int64_t now, const std::atomic<bool>* cancel) const {
  ReadRequest req;
  if (r.history_days && *r.history_days > 0) req.cutoff_ms = now - static_cast<int64_t>(*r.history_days) * kDayMs;
  req.bookmarks = r.bookmarks;
  req.history = r.history;
  req.cancel = cancel;
  req.copy = options_.copy;
  return req;
}

void ImportController::preview(const base::json& cmd) {
  int64_t now = host_.now_ms();
  ImportRequest r = *decode_import_request(cmd);
  if (r.source.empty() || r.source.size() > kMaxSourceIdBytes || r.history_days.value_or(0) > kMaxHistoryDays) {
    std::fputs("ignored import.preview: invalid request\n", stderr);
    return;
  }
  auto source = find_scanned_source(r.source);
  if (!source) {
    auto m = message("import.preview", r.source);
    m["error"] = kSourceGone;
    host_.post_to_chrome(m);
    return;
  }
  uint64_t generation = ++state_.preview_generation;
  auto never = std::make_shared<std::atomic<bool>>(false);
  ReadRequest req = read_request(r, now, never.get());
  std::weak_ptr<ImportController> self = weak_from_this();
  ImportHost* host = &host_;
  RunOptions options = options_.run;
  auto started = host_.start_thread("quorvel-import-preview", [=, source = std::move(*source)]() mutable {
    auto result = run_import(source, req, options);
    (void)never;  // kept alive for the read
    host->post_task([self, generation, id = source.id, label = source.browser_label, result = std::move(result)] {
      auto c = self.lock();
      if (!c || c->state_.preview_generation != generation) return;
      auto m = message("import.preview", id);
      if (!result) {
        print_line("import preview failed: ", result.error());
        m["error"] = import_error_message(result.error(), label);
      } else {
        m["bookmarks"] = store::count_imported_urls(result->bookmarks);
        m["history"] = result->visits.size();
        m["warnings"] = result->warnings;
      }
      c->host_.post_to_chrome(m);
    });
  });
  if (!started) std::fprintf(stderr, "could not start the import worker: %s\n", started.error().to_string().c_str());
}

void ImportController::run(const base::json& cmd) {
  int64_t now = host_.now_ms();
  ImportRequest r = *decode_import_request(cmd);
  if (r.source.empty() || r.source.size() > kMaxSourceIdBytes || r.history_days.value_or(0) > kMaxHistoryDays) {
    std::fputs("ignored import.run: invalid request\n", stderr);
    return;
  }
  if (!r.bookmarks && !r.history) return;
  if (state_.running) {
    post_import_error(r.source, "Another import is running. Wait for it to finish or cancel it.");
    return;
  }
  auto source = find_scanned_source(r.source);
  if (!source) return post_import_error(r.source, std::string(kSourceGone));
  if (!host_.database_available()) return post_import_error(source->id, std::string(kDatabaseUnavailable));
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  state_.running = RunningImport{source->id, cancel};
  auto progress = message("import.progress", source->id);
  progress["phase"] = "reading";
  progress["done"] = 0;
  progress["total"] = 0;
  host_.post_to_chrome(progress);
  ImportJob job{*source, read_request(r, now, cancel.get()), options_.run, cancel, &host_, weak_from_this()};
  auto started = host_.start_thread("quorvel-import", [job = std::move(job)]() mutable { run_import_thread(std::move(job)); });
  if (!started) {
    std::fprintf(stderr, "could not start the import worker: %s\n", started.error().to_string().c_str());
    finish_import_job();
  }
}

void run_import_thread(ImportJob job) {
  // Armed until the outcome is posted; fires if the read ends any other way.
  struct Guard {
    ImportHost* host;
    std::weak_ptr<ImportController> controller;
    std::string source;
    bool armed = true;
    ~Guard() {
      if (!armed) return;
      host->post_task([c = controller, id = source] {
        if (auto self = c.lock()) self->on_import_worker_lost(id);
      });
    }
  } guard{job.host, job.controller, job.source.id};
  std::optional<base::Result<ImportedData>> result;
  try {
    result = run_import(job.source, job.request, job.options);
    // Here, off the main thread, before the first chunk is cut.
    if (*result && !job.cancel->load()) order_visits_for_storing((*result)->visits, history_address);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "import worker failed: %s\n", e.what());
    return;
  }
  guard.armed = false;
  job.host->post_task([c = job.controller, source = std::move(job.source), cancel = job.cancel,
                       result = std::move(*result)]() mutable {
    if (auto self = c.lock()) self->finish_import_read(std::move(source), std::move(cancel), std::move(result));
  });
}

void ImportController::finish_import_read(ImportSource source, std::shared_ptr<std::atomic<bool>> cancel,
                                          base::Result<ImportedData> result) {
  if (cancel->load()) {
    finish_import_job();
    host_.post_to_chrome(message("import.cancelled", source.id));
    return;
  }
  if (!result) {
    print_line("import read failed: ", result.error());
    finish_import_job();
    post_import_error(source.id, import_error_message(result.error(), source.browser_label));
    return;
  }
  int64_t now = host_.now_ms();
  ImportWrite w;
  w.batch_id = "import:" + source.browser + ":" + std::to_string(now);
  w.folder_title = import_folder_title(source, now);
  w.source = std::move(source);
  w.total_visits = result->visits.size();
  w.visits = std::move(result->visits);
  if (!result->bookmarks.empty()) w.bookmarks = std::move(result->bookmarks);
  w.warnings = std::move(result->warnings);
  w.cancel = std::move(cancel);
  write_next_import_step(std::move(w));
}

void ImportController::write_next_import_step(ImportWrite w) {
  if (w.cancel->load()) return roll_back_import(std::move(w), std::nullopt);
  std::optional<std::vector<ImportedBookmark>> nodes;
  std::vector<ImportedVisit> chunk;
  if (w.bookmarks) {
    nodes = std::move(w.bookmarks);
    w.bookmarks.reset();
  } else if (w.visits.empty()) {
    finish_import_job();
    base::ordered_json m = message("import.done", w.source.id);
    m["bookmarks_added"] = w.counts.bookmarks_added;
    m["history_added"] = w.counts.history_added;
    m["skipped_duplicates"] = w.counts.skipped_duplicates;
    m["skipped_over_limit"] = w.counts.skipped_over_limit;
    m["folder"] = w.counts.bookmarks_added > 0 ? base::ordered_json(w.folder_title) : base::ordered_json(nullptr);
    m["warnings"] = w.warnings;
    host_.post_to_chrome(m);
    if (w.counts.bookmarks_added > 0) host_.refresh_bookmark_tree();
    return;
  } else {
    std::size_t n = std::min(store::kMaxImportVisitsPerCall, w.visits.size());
    chunk.assign(std::make_move_iterator(w.visits.begin()), std::make_move_iterator(w.visits.begin() + static_cast<std::ptrdiff_t>(n)));
    w.visits.erase(w.visits.begin(), w.visits.begin() + static_cast<std::ptrdiff_t>(n));
  }
  if (!host_.database_available()) return roll_back_import(std::move(w), std::string(kDatabaseUnavailable));
  std::string id = w.source.id, batch = w.batch_id, title = w.folder_title;
  bool bookmark_step = nodes.has_value();
  std::weak_ptr<ImportController> self = weak_from_this();
  auto reply = [self, bookmark_step, w = std::move(w)](base::Result<store::ImportCounts> r) mutable {
    if (auto c = self.lock()) c->on_import_step_written(std::move(w), bookmark_step, std::move(r));
  };
  bool queued = bookmark_step ? host_.submit_bookmark_step(batch, title, std::move(*nodes), std::move(reply))
                              : host_.submit_history_step(batch, std::move(chunk), std::move(reply));
  if (!queued) {
    // Nothing will come back; end the import rather than leave it running for ever.
    finish_import_job();
    post_import_error(id, "Couldn't save the imported data.");
  }
}

void ImportController::on_import_step_written(ImportWrite w, bool bookmark_step,
                                              base::Result<store::ImportCounts> result) {
  if (!result) {
    print_line("import write failed: ", result.error());
    return roll_back_import(std::move(w), std::string(kWriteFailed));
  }
  w.counts += *result;
  auto m = message("import.progress", w.source.id);
  if (bookmark_step) {
    m["phase"] = "bookmarks";
    m["done"] = w.counts.bookmarks_added;
    m["total"] = w.counts.bookmarks_added;
  } else {
    m["phase"] = "history";
    m["done"] = w.total_visits - w.visits.size();
    m["total"] = w.total_visits;
  }
  host_.post_to_chrome(m);
  write_next_import_step(std::move(w));
}

void ImportController::roll_back_import(ImportWrite w, std::optional<std::string> text) {
  if (!host_.database_available()) return post_import_cancelled(w.source.id, text);
  std::string id = w.source.id;
  std::weak_ptr<ImportController> self = weak_from_this();
  bool queued = host_.submit_rollback(w.batch_id, [self, id, text] {
    if (auto c = self.lock()) c->post_import_cancelled(id, text);
  });
  if (!queued) {
    finish_import_job();
    post_import_error(id, text.value_or("Couldn't undo the import."));
  }
}

void ImportController::replace_html_sources() {
  std::erase_if(state_.sources, [](const ImportSource& s) { return s.id.starts_with("html:"); });
  for (const auto& f : state_.picked_files) state_.sources.push_back(html_source_label(f));
}

void ImportController::pick_html() {
  std::weak_ptr<ImportController> self = weak_from_this();
  host_.choose_bookmark_file([self](std::optional<fs::path> path) {
    auto c = self.lock();
    if (c && path) c->picked_html(*path);
  });
}

void ImportController::picked_html(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return post_import_error("", "That file couldn't be read.");
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxBookmarkFileBytes) {
    return post_import_error("", std::string(kBookmarkFileTooLarge));
  }
  for (const auto& f : state_.picked_files) {
    if (f.path == path) return post_import_sources("html:" + std::to_string(f.number));
  }
  uint64_t number = state_.next_file_number++;
  state_.picked_files.push_back(PickedFile{number, path});
  if (state_.picked_files.size() > kMaxPickedFiles) state_.picked_files.erase(state_.picked_files.begin());
  replace_html_sources();
  post_import_sources("html:" + std::to_string(number));
}

void ImportController::pick_safari_folder() {
  std::optional<fs::path> start;
  if (auto home = host_.search_roots().home) start = *home / "Library/Safari";
  std::weak_ptr<ImportController> self = weak_from_this();
  host_.choose_safari_folder(start, [self](std::optional<fs::path> folder) {
    auto c = self.lock();
    if (c && folder) c->picked_safari_folder(*folder);
  });
}

void ImportController::picked_safari_folder(const fs::path& folder) {
  std::error_code ec;
  if (safari_access(folder) != SafariAccess::Readable || !fs::is_regular_file(folder / "Bookmarks.plist", ec)) {
    return post_import_error("safari:default",
                             "That folder doesn't contain Safari's bookmarks. Choose Library \xE2\x80\xBA Safari in "
                             "your home folder.");
  }
  state_.safari_folder = folder;
  start_import_scan("safari:default");
}

}  // namespace quorvel::import
