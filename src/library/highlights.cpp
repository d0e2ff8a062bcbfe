#include "library/highlights.h"

#include <cstdio>
#include <system_error>
#include <thread>

#include "base/random.h"
#include "base/thread.h"
#include "library/save_eligibility.h"
#include "localai/inference_slot.h"
#include "localai/ollama_client.h"
#include "localai/quote_explanation.h"
#include "store/knowledge/knowledge_pages.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace quorvel::library {

namespace {

base::json request_of(const base::json& command) {
  auto it = command.find("req");
  return it == command.end() ? base::json(nullptr) : *it;
}

const std::string* text_field(const base::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

base::Result<std::string> random_token() {
  auto bytes = base::random_bytes(16);
  if (!bytes) return std::unexpected(bytes.error());
  return base::hex_encode(*bytes);
}

std::string highlight_copy_text(const PendingHighlight& selection) {
  return selection.text + "\n\n" + selection.title + "\n" + selection.url;
}

bool is_knowledge_refusal(const base::Error& error) {
  for (auto text : {store::kAlreadySaved, store::kMapFull, store::kNoPageId, store::kPageChanged,
                    store::kInvalidConnection, store::kTooManyTags, store::kBadTag, store::kNoSuchSavedPage})
    if (error.message == text) return true;
  return false;
}

void save_quote_job(const store::ProfileStore& store, QuoteToSave quote, QuoteSaved then) {
  store::submit_db_query(
      store,
      [quote = std::move(quote)](store::Connection& c) {
        return store::save_knowledge_page(c, quote.url, quote.title, quote.excerpt, quote.note, "", {});
      },
      [then = std::move(then)](shell::BrowserContext&, base::Result<std::string> saved) mutable {
        then(std::move(saved));
      });
}

QuoteExplainer default_quote_explainer() {
  return [](const std::string& model, const std::string& quotation) {
    return localai::explain_quotation(model, quotation);
  };
}

std::shared_ptr<Highlights> Highlights::create(LibraryHost& library, KnowledgeHost& host, QuoteExplainer explain) {
  return std::shared_ptr<Highlights>(new Highlights(library, host, std::move(explain)));
}

void Highlights::reply(const base::json& req, base::json data) {
  library_.post_to_chrome({{"type", "highlight"}, {"req", req}, {"data", std::move(data)}});
}

void Highlights::reply_error(const base::json& req, std::string_view text) {
  library_.post_to_chrome({{"type", "highlight"}, {"req", req}, {"error", text}});
}

void Highlights::highlight_preview(TabId tab, const base::json& message) {
  if (!message.is_object()) return;
  const std::string* url = text_field(message, "url");
  const std::string* selected = text_field(message, "text");
  const std::string* action = text_field(message, "action");
  if (!url || !selected || !action) return;
  if (*action != "save" && *action != "copy" && *action != "explain") return;
  if (host_.active_tab_id() != tab) return;
  if (host_.has_devtools_port()) return;
  auto facts = host_.page(tab);
  if (!facts || facts->url != *url || facts->loading) return;
  // The limit is the trimmed selection's; the text kept is the one the page sent.
  const std::string_view trimmed = text::trim_white_space(*selected);
  if (trimmed.empty() || text::char_count(trimmed) > kMaxHighlightChars) return;
  auto token = random_token();
  if (!token) return;

  PendingHighlight made{*token, tab, facts->nav, *url, facts->title, *selected, library_.monotonic_ms(), false};
  auto refusal = save_refusal(*facts);
  library_.post_to_chrome({{"type", "highlight.preview"},
                           {"token", made.token},
                           {"tab", tab},
                           {"url", made.url},
                           {"title", made.title},
                           {"text", made.text},
                           {"action", *action},
                           {"save_error", refusal ? base::json(*refusal) : base::json(nullptr)}});
  pending_ = std::move(made);
}

bool Highlights::selection_is_fresh(const PendingHighlight& selection) {
  int64_t elapsed_ms = library_.monotonic_ms() - selection.created_ms;
  if (elapsed_ms > 0 && elapsed_ms / 1000 >= kSelectionLifetimeSeconds) return false;
  if (host_.active_tab_id() != selection.tab) return false;
  auto facts = host_.page(selection.tab);
  // A private tab's selection stays usable: it is explained on this computer and copied, and only saving
  // refuses it (save eligibility, with its own message).
  return facts && facts->url == selection.url && facts->nav == selection.nav && !facts->loading;
}

void Highlights::on_tab_closed(TabId tab) {
  if (pending_ && pending_->tab == tab) pending_.reset();
}

void Highlights::on_load_started(TabId tab) {
  if (pending_ && pending_->tab == tab) pending_.reset();
}

void Highlights::handle_highlight_command(const base::json& command) {
  base::json req = request_of(command);
  const std::string* cmd = text_field(command, "cmd");
  const std::string* token = text_field(command, "token");
  bool token_matches = pending_ && token && *token == pending_->token;
  if (cmd && *cmd == "highlight.close") {
    if (token_matches) pending_.reset();
    return;
  }
  if (!token_matches || !selection_is_fresh(*pending_)) {
    reply_error(req, kSelectionExpired);
    return;
  }
  if (pending_->busy) {
    reply_error(req, kWaitForAction);
    return;
  }
  if (cmd && *cmd == "highlight.explain") explain(req);
  else if (cmd && *cmd == "highlight.copy") copy(req);
  else if (cmd && *cmd == "highlight.save") save(req, command);
  else reply_error(req, kUnknownHighlightAction);
}

void Highlights::explain(const base::json& req) {
  auto model = host_.local_model();
  if (!model || !localai::is_valid_model_tag(*model) || localai::is_cloud_model_tag(*model)) {
    reply_error(req, kChooseOnDeviceModel);
    return;
  }
  auto guard = localai::try_acquire_local_inference();
  if (!guard) {
    reply_error(req, kLocalModelBusy);
    return;
  }
  pending_->busy = true;
  auto worker = [guard = std::move(*guard), model = *model, selection = *pending_, req, explain = explain_,
                 post = host_.loop_poster(), weak = weak_from_this()]() mutable {
    auto outcome = explain(model, selection.text);
    // The slot is free again before the result reaches the main thread.
    { auto released = std::move(guard); }
    post([weak, selection = std::move(selection), model = std::move(model), req = std::move(req),
          outcome = std::move(outcome)]() mutable {
      if (auto self = weak.lock())
        self->deliver_quote_explanation(std::move(selection), std::move(model), std::move(req), std::move(outcome));
    });
  };
  try {
    base::spawn_named_thread("highlight-explain", std::move(worker)).detach();
  } catch (const std::system_error&) {
    pending_->busy = false;
    reply_error(req, kCouldNotStartExplanation);
  }
}

void Highlights::copy(const base::json& req) {
  if (!host_.copy_text(highlight_copy_text(*pending_))) {
    reply_error(req, kCouldNotCopy);
    return;
  }
  reply(req, {{"message", kCopiedWithSource}});
}

void Highlights::save(const base::json& req, const base::json& command) {
  auto facts = host_.page(pending_->tab);
  if (!facts) {
    reply_error(req, kQuoteNotEligible);
    return;
  }
  auto eligibility = check_save_eligibility(*facts);
  auto* eligible = std::get_if<Eligible>(&eligibility);
  if (!eligible) {
    reply_error(req, kQuoteNotEligible);
    return;
  }
  const std::string* note = text_field(command, "note");
  if (!note || text::char_count(*note) > kMaxQuoteNoteChars) {
    reply_error(req, kNoteTooLong);
    return;
  }
  QuoteToSave quote;
  quote.url = eligible->url;
  quote.title = text::trim_white_space(pending_->title).empty()
                    ? eligible->url
                    : std::string(text::first_chars(pending_->title, kMaxSavedTitleChars));
  quote.excerpt = pending_->text;
  quote.note = *note;
  pending_->busy = true;
  bool asked = host_.read_page_if_no_secret_fields(
      pending_->tab, [weak = weak_from_this(), selection = *pending_, req, quote](std::optional<std::string> answer) mutable {
        if (auto self = weak.lock())
          self->continue_quote_save(std::move(answer), std::move(selection), std::move(req), std::move(quote));
      });
  if (!asked) {
    pending_->busy = false;
    reply_error(req, kCouldNotCheckPage);
  }
}

void Highlights::clear_busy_for(std::string_view token) {
  if (pending_ && pending_->token == token) pending_->busy = false;
}

void Highlights::deliver_quote_explanation(PendingHighlight selection, std::string model, base::json req,
                                           std::expected<std::string, std::string> reply_text) {
  auto chosen = host_.local_model();
  if (!selection_is_fresh(selection) || !chosen || *chosen != model || !pending_ ||
      pending_->token != selection.token)
    return;
  pending_->busy = false;
  if (reply_text) reply(req, {{"answer", *reply_text}});
  else reply_error(req, reply_text.error());
}

void Highlights::continue_quote_save(std::optional<std::string> answer, PendingHighlight selection, base::json req,
                                     QuoteToSave quote) {
  bool passed = answer && (*answer == "true" || *answer == "\"true\"");
  bool same = pending_ && pending_->token == selection.token;
  std::optional<PageFacts> facts = host_.page(selection.tab);
  if (!passed || !selection_is_fresh(selection) || !same || !facts || save_refusal(*facts)) {
    clear_busy_for(selection.token);
    reply_error(req, kPageChangedNothingSaved);
    return;
  }
  const store::ProfileStore* db = library_.store();
  if (db == nullptr) {
    clear_busy_for(selection.token);
    reply_error(req, kLibraryUnavailable);
    return;
  }
  save_quote_job(*db, std::move(quote),
                 [weak = weak_from_this(), token = selection.token, req](base::Result<std::string> saved) mutable {
                   if (auto self = weak.lock()) self->deliver_quote_saved(std::move(token), std::move(req), std::move(saved));
                 });
}

void Highlights::deliver_quote_saved(std::string token, base::json req, base::Result<std::string> saved) {
  clear_busy_for(token);
  if (saved) {
    reply(req, {{"id", *saved}, {"message", kQuoteSaved}});
    return;
  }
  if (is_knowledge_refusal(saved.error())) {
    reply_error(req, saved.error().message);
    return;
  }
  std::fprintf(stderr, "quote save failed: %s\n", saved.error().to_string().c_str());
  reply_error(req, kCouldNotSaveQuote);
}

}  // namespace quorvel::library
