/*
 * Runs the built binary as a child process in a given directory and lets a test watch it through
 * its exit status, its two output files, port 9999 and its database. A test calls Start, then
 * either Wait for a run that ends by itself, or WaitServing, some requests and Kill. These share
 * one process handle or pid: Start sets it, and Wait and Kill clear it once the child has been
 * collected, so the destructor's Kill then does nothing. Windows and POSIX get separate bodies for
 * Start, Wait and Kill.
 */
#pragma once
// Starts the built service in a working directory of its own and collects its output.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "support/http_client.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

// Binary mode keeps line ends exactly as the child wrote them. A file that cannot be opened reads
// as an empty string.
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

  // Runs the binary in the directory with `args`, its standard output and error going to
  // stdout.txt and stderr.txt there.
  void Start(const std::vector<std::string>& args = {});
  // Waits for the process to end by itself; returns its exit status, or -1 on time-out.
  int Wait(std::chrono::seconds timeout = std::chrono::seconds(20));
  // Ends it at once, as an outside kill does.
  void Kill();

  // Waits until the service answers on port 9999.
  bool WaitServing(std::chrono::seconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      // Whatever the probe throws counts as not serving yet, and the loop tries again after 20 ms.
      try {
        HttpClient probe(9999);
        if (probe.Get("/swagger/doc.json").status == 200) return true;
      } catch (...) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::string Stdout() const { return ReadFile(dir_ / "stdout.txt"); }
  std::string Stderr() const { return ReadFile(dir_ / "stderr.txt"); }

 private:
  std::filesystem::path dir_;
#ifdef _WIN32
  HANDLE process_ = nullptr;
#else
  pid_t pid_ = -1;
#endif
};

#ifdef _WIN32

inline void ServiceProcess::Start(const std::vector<std::string>& args) {
  // TRUE makes the two file handles inheritable, which the child needs to write through them.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  auto open = [&](const char* name) {
    // The sharing flags let a test read the output while the child still has the files open.
    return CreateFileW((dir_ / name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE out = open("stdout.txt");
  HANDLE err = open("stderr.txt");
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  std::wstring binary = std::filesystem::path(KESA_BINARY).wstring();
  // Quotes keep a binary path with spaces in one piece. CreateProcessW may write into the command
  // line, so it gets a mutable buffer.
  std::wstring command = L"\"" + binary + L"\"";
  for (const std::string& a : args) command += L" " + std::filesystem::path(a).wstring();  // plain words only
  if (CreateProcessW(binary.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, dir_.c_str(), &si, &pi)) {
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
  }
  CloseHandle(out);
  CloseHandle(err);
}

inline int ServiceProcess::Wait(std::chrono::seconds timeout) {
  if (process_ == nullptr) return -1;
  // On a time-out the handle is kept, so Kill can still end the process.
  if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count() * 1000)) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  CloseHandle(process_);
  process_ = nullptr;
  return static_cast<int>(code);
}

inline void ServiceProcess::Kill() {
  if (process_ == nullptr) return;
  TerminateProcess(process_, 137);
  // TerminateProcess returns before the process is gone; waiting here means it has ended when Kill
  // returns.
  WaitForSingleObject(process_, INFINITE);
  CloseHandle(process_);
  process_ = nullptr;
}

#else

inline void ServiceProcess::Start(const std::vector<std::string>& args) {
  // The argument array is built before the fork and borrows its strings from args, leaving the
  // child nothing to allocate.
  std::vector<char*> argv{const_cast<char*>(KESA_BINARY)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    // Only the child changes directory. A relative KESA_BINARY path would therefore be looked up
    // from dir_.
    if (chdir(dir_.c_str()) != 0) _exit(127);
    int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    execv(KESA_BINARY, argv.data());
    // Reached only when execv fails; Wait then reports 127. _exit skips the exit handlers and
    // stream buffers copied from the test process.
    _exit(127);
  }
}

inline int ServiceProcess::Wait(std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // A child ended by a signal gives 128 plus its number, so SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

inline void ServiceProcess::Kill() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    // Collects the killed child so that it does not stay a zombie.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

#endif

// Rows of one query as texts (NULL as "").
inline std::vector<std::vector<std::string>> Query(const std::filesystem::path& db_file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::vector<std::string>> rows;
  // Without the create flag, a missing database is a test failure instead of a new empty file.
  if (sqlite3_open_v2(db_file.string().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << db_file << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return rows;
  }
  // Waits up to five seconds for a lock that a running service may hold.
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  } else {
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const unsigned char* t = sqlite3_column_text(stmt, i);
        row.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
      }
      rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  }
  // The statement must go before the connection, because sqlite3_close refuses while one is open.
  // Finalizing a null statement does nothing.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

inline std::filesystem::path MakeTempDir() { return MakeTempDir("kesa-proc"); }

}  // namespace testing_support
