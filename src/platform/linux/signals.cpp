// SIGINT/SIGTERM watcher thread using sigwait.
#include "platform/signals.h"

#include <csignal>
#include <pthread.h>
#include <thread>

namespace olvenk::platform {

void IgnoreBrokenPipe() {
  static const bool done = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

void OnStopSignal(std::function<void()> onStop) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, onStop = std::move(onStop)]() mutable {
    int sig = 0;
    if (sigwait(&set, &sig) == 0) onStop();
    // Further interrupts are absorbed so a slow shutdown is not cut short.
    for (;;) sigwait(&set, &sig);
  }).detach();
}

}  // namespace olvenk::platform
