/*
 * Hands command lines from web worker threads to the console thread and carries their output back.
 * A worker queues a shared Job in WebRunLine, wakes the console and waits on gDone;
 * WebRunPendingLine takes the oldest job, catches its output in the job, marks it finished and
 * notifies. gMu guards the queue, the open flag and the jobs' results, and is released while a
 * line runs.
 */
#include "web/web_console.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "base/text.h"
#include "base/wake_event.h"
#include "interp/output.h"
#include "shell/banner.h"
#include "shell/prompt.h"

namespace {
struct Job {
  std::string line;
  std::string output;  // guarded by gMu (written by the console thread's sink)
  bool started = false;
  bool finished = false;
  bool withdrawn = false;
};

constexpr size_t kMaxQueued = 64;
constexpr size_t kMaxOutput = 1 << 20;

std::mutex gMu;
std::condition_variable gDone;
std::deque<std::shared_ptr<Job>> gQueue;  // guarded by gMu
bool gOpen = true;                        // guarded by gMu
thread_local bool tActive = false;        // console thread while a line runs

// A closing line end adds no empty line: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string l = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(std::move(l));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}
}  // namespace

WebLineResult WebRunLine(const std::string& line, int timeoutMs, std::vector<std::string>& output) {
  auto job = std::make_shared<Job>();
  job->line = line;
  {
    std::lock_guard<std::mutex> lock(gMu);
    if (!gOpen || gQueue.size() >= kMaxQueued) return WebLineResult::stopped;
    gQueue.push_back(job);
  }
  gConsoleWake.Signal();
  std::unique_lock<std::mutex> lock(gMu);
  // gDone is shared by all waiting workers, so a notice may be for another job; each worker looks
  // at its own.
  bool done = gDone.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return job->finished || !gOpen; });
  if (!done || !job->finished) {
    job->withdrawn = true;
    // A line still queued is taken out and so does not run; one the console has already taken is
    // not found here and runs to its end.
    for (auto it = gQueue.begin(); it != gQueue.end(); ++it) {
      if (*it == job) {
        gQueue.erase(it);
        break;
      }
    }
    return gOpen ? WebLineResult::timedOut : WebLineResult::stopped;
  }
  output = SplitLines(job->output);
  return WebLineResult::done;
}

bool WebRunPendingLine() {
  std::shared_ptr<Job> job;
  {
    std::lock_guard<std::mutex> lock(gMu);
    if (gQueue.empty() || !gOpen) return false;
    job = gQueue.front();
    gQueue.pop_front();
    job->started = true;
  }
  // The sink takes gMu for each piece of output, so the lock must not be held across
  // HandlePromptLine: the mutex is not recursive.
  OutputSink sink = [job](std::string_view text) {
    std::lock_guard<std::mutex> lock(gMu);
    if (job->output.size() < kMaxOutput) job->output.append(text);
  };
  tActive = true;
  {
    SessionOutputScope scope(&sink);
    HandlePromptLine(CompactSpaces(job->line));
  }
  tActive = false;
  // The banner and status line a prompt line ends with are the console's
  // frame, not the line's output.
  std::string banner;
  {
    OutputSink frame = [&banner](std::string_view text) { banner.append(text); };
    SessionOutputScope scope(&frame);
    PrintBanner();
  }
  {
    std::lock_guard<std::mutex> lock(gMu);
    // Output of "42\n" followed by the banner is cut to "42"; output that starts with the banner
    // becomes empty.
    size_t at = job->output.rfind("\n" + banner);
    if (at != std::string::npos) job->output.erase(at);
    else if (job->output.rfind(banner, 0) == 0) job->output.clear();
    job->finished = true;
  }
  gDone.notify_all();
  return true;
}

bool WebLineActive() { return tActive; }

void WebConsoleClose() {
  {
    std::lock_guard<std::mutex> lock(gMu);
    gOpen = false;
    gQueue.clear();
  }
  gDone.notify_all();
}

void WebConsoleOpen() {
  std::lock_guard<std::mutex> lock(gMu);
  gOpen = true;
}
