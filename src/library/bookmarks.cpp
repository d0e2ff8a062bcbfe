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

// The bookmarks answer when there is no tree to show.
base::json unavailable_tree_message(std::optional<uint32_t> req, std::string_view text) {
  return {{"type", "bookmarks"}, {"tree", nullptr}, {"current_bookmarked", false}, {"unavailable", text},
          {"req", request_id(req)}};
}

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

void Bookmarks::on_bookmark_job_done(BookmarkJobDone done) {
  if (!done.tree) {
    report_bookmark_failure(done.op, done.tree.error());
    refresh_bookmark_tree(done.req);
    return;
  }
  host_.post_text_to_chrome("bookmarks", bookmark_tree_message_text(done.req, *done.tree, current_url(), done.created));
}

void Bookmarks::on_page_bookmarked(PageBookmarked done) {
  if (!done.saved) {
    report_bookmark_failure("bookmark page", done.saved.error());
    return;
  }
  host_.post_text_to_chrome("bookmarks", bookmark_tree_message_text(std::nullopt, done.saved->tree, done.url, std::nullopt));
  host_.focus_active_tab();
  host_.post_to_chrome(base::json{{"type", "bookmarks.saved"},
                                  {"id", done.saved->guid},
                                  {"url", done.url},
                                  {"created", done.saved->created}});
}

void Bookmarks::on_bookmarks_tree_read(BookmarksTreeRead read) {
  if (!read.tree) {
    print_line("could not read bookmarks: " + read.tree.error().to_string());
    host_.post_to_chrome(unavailable_tree_message(read.req, kBookmarksReadFailed));
    return;
  }
  host_.post_text_to_chrome("bookmarks", bookmark_tree_message_text(read.req, *read.tree, current_url(), std::nullopt));
}

void Bookmarks::refresh_bookmark_tree(std::optional<uint32_t> req) {
  const store::ProfileStore* db = host_.store();
  if (db == nullptr) {
    host_.post_to_chrome(unavailable_tree_message(req, kDatabaseUnavailable));
    return;
  }
  store::submit_db_query(
      *db, [](store::Connection& c) { return store::load_bookmark_tree(c); },
      reply<store::BookmarkNode>([req](Bookmarks& self, base::Result<store::BookmarkNode> tree) {
        self.on_bookmarks_tree_read({req, std::move(tree)});
      }));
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
                          reply<store::BookmarkedUrl>([url = *stored](Bookmarks& self,
                                                                      base::Result<store::BookmarkedUrl> r) {
                            self.on_page_bookmarked({url, std::move(r)});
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
  auto changed = [this](std::optional<uint32_t> req, std::string op) {
    return reply<store::BookmarkNode>([req, op = std::move(op)](Bookmarks& self, Tree r) {
      self.on_bookmark_job_done({op, req, std::move(r), std::nullopt});
    });
  };
  // A job that made a node answers with its id beside the tree.
  auto made = [this]<typename Made>(std::optional<uint32_t> req, std::string op) {
    return reply<Made>([req, op = std::move(op)](Bookmarks& self, base::Result<Made> r) {
      if (!r) return self.on_bookmark_job_done({op, req, std::unexpected(r.error()), std::nullopt});
      self.on_bookmark_job_done({op, req, std::move(r->tree), std::move(r->guid)});
    });
  };
  if (auto* add = std::get_if<b::Add>(&*decoded)) {
    store::add_bookmark_job(*db, add->parent, add->index, add->title, add->url,
                            made.operator()<store::AddedBookmark>(std::nullopt, "add"));
  } else if (auto* remove = std::get_if<b::Remove>(&*decoded)) {
    store::delete_bookmark_job(*db, remove->id, changed(std::nullopt, "remove"));
  } else if (auto* rename = std::get_if<b::Rename>(&*decoded)) {
    store::rename_bookmark_job(*db, rename->id, rename->title, changed(std::nullopt, "rename"));
  } else if (auto* move = std::get_if<b::Move>(&*decoded)) {
    store::move_bookmark_job(*db, move->id, move->parent, move->index, changed(std::nullopt, "move"));
  } else if (auto* folder = std::get_if<b::NewFolder>(&*decoded)) {
    store::create_bookmark_folder_job(*db, folder->parent, folder->title,
                                      made.operator()<store::CreatedBookmarkFolder>(folder->req, "new folder"));
  }
}

}  // namespace quorvel::library
