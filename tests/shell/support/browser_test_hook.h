// The hook through which tests drive a running browser, linked only into quorvel-testing, active only when
// QUORVEL_TEST_HOOK=1: each line on standard input (or of the file named by QUORVEL_TEST_HOOK_INPUT, a
// FIFO) is posted as a chrome command, or, after "eval:", evaluated in the chrome page with its value printed
// as "eval-result: {json}"; every message delivered to the chrome is printed as "chrome-message: {json}" and
// every chrome command as "chrome-command: {json}", and each exit step that ran as "exit-step: {index}". A
// line "state-change:{tag}" sets the local_model setting with its save left waiting; a line "research:{json}"
// runs web research through the browser's research tabs with scripted model actions and page reads, its
// outcome printed as "research-result: {json}". A line "model-gate:close" holds every built-in model
// generation before its next token, each held one printing "model-held: {n}" (n counting holds since the
// start), until a line "model-gate:open"; a test so keeps a chat running while it checks what that shows.
// QUORVEL_TEST_MODEL_SIZE and QUORVEL_TEST_MODEL_SHA256 name the built-in model file a test made, which the
// browser then takes for the real one. QUORVEL_TEST_UPDATE_KEYS is the update key list the browser trusts,
// QUORVEL_TEST_CA_FILE and QUORVEL_TEST_CONNECT_TO (lines) a test's TLS front for the update hosts.
// QUORVEL_TEST_PANE_HTML names an HTML file the coding-session pane's page shows for every address it is
// given, each printed as "pane-load: {address}".
//
// With QUORVEL_TEST_STOP_BROWSER=1 the browser path ends at its start with kStopMessage, so tests of the
// process entry can run it without opening a window.
#pragma once

#include <string_view>

namespace quorvel::shell::browser_testing {

inline constexpr std::string_view kStopMessage = "the browser start was stopped by the test hook";

// Registers the hook with the shell; called before the process entry.
void register_browser_test_hook();

}  // namespace quorvel::shell::browser_testing
