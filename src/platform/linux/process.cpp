// Child processes through fork/exec with pipes and poll.
#include "platform/process.h"
#include "platform/signals.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

// Finds a program and runs it as a child, feeding its input and collecting both output streams in
// one thread. LookPath resolves the name; RunProcess then prepares what exec needs, forks, and
// learns through a separate pipe whether the program started. A poll loop moves the data until
// both outputs close, checking the timeout and the stop request on each round. The child is reaped
// last, and its exit code or signal goes into the result.
extern char** environ;

namespace olvenk::platform {
namespace {

bool executable(const std::string& p) {
  struct stat st;
  // Folders usually carry the execute bit too, so the regular-file test keeps them out.
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> LookPath(const std::string& name) {
  // A name with a slash is taken as a path and is not searched for in PATH.
  if (name.find('/') != std::string::npos) {
    if (executable(name)) return name;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
  std::size_t start = 0;
  // The bound includes p.size() so that an empty last entry counts: "/bin:" tries "/bin" and then
  // the current folder.
  while (start <= p.size()) {
    std::size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string full = dir + "/" + name;
    if (executable(full)) return full;
    start = end + 1;
  }
  return std::nullopt;
}

Result<ProcessResult> RunProcess(const std::vector<std::string>& argv, const ProcessOptions& opts) {
  if (argv.empty()) return Fail("exec: no program");
  auto prog = LookPath(argv[0]);
  if (!prog) return Fail(Error::System(fmt::format("exec {}", argv[0]), ENOENT));

  // Build the environment and argument vectors before forking.
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    // A variable also given in opts.env is dropped here and added below, so the child sees one
    // value for it.
    if (eq != std::string::npos && opts.env.count(kv.substr(0, eq))) continue;
    envs.push_back(std::move(kv));
  }
  for (const auto& [k, v] : opts.env) envs.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  // These pointers lead into the strings of envs, which must not grow or change from here on.
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argCopy = argv;
  for (auto& a : argCopy) args.push_back(a.data());
  args.push_back(nullptr);

  // The fourth pipe, ex, carries errno from the child when chdir or execve fails. Being
  // close-on-exec, it closes by itself when execve succeeds.
  int in[2], out[2], err[2], ex[2];
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC) || ::pipe2(ex, O_CLOEXEC)) {
    return Fail(Error::System("pipe", errno));
  }
  pid_t pid = ::fork();
  if (pid < 0) return Fail(Error::System("fork", errno));
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (!opts.dir.empty() && ::chdir(opts.dir.c_str()) != 0) {
      int e = errno;
      (void)!::write(ex[1], &e, sizeof e);
      ::_exit(127);
    }
    ::setpgid(0, 0);
    // A blocked-signal mask survives execve, so it is cleared to let the new program receive its
    // signals.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(prog->c_str(), args.data(), envp.data());
    int e = errno;
    (void)!::write(ex[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::close(ex[1]);
  int childErr = 0;
  // This waits until the child has started the program, which closes the pipe and gives 0 bytes,
  // or has sent its errno, which gives a whole int.
  ssize_t got = ::read(ex[0], &childErr, sizeof childErr);
  ::close(ex[0]);
  if (got == static_cast<ssize_t>(sizeof childErr)) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    ::waitpid(pid, nullptr, 0);
    return Fail(Error::System(fmt::format("exec {}", argv[0]), childErr));
  }

  ProcessResult r;
  std::size_t inPos = 0;
  int inFd = in[1];
  if (opts.stdinData.empty()) {
    ::close(inFd);
    inFd = -1;
  } else {
    ::fcntl(inFd, F_SETFL, O_NONBLOCK);
    IgnoreBrokenPipe();  // a child that exits without reading its input must not end this process
  }
  auto deadline = opts.timeout ? std::optional(std::chrono::steady_clock::now() + *opts.timeout) : std::nullopt;
  bool killed = false;
  int fds[2] = {out[0], err[0]};
  std::string* sinks[2] = {&r.out, &r.err};
  char buf[65536];
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd p[3];
    int n = 0;
    int map[3];
    for (int i = 0; i < 2; ++i) {
      if (fds[i] >= 0) {
        p[n] = {fds[i], POLLIN, 0};
        map[n++] = i;
      }
    }
    if (inFd >= 0) {
      p[n] = {inFd, POLLOUT, 0};
      map[n++] = 2;
    }
    // Waking at least every 200 ms lets a timeout or stop request be noticed while the child is
    // silent.
    int wait = 200;
    ::poll(p, static_cast<nfds_t>(n), wait);
    for (int k = 0; k < n; ++k) {
      if (!p[k].revents) continue;
      if (map[k] == 2) {
        ssize_t w = ::write(inFd, opts.stdinData.data() + inPos, opts.stdinData.size() - inPos);
        if (w > 0) inPos += static_cast<std::size_t>(w);
        // Other errors, such as EPIPE from a child that closed its input, count the input as
        // finished, and the pipe is closed below.
        if (w < 0 && errno != EAGAIN && errno != EINTR) inPos = opts.stdinData.size();
        if (inPos >= opts.stdinData.size()) {
          ::close(inFd);
          inFd = -1;
        }
        continue;
      }
      int i = map[k];
      ssize_t rd = ::read(fds[i], buf, sizeof buf);
      if (rd > 0) {
        // Output past maxOutput is read but dropped, so the child does not block on a full pipe:
        // with a limit of 10, 8 bytes stored and 5 read, 2 are kept.
        std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(rd),
                                                 opts.maxOutput - std::min(opts.maxOutput, sinks[i]->size()));
        sinks[i]->append(buf, keep);
      } else if (rd == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fds[i]);
        fds[i] = -1;
      }
    }
    if (!killed) {
      bool over = deadline && std::chrono::steady_clock::now() > *deadline;
      bool stop = opts.stop.stop_requested();
      if (over || stop) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        // The loop goes on after the kill to collect output still in the pipes, and this flag
        // prevents a second kill.
        killed = true;
        r.timedOut = over;
        // When both happen in the same round, the timeout is the one reported.
        r.stopped = stop && !over;
      }
    }
  }
  if (inFd >= 0) ::close(inFd);
  int status = 0;
  // A signal may interrupt the wait, so it is repeated until the child is reaped.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    r.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
  }
  return r;
}

}  // namespace olvenk::platform
