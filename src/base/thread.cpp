#include "base/thread.h"

#include <pthread.h>

namespace quorvel::base {

void set_current_thread_name(std::string_view name) {
  std::string cut(name.substr(0, kMaxThreadNameBytes));
  pthread_setname_np(pthread_self(), cut.c_str());
}

std::string current_thread_name() {
  char buf[kMaxThreadNameBytes + 1] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

std::thread spawn_named_thread(std::string name, Job body) {
  return std::thread([name = std::move(name), body = std::move(body)]() mutable {
    set_current_thread_name(name);
    body();
  });
}

}  // namespace quorvel::base
