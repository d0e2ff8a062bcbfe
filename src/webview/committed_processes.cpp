// The web processes each view's pages committed in, so that a view closed for good takes all of them with
// it. The engine ends only the process that shows the page when asked (webkit_web_view_terminate_web_process);
// one that showed a page kept for going back (another site's) outlives the view in the engine's process
// cache. Each is learnt from the process itself (QUORVEL_PID_MESSAGE: its pid namespace and pid there), and
// found again from outside by the same two.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "webview/extension/protocol.h"
#include "webview/internal.h"

namespace quorvel::webview {
namespace {

using ProcessKey = std::pair<uint64_t, uint32_t>;

// A view of many sites records at most this many (the newest); older ones are left to the engine.
constexpr std::size_t kMaxRecordedProcesses = 16;

// How many living views recorded each process (main thread only).
std::map<ProcessKey, int>& recorders() {
  static std::map<ProcessKey, int> counts;
  return counts;
}

struct ProcessQuery {
  std::weak_ptr<ViewState> state;
};

void on_committed_process_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ProcessQuery> query(static_cast<ProcessQuery*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
  g_clear_error(&error);
  if (reply == nullptr) return;
  GVariant* params = webkit_user_message_get_parameters(reply);
  ProcessKey key{0, 0};
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(tu)"))) g_variant_get(params, "(tu)", &key.first, &key.second);
  g_object_unref(reply);
  std::shared_ptr<ViewState> state = query->state.lock();
  if (!state || !state->alive || key.first == 0 || key.second == 0) return;
  auto& list = state->committed_processes;
  if (std::find(list.begin(), list.end(), key) != list.end()) return;
  if (list.size() >= kMaxRecordedProcesses) {
    if (--recorders()[list.front()] <= 0) recorders().erase(list.front());
    list.erase(list.begin());
  }
  list.push_back(key);
  ++recorders()[key];
}

// The innermost pid of a /proc/PID/status text's "NSpid:" line.
uint32_t innermost_pid(const std::string& status) {
  const std::size_t at = status.find("\nNSpid:");
  if (at == std::string::npos) return 0;
  std::istringstream line(status.substr(at + 7, status.find('\n', at + 1) - at - 7));
  uint32_t pid = 0;
  for (uint32_t next = 0; line >> next;) pid = next;
  return pid;
}

std::string read_small_file(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Sends SIGKILL to each engine web process of this machine that `wanted` names.
void kill_processes(const std::set<ProcessKey>& wanted) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return;
  std::size_t left = wanted.size();
  while (dirent* entry = left > 0 ? ::readdir(proc) : nullptr) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const std::string base = std::string("/proc/") + entry->d_name;
    // The kernel keeps 15 bytes of the name.
    if (!read_small_file(base + "/comm").starts_with("WebKitWebProces")) continue;
    struct stat ns {};
    if (::stat((base + "/ns/pid").c_str(), &ns) != 0) continue;
    const ProcessKey key{static_cast<uint64_t>(ns.st_ino), innermost_pid(read_small_file(base + "/status"))};
    if (!wanted.contains(key)) continue;
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    --left;
  }
  ::closedir(proc);
}

}  // namespace

void record_committed_process(WebKitWebView* view, ViewState& state) {
  auto* query = new ProcessQuery{state.weak_from_this()};
  webkit_web_view_send_message_to_page(view, webkit_user_message_new(QUORVEL_PID_MESSAGE, nullptr), state.cancellable,
                                       on_committed_process_reply, query);
}

void release_committed_processes(ViewState& state, bool end) {
  std::set<ProcessKey> ending;
  for (const ProcessKey& key : state.committed_processes) {
    auto it = recorders().find(key);
    if (it == recorders().end()) continue;
    if (--it->second > 0) continue;
    recorders().erase(it);
    if (end) ending.insert(key);
  }
  state.committed_processes.clear();
  if (!ending.empty()) kill_processes(ending);
}

}  // namespace quorvel::webview
