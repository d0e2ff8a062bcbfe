/*
 * Starts real child processes, mostly small shell scripts, and checks the output, exit status,
 * signal and start failure reported for them. run_process covers a whole run in one call, while
 * ChildProcess lets a test act while the child is still running.
 */
#include "test_support/run_process.h"

#include <gtest/gtest.h>

namespace qt = quorvel::test;
using namespace std::chrono_literals;

TEST(RunProcess, CapturesOutputStatusEnvironmentAndInput) {
  qt::ProcessOptions o;
  o.env["QT_PROBE"] = "probe value";
  o.unset_env = {"HOME"};
  o.stdin_text = "line one\nline two\n";
  // echo reads no input, so wc counts both lines of stdin_text. ${HOME-unset} gives "unset" only
  // for a missing variable, not for an empty one.
  auto r = qt::run_process("/bin/sh", {"-c", "echo \"$QT_PROBE\"; echo \"home=${HOME-unset}\" >&2; wc -l; exit 7"}, o);
  EXPECT_TRUE(r.exited(7));
  EXPECT_EQ(r.out, "probe value\n2\n");
  EXPECT_EQ(r.err, "home=unset\n");

  auto missing = qt::run_process("/nonexistent/program", {});
  EXPECT_FALSE(missing.started);
  EXPECT_NE(missing.err.find("No such file"), std::string::npos);
}

TEST(RunProcess, KillsAChildThatOutlivesItsTimeout) {
  qt::ProcessOptions o;
  o.timeout = 300ms;
  auto r = qt::run_process("sleep", {"30"}, o);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.term_signal, SIGKILL);
}

TEST(RunProcess, WaitsForOutputOfARunningChild) {
  qt::ProcessOptions o;
  o.keep_stdin_open = true;
  qt::ChildProcess child("/bin/sh", {"-c", "echo ready; read line; echo got $line"}, o);
  ASSERT_TRUE(child.wait_for_output("ready\n", 10s));
  // End of input releases the script's read with an empty line, so it prints "got" with nothing
  // after it.
  child.close_stdin();
  auto r = child.wait();
  EXPECT_TRUE(r.exited(0));
  EXPECT_EQ(r.out, "ready\ngot\n");
}

TEST(RunProcess, RunsTheBuiltExecutable) {
  auto r = qt::run_quorvel({"--help"});
  EXPECT_TRUE(r.exited(0)) << r.err;
  EXPECT_NE(r.out.find("quorvel [--profile NAME] [URL]"), std::string::npos) << r.out;
}
