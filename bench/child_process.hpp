#pragma once
// Starts a program in a working directory of its own, with its standard output and error
// sent to files there, and ends it. Only the footprint benchmark starts the service's
// binary; this is the one place that knows how processes are made (POSIX).
#include <filesystem>
#include <string>

namespace bench {

class ChildProcess {
 public:
  ChildProcess(std::string program, std::filesystem::path dir);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Throws when the process cannot be made.
  void Start();
  // False once the process has ended; `status` then holds its exit status.
  bool Running(int* status = nullptr);
  // Ends it at once (SIGKILL: the service has no shutdown procedure) and reaps it.
  void Kill();
  // Resident memory in KiB, from /proc; 0 when unknown.
  long RssKiB() const;

 private:
  std::string program_;
  std::filesystem::path dir_;
  int pid_ = -1;
};

}  // namespace bench
