#include "library/downloads_panel.h"

#include <algorithm>
#include <cstdio>

#include "base/strings.h"
#include "base/ui_text.h"
#include "chrome/helpers.h"

namespace quorvel::library {

namespace {

using base::json;

void print_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// The command's name as the dispatcher's "ignored UI command" line writes it: visible ASCII only, cut at
// 64 characters, so a hostile name cannot forge log lines.
std::string logged_command_name(const json& command) {
  std::string out;
  auto it = command.is_object() ? command.find("cmd") : command.end();
  if (it == command.end() || !it->is_string()) return out;
  for (char c : it->get_ref<const std::string&>()) {
    if (out.size() >= 64) break;
    if (c >= 0x21 && c <= 0x7e) out += c;
  }
  return out;
}

base::Result<int64_t> required_id(const json& command) {
  auto it = command.find("id");
  if (it == command.end() || !it->is_number_integer()) return base::fail("\"id\" must be an integer");
  if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
    return base::fail("\"id\" is out of range");
  }
  return it->get<int64_t>();
}

}  // namespace

base::Result<DownloadsCommand> decode_downloads_command(const json& command) {
  if (!command.is_object() || !command.contains("cmd") || !command["cmd"].is_string()) return base::fail("no cmd");
  const std::string& cmd = command["cmd"].get_ref<const std::string&>();
  if (cmd == "downloads.list") {
    auto it = command.find("req");
    if (it == command.end() || it->is_null()) return downloads_cmd::List{};
    if (!it->is_number_integer() || (!it->is_number_unsigned() && it->get<int64_t>() < 0) ||
        it->get<uint64_t>() > UINT32_MAX) {
      return base::fail("\"req\" must be an unsigned 32-bit integer");
    }
    return downloads_cmd::List{static_cast<uint32_t>(it->get<uint64_t>())};
  }
  if (cmd == "downloads.clear") return downloads_cmd::Clear{};
  auto id = required_id(command);
  if (!id) return std::unexpected(id.error());
  if (cmd == "downloads.open") {
    bool confirm = false;
    if (auto it = command.find("confirm_risky"); it != command.end() && !it->is_null()) {
      if (!it->is_boolean()) return base::fail("\"confirm_risky\" must be true or false");
      confirm = it->get<bool>();
    }
    return downloads_cmd::Open{*id, confirm};
  }
  if (cmd == "downloads.reveal") return downloads_cmd::Reveal{*id};
  if (cmd == "downloads.remove") return downloads_cmd::Remove{*id};
  return base::fail("unknown command " + cmd);
}

std::vector<DownloadItem> merge_download_lists(std::vector<DownloadItem> rows, const std::vector<DownloadEntry>& entries) {
  for (auto& row : rows) {
    for (const auto& e : entries) {
      if (e.item.id == row.id) {
        row = e.item;
        break;
      }
    }
  }
  for (const auto& e : entries) {
    bool listed = std::any_of(rows.begin(), rows.end(), [&](const DownloadItem& r) { return r.id == e.item.id; });
    if (listed || (!e.item.is_private && e.row_id)) continue;
    rows.push_back(e.item);
  }
  std::stable_sort(rows.begin(), rows.end(), [](const DownloadItem& a, const DownloadItem& b) {
    return a.started_ms != b.started_ms ? a.started_ms > b.started_ms : a.id > b.id;
  });
  if (rows.size() > static_cast<std::size_t>(store::kDownloadListLimit)) rows.resize(store::kDownloadListLimit);
  return rows;
}

void DownloadsPanel::toast(std::string_view text, std::string_view level) {
  host_.post_to_chrome(chrome::post_toast(text, level));
}

void DownloadsPanel::post_list(const std::vector<DownloadItem>& rows, std::optional<uint32_t> req) {
  json items = json::array();
  for (const auto& item : merge_download_lists(rows, tracker_.entries())) items.push_back(download_item_json(item));
  host_.post_to_chrome(chrome::with_request_id(req.has_value(), req.value_or(0),
                                               json{{"type", "downloads"}, {"items", std::move(items)}}));
}

void DownloadsPanel::post_download_list(std::optional<uint32_t> req) {
  tracker_.sweep_stale_downloads_once();
  const store::ProfileStore* db = host_.store();
  if (db == nullptr) return post_list({}, req);
  store::list_downloads_job(*db, [weak = weak_from_this(), req](store::ContextRef,
                                                                base::Result<std::vector<store::DownloadRow>> rows) {
    auto self = weak.lock();
    if (!self) return;
    std::vector<DownloadItem> items;
    if (!rows) {
      print_line("could not read the download list: " + rows.error().to_string());
    } else {
      for (const auto& row : *rows) items.push_back(download_item_from_row(row));
    }
    self->tracker_.refresh_exists();
    self->post_list(items, req);
  });
}

void DownloadsPanel::with_item(int64_t id, std::move_only_function<void(DownloadsPanel&, DownloadItem)> then) {
  for (const auto& e : tracker_.entries()) {
    if (e.item.id == id) return then(*this, e.item);
  }
  const store::ProfileStore* db = host_.store();
  if (id < 0 || db == nullptr) return;
  store::load_download_job(*db, id, [weak = weak_from_this(), then = std::move(then)](
                                        store::ContextRef, base::Result<std::optional<store::DownloadRow>> row) mutable {
    auto self = weak.lock();
    if (!self) return;
    if (!row) {
      print_line("could not read a download: " + row.error().to_string());
      return;
    }
    if (*row) then(*self, download_item_from_row(**row));
  });
}

void DownloadsPanel::read_download_for_reveal(int64_t id) {
  const store::ProfileStore* db = host_.store();
  if (id < 0 || db == nullptr) return;  // negative ids are private downloads, which have no row
  store::load_download_job(*db, id, [weak = weak_from_this()](store::ContextRef,
                                                              base::Result<std::optional<store::DownloadRow>> row) {
    if (auto self = weak.lock()) self->on_download_row_for_reveal(std::move(row));
  });
}

void DownloadsPanel::on_download_row_for_reveal(base::Result<std::optional<store::DownloadRow>> row) {
  if (!row) {
    print_line("could not read a download: " + row.error().to_string());
    return;
  }
  if (*row) reveal_download(download_item_from_row(**row));
}

void DownloadsPanel::open_download(bool confirm_risky, DownloadItem item) {
  item.exists = regular_file_at(item.path);
  if (item.state != "completed") return toast(kNotFinished, chrome::kToastInfo);
  if (!item.exists) return toast(kFileGone, chrome::kToastInfo);
  if (is_risky_download(item.file_name) && !confirm_risky) return toast(kConfirmRisky, chrome::kToastInfo);
  if (auto ok = launcher_.open_file(*item.path); !ok) {
    print_line("could not open a download: " + ok.error().to_string());
    toast(base::fill_placeholders(base::ui_text("Couldn't open {0}."), {item.file_name}), chrome::kToastError);
  }
}

void DownloadsPanel::reveal_download(const DownloadItem& item) {
  if (!regular_file_at(item.path)) return toast(kFileGone, chrome::kToastInfo);
  launcher_.reveal_file(*item.path, [weak = weak_from_this()](base::Status ok) {
    auto self = weak.lock();
    if (ok || !self) return;
    print_line("could not show a download in its folder: " + ok.error().to_string());
    self->toast(kRevealFailed, chrome::kToastError);
  });
}

void DownloadsPanel::handle_downloads_command(const json& command) {
  auto decoded = decode_downloads_command(command);
  if (!decoded) {
    print_line("ignored UI command " + logged_command_name(command) + ": " + decoded.error().to_string());
    return;
  }
  namespace d = downloads_cmd;
  if (auto* list = std::get_if<d::List>(&*decoded)) return post_download_list(list->req);
  if (auto* open = std::get_if<d::Open>(&*decoded)) {
    return with_item(open->id, [confirm = open->confirm_risky](DownloadsPanel& self, DownloadItem item) {
      self.open_download(confirm, std::move(item));
    });
  }
  if (auto* reveal = std::get_if<d::Reveal>(&*decoded)) {
    for (const auto& e : tracker_.entries()) {
      if (e.item.id == reveal->id) return reveal_download(e.item);
    }
    return read_download_for_reveal(reveal->id);
  }
  const store::ProfileStore* db = host_.store();
  if (auto* remove = std::get_if<d::Remove>(&*decoded)) {
    tracker_.remove_entry(remove->id);
    if (remove->id >= 0 && db != nullptr) store::delete_download_job(*db, remove->id);
  } else {
    tracker_.keep_in_progress_entries();
    if (db != nullptr) store::clear_finished_downloads_job(*db);
  }
  post_download_list(std::nullopt);
}

}  // namespace quorvel::library
