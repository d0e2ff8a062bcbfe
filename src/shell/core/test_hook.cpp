/*
 * Keeps one process-wide hook; setting it again replaces the previous one.
 */
#include "shell/core/test_hook.h"

namespace quorvel::shell {
namespace {

TestHook registered;

}  // namespace

void set_test_hook(TestHook hook) { registered = hook; }
const TestHook& test_hook() { return registered; }

}  // namespace quorvel::shell
