// Run on Linux: SIGTERM (how systemd stops a service) and SIGINT close the stop signal, and the
// service function's result is what Run returns.
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "svc/run.h"

using namespace olvenk;

namespace {

// Runs Run in a child that reports through a pipe when the service function started; the child
// exits 0 when Run returned success, 3 when it returned the function's error.
int runAndSignal(int sig, bool fail) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    auto st = svc::Run("olvenk", [&](Signal& stop) -> Status {
      (void)!::write(fds[1], "s", 1);
      stop.Wait();
      if (fail) return Fail("the web server stopped responding");
      return {};
    });
    ::_exit(st ? 0 : (st.error().Message() == "the web server stopped responding" ? 3 : 4));
  }
  ::close(fds[1]);
  char c = 0;
  if (::read(fds[0], &c, 1) != 1) return -1;
  ::close(fds[0]);
  ::kill(pid, sig);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TEST(Run, StopSignalsEndTheServiceFunction) {
  EXPECT_EQ(runAndSignal(SIGTERM, false), 0);
  EXPECT_EQ(runAndSignal(SIGINT, false), 0);
  EXPECT_EQ(runAndSignal(SIGTERM, true), 3);
}
