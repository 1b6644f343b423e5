// A program started directly (posix_spawn, no shell) with its standard
// output and standard error captured. Both pipes are drained while waiting,
// so a program that writes more than a pipe holds never blocks on us.
// One thread owns a ChildProcess.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // terminates and reaps a child still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `program` (searched in PATH when it holds no "/") with `args` as
  // argv[1..]. Standard input is /dev/null. False with Error() set when the
  // program could not be started.
  bool Start(const std::string& program, const std::vector<std::string>& args);

  // Reads output and waits up to `timeoutMs` (negative: no limit) for the
  // program to end. True when it has ended.
  bool Wait(int timeoutMs);
  // Reads what is waiting and tells whether the program still runs.
  bool Running();
  // Asks the program to end (SIGTERM), gives it `graceMs`, then kills it;
  // reaps it and collects the rest of its output. True when it has ended.
  bool Terminate(int graceMs = 200);

  // After the end: the raw wait status and the exit code (the exit value,
  // or 128 + signal number when a signal ended it).
  int ExitStatus() const { return status_; }
  int ExitCode() const;
  bool Ended() const { return ended_; }

  // Keeps at most `bytes` of each captured stream; whatever follows is still
  // read (so the program never blocks on a full pipe) but thrown away and
  // counted. Set before Start. No limit by default.
  void SetCaptureLimit(size_t bytes) { limit_ = bytes; }

  const std::string& Output() const { return out_; }
  const std::string& ErrorOutput() const { return err_; }
  // Bytes read beyond the capture limit and thrown away.
  unsigned long long DiscardedOutput() const { return outDropped_; }
  unsigned long long DiscardedErrorOutput() const { return errDropped_; }
  const std::string& Error() const { return error_; }

 private:
  // Polls both pipes for up to `timeoutMs` and appends what they give.
  void Pump(int timeoutMs);
  bool Reap(bool block);
  void CloseFds();

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  bool ended_ = false;
  int status_ = 0;
  std::string out_, err_, error_;
  size_t limit_ = static_cast<size_t>(-1);
  unsigned long long outDropped_ = 0, errDropped_ = 0;
};
