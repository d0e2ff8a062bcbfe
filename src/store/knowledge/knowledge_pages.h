// Pages the user saved explicitly to the knowledge map (address, title, excerpt, note, project and up to
// eight tags), the links the user made or dismissed between two of them, and the operations on both:
// save, read, edit with a revision check, remove, relate, list with search and filters, and the export file.
// The store keeps the texts it is given unchanged; the callers check their lengths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "store/db_thread.h"
#include "store/sqlite.h"

namespace quorvel::store {

inline constexpr std::size_t kMaxTags = 8;
inline constexpr std::size_t kMaxTagChars = 32;
inline constexpr int64_t kMaxSavedPages = 5000;
inline constexpr int kKnowledgeListPageSize = 40;
inline constexpr int kKnowledgeExportVersion = 2;
inline constexpr std::string_view kKnowledgeExportFormat = "quorvel-knowledge";
inline constexpr std::string_view kSavedPageColumns = "id,url,title,excerpt,note,project,saved_ms,revision,tags";

inline constexpr std::string_view kTooManyTags = "Use up to 8 tags, with at most 32 characters each.";
inline constexpr std::string_view kBadTag =
    "Use up to 8 tags, with at most 32 characters each. Separate tags with commas.";
inline constexpr std::string_view kAlreadySaved = "This page is already saved. Find it in the map to edit its note.";
inline constexpr std::string_view kMapFull =
    "The map holds up to 5,000 pages. Export and remove some before saving more.";
inline constexpr std::string_view kNoPageId = "Couldn't create a saved-page ID.";
inline constexpr std::string_view kNoSuchSavedPage = "This saved page no longer exists.";
inline constexpr std::string_view kPageChanged =
    "This page changed or was removed. Keep your draft, reopen the page and try again.";
inline constexpr std::string_view kInvalidConnection = "Invalid connection.";

struct SavedPage {
  std::string id;  // 32 lower-case hexadecimal digits
  std::string url;
  std::string title;
  std::string excerpt;
  std::string note;
  std::string project;  // empty: none
  int64_t saved_ms = 0;
  int64_t revision = 1;
  std::vector<std::string> tags;  // lower-case, distinct, ascending byte order
  friend bool operator==(const SavedPage&, const SavedPage&) = default;
};

// Lower-case (full Unicode mapping) after trimming Unicode white space; each 1 to 32 characters without a
// comma or control character; at most 8 entries (counted before cleaning); distinct and sorted.
base::Result<std::vector<std::string>> parse_tags(const std::vector<std::string>& raw);
// The compact JSON array text of a tag list: ["a","b"].
std::string tags_json_text(const std::vector<std::string>& tags);

// {"excerpt","id","note","project","revision","saved_ms","tags","title","url"}.
base::json saved_page_to_json(const SavedPage& page);
base::json saved_pages_to_json(const std::vector<SavedPage>& pages);

// Columns in kSavedPageColumns order; the tags column must be a JSON array of strings.
base::Result<SavedPage> read_saved_page_row(const Statement& row);
base::Result<std::vector<SavedPage>> collect_saved_pages(Statement& stmt);
base::Result<std::vector<std::string>> collect_text_column(Statement& stmt);

// Returns the new page's id.
base::Result<std::string> save_knowledge_page(Connection& conn, std::string_view url, std::string_view title,
                                              std::string_view excerpt, std::string_view note,
                                              std::string_view project, const std::vector<std::string>& raw_tags);
base::Result<SavedPage> get_knowledge_page(Connection& conn, std::string_view id);

// Job bodies of the knowledge commands; each answers a JSON value.
base::Result<base::json> update_knowledge_page(Connection& conn, std::string_view id, int64_t revision,
                                               std::string_view title, std::string_view note,
                                               std::string_view project, const std::vector<std::string>& raw_tags);
base::Result<base::json> remove_knowledge_page(Connection& conn, std::string_view id);
// state "linked", "dismissed" or "reset"; the pair is stored once with the smaller id first.
base::Result<base::json> set_page_link(Connection& conn, std::string_view a, std::string_view b,
                                       std::string_view state);
// Up to 40 pages (without excerpt and note) matching the query (ASCII case ignored) in title, project, note,
// excerpt, address or a tag, with the exact project and tag filters; newest first.
base::Result<base::json> list_knowledge_pages(Connection& conn, std::string_view query, std::string_view tag,
                                              const std::optional<std::string>& project, int64_t offset);
// The save command's body: {"id": the new id}.
base::Result<base::json> save_knowledge_page_json(Connection& conn, std::string_view url, std::string_view title,
                                                  std::string_view excerpt, std::string_view note,
                                                  std::string_view project, const std::vector<std::string>& raw_tags);

// The export document {"edges","format","pages","version"} from one read snapshot.
base::Result<base::json> knowledge_export_document(Connection& conn);
// Writes the export as pretty JSON to `path` through a temporary sibling renamed over it, so a failure
// leaves an earlier file at that path as it was.
base::Status write_knowledge_export(Connection& conn, const std::filesystem::path& path);

using KnowledgeExported = std::move_only_function<void(ContextRef, base::json req, base::Status)>;
// Runs the export on the database thread and posts the outcome with the request's "req".
void export_knowledge_map_job(const ProfileStore& store, std::filesystem::path path, base::json req,
                              KnowledgeExported then);

}  // namespace quorvel::store
