/*
 * Spawns a process and tracks it through pid_, where -1 means there is none: Start sets it, and
 * Running or Kill clears it once the process is reaped.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

extern char** environ;

namespace bench {

ChildProcess::ChildProcess(std::string program, std::filesystem::path dir)
    : program_(std::move(program)), dir_(std::move(dir)) {}

ChildProcess::~ChildProcess() { Kill(); }

void ChildProcess::Start() {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = (dir_ / "stdout.txt").string(), err = (dir_ / "stderr.txt").string();
  // File actions run in the order added, so both opens resolve a relative dir_ before the child
  // changes into it.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
  char* argv[] = {program_.data(), nullptr};
  int rc = posix_spawn(&pid_, program_.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + program_);
  }
}

bool ChildProcess::Running(int* status) {
  if (pid_ <= 0) return false;
  int s = 0;
  if (waitpid(pid_, &s, WNOHANG) != pid_) return true;
  pid_ = -1;
  // Death by a signal is reported the shell's way: SIGKILL (9) gives 137.
  if (status) *status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
  return false;
}

void ChildProcess::Kill() {
  // Without this guard, a pid_ of -1 would make kill signal every process the user may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

long ChildProcess::RssKiB() const {
  if (pid_ <= 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> value;
      return value;
    }
    // Drops the rest of the line so that the next read starts at a label.
    in.ignore(4096, '\n');
  }
  return 0;
}

}  // namespace bench
