#include "localai/research_loop.h"

#include <set>
#include <thread>

#include "app/net_policy.h"
#include "base/strings.h"
#include "chrome/helpers.h"
#include "localai/local_state.h"
#include "localai/research_tabs.h"
#include "localai/reply_channel.h"
#include "localai/runtime.h"
#include "text/unicode.h"
#include "text/utf8.h"
#include "url/percent_encoding.h"

namespace quorvel::localai {

namespace embedded {
extern const std::string_view kSearchResultsScript;
}

using base::ordered_json;

namespace {

constexpr std::string_view kFirstObservation = "No searches or pages read yet.";
constexpr std::string_view kSearchLimit = "Search limit reached. Open a result or answer using the pages already read.";
constexpr std::string_view kSearchDone = "Search completed. Choose an index to open and read a page before answering.";
constexpr std::string_view kPageLimit = "Page limit reached. Answer using pages already read.";
constexpr std::string_view kBadIndex = "Invalid result index. Select an index from results.";
constexpr std::string_view kAlreadyRead = "This page was already read. Answer or select another result.";
constexpr std::string_view kNoPageYet = "No page has been read. Search and open a result before answering.";
constexpr std::string_view kNoResults = "Search page has no readable results; check the search tab for a challenge";
constexpr std::string_view kLimitWithPages =
    "The browsing limit was reached. The sources below were read, but Qwen did not finish an answer. Try a more "
    "focused question.";
constexpr std::string_view kLimitWithoutPages =
    "I could not read a public page within the browsing limit. Try a more specific question.";

std::string error_text(const base::Error& e) { return e.to_string(); }

class Loop {
 public:
  Loop(const std::string& question, const ResearchDeps& deps) : question_(question), deps_(deps) {
    state_.observation = kFirstObservation;
    state_.question = question;
  }

  std::expected<ResearchOutcome, std::string> run() {
    auto start = now();
    for (state_.step = 0; state_.step < kMaxResearchActions; ++state_.step) {
      if (stopped()) return stop();
      if (now() - start >= deps_.timings.time_limit) return std::unexpected(std::string("Research reached its time limit"));
      auto text = deps_.next_action(research_state_text(state_));
      if (!text) return std::unexpected(text.error());
      auto action = read_research_action(*text);
      if (!action) return std::unexpected(action.error());
      if (stopped()) return stop();
      std::optional<std::expected<ResearchOutcome, std::string>> end;
      if (auto* s = std::get_if<SearchAction>(&*action)) search(s->query);
      else if (auto* o = std::get_if<OpenAction>(&*action)) end = open(o->index);
      else end = answer(std::get<AnswerAction>(*action).text);
      if (end) return std::move(*end);
    }
    if (stopped()) return stop();
    return outcome(std::string(state_.pages.empty() ? kLimitWithoutPages : kLimitWithPages));
  }

 private:
  std::chrono::steady_clock::time_point now() const { return deps_.clock ? deps_.clock() : std::chrono::steady_clock::now(); }
  bool stopped() const { return deps_.stop != nullptr && deps_.stop->load(std::memory_order_relaxed); }
  static std::unexpected<std::string> stop() { return std::unexpected(std::string(kResearchStopped)); }
  ResearchOutcome outcome(std::string answer) { return {std::move(answer), state_.pages, steps_}; }

  void note_step(std::string text) {
    if (deps_.progress) deps_.progress(text);
    steps_.push_back(std::move(text));
  }

  void search(const std::string& query) {
    if (used_.size() >= kMaxResearchQueries || !used_.insert(query).second) {
      state_.observation = kSearchLimit;
      return;
    }
    note_step("Search: " + query);
    auto found = run_search(query);
    if (!found) {
      state_.observation = "Search failed: " + found.error() + ". Do not pretend to have browsed.";
      return;
    }
    state_.results = std::move(*found);
    state_.observation = kSearchDone;
  }

  std::expected<std::vector<SearchResult>, std::string> run_search(const std::string& query) {
    if (text::trim_white_space(query).empty() || text::char_count(query) > kMaxQueryChars)
      return std::unexpected(std::string("Search query must be 1–300 characters"));
    // Nothing may leave the computer under Local only, and a search tab would.
    if (app::local_only()) return std::unexpected(std::string(kLocalOnlyResearch));
    std::string address = search_address(deps_.engine, query);
    ReplyChannel<std::optional<uint64_t>> opened;
    auto open_reply = opened.take_sender();
    deps_.post([open_reply = std::move(open_reply), address](LocalAiHost& host) {
      ResearchTabs* tabs = host.research_tabs();
      open_reply->send(tabs != nullptr ? tabs->open_private_tab(address) : std::nullopt);
    });
    switch (opened.wait_for(deps_.timings.open_wait)) {
      case ReplyChannel<std::optional<uint64_t>>::Wait::timed_out:
        return std::unexpected(std::string("The browser did not open the search tab in time"));
      case ReplyChannel<std::optional<uint64_t>>::Wait::closed:
        return std::unexpected(std::string("The browser dropped the request to open the search tab"));
      case ReplyChannel<std::optional<uint64_t>>::Wait::answered:
        break;
    }
    if (!opened.value()) return std::unexpected(std::string("Could not open search tab"));
    uint64_t tab = *opened.value();
    std::string script = search_results_script(deps_.engine);
    for (int attempt = 0; attempt < deps_.timings.poll_attempts; ++attempt) {
      if (stopped()) return std::unexpected(std::string(kResearchStopped));
      ReplyChannel<std::string> polled;
      auto reply = polled.take_sender();
      deps_.post([reply = std::move(reply), tab, script](LocalAiHost& host) {
        if (ResearchTabs* tabs = host.research_tabs())
          tabs->evaluate_with_reply(tab, script, [reply](std::string json) { reply->send(std::move(json)); });
      });
      // A poll left unanswered (the view not ready, the tab gone) is no reply, like one that is late.
      if (polled.wait_for(deps_.timings.poll_wait) == ReplyChannel<std::string>::Wait::answered) {
        auto results = parse_search_reply(polled.value());
        if (results) return results;
      }
      std::this_thread::sleep_for(deps_.timings.poll_pause);
    }
    return std::unexpected(std::string(kNoResults));
  }

  std::optional<std::expected<ResearchOutcome, std::string>> open(uint64_t index) {
    if (state_.pages.size() >= kMaxResearchPages) {
      state_.observation = kPageLimit;
      return std::nullopt;
    }
    if (index >= state_.results.size()) {
      state_.observation = kBadIndex;
      return std::nullopt;
    }
    std::string address = state_.results[index].url;
    for (const auto& p : state_.pages) {
      if (p.url == address) {
        state_.observation = kAlreadyRead;
        return std::nullopt;
      }
    }
    note_step("Open and read: " + address);
    std::expected<PageRead, std::string> read =
        app::local_only() ? std::unexpected(std::string(kLocalOnlyResearch)) : deps_.read_page(address, question_);
    if (!read) {
      state_.observation = "Page read failed: " + read.error() + ". Try another result or report the limitation.";
      state_.results.erase(state_.results.begin() + static_cast<std::ptrdiff_t>(index));
      return std::nullopt;
    }
    state_.observation = "READ PAGE " + read->page.url + " completed. Use read_pages evidence to answer.";
    state_.pages.push_back(std::move(read->page));
    if (stopped()) return stop();
    if (read->heading_answer) return outcome(std::move(*read->heading_answer));
    return std::nullopt;
  }

  std::optional<std::expected<ResearchOutcome, std::string>> answer(const std::string& text) {
    if (state_.pages.empty()) {
      state_.observation = kNoPageYet;
      return std::nullopt;
    }
    if (text::trim_white_space(text).empty() || text.size() > kMaxAnswerBytes)
      return std::unexpected(std::string("Qwen returned an invalid answer"));
    if (text::char_count(text) < kAnswerMarkChars) return outcome(text);
    return outcome(text + "… [Answer length limit reached]");
  }

  const std::string& question_;
  const ResearchDeps& deps_;
  ResearchState state_;
  std::vector<std::string> steps_;
  std::set<std::string> used_;
};

}  // namespace

std::expected<Action, std::string> read_research_action(std::string_view text) {
  base::JsonLimits limits;
  limits.refuse_duplicate_keys = true;
  auto parsed = base::parse_json(text, limits);
  if (!parsed) return std::unexpected(error_text(parsed.error()));
  const auto& v = *parsed;
  if (!v.is_object()) return std::unexpected(std::string("A research action must be a JSON object"));
  auto tool = v.find("tool");
  if (tool == v.end()) return std::unexpected(std::string("The research action has no \"tool\""));
  if (!tool->is_string()) return std::unexpected(std::string("The research action's \"tool\" is not a text"));
  const std::string& name = tool->get_ref<const std::string&>();
  std::string_view own;
  if (name == "search") own = "query";
  else if (name == "open") own = "index";
  else if (name == "answer") own = "text";
  else return std::unexpected("Unknown research tool \"" + name + "\"");
  for (const auto& [key, value] : v.items()) {
    if (key != "tool" && key != own) return std::unexpected("Unknown field \"" + key + "\" in a research action");
  }
  auto it = v.find(own);
  if (it == v.end()) return std::unexpected("The research action has no \"" + std::string(own) + "\"");
  if (name == "open") {
    if (!it->is_number_unsigned())
      return std::unexpected(std::string("The research action's \"index\" is not a whole number from 0"));
    return OpenAction{it->get<uint64_t>()};
  }
  if (!it->is_string()) return std::unexpected("The research action's \"" + std::string(own) + "\" is not a text");
  if (name == "search") return SearchAction{it->get<std::string>()};
  return AnswerAction{it->get<std::string>()};
}

std::string search_address(const SearchEngine& engine, std::string_view query) {
  std::string encoded = url::percent_encode(query, url::EncodeSet::kFormUrlencoded);
  std::string plus;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded.compare(i, 3, "%20") == 0) {
      plus += '+';
      i += 2;
    } else {
      plus += encoded[i];
    }
  }
  return engine.root + "?q=" + plus;
}

std::string search_results_script(const SearchEngine& engine) {
  std::string script(embedded::kSearchResultsScript);
  constexpr std::string_view kMark = "/*@HOSTS@*/[]";
  auto at = script.find(kMark);
  if (at != std::string::npos) script.replace(at, kMark.size(), base::dump_compact(base::json(engine.hosts)));
  return script;
}

std::expected<std::vector<SearchResult>, std::string> parse_search_reply(std::string_view reply) {
  std::string inner(reply);
  if (auto outer = base::parse_json(reply); outer && outer->is_string()) inner = outer->get<std::string>();
  auto list = base::parse_json(inner);
  if (!list || !list->is_array()) return std::unexpected(std::string("Search returned no result list"));
  std::vector<SearchResult> results;
  for (const auto& item : *list) {
    if (results.size() >= kMaxResearchResults) break;
    if (!item.is_object()) continue;
    auto u = item.find("url");
    if (u == item.end() || !u->is_string() || !validate_research_url(u->get_ref<const std::string&>())) continue;
    SearchResult r;
    r.url = u->get<std::string>();
    auto t = item.find("title");
    std::string title = t != item.end() && t->is_string() ? t->get<std::string>() : r.url;
    r.title = std::string(text::first_chars(title, kMaxPageTitleChars));
    results.push_back(std::move(r));
  }
  if (results.empty()) return std::unexpected(std::string(kNoResults));
  return results;
}

std::string research_state_text(const ResearchState& state) {
  ordered_json s = ordered_json::object();
  s["observation"] = state.observation;
  s["question"] = state.question;
  ordered_json pages = ordered_json::array();
  for (const auto& p : state.pages) {
    ordered_json page = ordered_json::object();
    page["text"] = std::string(text::first_chars(p.text, 1100));
    page["url"] = p.url;
    pages.push_back(std::move(page));
  }
  s["read_pages"] = std::move(pages);
  s["remaining_actions"] = kMaxResearchActions - 1 - state.step;
  ordered_json results = ordered_json::array();
  for (std::size_t i = 0; i < state.results.size(); ++i) {
    ordered_json r = ordered_json::object();
    r["index"] = i;
    r["title"] = std::string(text::first_chars(state.results[i].title, 80));
    r["url"] = std::string(text::first_chars(state.results[i].url, 120));
    results.push_back(std::move(r));
  }
  s["results"] = std::move(results);
  return base::dump_compact(s);
}

ResearchDeps default_research_deps(const std::string& model_path, TaskPoster post, std::optional<uint32_t> req) {
  ResearchDeps deps;
  deps.next_action = [model_path](const std::string& state) -> std::expected<std::string, std::string> {
    auto answer = run_embedded_model(model_path, state, EmbeddedMode::Research, std::nullopt);
    if (!answer) return std::unexpected(answer.error());
    return answer->text;
  };
  deps.read_page = [](const std::string& url, const std::string& question) { return read_public_page(url, question); };
  deps.progress = [post, req](const std::string& text) {
    if (!post) return;
    post([text, req](LocalAiHost& host) {
      host.post_to_chrome(chrome::with_request_id(req.has_value(), req.value_or(0),
                                                  base::json{{"type", "local.chat"}, {"progress", text}}));
    });
  };
  deps.post = std::move(post);
  deps.stop = &local_ai_flags().stop;
  return deps;
}

std::expected<ResearchOutcome, std::string> run_web_research(const std::string& question, const ResearchDeps& deps) {
  return Loop(question, deps).run();
}

}  // namespace quorvel::localai
