#include "localai/local_state.h"

namespace quorvel::localai {

LocalAiFlags& local_ai_flags() {
  static LocalAiFlags flags;
  return flags;
}

bool begin_local_job() {
  bool expected = false;
  return local_ai_flags().chat_running.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
}

void end_local_job() { local_ai_flags().chat_running.store(false, std::memory_order_release); }

}  // namespace quorvel::localai
