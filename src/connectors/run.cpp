#include "connectors/run.h"

#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <optional>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "connectors/bounded.h"
#include "connectors/credentials.h"
#include "connectors/login.h"
#include "connectors/session.h"
#include "connectors/stdio_transport.h"
#include "connectors/tools.h"

namespace quorvel::connectors {
namespace {

using base::json;

base::Status print_json(const json& value) {
  std::string text = base::dump_pretty(value);
  text += '\n';
  return base::write_stdout(text);
}

// The catalogue as print_json would print it as one array, written a tool at a time, each let go once it is
// out: a catalogue of many megabytes is never held a second time as text.
base::Status print_tools(ToolCatalogue& tools) {
  if (tools.count == 0) return base::write_stdout("[]\n");
  if (auto opened = base::write_stdout("[\n"); !opened) return opened;
  std::string_view rest = tools.text();
  for (std::size_t i = 0; i < tools.count; ++i) {
    // One tool's tree at a time: each was checked when it was listed.
    const std::size_t nl = rest.find('\n');
    auto tool = base::parse_json(rest.substr(0, nl));
    if (!tool) return std::unexpected(tool.error());
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    std::string text = base::dump_pretty(*tool);
    std::string indented = "  ";
    indented.reserve(text.size() + text.size() / 8 + 4);
    for (char c : text) {
      indented += c;
      if (c == '\n') indented += "  ";  // JSON text has no raw line feed inside its strings
    }
    indented += i + 1 < tools.count ? ",\n" : "\n";
    if (auto written = base::write_stdout(indented); !written) return written;
  }
  return base::write_stdout("]\n");
}

// SIGINT and SIGTERM to the command cancel the operation, which ends every server it started; they are
// taken from a signalfd by a thread of their own for as long as the operation runs.
class SignalWatch {
 public:
  SignalWatch() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
    signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    done_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signal_fd_ < 0 || done_fd_ < 0) return;
    thread_ = std::thread([this] {
      pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {done_fd_, POLLIN, 0}};
      while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
      }
      if (fds[0].revents != 0) {
        // Taken here, so it is not delivered again when the mask is restored.
        signalfd_siginfo info;
        (void)!::read(signal_fd_, &info, sizeof info);
        interruption().trigger();
        end_all_server_groups();
      }
    });
  }
  ~SignalWatch() {
    if (thread_.joinable()) {
      uint64_t one = 1;
      (void)!::write(done_fd_, &one, sizeof one);
      thread_.join();
    }
    if (signal_fd_ >= 0) ::close(signal_fd_);
    if (done_fd_ >= 0) ::close(done_fd_);
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_;
  int signal_fd_ = -1;
  int done_fd_ = -1;
  std::thread thread_;
};

base::Status session_operation(const std::string& operation, const std::string& name, const Connector& connector,
                               std::span<const std::string> words, std::span<const std::string> approvals) {
  // Opening, under its own bound: the unfinished attempt is dropped with whatever it started.
  std::optional<base::Result<std::unique_ptr<ConnectorSession>>> opened;
  bool open_timed_out = false;
  run_bounded(scaled(kConnectBound),
              [&](const Cancel& cancel) { opened.emplace(connect_connector(name, connector, approvals, cancel)); },
              open_timed_out);
  if (interruption().triggered()) return base::fail(std::string(kInterrupted));
  if (open_timed_out) return base::fail("deadline has elapsed");
  if (!*opened) return std::unexpected(opened->error());
  std::unique_ptr<ConnectorSession> session = std::move(**opened);

  std::optional<ToolCatalogue> catalogue;
  auto worked = within_operation_bound<json>([&](const Cancel& cancel) -> base::Result<json> {
    if (operation == "tools") {
      auto tools = list_all_tools(*session, cancel);
      if (!tools) return std::unexpected(tools.error());
      catalogue = std::move(*tools);
      return json();
    }
    auto arguments = base::parse_json(words[1]);
    if (!arguments) return std::unexpected(arguments.error());
    return call_connector_tool(*session, name, approvals, words[0], *arguments, cancel);
  });
  // Closing: the server is ended (or the HTTP session deleted) before anything is printed.
  auto closed = session->close();
  session.reset();
  if (!worked) return std::unexpected(worked.error());
  if (auto printed = catalogue ? print_tools(*catalogue) : print_json(*worked); !printed) return printed;
  return closed;
}

}  // namespace

base::Status run_connector_operation(const std::string& operation, const std::string& name, const Connector& connector,
                                     std::span<const std::string> words, std::span<const std::string> approvals) {
  if (operation == "disconnect" && words.empty()) {
    const auto* http = std::get_if<HttpConnector>(&connector);
    if (http == nullptr) return base::fail("No OAuth credentials for a stdio connector");
    return KeychainStore(connector_keychain(), name, http->url).clear();
  }
  if (operation == "login" && words.empty()) {
    SignalWatch signals;
    return login_connector(name, connector, approvals);
  }
  if ((operation == "tools" && words.empty()) || (operation == "call" && words.size() == 2)) {
    SignalWatch signals;
    return session_operation(operation, name, connector, words, approvals);
  }
  return base::fail("Invalid connector operation or arguments");
}

base::Status run(std::span<const std::string> args) {
  // A server's large message passes through buffers that grow by doubling on more than one thread; with the
  // allocator's threshold fixed, each large block is given back when it is freed rather than left in a heap
  // the next, larger one cannot reuse, so the command's peak follows what it holds.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // A server that exits makes writes to its pipe fail with EPIPE instead of ending this process.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> approvals;
  std::optional<std::string> config;
  std::vector<std::string> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--approve") {
      if (i + 1 >= args.size()) return base::fail("--approve requires connector:action");
      approvals.push_back(args[++i]);
    } else if (a == "--config") {
      if (i + 1 >= args.size()) return base::fail("--config requires a path");
      config = args[++i];
    } else if (a.size() >= 2 && a.starts_with("--")) {
      return base::fail("Unknown connector option");
    } else {
      words.push_back(a);
    }
  }
  if (!config) return base::fail("Use --config <registry.json>");
  auto registry = Registry::load(*config);
  if (!registry) return std::unexpected(registry.error());
  if (words.empty()) return base::fail(std::string(kUsage));
  if (words.size() == 1) {
    if (words[0] != "list") return base::fail(std::string(kUsage));
    json names = json::array();
    for (const auto& [name, _] : registry->connectors) names.push_back(name);
    return print_json(names);
  }
  auto found = registry->connectors.find(words[1]);
  if (found == registry->connectors.end()) return base::fail("Unknown connector");
  std::span<const std::string> rest = std::span<const std::string>(words).subspan(2);
  return run_connector_operation(words[0], found->first, found->second, rest, approvals);
}

}  // namespace quorvel::connectors
