#pragma once
// Starts the built service in a working directory of its own and collects its output.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/http_client.hpp"

namespace testing_support {

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class ServiceProcess {
 public:
  explicit ServiceProcess(std::filesystem::path dir) : dir_(std::move(dir)) {}
  ~ServiceProcess() { Kill(); }

  void Start() {
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(127);
      int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      execl(KESA_BINARY, KESA_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  // Waits for the process to end by itself; returns its exit status, or -1 on time-out.
  int Wait(std::chrono::seconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  // Waits until the service answers on port 9999.
  bool WaitServing(std::chrono::seconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        HttpClient probe(9999);
        if (probe.Get("/swagger/doc.json").status == 200) return true;
      } catch (...) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  std::string Stdout() const { return ReadFile(dir_ / "stdout.txt"); }
  std::string Stderr() const { return ReadFile(dir_ / "stderr.txt"); }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

inline std::filesystem::path MakeTempDir() {
  char tmpl[] = "/tmp/kesa-proc-XXXXXX";
  return mkdtemp(tmpl);
}

}  // namespace testing_support
