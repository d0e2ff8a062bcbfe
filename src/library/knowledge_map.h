// The knowledge map's chrome commands ("knowledge."): preview and save of the current page, list and
// search, read, edit, remove, relate and export; the assistant's commands go on to KnowledgeAssistant.
// Every read and write is one database job whose answer is posted to the chrome. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "library/knowledge_assistant.h"
#include "library/knowledge_host.h"
#include "library/library_host.h"

namespace quorvel::library {

inline constexpr std::size_t kMaxNoteChars = 4000;
inline constexpr std::size_t kMaxProjectChars = 80;
inline constexpr std::size_t kMaxRawTagChars = 64;
inline constexpr std::size_t kMaxQueryChars = 200;
inline constexpr int64_t kMaxListOffset = 5000;

inline constexpr std::string_view kDevToolsMap =
    "Open the map in an ordinary browser window. It is unavailable in a DevTools-controlled profile.";
inline constexpr std::string_view kUnknownMapAction = "Unknown map action.";
inline constexpr std::string_view kCannotSaveAnymore =
    "This page can no longer be saved. Open a new preview on a public page.";
inline constexpr std::string_view kBadPageEdit =
    "Enter a title (up to 512 characters), note (4,000), project (80) and up to 8 tags (32 each).";
inline constexpr std::string_view kSearchTooLong = "Search is limited to 200 characters.";
inline constexpr std::string_view kInvalidProjectFilter = "Invalid project filter.";
inline constexpr std::string_view kInvalidTagFilter = "Invalid tag filter.";
inline constexpr std::string_view kInvalidSavedPage = "Invalid saved page.";
inline constexpr std::string_view kInvalidSavedPageEdit = "Invalid saved-page edit.";
inline constexpr std::string_view kInvalidConnectionText = "Invalid connection.";
inline constexpr std::string_view kCouldNotUpdateMap = "Couldn't update the local map. Try again.";
inline constexpr std::string_view kCouldNotExportMap =
    "Couldn't export the map. Choose a writable location and try again.";

struct PageEdit {
  std::string title;  // trimmed
  std::string note;
  std::string project;  // trimmed
  std::vector<std::string> tags;  // as given; the store cleans them
};

// The four fields of a save or edit, or none on the first one that fails.
std::optional<PageEdit> parse_page_edit(const base::json& command);

// The key's value when it is a text of at most `max_chars` characters.
std::optional<std::string> bounded_text_field(const base::json& object, std::string_view key, std::size_t max_chars);

class KnowledgeMap : public std::enable_shared_from_this<KnowledgeMap> {
 public:
  static std::shared_ptr<KnowledgeMap> create(LibraryHost& library, KnowledgeHost& host,
                                              std::shared_ptr<KnowledgeAssistant> assistant);

  void handle_knowledge_command(const base::json& command);
  // The answer of a map job: the error text, or the data (filtered for a read), then the log truncation
  // after a removal.
  void post_knowledge_result(base::Result<base::json> answer, const base::json& req, bool filter, bool truncate);
  void deliver_map_export(const base::json& req, const base::Status& written);

 private:
  KnowledgeMap(LibraryHost& library, KnowledgeHost& host, std::shared_ptr<KnowledgeAssistant> assistant)
      : library_(library), host_(host), assistant_(std::move(assistant)) {}
  void post_data(const base::json& req, base::json data);
  void post_error(const base::json& req, std::string_view text);
  // Queues `op` as a map job; false (with the unavailable reply) without a database.
  template <typename Op>
  void run_job(const base::json& req, Op op, bool filter = false, bool truncate = false);
  void preview(const base::json& req);
  void save(const base::json& req, const base::json& command);
  void list(const base::json& req, const base::json& command);
  void export_map(const base::json& req);

  LibraryHost& library_;
  KnowledgeHost& host_;
  std::shared_ptr<KnowledgeAssistant> assistant_;
};

}  // namespace quorvel::library
