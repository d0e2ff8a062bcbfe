#include "library/knowledge_map.h"

#include <cstdio>

#include "library/highlights.h"
#include "library/save_eligibility.h"
#include "store/knowledge/knowledge_map.h"
#include "store/knowledge/knowledge_pages.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace quorvel::library {

namespace {

base::json request_of(const base::json& command) {
  auto it = command.find("req");
  return it == command.end() ? base::json(nullptr) : *it;
}

// A whole number of at least 0 (an integer JSON number).
std::optional<int64_t> non_negative_integer(const base::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    uint64_t v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  int64_t v = it->get<int64_t>();
  if (v < 0) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::string> bounded_text_field(const base::json& object, std::string_view key, std::size_t max_chars) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  if (text::char_count(text) > max_chars) return std::nullopt;
  return text;
}

std::optional<PageEdit> parse_page_edit(const base::json& command) {
  PageEdit edit;
  auto title = bounded_text_field(command, "title", kMaxSavedTitleChars);
  if (!title || text::trim_white_space(*title).empty()) return std::nullopt;
  edit.title = std::string(text::trim_white_space(*title));
  auto tags = command.find("tags");
  if (tags == command.end() || !tags->is_array() || tags->size() > store::kMaxTags) return std::nullopt;
  for (const auto& tag : *tags) {
    if (!tag.is_string() || text::char_count(tag.get_ref<const std::string&>()) > kMaxRawTagChars) return std::nullopt;
    edit.tags.push_back(tag.get<std::string>());
  }
  auto note = bounded_text_field(command, "note", kMaxNoteChars);
  if (!note) return std::nullopt;
  edit.note = std::move(*note);
  auto project = bounded_text_field(command, "project", kMaxProjectChars);
  if (!project) return std::nullopt;
  edit.project = std::string(text::trim_white_space(*project));
  if (!store::parse_tags(edit.tags)) return std::nullopt;
  return edit;
}

std::shared_ptr<KnowledgeMap> KnowledgeMap::create(LibraryHost& library, KnowledgeHost& host,
                                                   std::shared_ptr<KnowledgeAssistant> assistant) {
  return std::shared_ptr<KnowledgeMap>(new KnowledgeMap(library, host, std::move(assistant)));
}

void KnowledgeMap::post_data(const base::json& req, base::json data) {
  library_.post_to_chrome({{"type", "knowledge"}, {"req", req}, {"data", std::move(data)}});
}

void KnowledgeMap::post_error(const base::json& req, std::string_view text) {
  library_.post_to_chrome({{"type", "knowledge"}, {"req", req}, {"error", text}});
}

template <typename Op>
void KnowledgeMap::run_job(const base::json& req, Op op, bool filter, bool truncate) {
  const store::ProfileStore* db = library_.store();
  if (db == nullptr) {
    post_error(req, kLibraryUnavailable);
    return;
  }
  store::submit_db_query(*db, std::move(op),
                         [weak = weak_from_this(), req, filter, truncate](shell::BrowserContext&,
                                                                          base::Result<base::json> answer) mutable {
                           if (auto self = weak.lock()) self->post_knowledge_result(std::move(answer), req, filter, truncate);
                         });
}

void KnowledgeMap::handle_knowledge_command(const base::json& command) {
  base::json req = request_of(command);
  if (host_.has_devtools_port()) {
    post_error(req, kDevToolsMap);
    return;
  }
  auto cmd_it = command.find("cmd");
  if (cmd_it == command.end() || !cmd_it->is_string()) {
    post_error(req, kUnknownMapAction);
    return;
  }
  const std::string& cmd = cmd_it->get_ref<const std::string&>();
  if (cmd.size() >= 20 && cmd.starts_with("knowledge.assistant.")) {
    assistant_->handle_assistant_command(cmd, command);
    return;
  }
  if (cmd == "knowledge.edit" || cmd == "knowledge.remove" || cmd == "knowledge.relate")
    assistant_->on_saved_knowledge_changed();

  if (cmd == "knowledge.preview") {
    preview(req);
  } else if (cmd == "knowledge.save") {
    save(req, command);
  } else if (cmd == "knowledge.list") {
    list(req, command);
  } else if (cmd == "knowledge.read") {
    auto id = bounded_text_field(command, "id", kMaxSavedPageIdChars);
    if (!id) return post_error(req, kInvalidSavedPage);
    run_job(req, [id = *id](store::Connection& c) { return store::build_knowledge_map(c, id); }, true);
  } else if (cmd == "knowledge.edit") {
    auto id = bounded_text_field(command, "id", kMaxSavedPageIdChars);
    auto edit = parse_page_edit(command);
    auto revision = non_negative_integer(command, "revision");
    if (!id || !edit || !revision) return post_error(req, kInvalidSavedPageEdit);
    run_job(req, [id = *id, edit = std::move(*edit), revision = *revision](store::Connection& c) {
      return store::update_knowledge_page(c, id, revision, edit.title, edit.note, edit.project, edit.tags);
    });
  } else if (cmd == "knowledge.remove") {
    auto id = bounded_text_field(command, "id", kMaxSavedPageIdChars);
    if (!id) return post_error(req, kInvalidSavedPage);
    run_job(req, [id = *id](store::Connection& c) { return store::remove_knowledge_page(c, id); }, false, true);
  } else if (cmd == "knowledge.relate") {
    auto source = bounded_text_field(command, "source", kMaxSavedPageIdChars);
    auto target = bounded_text_field(command, "target", kMaxSavedPageIdChars);
    auto state = bounded_text_field(command, "state", 10);
    if (!source || !target || !state) return post_error(req, kInvalidConnectionText);
    run_job(req, [source = *source, target = *target, state = *state](store::Connection& c) {
      return store::set_page_link(c, source, target, state);
    });
  } else if (cmd == "knowledge.export") {
    export_map(req);
  } else {
    post_error(req, kUnknownMapAction);
  }
}

void KnowledgeMap::preview(const base::json& req) {
  auto active = host_.active_tab_id();
  auto facts = active ? host_.page(*active) : std::nullopt;
  if (!facts) return post_error(req, kOpenPublicPage);
  auto result = check_save_eligibility(*facts);
  if (auto* refusal = std::get_if<std::string>(&result)) return post_error(req, *refusal);
  post_data(req, std::get<Eligible>(result).object);
}

void KnowledgeMap::save(const base::json& req, const base::json& command) {
  auto active = host_.active_tab_id();
  auto facts = active ? host_.page(*active) : std::nullopt;
  if (!facts) return post_error(req, kCannotSaveAnymore);
  auto result = check_save_eligibility(*facts);
  auto* eligible = std::get_if<Eligible>(&result);
  if (!eligible) return post_error(req, kCannotSaveAnymore);
  for (const char* key : {"tab", "seq", "nav", "url"}) {
    auto given = command.find(key);
    if (given == command.end() || *given != eligible->object[key]) return post_error(req, kPageChangedPreview);
  }
  auto edit = parse_page_edit(command);
  if (!edit) return post_error(req, kBadPageEdit);
  auto include = command.find("include_excerpt");
  std::string excerpt =
      include != command.end() && *include == base::json(true) ? eligible->object["excerpt"].get<std::string>() : "";
  run_job(req, [url = eligible->url, edit = std::move(*edit), excerpt = std::move(excerpt)](store::Connection& c) {
    return store::save_knowledge_page_json(c, url, edit.title, excerpt, edit.note, edit.project, edit.tags);
  });
}

void KnowledgeMap::list(const base::json& req, const base::json& command) {
  auto query = bounded_text_field(command, "query", kMaxQueryChars);
  if (!query) return post_error(req, kSearchTooLong);
  int64_t offset = std::min(non_negative_integer(command, "offset").value_or(0), kMaxListOffset);
  std::optional<std::string> project;
  if (auto it = command.find("project"); it != command.end() && !it->is_null()) {
    project = bounded_text_field(command, "project", kMaxProjectChars);
    if (!project) return post_error(req, kInvalidProjectFilter);
  }
  std::string tag;
  if (auto it = command.find("tag"); it != command.end() && !it->is_null()) {
    auto given = bounded_text_field(command, "tag", store::kMaxTagChars);
    if (!given) return post_error(req, kInvalidTagFilter);
    tag = std::move(*given);
  }
  run_job(req, [query = std::move(*query), tag = std::move(tag), project = std::move(project), offset](
                   store::Connection& c) { return store::list_knowledge_pages(c, query, tag, project, offset); });
}

void KnowledgeMap::export_map(const base::json& req) {
  SaveDialog dialog{"Export knowledge map", "knowledge-map.json", "JSON", "json"};
  host_.choose_save_file(dialog, [weak = weak_from_this(), req](std::optional<std::filesystem::path> path) {
    auto self = weak.lock();
    if (!self) return;
    if (!path) return self->post_data(req, {{"cancelled", true}});
    // The database is looked up again: the dialog may have been open for a long time.
    const store::ProfileStore* db = self->library_.store();
    if (db == nullptr) return self->post_error(req, kLibraryUnavailable);
    store::export_knowledge_map_job(*db, *path, req,
                                    [weak](store::ContextRef, base::json req, base::Status written) {
                                      if (auto self = weak.lock()) self->deliver_map_export(req, written);
                                    });
  });
}

void KnowledgeMap::deliver_map_export(const base::json& req, const base::Status& written) {
  if (!written) {
    std::fprintf(stderr, "knowledge export failed: %s\n", written.error().to_string().c_str());
    return post_error(req, kCouldNotExportMap);
  }
  post_data(req, {{"exported", true}});
}

void KnowledgeMap::post_knowledge_result(base::Result<base::json> answer, const base::json& req, bool filter,
                                         bool truncate) {
  if (!answer) {
    if (is_knowledge_refusal(answer.error())) return post_error(req, answer.error().message);
    std::fprintf(stderr, "knowledge map job failed: %s\n", answer.error().to_string().c_str());
    return post_error(req, kCouldNotUpdateMap);
  }
  base::json data = std::move(*answer);
  if (filter && data.is_object()) {
    int64_t hidden = 0;
    base::json kept = base::json::array();
    if (auto related = data.find("related"); related != data.end() && related->is_array()) {
      for (auto& item : *related) {
        bool suggested = item.value("state", "") == "suggested";
        std::string url = item.contains("page") && item["page"].is_object() ? item["page"].value("url", "") : "";
        if (suggested && host_.is_hidden_ai_site(url)) {
          ++hidden;
          continue;
        }
        kept.push_back(std::move(item));
      }
      *related = std::move(kept);
    }
    data["hidden"] = hidden;
    data["filtering"] = host_.hides_ai_sites();
  }
  post_data(req, std::move(data));
  if (truncate) {
    if (const store::ProfileStore* db = library_.store()) store::spawn_db_truncate_thread(*db);
  }
}

}  // namespace quorvel::library
