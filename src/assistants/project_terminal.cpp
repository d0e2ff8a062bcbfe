/*
 * Runs one login shell in a pseudo-terminal for the chrome. A start passes through a folder
 * choice, if no workspace is named, and then a confirmation before the shell is launched. Two
 * detached threads move bytes between the terminal and two bounded queues, and a timer on the
 * host's side empties the output queue in small turns. The threads hold only their own descriptor
 * and queue, never the terminal object. Callbacks check a shared alive flag, and pump turns also a
 * generation number, so late ones do nothing.
 */
#include "assistants/project_terminal.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "base/base64.h"
#include "base/strings.h"
#include "base/thread.h"

namespace quorvel::assistants {
namespace fs = std::filesystem;
using base::Error;
using base::fail;
using base::json;

namespace {

std::optional<uint64_t> integer_member(const json& command, std::string_view name) {
  auto it = command.find(name);
  if (it == command.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
  return std::nullopt;
}

// The comparison is made in 64 bits before narrowing. 65,537 gives the upper limit, where a plain
// cast to 16 bits would make it 1.
uint16_t clamped(std::optional<uint64_t> value, uint16_t low, uint16_t high, uint16_t fallback) {
  if (!value) return fallback;
  if (*value < low) return low;
  if (*value > high) return high;
  return static_cast<uint16_t>(*value);
}

// Reads the master until it ends, a chunk of at most 16,384 bytes at a time; waits while 32 chunks wait.
// A pseudo-terminal hands over at most a few KiB per read, so what is already waiting is read into the
// same chunk: the pump's 8 chunks a turn then carry up to 128 KiB, not 32.
void terminal_read_loop(int fd, std::shared_ptr<ChunkQueue> output) {
  std::string buffer(kOutputChunkBytes, '\0');
  for (;;) {
    // Blocks until the shell writes something, so an idle terminal costs no work here.
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of file, or EIO once the shell's side is closed
    std::size_t filled = static_cast<std::size_t>(n);
    while (filled < buffer.size()) {
      pollfd ready{fd, POLLIN, 0};
      // A zero timeout only asks what is ready now, so a single echoed key is passed on at once
      // and does not wait for a full chunk.
      if (::poll(&ready, 1, 0) != 1 || !(ready.revents & POLLIN)) break;
      ssize_t more = ::read(fd, buffer.data() + filled, buffer.size() - filled);
      if (more <= 0) break;  // the next blocking read sees the end again
      filled += static_cast<std::size_t>(more);
    }
    // A false answer ends the loop, which is how the reader stops once the terminal has been
    // discarded.
    if (!output->put_waiting(buffer.substr(0, filled))) break;
  }
  ::close(fd);
  // Marks the end of the output, which the pump meets as Take::Ended and reports as closed.
  output->putter_leaves();
}

// Writes each input chunk whole to the master.
void terminal_write_loop(int fd, std::shared_ptr<ChunkQueue> input) {
  while (auto chunk = input->take_waiting()) {
    std::string_view rest = *chunk;
    bool failed = false;
    while (!rest.empty()) {
      // A write may take only part of the chunk: if 60 of 100 bytes go out, the remaining 40 are
      // tried next, so input keeps its order and loses nothing.
      ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The break leaves only the inner loop, so the flag carries the failure to the outer one.
        failed = true;
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (failed) break;
  }
  ::close(fd);
  input->taker_leaves();
}

}  // namespace

platform::PtySize terminal_size(const json& command) {
  return {clamped(integer_member(command, "rows"), kMinRows, kMaxRows, kDefaultRows),
          clamped(integer_member(command, "cols"), kMinCols, kMaxCols, kDefaultCols)};
}

// The flag is cleared first. Dialog and timer callbacks hold their own share of it and may run
// after this object is gone, and they read it before touching any member.
ProjectTerminal::~ProjectTerminal() {
  *alive_ = false;
  discard();
}

// Every failure says it came from the terminal; the chrome translates the frame and, when the reason is one
// of the terminal's own sentences, the reason too.
void ProjectTerminal::fail_with(const Error& error) {
  host_.post_personal_error(base::fill_placeholders(base::ui_text("Terminal: {0}"), {error.message}));
}

void ProjectTerminal::handle_command(const json& command) {
  if (!command.is_object()) return;
  auto cmd = command.find("cmd");
  if (cmd == command.end() || !cmd->is_string()) return;
  const std::string& name = cmd->get_ref<const std::string&>();
  // Handled before the permission test, so a terminal can still be closed after developer tools
  // are turned off or a private tab becomes active. The answer is sent even if nothing was open.
  if (name == "terminal.stop") {
    discard();
    host_.post(json{{"type", "terminal.closed"}});
    return;
  }
  if (name != "terminal.start" && name != "terminal.input" && name != "terminal.resize") return;
  // Tested for every start, input and resize, not just at the start, so an open terminal stops
  // taking keys as soon as one of these conditions changes.
  if (host_.agent_session_active() || !host_.developer_tools() || host_.active_tab_private()) {
    host_.post_personal_error(std::string(kTerminalRefused));
    return;
  }
  base::Status outcome;
  if (name == "terminal.start") {
    outcome = start(command);
  } else if (name == "terminal.input") {
    auto data = command.find("data");
    // Input that is not text or is too large is dropped without a message.
    if (data == command.end() || !data->is_string() || data->get_ref<const std::string&>().size() > kInputChunkBytes) return;
    outcome = send_input(data->get<std::string>());
  } else if (open_) {
    // A resize with no open terminal is ignored, while input in that state is reported as an
    // error.
    if (auto r = open_->process->resize(terminal_size(command)); !r) outcome = fail(r.error());
  }
  if (!outcome) fail_with(outcome.error());
}

base::Status ProjectTerminal::start(const json& command) {
  // starting_ covers the time a dialog is open, when open_ is still empty, so a second start
  // cannot stack another dialog.
  if (open_ || starting_) return fail(std::string(kTerminalAlreadyOpen));
  platform::PtySize size = terminal_size(command);
  auto workspace = command.find("workspace");
  if (workspace != command.end() && workspace->is_string()) {
    auto folder = host_.workspace_folder(workspace->get<std::string>());
    // Two different outcomes: the lookup itself failed, or it worked and the workspace has no
    // folder yet.
    if (!folder) return fail(folder.error());
    if (!*folder) return fail(std::string(kChooseProjectFolder));
    // start_in reports its own failures, so success is returned here and the error is not shown
    // twice.
    start_in(fs::path(**folder), size);
    return {};
  }
  // Set before the picker is requested, so the callback's reset comes after it even if the
  // callback runs at once.
  starting_ = true;
  host_.choose_folder(kTerminalFolderTitle, [this, alive = alive_, size](std::optional<fs::path> folder) {
    if (!*alive) return;
    // Cleared before start_in, which sets it again for the confirmation. A dismissed picker
    // therefore leaves the terminal ready for another start.
    starting_ = false;
    if (folder) start_in(*folder, size);
  });
  return {};
}

// Resolves the folder and asks the user before anything runs.
void ProjectTerminal::start_in(const fs::path& folder, platform::PtySize size) {
  // System calls end a path at its first NUL byte, so such a name would lead to a different folder
  // than the one given.
  if (folder.native().find('\0') != std::string::npos) return fail_with(Error("file name contained an unexpected NUL byte"));
  std::error_code ec;
  // Links are resolved before the question, so the shell starts in the folder that was checked
  // even if a link is changed while the dialog is open.
  fs::path resolved = fs::canonical(folder, ec);
  if (ec) return fail_with(Error(ec.message()));
  if (!fs::is_directory(resolved, ec)) return fail_with(Error(std::string(kFolderUnavailable)));
  starting_ = true;
  host_.confirm(kConfirmTitle, kConfirmText, [this, alive = alive_, resolved, size](bool ok) {
    if (!*alive) return;
    starting_ = false;
    if (!ok) return;
    // Checked again when the answer arrives, so launch does not replace a terminal that is already
    // open.
    if (open_) return fail_with(Error(std::string(kTerminalAlreadyOpen)));
    if (auto launched = launch(resolved, size); !launched) fail_with(launched.error());
  });
}

base::Status ProjectTerminal::launch(const fs::path& folder, platform::PtySize size) {
  // Counted up even when the launch fails, so a number is not shared by two attempts.
  uint64_t generation = ++generation_;
  auto process = platform::PtyProcess::spawn(host_.shell(), {"-l"}, folder, size, {{"TERM", "xterm-256color"}});
  if (!process) return fail(process.error());
  // Each thread gets its own duplicate of the master and closes it itself, so neither can close a
  // descriptor the other is using.
  auto reader_fd = (*process)->dup_master();
  if (!reader_fd) return fail(reader_fd.error());
  auto writer_fd = (*process)->dup_master();
  if (!writer_fd) {
    ::close(*reader_fd);
    return fail(writer_fd.error());
  }
  auto open = std::make_unique<Open>();
  open->input = std::make_shared<ChunkQueue>(kTerminalQueueChunks);
  open->output = std::make_shared<ChunkQueue>(kTerminalQueueChunks);
  open->process = std::move(*process);
  open->generation = generation;
  try {
    // The thread shares ownership of the queue, which therefore outlives the Open object. If no
    // thread could be started, nobody else would close the two descriptors, so the handler does.
    base::spawn_named_thread("quorvel-terminal-read",
                             [fd = *reader_fd, q = open->output] { terminal_read_loop(fd, q); }).detach();
  } catch (const std::system_error& e) {
    ::close(*reader_fd);
    ::close(*writer_fd);
    return fail(Error(e.code().message()));
  }
  try {
    // If this one fails the reader is already running and owns its descriptor, so only the
    // writer's is closed here. Ending the process and leaving the output queue lets the reader
    // finish.
    base::spawn_named_thread("quorvel-terminal-write",
                             [fd = *writer_fd, q = open->input] { terminal_write_loop(fd, q); }).detach();
  } catch (const std::system_error& e) {
    ::close(*writer_fd);
    open->process->end();
    open->output->taker_leaves();
    return fail(Error(e.code().message()));
  }
  // Stored only once both threads run, so the other methods never see a half-built terminal. The
  // started message is posted before the first pump, so it precedes any output.
  open_ = std::move(open);
  host_.post(json{{"type", "terminal.started"}, {"folder", folder.string()}});
  pump_terminal_output(generation);
  return {};
}

base::Status ProjectTerminal::send_input(std::string bytes) {
  if (!open_) return fail(std::string(kTerminalClosed));
  // Does not wait for room, because that would hold up the caller whenever the shell is slow to
  // read. Input that does not fit is refused as busy.
  if (open_->input->put_now(std::move(bytes)) != ChunkQueue::Put::Ok) return fail(std::string(kTerminalBusy));
  return {};
}

void ProjectTerminal::pump_terminal_output(uint64_t generation) {
  // Ends timer turns left from an earlier terminal: a turn armed for generation 3 does nothing
  // once generation 4 is open, so there is never a second pump on one queue.
  if (!open_ || open_->generation != generation) return;
  std::string chunk;
  // The limit per turn gives other work a chance during heavy output; what is left waits for the
  // next turn.
  for (int i = 0; i < kPumpChunksPerTurn; ++i) {
    ChunkQueue::Take taken = open_->output->take_now(chunk);
    if (taken == ChunkQueue::Take::Empty) break;
    if (taken == ChunkQueue::Take::Ended) {
      // Discarded before the message goes out, so a start sent in reply finds no open terminal in
      // its way.
      discard();
      host_.post(json{{"type", "terminal.closed"}});
      return;
    }
    auto bytes = std::span(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
    // Encoded because the output is raw bytes: a chunk may hold invalid UTF-8 or end in the middle
    // of a character, which a JSON string cannot carry.
    host_.post(json{{"type", "terminal.output"}, {"data", base::base64_encode(bytes)}});
  }
  // Armed again even after an empty turn, since later output has no other way to be noticed.
  host_.arm_timer(kPumpInterval, [this, alive = alive_, generation] {
    if (*alive) fire_terminal_pump(generation);
  });
}

// May be called repeatedly; without an open terminal it does nothing. It takes the opposite side
// of each queue from the threads, leaving input as putter and output as taker, so both loops can
// end by themselves without being joined.
void ProjectTerminal::discard() {
  if (!open_) return;
  open_->process->end();
  open_->input->putter_leaves();
  open_->output->taker_leaves();
  open_.reset();
}

}  // namespace quorvel::assistants
