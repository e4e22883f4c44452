// A program run as a child process with its standard output and error
// collected, for the tests that drive a built program from outside. Every
// wait is bounded; a child still running when its Child goes is killed and
// reaped by its PID.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvane::testing {

// Which of a child's output streams lead to a pipe whose reader has gone
// before the child starts: every write there fails with a broken pipe.
enum class Gone { None = 0, Stdout = 1, Stderr = 2, Both = 3 };

class Child {
 public:
  // argv[0] is the program's path. env holds "NAME=value" entries set in the
  // child on top of this process's environment.
  explicit Child(const std::vector<std::string>& argv, Gone gone = Gone::None,
                 const std::vector<std::string>& env = {}) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      // Start with the signals at their defaults, whatever the test runner set.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    if ((static_cast<int>(gone) & static_cast<int>(Gone::Stdout)) != 0) {
      close(out[0]);
    } else {
      readers_.emplace_back([this, fd = out[0]] { Drain(fd, out_); });
    }
    if ((static_cast<int>(gone) & static_cast<int>(Gone::Stderr)) != 0) {
      close(err[0]);
    } else {
      readers_.emplace_back([this, fd = err[0]] { Drain(fd, err_); });
    }
  }

  ~Child() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      int st;
      waitpid(pid_, &st, 0);
    }
    for (auto& t : readers_) t.join();
  }

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int sig) { kill(pid_, sig); }

  std::string Stdout() {
    std::lock_guard lock(mu_);
    return out_;
  }
  std::string Stderr() {
    std::lock_guard lock(mu_);
    return err_;
  }

  // Waits until standard output holds text or the process ends.
  bool WaitStdout(const std::string& text, std::chrono::seconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (Stdout().find(text) != std::string::npos) return true;
      if (Exited()) return Stdout().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  bool Exited() {
    if (status_) return true;
    int st;
    if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
    return status_.has_value();
  }

  // The exit status (128 + the signal's number after a signal), or none when
  // the process still runs after the timeout. Once it is known, the output
  // is complete.
  std::optional<int> Wait(std::chrono::seconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!Exited() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!status_) return std::nullopt;
    for (auto& t : readers_) t.join();
    readers_.clear();
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
  }

 private:
  void Drain(int fd, std::string& into) {
    char buf[4096];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard lock(mu_);
      into.append(buf, static_cast<size_t>(n));
    }
    close(fd);
  }

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::mutex mu_;  // guards out_, err_
  std::string out_, err_;
  std::vector<std::thread> readers_;
};

}  // namespace korvane::testing
