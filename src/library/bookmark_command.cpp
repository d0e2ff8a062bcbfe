#include "library/bookmark_command.h"

#include "chrome/text_limits.h"
#include "store/bookmarks.h"
#include "text/unicode.h"

namespace quorvel::library {

namespace {

using base::json;

base::Error malformed(std::string what) { return base::Error(std::move(what)); }

const json* member(const json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

base::Result<std::optional<uint32_t>> optional_u32(const json& obj, const char* name) {
  const json* v = member(obj, name);
  if (!v) return std::optional<uint32_t>();
  if (v->is_number_unsigned()) {
    uint64_t n = v->get<uint64_t>();
    if (n <= UINT32_MAX) return std::optional<uint32_t>(static_cast<uint32_t>(n));
  } else if (v->is_number_integer() && v->get<int64_t>() >= 0 && v->get<int64_t>() <= UINT32_MAX) {
    return std::optional<uint32_t>(static_cast<uint32_t>(v->get<int64_t>()));
  }
  return std::unexpected(malformed(std::string(name) + " is not an unsigned 32-bit integer"));
}

base::Result<uint32_t> required_u32(const json& obj, const char* name) {
  auto v = optional_u32(obj, name);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::unexpected(malformed(std::string(name) + " is missing"));
  return **v;
}

base::Result<std::optional<std::string>> optional_text(const json& obj, const char* name) {
  const json* v = member(obj, name);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(malformed(std::string(name) + " is not a text"));
  return std::optional<std::string>(std::string(text::trim_white_space(v->get_ref<const std::string&>())));
}

base::Result<std::string> required_text(const json& obj, const char* name) {
  auto v = optional_text(obj, name);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::unexpected(malformed(std::string(name) + " is missing"));
  return std::move(**v);
}

base::Status check_title(const std::string& title) {
  if (title.size() > kMaxBookmarkTitleBytes || !chrome::chars_at_most(title, kMaxBookmarkTitleChars)) {
    return std::unexpected(malformed("title too long"));
  }
  return {};
}

base::Status check_id(const std::string& id) {
  if (!store::is_valid_bookmark_guid(id)) return std::unexpected(malformed("invalid id"));
  return {};
}

// Unwraps a Result into `out` or returns its error from the enclosing function.
#define QV_TRY(out, expr)                                   \
  auto out##_r = (expr);                                    \
  if (!out##_r) return std::unexpected(out##_r.error());    \
  auto out = std::move(*out##_r)
#define QV_CHECK(expr)                                      \
  if (auto ok_ = (expr); !ok_) return std::unexpected(ok_.error())

}  // namespace

base::Result<BookmarkCommand> decode_bookmarks_command(const json& command) {
  if (!command.is_object()) return std::unexpected(malformed("not an object"));
  auto cmd_it = command.find("cmd");
  if (cmd_it == command.end() || !cmd_it->is_string()) return std::unexpected(malformed("no cmd"));
  const std::string& cmd = cmd_it->get_ref<const std::string&>();
  namespace b = bookmark_cmd;
  if (cmd == "bookmarks.export") return b::Export{};
  if (cmd == "bookmarks.toggle_current") return b::ToggleCurrent{};
  if (cmd == "bookmarks.tree") {
    QV_TRY(req, optional_u32(command, "req"));
    return b::Tree{req};
  }
  if (cmd == "bookmarks.add") {
    QV_TRY(url, required_text(command, "url"));
    QV_TRY(title, optional_text(command, "title"));
    QV_TRY(parent, optional_text(command, "parent"));
    QV_TRY(index, optional_u32(command, "index"));
    b::Add add{std::move(url), title.value_or(""), parent.value_or("other"), index};
    QV_CHECK(check_id(add.parent));
    QV_CHECK(check_title(add.title));
    if (add.url.size() > kMaxBookmarkUrlBytes) return std::unexpected(malformed("url too long"));
    return add;
  }
  if (cmd == "bookmarks.remove") {
    QV_TRY(id, required_text(command, "id"));
    QV_CHECK(check_id(id));
    return b::Remove{std::move(id)};
  }
  if (cmd == "bookmarks.rename") {
    QV_TRY(id, required_text(command, "id"));
    QV_TRY(title, required_text(command, "title"));
    QV_CHECK(check_id(id));
    QV_CHECK(check_title(title));
    return b::Rename{std::move(id), std::move(title)};
  }
  if (cmd == "bookmarks.move") {
    QV_TRY(id, required_text(command, "id"));
    QV_TRY(parent, required_text(command, "parent"));
    QV_TRY(index, required_u32(command, "index"));
    QV_CHECK(check_id(id));
    QV_CHECK(check_id(parent));
    return b::Move{std::move(id), std::move(parent), index};
  }
  if (cmd == "bookmarks.new_folder") {
    QV_TRY(parent, required_text(command, "parent"));
    QV_TRY(title, required_text(command, "title"));
    QV_TRY(req, optional_u32(command, "req"));
    QV_CHECK(check_id(parent));
    QV_CHECK(check_title(title));
    return b::NewFolder{std::move(parent), std::move(title), req};
  }
  return std::unexpected(malformed("unknown cmd"));
}

}  // namespace quorvel::library
