#include "import/bookmark_html.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <variant>

#include "base/files.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "text/charset.h"

namespace quorvel::import {

namespace {

std::string collapse_white_space(std::string_view s) {
  std::string out;
  bool pending_space = false;
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = base::decode_utf8(s, i);
    if (base::is_unicode_white_space(c.cp)) {
      pending_space = !out.empty();
    } else {
      if (pending_space) out += ' ';
      pending_space = false;
      out.append(s.substr(i, c.len));
    }
    i += c.len;
  }
  return out;
}

int64_t added_time(const html::Token& t) {
  const std::string* v = t.attribute("add_date");
  return v ? html_attr_int(*v) : 0;
}

class BookmarkSink : public html::TokenSink {
 public:
  std::optional<html::TextState> token(const html::Token& t) override {
    using Kind = html::Token::Kind;
    switch (t.kind) {
      case Kind::Text:
        if (auto* link = std::get_if<Link>(&pending_)) link->text += t.text;
        else if (auto* heading = std::get_if<Heading>(&pending_)) heading->text += t.text;
        return std::nullopt;
      case Kind::StartTag: return start_tag(t);
      case Kind::EndTag:
        if (t.name == "a" || t.name == "h3") {
          finish_item();
        } else if (t.name == "dl") {
          finish_item();
          close_level();
        }
        return std::nullopt;
      case Kind::EndOfInput: finish(); return std::nullopt;
      default: return std::nullopt;
    }
  }

  std::vector<ImportedBookmark> take() { return std::move(top_); }

 private:
  struct Link {
    std::string url, text;
    int64_t added = 0;
  };
  struct Heading {
    std::string text;
    int64_t added = 0;
    bool toolbar = false;
  };
  struct AnchorWithoutAddress {};
  struct FolderHeading {
    std::string title;
    int64_t added = 0;
    bool toolbar = false;
  };
  struct Level {
    std::optional<ImportedBookmark> folder;  // nothing: a DL that opened no folder
    bool toolbar = false;
  };

  std::optional<html::TextState> start_tag(const html::Token& t) {
    if (t.name == "a") {
      finish_item();
      heading_.reset();
      if (const std::string* href = t.attribute("href")) pending_ = Link{*href, {}, added_time(t)};
      else pending_ = AnchorWithoutAddress{};
    } else if (t.name == "h3") {
      finish_item();
      heading_.reset();
      const std::string* flag = t.attribute("personal_toolbar_folder");
      pending_ = Heading{{}, added_time(t), flag && base::ascii_iequals(*flag, "true")};
    } else if (t.name == "dl") {
      finish_item();
      if (!heading_ || open_folders_ >= kMaxOpenHtmlFolders) {
        levels_.push_back(Level{});
      } else {
        std::string title = heading_->title;
        if (title.empty() && heading_->toolbar) title = "Bookmarks bar";
        levels_.push_back(Level{ImportedBookmark{title, {}, std::nullopt, heading_->added}, heading_->toolbar});
        ++open_folders_;
      }
      heading_.reset();
    } else if (t.name == "title" || t.name == "textarea") {
      return html::TextState::RcData;
    } else if (t.name == "style" || t.name == "xmp" || t.name == "iframe" || t.name == "noembed" ||
               t.name == "noframes") {
      return html::TextState::RawText;
    } else if (t.name == "script") {
      return html::TextState::ScriptData;
    }
    return std::nullopt;
  }

  std::vector<ImportedBookmark>& innermost_children() {
    for (auto it = levels_.rbegin(); it != levels_.rend(); ++it) {
      if (it->folder) return it->folder->children;
    }
    return top_;
  }

  void finish_item() {
    if (auto* link = std::get_if<Link>(&pending_)) {
      innermost_children().push_back(ImportedBookmark{collapse_white_space(link->text), {}, link->url, link->added});
    } else if (auto* heading = std::get_if<Heading>(&pending_)) {
      heading_ = FolderHeading{collapse_white_space(heading->text), heading->added, heading->toolbar};
    }
    pending_ = std::monostate{};
  }

  void close_level() {
    if (levels_.empty()) return;
    Level level = std::move(levels_.back());
    levels_.pop_back();
    if (!level.folder) return;
    --open_folders_;
    std::vector<ImportedBookmark>& parent = innermost_children();
    bool top = &parent == &top_;
    parent.push_back(std::move(*level.folder));
    if (top && level.toolbar && !toolbar_index_) toolbar_index_ = top_.size() - 1;
  }

  void finish() {
    finish_item();
    while (!levels_.empty()) close_level();
    heading_.reset();
    if (toolbar_index_ && *toolbar_index_ > 0) {
      ImportedBookmark bar = std::move(top_[*toolbar_index_]);
      top_.erase(top_.begin() + static_cast<std::ptrdiff_t>(*toolbar_index_));
      top_.insert(top_.begin(), std::move(bar));
    }
  }

  std::variant<std::monostate, Link, Heading, AnchorWithoutAddress> pending_;
  std::optional<FolderHeading> heading_;
  std::vector<Level> levels_;
  std::size_t open_folders_ = 0;
  std::vector<ImportedBookmark> top_;
  std::optional<std::size_t> toolbar_index_;
};

}  // namespace

int64_t html_attr_int(std::string_view value) {
  std::string_view s = base::trim_ascii_isspace(value);
  if (s.starts_with('+')) s.remove_prefix(1);
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return 0;
  if (v <= 0) return 0;
  if (v <= 100'000'000'000) return v * 1000;
  if (v > 100'000'000'000'000) return v / 1000;
  return v;
}

std::vector<ImportedBookmark> parse_bookmark_html(std::string_view text) {
  BookmarkSink sink;
  html::tokenize(text, sink);
  return sink.take();
}

base::Result<std::vector<ImportedBookmark>> read_bookmark_html_file(const std::filesystem::path& file) {
  auto fd = base::open_regular_file(file);
  if (!fd) return base::fail(file.string() + ": " + base::file_error_text(fd.error()));
  struct stat st {};
  if (fstat(*fd, &st) != 0) {
    int err = errno;
    ::close(*fd);
    return base::fail(file.string() + ": " + base::errno_text(err));
  }
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxBookmarkFileBytes) {
    ::close(*fd);
    return base::fail(std::string(kBookmarkFileTooLarge));
  }
  int fl = fcntl(*fd, F_GETFL);
  if (fl >= 0) fcntl(*fd, F_SETFL, fl & ~O_NONBLOCK);
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  // One byte past the cap tells a file that grew while being read.
  while (got < kMaxBookmarkFileBytes + 1) {
    if (got == bytes.size()) bytes.resize(std::min<std::size_t>(bytes.size() * 2 + 1, kMaxBookmarkFileBytes + 1));
    ssize_t n = ::read(*fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(*fd);
      return base::fail(file.string() + ": " + base::errno_text(err));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(*fd);
  if (got > kMaxBookmarkFileBytes) return base::fail(std::string(kBookmarkFileTooLarge));
  bytes.resize(got);
  // Exporters write a UTF-8 label from a template whatever their bytes: the bytes decide.
  return parse_bookmark_html(text::decode_html_file(bytes, text::UnicodeLabel::checked));
}

}  // namespace quorvel::import
