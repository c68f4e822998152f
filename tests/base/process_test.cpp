/*
 * Runs real child programs through runProcess and checks the captured streams, exit status,
 * signals, start errors and deadlines. Each of these tests fills a ProcessRequest, runs it and
 * reads the result. A child that exits with a failure, dies by a signal or runs out of time still
 * gives a result; in these tests an error means the program could not be started. The last test
 * checks lookPath against files laid out in a temporary directory.
 */
#include "base/process.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "support/scoped_env.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::base {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

TEST(ProcessTest, CapturesBothStreamsAndTheExitStatus) {
  ProcessRequest request;
  request.argv = {"sh", "-c", "echo out; echo err >&2; exit 3"};
  auto r = runProcess(request);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_FALSE(r->success());
  EXPECT_EQ(r->statusText(), "exit status 3");
}

TEST(ProcessTest, ArgumentsReachTheChildUnchangedWithoutAShell) {
  ProcessRequest request;
  // printf repeats its format until the arguments run out, so each one appears in its own
  // brackets. A shell in between would have expanded $HOME and *, split "a b" and taken off
  // quotes. The closing "[]" shows that an empty argument is passed on too.
  request.argv = {"printf", "[%s]\n", "a b", "'q'\"", "$HOME", "*", ""};
  auto r = runProcess(request);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->out, "[a b]\n['q'\"]\n[$HOME]\n[*]\n[]\n");
  EXPECT_TRUE(r->success());
}

TEST(ProcessTest, EnvironmentWorkingDirectoryAndNullInput) {
  TempDir dir;
  ProcessRequest request;
  request.argv = {"sh", "-c", "pwd; echo \"$ONLY\"; cat"};
  // PATH is listed so that sh can find cat without relying on the parent's environment.
  request.env = std::vector<std::string>{"ONLY=this", "PATH=/usr/bin:/bin"};
  request.cwd = dir.path();
  auto r = runProcess(request);
  ASSERT_TRUE(r) << r.error().message;
  // cat meets the end of /dev/null at once.
  EXPECT_EQ(r->out, dir.path() + "\nthis\n");
}

TEST(ProcessTest, MissingProgramsAreStartErrors) {
  ProcessRequest request;
  request.argv = {"ostrivel-no-such-program"};
  auto r = runProcess(request);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "exec: \"ostrivel-no-such-program\": executable file not found in $PATH");

  // A name with a slash skips the search in PATH, so the failure comes from starting it and the
  // message differs from the one above.
  request.argv = {"/nonexistent/prog"};
  r = runProcess(request);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "start /nonexistent/prog: no such file or directory");
}

TEST(ProcessTest, DeadlineKillsTheChildAndWhatItStartedKeepingEarlyOutput) {
  // The background sleep holds the output pipe open after its parent dies;
  // the kill reaches it through the process group.
  ProcessRequest request;
  request.argv = {"sh", "-c", "echo early; sleep 30 & sleep 30"};
  request.deadline = 1s;
  const auto start = std::chrono::steady_clock::now();
  auto r = runProcess(request);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->timedOut);
  EXPECT_FALSE(r->success());
  EXPECT_EQ(r->out, "early\n");
  EXPECT_EQ(r->statusText(), "deadline exceeded");
  // Waiting for either sleep to end by itself would take about 30 seconds, far over this bound.
  EXPECT_LT(took, 5s);
}

TEST(ProcessTest, DeadlineAlsoCoversAChildThatClosedItsStreams) {
  ProcessRequest request;
  // Both streams are closed at once, so the end of output comes long before the end of the child.
  // The deadline has to cover the wait for the exit as well as the reading.
  request.argv = {"sh", "-c", "exec >/dev/null 2>&1; sleep 30"};
  request.deadline = 200ms;
  const auto start = std::chrono::steady_clock::now();
  auto r = runProcess(request);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(ProcessTest, AFastChildWithADeadlineEndsNormally) {
  ProcessRequest request;
  request.argv = {"sh", "-c", "echo done"};
  // Having a deadline must not by itself mark the result as timed out; the child ends well within
  // it.
  request.deadline = 5s;
  auto r = runProcess(request);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(r->timedOut);
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->out, "done\n");
}

TEST(ProcessTest, ASignalEndsTheChild) {
  ProcessRequest request;
  // $$ is the shell's own process id, so sh ends itself with SIGTERM, signal 15. There is no exit
  // status then, which exitCode shows as -1.
  request.argv = {"sh", "-c", "kill -TERM $$"};
  auto r = runProcess(request);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->signal, 15);
  EXPECT_EQ(r->exitCode, -1);
  EXPECT_EQ(r->statusText(), "signal: terminated");
}

TEST(ProcessTest, LookPathTakesTheFirstExecutableRegularFile) {
  TempDir dir;
  dir.write("a/tool", "#!/bin/sh\n", 0644);  // not executable
  dir.mkdir("b/tool");                       // a directory
  dir.write("c/tool", "#!/bin/sh\n", 0755);
  dir.write("d/tool", "#!/bin/sh\n", 0755);
  // Directories are tried in PATH order: a/tool fails for its mode, b/tool for being a directory,
  // and c/tool wins over the equally fit d/tool.
  const ScopedEnv path("PATH", dir / "a" + ":" + dir / "b" + ":" + dir / "c" + ":" + dir / "d");
  EXPECT_EQ(lookPath("tool"), dir / "c/tool");
  EXPECT_EQ(lookPath("absent"), std::nullopt);
  EXPECT_EQ(lookPath(""), std::nullopt);
  // A name with a slash is not searched for.
  EXPECT_EQ(lookPath(dir / "d/tool"), dir / "d/tool");
  // Skipping the search does not skip the check for an executable file.
  EXPECT_EQ(lookPath(dir / "a/tool"), std::nullopt);
}

}  // namespace
}  // namespace ostrivel::base
