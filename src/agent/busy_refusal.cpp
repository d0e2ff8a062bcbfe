#include "agent/busy_refusal.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/transport.h"
#include "base/time.h"
#include "base/thread.h"

namespace quorvel::agent {
namespace {

struct Lingering {
  int fd;
  int64_t until;
};

// One thread holds every lingering socket: it drains what the client still sends and closes each at its
// end of stream or its deadline.
class Linger {
 public:
  bool hold(int fd) {
    std::lock_guard lock(mu_);
    if (held_.size() >= kMaxLingering) return false;
    held_.push_back({fd, base::monotonic_ms() + kLingerMs});
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
    wake_.notify_one();
    return true;
  }

 private:
  void run() {
    base::set_current_thread_name("control-refuse");
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return !held_.empty(); });
      std::vector<pollfd> fds;
      int64_t next = INT64_MAX;
      for (const Lingering& l : held_) {
        fds.push_back({l.fd, POLLIN, 0});
        next = std::min(next, l.until);
      }
      lock.unlock();
      const int64_t wait = std::max<int64_t>(0, next - base::monotonic_ms());
      // New sockets wait at most this long for their first look; their deadline runs meanwhile.
      (void)::poll(fds.data(), fds.size(), static_cast<int>(std::min<int64_t>(wait, 50)));
      std::vector<int> ended;
      const int64_t now = base::monotonic_ms();
      for (const pollfd& p : fds) {
        bool done = false;
        if (p.revents != 0) {
          char scratch[4096];
          ssize_t n = ::recv(p.fd, scratch, sizeof scratch, MSG_DONTWAIT);
          done = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
        }
        if (done) ended.push_back(p.fd);
      }
      lock.lock();
      for (auto it = held_.begin(); it != held_.end();) {
        bool end = it->until <= now;
        for (int fd : ended) end = end || fd == it->fd;
        if (end) {
          ::close(it->fd);
          it = held_.erase(it);
        } else {
          ++it;
        }
      }
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::vector<Lingering> held_;
  bool started_ = false;
};

Linger& linger() {
  static Linger* l = new Linger();  // lives as long as the process, like its thread
  return *l;
}

}  // namespace

void refuse_busy_connection(int fd) {
  const base::json body = {{"ok", false}, {"error", std::string(kBusyReason)}};
  const std::string answer = format_response(503, body, false);
  (void)::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  if (!linger().hold(fd)) ::close(fd);
}

}  // namespace quorvel::agent
