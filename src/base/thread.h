// Named threads and one-shot jobs.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace quorvel::base {

// A one-shot unit of work handed between threads.
using Job = std::move_only_function<void()>;

// Linux keeps 15 bytes of a thread name (16 with the terminator).
inline constexpr std::size_t kMaxThreadNameBytes = 15;

// Names the calling thread; longer names are cut at kMaxThreadNameBytes.
void set_current_thread_name(std::string_view name);

// The calling thread's name as the kernel holds it.
std::string current_thread_name();

// Starts a thread named `name` that runs `body`.
std::thread spawn_named_thread(std::string name, Job body);

}  // namespace quorvel::base
