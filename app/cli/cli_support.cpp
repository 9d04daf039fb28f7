#include "cli_support.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace pelta::cli {

namespace fs = std::filesystem;

namespace {

// The user's cache folder + "Pelta/" first (created user-only), then $TMPDIR and /tmp.
std::vector<std::string> TempRoots() {
  std::vector<std::string> roots;
  std::string cache;
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x) cache = std::string(x) + "/";
  else if (const char* h = std::getenv("HOME"); h && *h) cache = std::string(h) + "/.cache/";
  if (!cache.empty()) {
    std::error_code ec;
    fs::create_directories(cache, ec);
    const std::string pelta = cache + "Pelta/";
    if (::mkdir(pelta.c_str(), 0700) == 0 || errno == EEXIST) roots.push_back(pelta);
  }
  if (const char* t = std::getenv("TMPDIR"); t && *t) roots.push_back(std::string(t) + "/");
  roots.push_back("/tmp/");
  return roots;
}

// The folders to remove when a signal ends the command. Never destroyed, so that a signal
// during the exit of the process still finds them.
struct LiveFolders {
  std::mutex mutex;
  std::vector<std::string> paths;
};
LiveFolders& Live() {
  static LiveFolders* live = new LiveFolders;
  return *live;
}

int interruptPipe[2] = {-1, -1};
pid_t interruptOwner = 0;
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void OnInterrupt(int sig) {
  if (::getpid() != interruptOwner) {  // a forked reader process: the default action
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return;
  }
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(sig);
  [[maybe_unused]] const ssize_t n = ::write(interruptPipe[1], &number, 1);
  errno = saved;
}

[[noreturn]] void CleanUpAfterSignal() {
  unsigned char number = 0;
  while (::read(interruptPipe[0], &number, 1) < 0 && errno == EINTR) {
  }
  {
    LiveFolders& live = Live();
    std::lock_guard lock(live.mutex);
    std::error_code ec;
    for (const std::string& path : live.paths) fs::remove_all(path, ec);
    live.paths.clear();
  }
  // End as the signal would have ended the process, so the caller sees which one.
  const int sig = number;
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  ::_exit(128 + sig);
}

}  // namespace

void InstallInterruptCleanup() {
  if (interruptOwner != 0 || ::pipe2(interruptPipe, O_CLOEXEC) != 0) return;
  interruptOwner = ::getpid();
  std::thread(CleanUpAfterSignal).detach();
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : kCleanupSignals) {
    struct sigaction before {};
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (::sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &action, nullptr);
  }
}

std::string PlainMessage(const std::string& message) {
  static const std::string marker = " error raised, with message : ";
  std::string text = message;
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker)) {
    auto kind = at;  // the error class name before the marker
    while (kind > 0 && text[kind - 1] != ' ') --kind;
    text.erase(kind, at + marker.size() - kind);
  }
  return text;
}

PrivateTempFolder::PrivateTempFolder() {
  for (const std::string& root : TempRoots()) {
    std::string pattern = root + "pelta-cli-XXXXXX";
    LiveFolders& live = Live();
    std::lock_guard lock(live.mutex);  // no signal cleanup between making and noting it
    if (::mkdtemp(pattern.data())) {
      path_ = pattern + "/";
      live.paths.push_back(path_);
      return;
    }
  }
}

PrivateTempFolder::~PrivateTempFolder() {
  if (path_.empty()) return;
  LiveFolders& live = Live();
  std::lock_guard lock(live.mutex);
  std::error_code ec;
  fs::remove_all(path_, ec);
  live.paths.erase(std::remove(live.paths.begin(), live.paths.end(), path_), live.paths.end());
}

}  // namespace pelta::cli
