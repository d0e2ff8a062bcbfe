#include "library/knowledge_assistant.h"

#include <set>
#include <system_error>

#include "base/thread.h"
#include "library/highlights.h"
#include "localai/inference_slot.h"
#include "localai/ollama_client.h"
#include "store/knowledge/knowledge_pages.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace quorvel::library {

namespace {

base::json request_of(const base::json& command) {
  auto it = command.find("req");
  return it == command.end() ? base::json(nullptr) : *it;
}

bool usable_model(const std::optional<std::string>& model) {
  return model && localai::is_valid_model_tag(*model) && !localai::is_cloud_model_tag(*model);
}

// One {"id","revision"} entry of "pages": a saved-page id and a non-negative revision.
std::optional<PageRevision> page_pair(const base::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto id = entry.find("id");
  auto revision = entry.find("revision");
  if (id == entry.end() || !id->is_string() || revision == entry.end() || !revision->is_number_integer())
    return std::nullopt;
  const auto& text = id->get_ref<const std::string&>();
  if (text.empty() || text::char_count(text) > kMaxSavedPageIdChars) return std::nullopt;
  if (revision->is_number_unsigned() ? revision->get<uint64_t>() > INT64_MAX : revision->get<int64_t>() < 0)
    return std::nullopt;
  return PageRevision{text, revision->get<int64_t>()};
}

}  // namespace

base::Result<std::vector<localai::ScopePage>> load_scope_pages(store::Connection& conn,
                                                               const std::vector<PageRevision>& pairs) {
  std::vector<localai::ScopePage> pages;
  for (const auto& pair : pairs) {
    auto saved = store::get_knowledge_page(conn, pair.id);
    if (!saved) return std::unexpected(saved.error());
    if (saved->revision != pair.revision) return base::fail("the saved page's revision changed");
    pages.push_back(localai::make_scope_page(saved->id, saved->url, saved->title, saved->excerpt, saved->note,
                                             saved->tags, saved->revision, static_cast<int>(pages.size()) + 1,
                                             saved->saved_ms));
  }
  return pages;
}

base::json review_object(const KnowledgeScope& scope) {
  base::json pages = base::json::array();
  for (const auto& p : scope.pages)
    pages.push_back({{"id", p.id},
                     {"revision", p.revision},
                     {"number", p.number},
                     {"title", p.title},
                     {"url", p.url},
                     {"excerpt", p.excerpt},
                     {"note", p.note},
                     {"tags", p.tags},
                     {"saved_ms", p.saved_ms},
                     {"truncated", p.truncated}});
  return {{"token", scope.token}, {"model", scope.model}, {"pages", std::move(pages)}};
}

std::shared_ptr<KnowledgeAssistant> KnowledgeAssistant::create(LibraryHost& library, KnowledgeHost& host) {
  return std::shared_ptr<KnowledgeAssistant>(new KnowledgeAssistant(library, host));
}

KnowledgeAssistant::~KnowledgeAssistant() { clear_knowledge_scope(); }

void KnowledgeAssistant::post_scope_data(const base::json& req, base::json data) {
  library_.post_to_chrome({{"type", "knowledge"}, {"req", req}, {"data", std::move(data)}});
}

void KnowledgeAssistant::post_scope_error(const base::json& req, std::string_view text) {
  library_.post_to_chrome({{"type", "knowledge"}, {"req", req}, {"error", text}});
}

bool KnowledgeAssistant::knowledge_scope_is_valid(const KnowledgeScope& scope) {
  if (!localai::is_valid_model_tag(scope.model) || localai::is_cloud_model_tag(scope.model)) return false;
  auto chosen = host_.local_model();
  if (!chosen || *chosen != scope.model) return false;
  for (const auto& page : scope.pages)
    if (host_.is_hidden_ai_site(page.url)) return false;
  return library_.monotonic_ms() - scope.reviewed_at_ms < kScopeLifetimeMs;
}

void KnowledgeAssistant::clear_knowledge_scope() {
  ++state_.generation;
  state_.reviewed.reset();
  if (state_.active) {
    if (state_.active->cancel) state_.active->cancel->store(true);
    state_.active.reset();
  }
}

void KnowledgeAssistant::reset_knowledge_assistant(std::string_view reason, bool retain_selection) {
  clear_knowledge_scope();
  library_.post_to_chrome(
      {{"type", "knowledge.assistant.reset"}, {"reason", reason}, {"retain_selection", retain_selection}});
}

void KnowledgeAssistant::handle_assistant_command(std::string_view cmd, const base::json& command) {
  base::json req = request_of(command);
  if (cmd == "knowledge.assistant.prepare") {
    prepare(req, command);
  } else if (cmd == "knowledge.assistant.ask") {
    ask(req, command);
  } else if (cmd == "knowledge.assistant.revoke") {
    auto retain = command.find("retain_selection");
    reset_knowledge_assistant(kAccessRevokedByUser, retain != command.end() && *retain == base::json(true));
    post_scope_data(req, {{"revoked", true}});
  } else {
    post_scope_error(req, kUnknownAssistantAction);
  }
}

void KnowledgeAssistant::prepare(const base::json& req, const base::json& command) {
  if (state_.active) {
    post_scope_error(req, kStopCurrentAnswer);
    return;
  }
  auto pages = command.find("pages");
  if (pages == command.end() || !pages->is_array()) {
    post_scope_error(req, kChooseDistinctPages);
    return;
  }
  if (pages->empty() || pages->size() > kMaxScopePages) {
    post_scope_error(req, kChooseOneToFour);
    return;
  }
  std::vector<PageRevision> pairs;
  std::set<std::string> seen;
  for (const auto& entry : *pages) {
    auto pair = page_pair(entry);
    if (!pair || !seen.insert(pair->id).second) {
      post_scope_error(req, kInvalidOrRepeated);
      return;
    }
    pairs.push_back(std::move(*pair));
  }
  auto model = host_.local_model();
  if (!usable_model(model)) {
    post_scope_error(req, kChooseLocalModel);
    return;
  }
  clear_knowledge_scope();
  const store::ProfileStore* db = library_.store();
  if (db == nullptr) {
    post_scope_error(req, kLibraryUnavailable);
    return;
  }
  uint64_t generation = state_.generation;
  store::submit_db_query(
      *db, [pairs = std::move(pairs)](store::Connection& c) { return load_scope_pages(c, pairs); },
      [weak = weak_from_this(), model = *model, req, generation](
          shell::BrowserContext&, base::Result<std::vector<localai::ScopePage>> loaded) mutable {
        if (auto self = weak.lock()) self->finish_scope_review(std::move(model), std::move(req), generation, std::move(loaded));
      });
}

void KnowledgeAssistant::finish_scope_review(std::string model, base::json req, uint64_t generation,
                                             base::Result<std::vector<localai::ScopePage>> loaded) {
  if (generation != state_.generation) {
    post_scope_error(req, kSelectionCancelled);
    return;
  }
  if (!loaded) {
    post_scope_error(req, kReviewPageChanged);
    return;
  }
  auto token = random_token();
  if (!token) {
    post_scope_error(req, kCouldNotPrepareScope);
    return;
  }
  KnowledgeScope candidate{*token, std::move(model), std::move(*loaded), library_.monotonic_ms(), nullptr};
  if (!knowledge_scope_is_valid(candidate)) {
    post_scope_error(req, kScopeFiltered);
    return;
  }
  post_scope_data(req, review_object(candidate));
  state_.reviewed = std::move(candidate);
}

void KnowledgeAssistant::ask(const base::json& req, const base::json& command) {
  auto question = command.find("question");
  std::string trimmed;
  if (question != command.end() && question->is_string())
    trimmed = std::string(text::trim_white_space(question->get_ref<const std::string&>()));
  if (trimmed.empty() || text::char_count(trimmed) > kMaxQuestionChars) {
    post_scope_error(req, kEnterQuestion);
    return;
  }
  auto token = command.find("token");
  if (!state_.reviewed || token == command.end() || !token->is_string() ||
      token->get_ref<const std::string&>() != state_.reviewed->token) {
    post_scope_error(req, kReviewBeforeAsking);
    return;
  }
  if (!knowledge_scope_is_valid(*state_.reviewed)) {
    reset_knowledge_assistant(kScopeExpired, false);
    post_scope_error(req, kReviewAgain);
    return;
  }
  auto mark = localai::AnswerRunningMark::try_take();
  if (!mark) {
    post_scope_error(req, kPreviousAnswerFinishing);
    return;
  }
  KnowledgeScope scope = std::move(*state_.reviewed);
  state_.reviewed.reset();
  scope.cancel = std::make_shared<std::atomic<bool>>(false);
  state_.active = scope;
  const store::ProfileStore* db = library_.store();
  if (db == nullptr) {
    reset_knowledge_assistant(kLibraryUnavailable, false);
    post_scope_error(req, kLibraryUnavailable);
    return;  // the mark goes with this frame
  }
  std::vector<PageRevision> pairs;
  for (const auto& page : scope.pages) pairs.push_back({page.id, page.revision});
  std::string scope_token = scope.token;
  KnowledgeJob job{scope_token,
                   std::move(trimmed),
                   scope,
                   std::move(pairs),
                   std::chrono::steady_clock::now() + kAnswerDeadline,
                   scope.cancel,
                   std::move(*mark),
                   host_.loop_poster()};
  // The job travels to the database thread and back; wherever it is dropped, its mark goes with it.
  store::submit_db_job(*db, [job = std::move(job), poster = db->poster, weak = weak_from_this()](
                                store::Connection& c) mutable {
    auto loaded = load_scope_pages(c, job.pairs);
    if (!poster) return;
    poster->post([job = std::move(job), loaded = std::move(loaded), weak](store::ContextRef) mutable {
      if (auto self = weak.lock()) self->start_knowledge_worker(std::move(job), std::move(loaded));
    });
  });
  post_scope_data(req, {{"running", true}, {"token", scope_token}});
  host_.arm_timer(std::chrono::duration_cast<std::chrono::milliseconds>(kAnswerDeadline),
                  [weak = weak_from_this(), scope_token] {
                    if (auto self = weak.lock()) self->knowledge_answer_timeout(scope_token);
                  });
}

localai::ScopeAsk KnowledgeAssistant::scope_ask(LoopPoster post) {
  return [post = std::move(post), weak = weak_from_this()](std::string token,
                                                           std::move_only_function<void(bool)> reply) {
    if (!post) return false;
    return post([weak, token = std::move(token), reply = std::move(reply)]() mutable {
      auto self = weak.lock();
      reply(self && self->step_allows(token));
    });
  };
}

void KnowledgeAssistant::start_knowledge_worker(KnowledgeJob job,
                                                base::Result<std::vector<localai::ScopePage>> loaded) {
  std::string token = job.token;
  if (!loaded || job.cancel->load() || !knowledge_scope_is_valid(job.scope)) {
    deliver_knowledge_answer(token, std::unexpected(std::string(kSelectionChanged)));
    return;
  }
  job.scope.pages = std::move(*loaded);
  auto ask = scope_ask(job.post);
  auto deliver = [post = job.post, weak = weak_from_this()](std::string token, localai::KnowledgeOutcome outcome) {
    post([weak, token = std::move(token), outcome = std::move(outcome)]() mutable {
      if (auto self = weak.lock()) self->deliver_knowledge_answer(token, std::move(outcome));
    });
  };
  try {
    base::spawn_named_thread("quorvel-map-agent", [job = std::move(job), ask = std::move(ask),
                                                   deliver = std::move(deliver)]() mutable {
      run_knowledge_worker(std::move(job), std::move(ask), std::move(deliver));
    }).detach();
  } catch (const std::system_error&) {
    deliver_knowledge_answer(token, std::unexpected(std::string(kCouldNotStartAssistant)));
  }
}

bool KnowledgeAssistant::step_allows(const std::string& token) {
  const auto& active = state_.active;
  return active && active->token == token && !(active->cancel && active->cancel->load()) &&
         knowledge_scope_is_valid(*active);
}

void KnowledgeAssistant::deliver_knowledge_answer(const std::string& token, localai::KnowledgeOutcome outcome) {
  if (!state_.active || state_.active->token != token) return;
  if (state_.active->cancel->load() || !knowledge_scope_is_valid(*state_.active)) {
    reset_knowledge_assistant(localai::kRevokedOrFiltered, false);
    return;
  }
  state_.active.reset();
  base::json message = {{"type", "knowledge.assistant.result"}, {"token", token}};
  if (outcome) message["result"] = base::json::parse(base::dump_compact(*outcome));
  else message["error"] = outcome.error();
  library_.post_to_chrome(message);
}

void KnowledgeAssistant::knowledge_answer_timeout(const std::string& token) {
  if (state_.active && state_.active->token == token) reset_knowledge_assistant(kAnswerTimedOutRevoked, false);
}

void run_knowledge_worker(KnowledgeJob job, localai::ScopeAsk ask,
                          std::move_only_function<void(std::string token, localai::KnowledgeOutcome)> deliver) {
  auto slot = localai::acquire_local_inference(true, job.cancel.get());
  if (!slot) {
    deliver(job.token, std::unexpected(std::string(localai::kAccessRevoked)));
    return;
  }
  std::string base_url = localai::local_model_base_url();
  localai::KnowledgeStep step{job.deadline, job.cancel, job.token, std::move(ask)};
  localai::KnowledgeOutcome outcome;
  if (auto stop = localai::check_knowledge_step(step)) {
    outcome = std::unexpected(*stop);
  } else if (!localai::check_local_model(base_url, job.scope.model, false)) {
    outcome = std::unexpected(std::string(kCouldNotVerifyModel));
  } else {
    outcome = localai::run_knowledge_assistant(job.scope.model, job.scope.pages, job.question, step, base_url);
  }
  slot.reset();
  deliver(job.token, std::move(outcome));
}

}  // namespace quorvel::library
