#include "verdict/scan_pool.h"

#include <cstdio>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "analysis/pipeline/provenance.h"
#include "base/free_memory.h"
#include "base/thread.h"
#include "html/document.h"
#include "verdict/page_key.h"

namespace quorvel::verdict {

void ScanQueue::push_latest(TabId tab, uint64_t serial) {
  for (auto& entry : entries_) {
    if (entry.first == tab) {
      entry.second = serial;
      return;
    }
  }
  if (entries_.size() >= kMaxQueuedTabs) return;
  entries_.emplace_back(tab, serial);
}

void ScanQueue::drop_tab(TabId tab) {
  std::erase_if(entries_, [tab](const auto& entry) { return entry.first == tab; });
}

std::optional<std::pair<TabId, uint64_t>> ScanQueue::pop_front() {
  if (entries_.empty()) return std::nullopt;
  auto front = entries_.front();
  entries_.pop_front();
  return front;
}

ScanPool::ScanPool(ScanPoster post, ScanPoolHooks hooks) : post_(std::move(post)), hooks_(std::move(hooks)) {
  if (!hooks_.analyzer)
    hooks_.analyzer = [](const analysis::PageInput& in, const analysis::ModelBundle* bundle) {
      return analysis::analyze_provenance(in, bundle);
    };
  if (!hooks_.decoder) hooks_.decoder = handle_page_report;
  if (!hooks_.give_back_memory)
    hooks_.give_back_memory = [] {
      html::release_parse_chunks();
      base::give_back_free_memory();
    };
  if (!hooks_.start_thread)
    hooks_.start_thread = [](std::string name, std::function<void()> body) {
      return base::spawn_named_thread(std::move(name), std::move(body));
    };
}

std::shared_ptr<ScanPool> ScanPool::start(ScanPoster post, ScanPoolHooks hooks, int workers) {
  std::shared_ptr<ScanPool> pool(new ScanPool(std::move(post), std::move(hooks)));
  for (int i = 0; i < workers; ++i) {
    std::string name = fmt::format("quorvel-scan-{}", i);
    try {
      pool->threads_.push_back(pool->hooks_.start_thread(name, [p = pool.get()] { p->run_worker(); }));
    } catch (const std::exception& e) {
      // Without workers no page is ever judged: say so.
      std::fputs(fmt::format("could not start scan worker {}: {}\n", name, e.what()).c_str(), stderr);
    }
  }
  if (pool->threads_.empty()) std::fputs("no scan worker is running; pages will not get verdicts\n", stderr);
  return pool;
}

ScanPool::~ScanPool() {
  {
    std::lock_guard lock(channel_mu_);
    closed_ = true;
  }
  channel_cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

bool ScanPool::try_send(Token token) {
  {
    std::lock_guard lock(channel_mu_);
    if (closed_ || threads_.empty() || channel_.size() >= kTokenChannelCapacity) return false;
    channel_.push_back(token);
  }
  channel_cv_.notify_one();
  return true;
}

std::optional<ScanPool::Token> ScanPool::recv(std::optional<std::chrono::milliseconds> wait, bool& closed) {
  std::unique_lock lock(channel_mu_);
  auto ready = [&] { return closed_ || !channel_.empty(); };
  if (wait)
    channel_cv_.wait_for(lock, *wait, ready);
  else
    channel_cv_.wait(lock, ready);
  // Tokens already sent are still served after the close, so a held job is not lost.
  if (!channel_.empty()) {
    Token t = channel_.front();
    channel_.pop_front();
    return t;
  }
  closed = closed_;
  return std::nullopt;
}

std::size_t ScanPool::tokens_in_channel() const {
  std::lock_guard lock(channel_mu_);
  return channel_.size();
}

ScanPool::Submitted ScanPool::submit_page_message(TabId tab, uint64_t serial, std::string_view frame_url,
                                                  std::string body) {
  Submitted out;
  if (body.size() <= kMaxInlineDecodeBytes) {
    out.path = MessagePath::decoded_here;
    out.report = hooks_.decoder(frame_url, body);
    if (out.report) out.page_key = deliver_scan_outcome(*out.report);
    return out;
  }
  if (body.size() > kMaxPageMessageBytes) return out;  // dropped
  std::lock_guard lock(messages_mu_);
  bool pending = messages_.contains(tab);
  if (!pending && !try_send({Token::page_message, tab})) {
    std::lock_guard qlock(queue_mu_);
    queue_.push_latest(tab, serial);
    out.path = MessagePath::queued;
    return out;
  }
  uint64_t sequence = ++sequence_counter_;
  latest_sequence_[tab] = sequence;
  messages_[tab] = PendingMessage{std::string(frame_url), std::move(body), serial, sequence};
  {
    std::lock_guard qlock(queue_mu_);
    queue_.drop_tab(tab);
  }
  out.path = pending ? MessagePath::replaced : MessagePath::handed_over;
  return out;
}

bool ScanPool::submit_scan_job(TabId tab, ScanJob job, uint64_t serial) {
  std::lock_guard lock(jobs_mu_);
  if (!jobs_.contains(tab) && !try_send({Token::scan_job, tab})) {
    std::lock_guard qlock(queue_mu_);
    queue_.push_latest(tab, serial);
    return false;
  }
  {
    std::lock_guard tlock(tickets_mu_);
    tickets_[tab] = job.ticket;
  }
  jobs_.insert_or_assign(tab, std::move(job));
  std::lock_guard qlock(queue_mu_);
  queue_.drop_tab(tab);
  return true;
}

void ScanPool::forget_scan_tab(TabId tab) {
  {
    std::lock_guard lock(jobs_mu_);
    jobs_.erase(tab);
  }
  {
    std::lock_guard lock(tickets_mu_);
    tickets_.erase(tab);
  }
  {
    std::lock_guard lock(messages_mu_);
    messages_.erase(tab);
    latest_sequence_.erase(tab);
  }
  std::lock_guard lock(queue_mu_);
  queue_.drop_tab(tab);
}

bool ScanPool::is_latest_message(TabId tab, uint64_t sequence) const {
  std::lock_guard lock(messages_mu_);
  auto it = latest_sequence_.find(tab);
  return it != latest_sequence_.end() && it->second == sequence;
}

std::vector<std::pair<TabId, uint64_t>> ScanPool::queued_tabs() const {
  std::lock_guard lock(queue_mu_);
  return {queue_.entries().begin(), queue_.entries().end()};
}

void ScanPool::run_job(TabId tab, std::size_t& input_bytes) {
  std::optional<ScanJob> job;
  {
    std::lock_guard lock(jobs_mu_);
    auto it = jobs_.find(tab);
    if (it == jobs_.end()) return;
    job = std::move(it->second);
    jobs_.erase(it);
  }
  input_bytes = job->input.html.size() + (job->input.text ? job->input.text->size() : 0);
  if (job->framed) input_bytes += job->framed->html.size() + (job->framed->text ? job->framed->text->size() : 0);
  {
    std::lock_guard lock(tickets_mu_);
    auto it = tickets_.find(tab);
    if (it == tickets_.end() || it->second != job->ticket) return;  // the tab moved on or was closed
  }
  std::optional<analysis::ProvenanceReport> report = analysis::analyze_page(job->input, hooks_.analyzer);
  if (!report) {
    post_(ScanFailedEvent{tab, job->ticket});
    return;
  }
  if (job->framed) {
    std::optional<analysis::ProvenanceReport> framed = analysis::analyze_page(*job->framed, hooks_.analyzer);
    if (!framed) {
      post_(ScanFailedEvent{tab, job->ticket});
      return;
    }
    // The covering frame speaks for the page where it impersonates worse; its being AI-built is its own.
    if (analysis::impersonates_worse(*framed, *report)) {
      report = std::move(framed);
      report->framed = true;
    }
  }
  report->sign_in = job->sign_in;
  post_(ScanResultEvent{std::make_shared<analysis::ProvenanceReport>(std::move(*report)), tab, job->ticket});
}

void ScanPool::decode_message(TabId tab) {
  std::optional<PendingMessage> message;
  {
    std::lock_guard lock(messages_mu_);
    auto it = messages_.find(tab);
    if (it == messages_.end()) return;
    message = std::move(it->second);
    messages_.erase(it);
  }
  std::optional<PageReport> report;
  try {
    report = hooks_.decoder(message->frame_url, message->body);
  } catch (...) {
    std::fputs("content parse panicked; message dropped\n", stderr);
    return;
  }
  if (!report) return;
  std::optional<uint64_t> key = deliver_scan_outcome(*report);
  post_(MessageDecodedEvent{std::move(*report), tab, message->sequence, message->serial, key});
}

void ScanPool::handle_token(const Token& token) {
  if (token.kind == Token::page_message) {
    decode_message(token.tab);
    return;
  }
  std::size_t input_bytes = 0;
  try {
    run_job(token.tab, input_bytes);
  } catch (...) {
    std::fputs("scan job panicked; worker continues\n", stderr);
  }
  if (input_bytes >= kGiveBackAfterInputBytes) hooks_.give_back_memory();
}

void ScanPool::run_worker() {
  while (true) {
    bool queue_empty;
    {
      std::lock_guard lock(queue_mu_);
      queue_empty = queue_.empty();
    }
    bool closed = false;
    std::optional<Token> token = recv(queue_empty ? std::nullopt : std::optional(kQueueDrainWait), closed);
    if (closed) return;
    if (token) handle_token(*token);
    std::optional<std::pair<TabId, uint64_t>> entry;
    {
      std::lock_guard lock(queue_mu_);
      entry = queue_.pop_front();
    }
    if (entry) post_(RescanLaterEvent{entry->first, entry->second});
  }
}

}  // namespace quorvel::verdict
