/*
 * Runs a loopback HTTP control API and publishes the address and token a client needs in JSON
 * record files. start_control_api opens the listener if there is none and registers the current
 * instance; the accept loop then gives each connection a slot and a detached thread, which reads
 * requests, checks them and passes them to the request handler. The bearer token picks the browser
 * instance a request acts on. Until a connection has shown a valid token it sits in a list from
 * which the accept loop may cut it to make room. Separate mutexes guard the main record, the
 * instance records, that list and the wait for slots.
 */
#include "agent/service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "agent/busy_refusal.h"
#include "app/folders.h"
#include "base/env.h"
#include "base/files.h"
#include "base/instance.h"
#include "base/random.h"
#include "base/time.h"

namespace quorvel::agent {
namespace fs = std::filesystem;

namespace {

void console(const std::string& line) {
  // One buffer and one fwrite keep a message in one piece when several threads print at once.
  std::string out = "agent mode: " + line + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

std::string url_of(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

base::json error_body(std::string_view message) {
  return base::json{{"ok", false}, {"error", std::string(message)}};
}

// Record files: pretty JSON, two-space indentation, no line end after the closing brace, 0600.
base::Status write_record(const fs::path& path, const base::json& value) {
  return base::write_file_atomic(path, base::dump_pretty(value));
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim_space(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

// The words are views into s, so the text behind s has to outlive them. Runs of blanks produce no
// empty words.
std::vector<std::string_view> split_space(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (i < s.size()) {
    while (i < s.size() && sp(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !sp(s[i])) ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

// Takes plain decimal digits only, so empty text, signs and blanks give no value.
std::optional<uint64_t> parse_unsigned(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying so that v cannot wrap: at v = 1844674407370955161 the digit 5
    // still fits and gives UINT64_MAX, while 6 lowers the limit to 1844674407370955160 and is
    // refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Starts a detached thread with a 2 MiB stack; false when the system refuses.
bool start_detached(std::move_only_function<void()> body) {
  // pthread_create passes a single pointer, so the job is boxed on the heap. The new thread takes
  // ownership; when no thread starts, the box is deleted here instead, along with whatever the job
  // captured.
  auto* boxed = new std::move_only_function<void()>(std::move(body));
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    delete boxed;
    return false;
  }
  pthread_attr_setstacksize(&attr, kThreadStackBytes);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        std::unique_ptr<std::move_only_function<void()>> job(static_cast<std::move_only_function<void()>*>(arg));
        // An exception leaving a thread's start function would end the whole process; a
        // std::exception is logged instead and ends just this thread.
        try {
          (*job)();
        } catch (const std::exception& e) {
          console(std::string("request failed: ") + e.what());
        }
        return nullptr;
      },
      boxed);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete boxed;
    return false;
  }
  return true;
}

}  // namespace

base::json main_record_json(const ConnectionRecord& record, const std::string& version) {
  return base::json{{"cdp_port", nullptr},
                    {"id", record.id},
                    {"pid", static_cast<int64_t>(::getpid())},
                    {"token", record.token},
                    {"url", url_of(record.port)},
                    {"version", version}};
}

// Carries the instance number that main_record_json lacks. For instance 0 it replaces the main
// record's file in the connections folder, while the control file keeps the main form.
base::json instance_record_json(const ConnectionRecord& record, uint64_t instance, const std::string& version) {
  return base::json{{"id", record.id},
                    {"instance", instance},
                    {"pid", static_cast<int64_t>(::getpid())},
                    {"token", record.token},
                    {"url", url_of(record.port)},
                    {"version", version}};
}

std::string new_agent_token() {
  // 24 bytes become 48 hex characters, which also suit a file name, as record ids need. Without
  // system randomness the process aborts rather than go on with a predictable token.
  auto bytes = base::random_bytes(24);
  if (!bytes) {
    std::fputs("no system randomness for the agent token\n", stderr);
    std::abort();
  }
  return base::hex_encode(*bytes);
}

std::optional<fs::path> default_connections_dir() {
  // The environment variable wins when it is set and not empty; otherwise the application's data
  // folder is used, and with neither there is no folder.
  if (auto dir = base::env_var_with_legacy_prefixes("QUORVEL_PROFILE_DIR"); dir && !dir->empty()) {
    return fs::path(*dir) / kConnectionsFolderName;
  }
  if (const auto& data = app::data_dir()) return *data / kConnectionsFolderName;
  return std::nullopt;
}

ControlService::ControlService(std::shared_ptr<AgentHost> host, uint16_t control_port)
    : host_(std::move(host)), control_port_(control_port) {}

ControlService::~ControlService() {
  // The accept loop holds a shared_ptr to this service, so the destructor cannot run, and the
  // descriptor number cannot be reused, while that loop is still accepting on it.
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

// Stored without a lock although connection threads read it, so it has to be set before the
// control API is started.
void ControlService::set_request_handler(RequestHandler handler) { handler_ = std::move(handler); }

std::shared_ptr<const ConnectionRecord> ControlService::main_connection() const {
  std::lock_guard lock(main_mutex_);
  return main_;
}

// Instance 0 stands for the main connection, which is kept apart from instances_. The returned
// shared_ptr keeps a record usable even if the instance is forgotten meanwhile.
std::shared_ptr<const ConnectionRecord> ControlService::instance_connection(uint64_t instance) const {
  if (instance == 0) return main_connection();
  std::lock_guard lock(instances_mutex_);
  auto it = instances_.find(instance);
  return it == instances_.end() ? nullptr : it->second;
}

std::shared_ptr<const ConnectionRecord> ControlService::current_connection() const {
  return instance_connection(base::current_instance_id());
}

std::optional<uint16_t> ControlService::port() const {
  auto main = main_connection();
  if (!main) return std::nullopt;
  return main->port;
}

std::size_t ControlService::listed_count() const {
  std::lock_guard lock(open_mutex_);
  return open_connections_.size();
}

std::optional<fs::path> ControlService::record_path(const ConnectionRecord& record) {
  auto dir = host_->connections_dir();
  if (!dir) return std::nullopt;
  return *dir / (record.id + ".json");
}

std::expected<void, std::string> ControlService::open_listener() {
  // Called with the Personal instance current; ends without a listener on any failure, printing why.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    console("could not open the control port: " + base::errno_text(errno));
    return {};
  }
  // Lets the port be bound again while connections of an earlier run still linger in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(control_port_);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, kListenBacklog) != 0) {
    console("could not open the control port: " + base::errno_text(errno));
    ::close(fd);
    return {};
  }
  // With control_port_ 0 the system picks a free port, so the real number is read back for the
  // record.
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    console("could not open the control port: " + base::errno_text(errno));
    ::close(fd);
    return {};
  }
  auto record = std::make_shared<ConnectionRecord>();
  record->port = ntohs(addr.sin_port);
  record->token = new_agent_token();
  record->id = new_agent_token();

  auto dir = host_->connections_dir();
  if (!dir) {
    ::close(fd);
    return {};
  }
  const std::string version = host_->program_version();
  const fs::path record_file = *dir / (record->id + ".json");
  // The socket already listens at this point, so a client that finds the record right away waits
  // in the backlog instead of being turned away.
  if (!base::make_private_dir(*dir) || !write_record(record_file, main_record_json(*record, version))) {
    console("could not register this browser window");
    ::close(fd);
    return {};
  }
  if (auto profile = host_->main_profile_dir()) {
    (void)base::make_private_dir(*profile);
    const fs::path control = *profile / kControlFileName;
    if (auto written = write_record(control, main_record_json(*record, version)); !written) {
      console("could not write " + control.string() + ": " + written.error().to_string());
      std::error_code ec;
      // The record written above is taken back, since it would point to a port that is about to
      // close.
      fs::remove(record_file, ec);
      ::close(fd);
      return {};
    }
  }
  console("control API on " + url_of(record->port) +
          " (credentials in the private local connection registry)");
  {
    // Published only after the files are written: other methods take a non-null main_ as the sign
    // that there is a connection to use.
    std::lock_guard lock(main_mutex_);
    main_ = record;
    listen_fd_ = fd;
  }
  auto self = shared_from_this();
  if (!start_detached([self, fd] { self->control_accept_loop(fd); })) {
    console("could not start the control listener");
  }
  return {};
}

std::expected<void, std::string> ControlService::start_control_api() {
  const uint64_t instance = base::current_instance_id();
  if (!host_->assistant_access_enabled(instance)) {
    return std::unexpected("Assistant access is off. Turn it on in Settings → Assistants.");
  }
  if (host_->control_stopped(instance)) {
    return std::unexpected("Control was stopped. Restart this window to connect again.");
  }
  if (current_connection()) {
    if (auto ok = register_instance_connection(instance); !ok) return std::unexpected(ok.error().to_string());
  } else {
    {
      // The listener belongs to instance 0, so it is opened with that instance current even when
      // another one asks. open_listener reports failure only by leaving main_ unset, which the
      // registration below then turns into an error.
      base::CurrentInstanceScope personal(0);
      if (!main_connection()) (void)open_listener();
    }
    if (auto ok = register_instance_connection(instance); !ok) return std::unexpected(ok.error().to_string());
  }
  if (!current_connection()) return std::unexpected("Could not open the local connection. Try again.");
  if (instance != 0) (void)register_instance_connection(instance);
  host_->control_started(instance);
  return {};
}

// For instance 0 the existing connection's record is just written again. Other instances get a
// token and id of their own but share the main port, so on the wire the token is what tells them
// apart.
base::Status ControlService::register_instance_connection(uint64_t instance) {
  const std::string version = host_->program_version();
  if (instance == 0) {
    auto main = main_connection();
    if (!main) return base::fail("Local connection is unavailable");
    auto path = record_path(*main);
    if (!path) return base::fail("No connection directory");
    return write_record(*path, instance_record_json(*main, 0, version));
  }
  // Held through the file write, so two callers cannot create two records for one instance.
  // main_connection takes main_mutex_ inside this lock, so code holding main_mutex_ must not ask
  // for instances_mutex_.
  std::lock_guard lock(instances_mutex_);
  if (instances_.contains(instance)) return {};
  auto main = main_connection();
  if (!main) return base::fail("Local connection is unavailable");
  auto record = std::make_shared<ConnectionRecord>();
  record->token = new_agent_token();
  record->id = new_agent_token();
  record->port = main->port;
  auto path = record_path(*record);
  if (!path) return base::fail("No connection directory");
  // The entry is added only after the file is written, so a failed write leaves no entry behind
  // and a later call tries again.
  if (auto ok = write_record(*path, instance_record_json(*record, instance, version)); !ok) return ok;
  instances_.emplace(instance, std::move(record));
  return {};
}

void ControlService::forget_instance_connection(uint64_t instance) {
  if (instance == 0) return;
  std::shared_ptr<const ConnectionRecord> record;
  {
    std::lock_guard lock(instances_mutex_);
    auto it = instances_.find(instance);
    if (it == instances_.end()) return;
    // Taken out of the map under the lock, so its token is no longer accepted from here on; the
    // file is removed afterwards without holding the lock.
    record = std::move(it->second);
    instances_.erase(it);
  }
  if (auto path = record_path(*record)) {
    std::error_code ec;
    fs::remove(*path, ec);
  }
}

void ControlService::unregister_control_files() {
  std::error_code ec;
  if (auto dir = host_->connections_dir()) {
    std::lock_guard lock(instances_mutex_);
    for (const auto& [id, record] : instances_) fs::remove(*dir / (record->id + ".json"), ec);
  }
  auto main = main_connection();
  if (!main) return;
  if (auto path = record_path(*main)) fs::remove(*path, ec);
  auto profile = host_->main_profile_dir();
  if (!profile) return;
  const fs::path control = *profile / kControlFileName;
  auto text = base::read_file_limited(control, 1 << 20);
  if (!text) return;
  auto value = base::parse_json(*text);
  if (!value || !value->is_object()) return;
  auto it = value->find("token");
  // The control file has one fixed name, so another process using the same profile may have
  // replaced it. It is deleted only if it still carries this connection's token.
  if (it == value->end() || !it->is_string() || it->get<std::string>() != main->token) return;
  fs::remove(control, ec);
}

// Returns the instance the token belongs to. 0 is a valid answer, the main one, so callers must
// test the optional itself and not its value. The scheme is matched with exact case and a single
// space.
std::optional<uint64_t> ControlService::check_bearer_token(std::string_view value) const {
  constexpr std::string_view kScheme = "Bearer ";
  if (value.size() < kScheme.size() || value.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  std::string_view token = value.substr(kScheme.size());
  if (token.empty()) return std::nullopt;
  // constant_time_equal keeps the time of a comparison from showing how much of the token matched.
  if (auto main = main_connection(); main && constant_time_equal(token, main->token)) return 0;
  std::lock_guard lock(instances_mutex_);
  for (const auto& [id, record] : instances_) {
    if (constant_time_equal(token, record->token)) return id;
  }
  return std::nullopt;
}

void ControlService::shut_down_listener() {
  int fd;
  {
    std::lock_guard lock(main_mutex_);
    fd = listen_fd_;
  }
  // Set before the shutdown: the shutdown makes accept4 fail, and the loop ends only if it then
  // finds this flag set. The descriptor itself stays open until the destructor.
  listener_closed_.store(true);
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void ControlService::control_accept_loop(int listen_fd) {
  for (;;) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (listener_closed_.load()) return;
      continue;
    }
    // Every thread busy: a connection that has sent no complete request yet makes way for the newcomer once
    // it has had its grace (a client may pause between its connect and its request); the newcomer waits in
    // the meantime. The refusal is left for threads that all serve requests which sent the token (or whose
    // requests have arrived and wait to be read).
    bool reserved = reserve_slot(0);
    // A cut that returns 0 has ended a connection, whose slot should soon come free; a positive
    // number is the time until the next grace runs out; a negative one means nothing can be cut,
    // so the newcomer is refused. The rounds are bounded so that one newcomer cannot hold up the
    // loop without end.
    for (int round = 0; !reserved && round < kMaxCutRounds; ++round) {
      const int64_t wait = cut_oldest_listed_connection();
      if (wait == 0) {
        reserved = reserve_slot(kSlotHandOverMs);
        break;
      }
      if (wait < 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(wait));
      reserved = reserve_slot(0);
    }
    if (!reserved) {
      refuse_busy_connection(fd);
      continue;
    }
    auto connection = std::make_unique<Connection>();
    connection->socket = UniqueFd(fd);
    connection->sequence = sequence_.fetch_add(1);
    {
      std::lock_guard lock(open_mutex_);
      evict_idle_connections();
      // The list keeps its own descriptor, so closing it does not touch the number the thread is
      // using, while shutdown on it acts on the shared socket and wakes that thread. If
      // duplication fails, the connection is served unlisted and cannot be cut.
      UniqueFd dup = duplicate_socket(fd);
      if (dup) {
        open_connections_.push_back(Listed{connection->sequence, dup.release(), base::monotonic_ms()});
        connection->listed = true;
      }
    }
    (void)start_connection_thread(std::move(connection));
  }
}

bool ControlService::start_connection_thread(std::unique_ptr<Connection> connection) {
  Connection* raw = connection.get();
  auto self = shared_from_this();
  // start_detached destroys its job on failure; this extra owner keeps the connection alive for
  // the clean-up below.
  std::shared_ptr<Connection> shared(std::move(connection));
  if (start_detached([self, shared] { self->serve_control_connection(*shared); })) return true;
  // The thread could not start: give back the slot and the listed entry, and close the connection.
  release_pending_connection(*raw);
  shared->socket.reset();
  give_back_slot();
  return false;
}

bool ControlService::reserve_slot(int64_t wait_ms) {
  const int64_t until = base::monotonic_ms() + wait_ms;
  std::unique_lock lock(slot_mutex_);
  for (;;) {
    uint64_t served = served_.load();
    while (served < kMaxServedConnections) {
      // A failed exchange reloads served, so the inner loop repeats until a slot is taken or the
      // count is at its limit. The mutex stays held from that check until the wait, so
      // give_back_slot cannot lower the count and notify unnoticed in between. With wait_ms 0
      // there is a single check and no wait.
      if (served_.compare_exchange_weak(served, served + 1)) return true;
    }
    const int64_t left = until - base::monotonic_ms();
    if (left <= 0) return false;
    slot_freed_.wait_for(lock, std::chrono::milliseconds(left));
  }
}

void ControlService::give_back_slot() {
  {
    std::lock_guard lock(slot_mutex_);
    served_.fetch_sub(1);
  }
  slot_freed_.notify_all();
}

namespace {

// Whether the peer has sent bytes that the connection's thread has not read yet.
bool has_unread_bytes(int fd) {
  int waiting = 0;
  return ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0;
}

}  // namespace

// The caller must hold open_mutex_, as the accept loop does; cut_oldest_listed_connection, by
// contrast, takes it itself.
void ControlService::evict_idle_connections() {
  // The oldest listed connections are cut off to make room, but never one whose request has arrived and
  // waits for its thread, nor one just accepted whose client is still about to send: a burst of clients
  // would otherwise lose requests unanswered. When no listed connection may be cut off, none is; the thread
  // limit still bounds them.
  const int64_t now = base::monotonic_ms();
  // Entries are appended as they are accepted, so the first match is the oldest. The >= makes room
  // for the entry about to be added.
  while (open_connections_.size() >= kMaxListedConnections) {
    auto idle = std::find_if(open_connections_.begin(), open_connections_.end(), [now](const Listed& entry) {
      return now - entry.listed_ms >= kEvictionGraceMs && !entry.head_whole && !has_unread_bytes(entry.fd);
    });
    if (idle == open_connections_.end()) return;
    ::shutdown(idle->fd, SHUT_RDWR);
    ::close(idle->fd);
    open_connections_.erase(idle);
  }
}

int64_t ControlService::cut_oldest_listed_connection() {
  std::lock_guard lock(open_mutex_);
  const int64_t now = base::monotonic_ms();
  int64_t soonest = -1;
  for (auto it = open_connections_.begin(); it != open_connections_.end(); ++it) {
    if (it->head_whole || has_unread_bytes(it->fd)) continue;
    // If the grace were 1000 ms, an entry listed at 5000 would have 600 ms left at 5400. The
    // shortest such rest is what the caller sleeps before it tries again.
    const int64_t left = it->listed_ms + kEvictionGraceMs - now;
    if (left > 0) {
      if (soonest < 0 || left < soonest) soonest = left;
      continue;
    }
    // Its thread sees the end of the stream and gives its slot back.
    ::shutdown(it->fd, SHUT_RDWR);
    ::close(it->fd);
    open_connections_.erase(it);
    return 0;
  }
  return soonest;
}

// Once the head has been read from the socket, has_unread_bytes may find nothing although a
// request is in progress. This flag keeps such a connection from being cut while its headers are
// judged.
void ControlService::mark_head_whole(const Connection& connection) {
  if (!connection.listed) return;
  std::lock_guard lock(open_mutex_);
  for (Listed& entry : open_connections_)
    if (entry.sequence == connection.sequence) entry.head_whole = true;
}

// Called after a valid token and again when the connection ends; the second call returns at once
// because listed is already cleared. listed needs no lock, since the accept loop hands the
// connection over to a single thread.
void ControlService::release_pending_connection(Connection& connection) {
  if (!connection.listed) return;
  connection.listed = false;
  std::lock_guard lock(open_mutex_);
  for (auto it = open_connections_.begin(); it != open_connections_.end();) {
    // An entry that was cut earlier is already gone from the list, so its descriptor is not closed
    // a second time.
    if (it->sequence == connection.sequence) {
      ::close(it->fd);
      it = open_connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void ControlService::serve_control_connection(Connection& connection) {
  const int fd = connection.socket.get();
  // Short answers go out without waiting to be merged with later data, and the send timeout below
  // keeps a client that stops reading from blocking this thread for good.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval send_timeout{kSendTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
  auto reader = std::make_unique<DeadlineReader>(duplicate_socket(fd));

  bool slot = false;
  // However the connection ends (an exception in a handler included), its thread slot, keep-alive slot and
  // listed entry are given back.
  struct Release {
    ControlService& service;
    Connection& connection;
    // A reference, because the keep-alive slot is taken only after this object exists.
    bool& slot;
    ~Release() {
      if (slot) service.keep_alive_slots_.fetch_sub(1);
      connection.peer = PeerIdentityCache{};
      service.release_pending_connection(connection);
      connection.socket.reset();
      service.give_back_slot();
    }
  } release{*this, connection, slot};
  uint64_t slots = keep_alive_slots_.load();
  while (slots < kMaxKeepAliveConnections) {
    // When all keep-alive slots are taken, the connection is still served, but its request is read
    // with keep-alive not allowed.
    if (keep_alive_slots_.compare_exchange_weak(slots, slots + 1)) {
      slot = true;
      break;
    }
  }

  for (int i = 0; i < kMaxRequestsPerConnection; ++i) {
    if (stopping_.load()) break;
    reader->set_deadline_ms(base::monotonic_ms() + (i == 0 ? kFirstRequestWaitMs : kLaterRequestWaitMs));
    if (auto waited = reader->wait_for_bytes(); !waited) {
      const auto kind = waited.error().kind;
      if (kind == IoError::Kind::end_of_stream) break;
      // A timeout is reported only before the first request; a kept connection that goes quiet
      // later ends without a message, as does one that the client closes.
      if (i == 0 || kind != IoError::Kind::timed_out) console("request failed: " + waited.error().text);
      break;
    }
    const bool keep_alive_allowed = slot && i != kMaxRequestsPerConnection - 1;
    auto result = read_control_request(connection, *reader, duplicate_socket(fd), keep_alive_allowed);
    if (!result) {
      console("request failed: " + result.error().text);
      break;
    }
    if (!*result) break;
  }

  // Lets go of the reader's duplicate before release gives the slot back. Left to the end of the
  // scope it would go afterwards, because reader was declared first.
  reader.reset();
}

// The head, the origin, the host and the token are checked before the body is read, so a client
// without a valid token cannot make the service take one in. A true result lets the connection go
// on to another request, false ends it, and an error ends it with a log line.
IoResult<bool> ControlService::read_control_request(Connection& connection, DeadlineReader& reader,
                                                    UniqueFd answer_fd, bool keep_alive_allowed) {
  AnswerSocket answer(std::move(answer_fd));
  auto refuse = [&](int status, std::string_view message) { return answer.write(status, error_body(message), false); };

  const int64_t header_deadline = base::monotonic_ms() + kHeaderDeadlineMs;
  // One deadline covers the request line and all headers together, so sending many lines slowly
  // does not stretch it.
  reader.set_deadline_ms(header_deadline);
  auto request_line = reader.read_line();
  if (!request_line) {
    if (request_line.error().kind == IoError::Kind::timed_out) return refuse(408, "Request timed out.");
    return refuse(431, "Invalid or oversized request line.");
  }
  auto words = split_space(*request_line);
  std::string method = words.size() > 0 ? std::string(words[0]) : "";
  std::string target = words.size() > 1 ? std::string(words[1]) : "";
  const bool http11 = words.size() > 2 && words[2] == "HTTP/1.1";
  // Starts with the request line, so the block limit below covers it together with the headers.
  std::size_t header_bytes = request_line->size();

  std::vector<std::pair<std::string, std::string>> headers;
  for (;;) {
    // Headers that have all arrived are read whatever the hour; the deadline bounds a client still sending.
    if (reader.buffered() == 0 && base::monotonic_ms() >= header_deadline) return refuse(408, "Request headers timed out.");
    auto line = reader.read_line();
    if (!line) {
      if (line.error().kind == IoError::Kind::timed_out) return refuse(408, "Request headers timed out.");
      return refuse(431, "Invalid or oversized headers.");
    }
    if (header_bytes + line->size() > kMaxHeaderBlockBytes) return refuse(431, "Request headers too large.");
    if (*line == "\n" || *line == "\r\n") {
      mark_head_whole(connection);
      break;
    }
    header_bytes += line->size();
    auto colon = line->find(':');
    if (colon == std::string::npos) return refuse(400, "Invalid header.");
    std::string name = lower_ascii(trim_space(std::string_view(*line).substr(0, colon)));
    std::string value(trim_space(std::string_view(*line).substr(colon + 1)));
    // Names are in lower case by now, so "Host" and "HOST" count as the same header. Refusing
    // repeats leaves one value for each name, so the lookup below never has to choose.
    for (const auto& [n, v] : headers) {
      if (n == name) return refuse(400, "Duplicate headers are not supported.");
    }
    headers.emplace_back(std::move(name), std::move(value));
    if (headers.size() > kMaxHeaders) return refuse(431, "Too many headers.");
  }
  auto header = [&](std::string_view name) -> const std::string* {
    for (const auto& [n, v] : headers) {
      if (n == name) return &v;
    }
    return nullptr;
  };

  // Browsers add Origin to the POST and CORS requests of a page, so its presence is enough to
  // refuse, whatever its value and whether or not a token came along.
  if (header("origin")) return refuse(403, "Requests from web pages are not allowed.");
  const std::string* host = header("host");
  if (!host || !is_allowed_host_header(*host)) return refuse(403, "Requests from web pages are not allowed.");
  const std::string* authorization = header("authorization");
  std::optional<uint64_t> instance = authorization ? check_bearer_token(*authorization) : std::nullopt;
  if (!instance) return refuse(401, "Missing or wrong token. Read it from control.json.");
  // The token has been accepted, so the connection leaves the list before its body is read and can
  // no longer be cut to make room, however long the request takes.
  release_pending_connection(connection);

  if (header("transfer-encoding")) return refuse(400, "Transfer encoding is not supported.");
  const std::string* length_text = header("content-length");
  // A missing length counts as 0, and the empty body then stands for an empty JSON object.
  auto length = parse_unsigned(length_text ? std::string_view(*length_text) : std::string_view("0"));
  if (!length) return refuse(400, "Invalid content length.");
  if (*length > kMaxBodyBytes) return refuse(413, "Request body too large.");

  reader.set_deadline_ms(base::monotonic_ms() + kBodyDeadlineMs);
  auto body = reader.read_exact(static_cast<std::size_t>(*length));
  if (!body) {
    if (body.error().kind == IoError::Kind::end_of_stream) {
      // No answer is written for a body that stops short; the error goes back to
      // serve_control_connection, which logs it and ends the connection.
      return std::unexpected(IoError{IoError::Kind::other, "request body cut off"});
    }
    return std::unexpected(body.error());
  }

  std::optional<std::string> rest;
  // The prefix is four characters long, so "/v1/tabs" leaves "tabs"; a target without it leaves
  // rest unset.
  if (target.starts_with("/v1/")) rest = target.substr(4);
  auto operation = is_post_or_get(rest, method);
  if (!operation) return refuse(404, "Use POST /v1/<op>.");

  base::json value = base::json::object();
  if (!body->empty()) {
    auto parsed = base::parse_json_or_discarded(*body);
    if (parsed.is_discarded() || !parsed.is_object()) return refuse(400, "The body must be a JSON object.");
    value = std::move(parsed);
  }

  // From here on, the handler included, the token's instance is the current one. Its connection is
  // looked up again because the instance may have been forgotten while the body was arriving.
  base::CurrentInstanceScope scope(*instance);
  auto record = current_connection();
  if (!record) return refuse(401, "This browser instance is closed.");
  if (auto it = value.find("_window"); it != value.end()) {
    // A client may name the window it means by the record's id. A value that is no string or
    // differs from that id is refused before the handler can act on the wrong window.
    if (!it->is_string() || it->get<std::string>() != record->id) {
      return refuse(409, "This request targets a different browser window. Copy a new connection prompt.");
    }
  }
  bool keep_alive = keep_alive_allowed && http11;
  if (const std::string* conn = header("connection"); conn && connection_wants_close(*conn)) keep_alive = false;

  if (!handler_) return refuse(404, "Use POST /v1/<op>.");
  // The request points into connection, whose peer cache is shared by its successive requests and
  // reset when it ends, so a handler must not keep that pointer any longer.
  ControlRequest request{std::move(*operation), std::move(value), keep_alive, *instance, &connection.peer,
                         connection.socket.get()};
  return handler_(answer, request);
}

}  // namespace quorvel::agent
