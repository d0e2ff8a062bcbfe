#include "library/bookmarks.h"

#include <cstdio>
#include <vector>

#include "base/json_text.h"
#include "chrome/helpers.h"
#include "library/bookmark_command.h"
#include "library/bookmark_export.h"
#include "store/stored_values.h"
#include "url/predicates.h"

namespace quorvel::library {

namespace {

void print_line(std::string_view line) { std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data()); }

base::json request_id(std::optional<uint32_t> req) { return req ? base::json(*req) : base::json(nullptr); }

}  // namespace

base::json bookmark_node_json(const store::BookmarkNode& node) {
  // Members added in key order at the end of the object's map, so each insertion is constant time: the
  // tree of every bookmark change is built here.
  base::json::object_t out;
  auto put = [&out](const char* key, base::json value) { out.emplace_hint(out.end(), key, std::move(value)); };
  put("added_ms", node.added_ms);
  if (!node.children.empty()) {
    base::json::array_t children;
    children.reserve(node.children.size());
    for (const auto& child : node.children) children.push_back(bookmark_node_json(child));
    put("children", std::move(children));
  }
  if (node.icon) put("favicon", *node.icon);
  put("id", node.guid);
  put("kind", node.kind);
  put("title", node.title);
  if (node.url) put("url", *node.url);
  return out;
}

std::optional<std::string> find_bookmark_id(const store::BookmarkNode& root, std::string_view address) {
  std::vector<const store::BookmarkNode*> stack{&root};
  while (!stack.empty()) {
    const store::BookmarkNode* node = stack.back();
    stack.pop_back();
    if (node->kind == "url" && node->url && *node->url == address) return node->guid;
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(&*it);
  }
  return std::nullopt;
}

base::json post_bookmark_tree(std::optional<uint32_t> req, const store::BookmarkNode& root,
                              std::optional<std::string> current_url, std::optional<std::string> created) {
  base::json msg = base::json::object();
  msg["type"] = "bookmarks";
  msg["tree"] = bookmark_node_json(root);
  std::optional<std::string> current_id;
  if (current_url) current_id = find_bookmark_id(root, *current_url);
  msg["current_bookmarked"] = current_id.has_value();
  msg["current_id"] = current_id ? base::json(*current_id) : base::json(nullptr);
  msg["current_url"] = current_url ? base::json(*current_url) : base::json(nullptr);
  msg["created"] = created ? base::json(*created) : base::json(nullptr);
  return chrome::with_request_id(req.has_value(), req.value_or(0), std::move(msg));
}

namespace {

void append_node_text(std::string& out, const store::BookmarkNode& node) {
  // Keys in the order the JSON value's dump writes them.
  out += "{\"added_ms\":";
  out += std::to_string(node.added_ms);
  if (!node.children.empty()) {
    out += ",\"children\":[";
    for (std::size_t i = 0; i < node.children.size(); ++i) {
      if (i) out += ',';
      append_node_text(out, node.children[i]);
    }
    out += ']';
  }
  if (node.icon) {
    out += ",\"favicon\":";
    base::append_json_string(out, *node.icon);
  }
  out += ",\"id\":";
  base::append_json_string(out, node.guid);
  out += ",\"kind\":";
  base::append_json_string(out, node.kind);
  out += ",\"title\":";
  base::append_json_string(out, node.title);
  if (node.url) {
    out += ",\"url\":";
    base::append_json_string(out, *node.url);
  }
  out += '}';
}

// About the text's size, so it is written into one allocation.
std::size_t text_size_estimate(const store::BookmarkNode& node) {
  std::size_t size = 80 + node.guid.size() + node.kind.size() + node.title.size() + (node.url ? node.url->size() : 0) +
                     (node.icon ? node.icon->size() : 0);
  for (const auto& child : node.children) size += text_size_estimate(child);
  return size;
}

void append_optional_text(std::string& out, const std::optional<std::string>& text) {
  if (text) base::append_json_string(out, *text);
  else out += "null";
}

}  // namespace

std::string bookmark_tree_message_text(std::optional<uint32_t> req, const store::BookmarkNode& root,
                                       const std::optional<std::string>& current_url,
                                       const std::optional<std::string>& created) {
  std::optional<std::string> current_id;
  if (current_url) current_id = find_bookmark_id(root, *current_url);
  std::string out;
  out.reserve(text_size_estimate(root) + 256);
  out += "{\"created\":";
  append_optional_text(out, created);
  out += current_id ? ",\"current_bookmarked\":true,\"current_id\":" : ",\"current_bookmarked\":false,\"current_id\":";
  append_optional_text(out, current_id);
  out += ",\"current_url\":";
  append_optional_text(out, current_url);
  out += ",\"req\":";
  out += req ? std::to_string(*req) : std::string("null");
  out += ",\"tree\":";
  append_node_text(out, root);
  out += ",\"type\":\"bookmarks\"}";
  return out;
}

std::shared_ptr<Bookmarks> Bookmarks::create(LibraryHost& host) {
  auto made = std::shared_ptr<Bookmarks>(new Bookmarks(host));
  made->export_ = BookmarkExport::create(host);
  return made;
}

void Bookmarks::toast(std::string_view text, std::string_view level) {
  host_.post_to_chrome(chrome::post_toast(text, level));
}

std::optional<std::string> Bookmarks::current_url() {
  auto address = host_.active_tab_url();
  if (!address || !url::is_http_url(*address)) return std::nullopt;
  auto stored = store::normalize_stored_url(*address);
  if (!stored) return std::nullopt;
  return std::move(*stored);
}

template <typename T>
store::BookmarkReply<T> Bookmarks::reply(std::move_only_function<void(Bookmarks&, base::Result<T>)> then) {
  return [weak = weak_from_this(), then = std::move(then)](store::ContextRef, base::Result<T> result) mutable {
    if (auto self = weak.lock()) then(*self, std::move(result));
  };
}

void Bookmarks::report_bookmark_failure(std::string_view label, const base::Error& error) {
  if (auto kind = store::as_bookmark_error(error)) {
    toast(store::bookmark_error_message(*kind), chrome::kToastError);
    return;
  }
  print_line("bookmarks " + std::string(label) + " failed: " + error.to_string());
  toast(kBookmarksUpdateFailed, chrome::kToastError);
}

void Bookmarks::finish_change(std::optional<uint32_t> req, std::string_view label,
                              base::Result<store::BookmarkNode> tree, std::optional<std::string> created) {
  if (!tree) {
    report_bookmark_failure(label, tree.error());
    refresh_bookmark_tree(req);
    return;
  }
  host_.post_text_to_chrome("bookmarks", bookmark_tree_message_text(req, *tree, current_url(), created));
}

void Bookmarks::refresh_bookmark_tree(std::optional<uint32_t> req) {
  auto unavailable = [req](std::string_view text) {
    base::json msg = {{"type", "bookmarks"}, {"tree", nullptr}, {"current_bookmarked", false},
                      {"unavailable", text}, {"req", request_id(req)}};
    return msg;
  };
  const store::ProfileStore* db = host_.store();
  if (db == nullptr) {
    host_.post_to_chrome(unavailable(kDatabaseUnavailable));
    return;
  }
  store::submit_db_query(
      *db, [](store::Connection& c) { return store::load_bookmark_tree(c); },
      [weak = weak_from_this(), req, unavailable](store::ContextRef, base::Result<store::BookmarkNode> tree) {
        auto self = weak.lock();
        if (!self) return;
        if (!tree) {
          print_line("could not read bookmarks: " + tree.error().to_string());
          self->host_.post_to_chrome(unavailable(kBookmarksReadFailed));
          return;
        }
        self->host_.post_text_to_chrome("bookmarks",
                                        bookmark_tree_message_text(req, *tree, self->current_url(), std::nullopt));
      });
}

void Bookmarks::toggle_current_bookmark() {
  if (!host_.has_active_tab()) return;
  auto address = host_.active_tab_url();
  if (!address || !url::is_http_url(*address)) {
    toast(kOpenAWebsite, chrome::kToastInfo);
    return;
  }
  auto stored = store::normalize_stored_url(*address);
  if (!stored) {
    toast(store::bookmark_error_message(store::BookmarkError::NotWebUrl), chrome::kToastError);
    return;
  }
  std::string title = store::join_words(host_.active_tab_title().value_or(""));
  if (title.empty()) title = url::url_host(*stored).value_or("");
  const store::ProfileStore* db = host_.store();
  if (db == nullptr) {
    toast(kDatabaseUnavailable, chrome::kToastError);
    return;
  }
  store::bookmark_url_job(*db, *stored, std::move(title),
                          reply<store::BookmarkedUrl>([address = *stored](Bookmarks& self,
                                                                          base::Result<store::BookmarkedUrl> r) {
                            if (!r) {
                              self.report_bookmark_failure("bookmark page", r.error());
                              return;
                            }
                            self.host_.post_to_chrome(post_bookmark_tree(std::nullopt, r->tree, address, std::nullopt));
                            self.host_.focus_active_tab();
                            self.host_.post_to_chrome(base::json{{"type", "bookmarks.saved"},
                                                                 {"id", r->guid},
                                                                 {"url", address},
                                                                 {"created", r->created}});
                          }));
}

void Bookmarks::handle_bookmarks_command(const base::json& command) {
  auto decoded = decode_bookmarks_command(command);
  if (!decoded) {
    print_line(kMalformedBookmarksCommand);
    return;
  }
  namespace b = bookmark_cmd;
  if (auto* tree = std::get_if<b::Tree>(&*decoded)) return refresh_bookmark_tree(tree->req);
  if (std::holds_alternative<b::ToggleCurrent>(*decoded)) return toggle_current_bookmark();
  if (std::holds_alternative<b::Export>(*decoded)) return export_->start();

  const store::ProfileStore* db = host_.store();
  if (db == nullptr) {
    toast(kDatabaseUnavailable, chrome::kToastError);
    return;
  }
  using Tree = base::Result<store::BookmarkNode>;
  auto changed = [this](std::optional<uint32_t> req, std::string label) {
    return reply<store::BookmarkNode>([req, label = std::move(label)](Bookmarks& self, Tree r) {
      self.finish_change(req, label, std::move(r), std::nullopt);
    });
  };
  if (auto* add = std::get_if<b::Add>(&*decoded)) {
    store::add_bookmark_job(*db, add->parent, add->index, add->title, add->url,
                            reply<store::AddedBookmark>([](Bookmarks& self, base::Result<store::AddedBookmark> r) {
                              if (!r) return self.finish_change(std::nullopt, "add", std::unexpected(r.error()), {});
                              self.finish_change(std::nullopt, "add", std::move(r->tree), std::move(r->guid));
                            }));
  } else if (auto* remove = std::get_if<b::Remove>(&*decoded)) {
    store::delete_bookmark_job(*db, remove->id, changed(std::nullopt, "remove"));
  } else if (auto* rename = std::get_if<b::Rename>(&*decoded)) {
    store::rename_bookmark_job(*db, rename->id, rename->title, changed(std::nullopt, "rename"));
  } else if (auto* move = std::get_if<b::Move>(&*decoded)) {
    store::move_bookmark_job(*db, move->id, move->parent, move->index, changed(std::nullopt, "move"));
  } else if (auto* folder = std::get_if<b::NewFolder>(&*decoded)) {
    store::create_bookmark_folder_job(
        *db, folder->parent, folder->title,
        reply<store::CreatedBookmarkFolder>([req = folder->req](Bookmarks& self,
                                                                base::Result<store::CreatedBookmarkFolder> r) {
          if (!r) return self.finish_change(req, "new folder", std::unexpected(r.error()), {});
          self.finish_change(req, "new folder", std::move(r->tree), std::move(r->guid));
        }));
  }
}

}  // namespace quorvel::library
