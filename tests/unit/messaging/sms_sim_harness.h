// The modem simulator as a child process for tests: two joined modems on
// pseudo-terminals reached through symbolic links in a temporary directory,
// control lines written to its standard input, its output collected by a
// reader thread and waited for with a deadline.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support/temp_dir.h"

class ModemSim {
 public:
  // Modems "+4910001" (link a) and "+4910002" (link b), with command tracing.
  ModemSim() {
    linkA = dir_.path() + "/modemA";
    linkB = dir_.path() + "/modemB";
    // A cross-built simulator is started through the emulator the tests
    // run under: the emulator hands a program it is asked to start to the
    // kernel, which cannot run a foreign one unless a binfmt handler is set up.
    std::vector<std::string> words;
    std::istringstream emulator(ZOLMA_TEST_EMULATOR);
    for (std::string w; emulator >> w;) words.push_back(w);
    std::string bin = std::string(ZOLMA_BINARY_DIR) + "/modemsim";
    const std::string program = words.empty() ? bin : words[0];
    words.push_back(words.empty() ? "modemsim" : bin);
    for (const char* w : {"--no-prompt", "--trace", "--modem"}) words.emplace_back(w);
    words.push_back(std::string(kNumberA) + ":" + linkA);
    words.emplace_back("--modem");
    words.push_back(std::string(kNumberB) + ":" + linkB);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(in[1]);
      close(out[0]);
      execvp(program.c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toSim_ = in[1];
    fromSim_ = out[0];
    reader_ = std::thread([this] { Read(); });
    started = WaitLine("modemsim: modem " + std::string(kNumberB), 10000);
  }
  ~ModemSim() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (toSim_ >= 0) close(toSim_);
    if (reader_.joinable()) reader_.join();
    if (fromSim_ >= 0) close(fromSim_);
  }

  void Send(const std::string& line) {
    std::string l = line + "\n";
    (void)!write(toSim_, l.data(), l.size());
  }

  // Waits until a line containing `text` appears after the last line found
  // by a wait (or after the mark, when that is later); true when it did.
  // Equal lines are thus counted one by one.
  bool WaitLine(const std::string& text, int ms = 10000) {
    std::unique_lock<std::mutex> lock(mu_);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      for (size_t i = waitFrom_; i < lines_.size(); ++i) {
        if (lines_[i].find(text) != std::string::npos) {
          waitFrom_ = i + 1;
          return true;
        }
      }
      if (cv_.wait_until(lock, end) == std::cv_status::timeout) {
        for (size_t i = waitFrom_; i < lines_.size(); ++i) {
          if (lines_[i].find(text) != std::string::npos) {
            waitFrom_ = i + 1;
            return true;
          }
        }
        return false;
      }
    }
  }
  // Moves the mark to the end: later waits see only new lines.
  void Mark() {
    std::lock_guard<std::mutex> lock(mu_);
    mark_ = lines_.size();
    waitFrom_ = mark_;
  }
  // Lines since the mark containing `text`.
  std::vector<std::string> LinesWith(const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    for (size_t i = mark_; i < lines_.size(); ++i) {
      if (lines_[i].find(text) != std::string::npos) out.push_back(lines_[i]);
    }
    return out;
  }
  // Asks for the store of a modem and waits for the summary line.
  std::vector<std::string> Store(const std::string& number) {
    Mark();
    Send("store " + number);
    WaitLine(number + " holds ");
    // The simulator's own notes of earlier exchanges ("deleted +49.. #3")
    // may still arrive after the mark; only the listing counts.
    std::vector<std::string> entries;
    for (std::string& l : LinesWith(number + " #")) {
      if (l.find("deleted ") == std::string::npos && l.find("stored ") == std::string::npos) {
        entries.push_back(std::move(l));
      }
    }
    return entries;
  }
  std::string All() {
    std::lock_guard<std::mutex> lock(mu_);
    std::string s;
    for (const std::string& l : lines_) s += l + "\n";
    return s;
  }

  static constexpr const char* kNumberA = "+4910001";
  static constexpr const char* kNumberB = "+4910002";
  std::string linkA, linkB;
  bool started = false;

 private:
  void Read() {
    std::string pending;
    char buf[4096];
    for (;;) {
      ssize_t n = read(fromSim_, buf, sizeof buf);
      if (n <= 0) return;
      pending.append(buf, static_cast<size_t>(n));
      std::lock_guard<std::mutex> lock(mu_);
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        lines_.push_back(pending.substr(0, nl));
        pending.erase(0, nl + 1);
      }
      cv_.notify_all();
    }
  }

  TempDir dir_;
  pid_t pid_ = -1;
  int toSim_ = -1, fromSim_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;  // guarded by mu_
  size_t mark_ = 0;                 // guarded by mu_: LinesWith looks from here
  size_t waitFrom_ = 0;             // guarded by mu_: WaitLine looks from here
};
