/*
 * Keeps track of the requests being served and lets each be stopped by a cancel or a deadline.
 * Registering puts an entry in the shared table and a context in the serving thread's local
 * storage; both share one atomic flag, so a cancel from another thread is seen at the next check.
 * Work for the main thread is posted with a copy of that context and a reply channel, while the
 * serving thread waits in short slices and checks its context in each. The serving thread must
 * release its key when done, which removes the entry and clears the context. Where both registry
 * mutexes are needed, mutex_ is taken before early_mutex_.
 */
#include "agent/requests.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "agent/service.h"
#include "app/once_values.h"
#include "base/instance.h"
#include "base/json_text.h"
#include "base/time.h"
#include "base/utf8.h"

namespace quorvel::agent {
namespace {

// The instance comes first, so the same id in two instances gives two keys. A number holds no
// colon, so an id with colons in it stays unambiguous.
std::string key_of(uint64_t instance, std::string_view id) {
  return std::to_string(instance) + ":" + std::string(id);
}

// The first `n` characters of `s` (whole UTF-8 sequences).
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t pos = 0, count = 0;
  while (pos < s.size() && count < n) {
    pos += std::max<std::size_t>(1, base::decode_utf8(s, pos).len);
    ++count;
  }
  // pos can pass the end if the last sequence is cut short, hence the min.
  return std::string(s.substr(0, std::min(pos, s.size())));
}

thread_local std::optional<RequestContext> tl_context;

}  // namespace

RequestRegistry::RequestRegistry(std::function<int64_t()> monotonic_ms)
    : clock_(monotonic_ms ? std::move(monotonic_ms) : std::function<int64_t()>(base::monotonic_ms)) {}

RequestRegistry& request_registry() {
  // Never deleted, so the raw registry pointers held in request contexts stay valid even while the
  // process exits.
  static RequestRegistry* registry = new RequestRegistry();
  return *registry;
}

std::optional<RequestContext>& current_request_context() { return tl_context; }

// The caller must hold early_mutex_.
void RequestRegistry::drop_expired_early_cancels(int64_t now) {
  std::erase_if(early_cancels_, [now](const auto& e) { return e.second <= now; });
}

std::expected<RequestRegistry::Registered, std::string> RequestRegistry::register_request(
    const base::json* request_id, const base::json* deadline_ms, std::string_view operation,
    const base::json& tab) {
  std::string id;
  // An id that is absent or not a string is replaced by a generated one; only a string that is
  // empty or over 128 bytes is refused.
  if (request_id && request_id->is_string()) {
    id = request_id->get<std::string>();
    if (id.empty() || id.size() > kMaxRequestIdBytes) return std::unexpected("Invalid request ID");
  } else {
    id = new_agent_token();
  }
  // Absent, non-integer and negative deadlines keep the default of 180000 ms, which is also the
  // ceiling: 5000 stays 5000, 500000 becomes 180000 and 0 becomes 1.
  int64_t budget = kDefaultDeadlineMs;
  if (deadline_ms && deadline_ms->is_number_integer()) {
    if (deadline_ms->is_number_unsigned()) {
      uint64_t n = deadline_ms->get<uint64_t>();
      // The minimum is taken while the number is unsigned, so a huge value cannot turn negative in
      // the cast.
      budget = n == 0 ? 1 : static_cast<int64_t>(std::min<uint64_t>(n, kDefaultDeadlineMs));
    } else if (int64_t n = deadline_ms->get<int64_t>(); n >= 0) {
      budget = n == 0 ? 1 : std::min<int64_t>(n, kDefaultDeadlineMs);
    }
  }
  std::string kept_operation = first_chars(operation, kKeptOperationChars);
  // What the listing writes after the request's elapsed time never changes: it is written once, here.
  std::string listed_tail = ",\"id\":";
  base::append_compact_string(listed_tail, id);
  listed_tail.append(",\"operation\":");
  base::append_compact_string(listed_tail, kept_operation);
  listed_tail.append(",\"tab\":");
  base::append_compact(listed_tail, tab);
  listed_tail.push_back('}');
  const int64_t now = clock_();
  auto flag = std::make_shared<std::atomic<bool>>(false);
  const uint64_t instance = base::current_instance_id();
  std::string key = key_of(instance, id);

  std::lock_guard lock(mutex_);
  if (entries_.contains(key)) return std::unexpected("Request ID already executing");
  {
    // mutex_ stays held across both lookups, and cancel() takes it first too. A cancel therefore
    // either finds the entry or has left its early record before this test; it cannot fall between
    // them.
    std::lock_guard early(early_mutex_);
    drop_expired_early_cancels(now);
    // The record is not used up here: the same id is refused again until the record expires.
    if (early_cancels_.contains(key)) return std::unexpected("Request cancelled before dispatch.");
  }
  if (entries_.size() >= kMaxRequestsInFlight) return std::unexpected("Control request capacity reached.");
  entries_.emplace(key, Entry{std::move(kept_operation), id, now, flag, now + budget, tab, instance,
                              std::move(listed_tail)});
  // Set only on success. The flag is the entry's own, which is how cancel() reaches this thread.
  tl_context = RequestContext{flag, now + budget, this};
  return Registered{key, id};
}

// Must run on the thread that registered the request, since the context cleared is the calling
// thread's. Copies of the context held by posted tasks keep the flag alive.
void RequestRegistry::release(const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    entries_.erase(key);
  }
  tl_context.reset();
}

bool RequestRegistry::cancel(std::string_view id) {
  if (id.empty() || id.size() > kMaxRequestIdBytes) return false;
  const std::string key = key_of(base::current_instance_id(), id);
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(key); it != entries_.end()) {
    // Only marks the request; it ends when its thread, or the main thread before starting the
    // command, next checks the flag.
    it->second.cancel->store(true);
    return true;
  }
  const int64_t now = clock_();
  std::lock_guard early(early_mutex_);
  drop_expired_early_cancels(now);
  // A repeated early cancel renews its 30 seconds. Once 256 unexpired ones are kept, a new id is
  // not recorded. The result is false in either case, as nothing was in flight.
  if (auto it = early_cancels_.find(key); it != early_cancels_.end()) {
    it->second = now + kEarlyCancelLifetimeMs;
  } else if (early_cancels_.size() < kMaxEarlyCancels) {
    early_cancels_.emplace(key, now + kEarlyCancelLifetimeMs);
  }
  return false;
}

void RequestRegistry::cancel_instance_requests() {
  const uint64_t instance = base::current_instance_id();
  std::lock_guard lock(mutex_);
  for (auto& [key, entry] : entries_) {
    if (entry.instance == instance) entry.cancel->store(true);
  }
}

base::json RequestRegistry::active_requests_json() const {
  // Parses the text form, so the two listings cannot differ in content.
  std::string text;
  append_active_requests(text);
  return base::json::parse(text);
}

void RequestRegistry::append_active_requests(std::string& out) const {
  const uint64_t instance = base::current_instance_id();
  const int64_t now = clock_();
  struct Item {
    const Entry* entry;
    bool cancelled;
  };
  // Held until the text is written, because the items point into entries_.
  std::lock_guard lock(mutex_);
  std::vector<Item> mine;
  for (const auto& [key, entry] : entries_) {
    if (entry.instance == instance) mine.push_back({&entry, entry.cancel->load()});
  }
  // The newest first, as the elapsed times rise.
  std::stable_sort(mine.begin(), mine.end(),
                   [](const Item& a, const Item& b) { return a.entry->started > b.entry->started; });
  // Members in the order an object's keys are sorted.
  out.push_back('[');
  for (const Item& item : mine) {
    if (item.entry != mine.front().entry) out.push_back(',');
    out.append(item.cancelled ? "{\"cancelled\":true,\"elapsed_ms\":" : "{\"cancelled\":false,\"elapsed_ms\":");
    // With a start at 1000 and now at 1250 this gives "elapsed_ms":250, and the stored tail
    // supplies the other members and the closing brace.
    out.append(std::to_string(now - item.entry->started));
    out.append(item.entry->listed_tail);
  }
  out.push_back(']');
}

std::size_t RequestRegistry::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::optional<std::string> request_interruption(const RequestContext& context) {
  // Tested before the deadline, so a request that is both cancelled and overdue reports the
  // cancel.
  if (context.cancel && context.cancel->load()) return std::string(kCancelledMessage);
  // The deadline was set on the registry's clock and means nothing on another one.
  const int64_t now = context.registry ? context.registry->now() : base::monotonic_ms();
  if (now >= context.deadline) return std::string(kDeadlineMessage);
  return std::nullopt;
}

std::optional<std::string> check_current_request() {
  if (!tl_context) return std::nullopt;
  return request_interruption(*tl_context);
}

std::optional<std::string> interruptible_pause(int64_t duration_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(duration_ms);
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (now >= end) break;
    if (auto message = check_current_request()) return message;
    // The last slice is shortened to the time left: 25 ms is slept as 10, 10 and 5.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now,
                                                                              std::chrono::milliseconds(kWaitSliceMs)));
  }
  // Catches an interruption during the last slice, and is the only check when the duration is zero
  // or less.
  return check_current_request();
}

int64_t ui_call_limit_ms(std::string_view op, const base::json& args) {
  if ((op != "evaluate" && op != "browser_script") || !args.is_object()) return kMainThreadAnswerLimitMs;
  auto async = args.find("_async_script");
  if (async == args.end() || *async != true) return kMainThreadAnswerLimitMs;
  // An asynchronous script gets its own timeout, held between 100 and 60000 ms, plus one second
  // for the answer to arrive: 5000 gives 6000, 0 gives 1100, 90000 gives 61000, and none gives
  // 31000.
  int64_t t = 30000;
  if (auto it = args.find("timeout_ms"); it != args.end() && it->is_number_integer()) {
    if (it->is_number_unsigned()) {
      t = static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), 60000));
      t = std::clamp<int64_t>(t, 100, 60000);
    } else if (int64_t n = it->get<int64_t>(); n >= 0) {
      t = std::clamp<int64_t>(n, 100, 60000);
    }
  }
  return t + 1000;
}

void ui_call_task(AgentHost& host, const CommandRunner& runner, const std::optional<RequestContext>& context,
                  uint64_t instance, const std::string& op, base::json args, Reply reply,
                  const std::shared_ptr<std::atomic<bool>>& taken) {
  // Set before the check below, so that even a refused request counts as taken by the main thread.
  if (taken) taken->store(true);
  if (context) {
    if (auto message = request_interruption(*context)) {
      reply.send(std::unexpected(*message));
      return;
    }
  }
  // Shared because the reply is needed in two places: inside the command when it runs, and after
  // the call when the instance is unavailable.
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  auto shared_args = std::make_shared<base::json>(std::move(args));
  // The lambda refers to runner and op by reference, so it must not outlive this call.
  auto outcome = host.run_in_instance(instance, [&runner, instance, &op, shared_args, shared_reply] {
    base::CurrentInstanceScope scope(instance);
    // A look changes nothing the other waits watch: it wakes none of them.
    if (op == "load_state") app::PageEventSignal::quiet_current_entry();
    runner(instance, op, std::move(*shared_args), std::move(*shared_reply));
  });
  if (outcome == AgentHost::InstanceRun::unavailable) {
    shared_reply->send(std::unexpected(std::string(kInstanceUnavailableMessage)));
  }
  // switch_failed: the reply is dropped unanswered with the task.
}

CommandResult ui_call(AgentHost& host, const CommandRunner& runner, std::string op, base::json args) {
  if (auto message = check_current_request()) return std::unexpected(*message);
  const int64_t limit = ui_call_limit_ms(op, args);
  auto [reply, receiver] = base::make_channel<CommandResult>();
  const uint64_t instance = base::current_instance_id();
  // Copied because the context is thread-local: the main thread cannot reach this thread's through
  // tl_context.
  auto context = tl_context;
  auto taken = std::make_shared<std::atomic<bool>>(false);
  // The task may run after this function has given up and returned, so it owns all it uses except
  // host, which must outlive it.
  host.post_to_main(0, [&host, runner, context, instance, op, args = std::move(args), reply = std::move(reply),
                        taken]() mutable {
    ui_call_task(host, runner, context, instance, op, std::move(args), std::move(reply), taken);
  });
  const int64_t start = base::monotonic_ms();
  for (;;) {
    // Comes before the receive, so an interruption wins over an answer that is already waiting.
    if (auto message = check_current_request()) return std::unexpected(*message);
    if (auto answer = receiver.recv_for(std::chrono::milliseconds(kWaitSliceMs))) return std::move(*answer);
    // The reply was dropped unsent, so waiting out the limit would bring nothing.
    if (receiver.disconnected()) return std::unexpected(std::string(kDisconnectedMessage));
    // This limit is separate from the request's deadline, and whichever comes first ends the wait.
    // Giving up does not stop a command that has already started.
    if (base::monotonic_ms() - start >= limit)
      return std::unexpected(std::string(taken->load() ? kBusyPageMessage : kNoAnswerMessage));
  }
}

}  // namespace quorvel::agent
