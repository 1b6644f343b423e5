// modemsim: GSM modems on pseudo-terminals that speak the AT commands of
// 3GPP TS 27.005 (AT, ATE0/ATE1, AT+CMGF, AT+CSCS, AT+CMGS in text mode with
// the "> " prompt and Ctrl-Z/Escape, AT+CMGL in text and PDU mode, AT+CMGD;
// ERROR for the rest).
// The modems are joined: an SMS one of them sends to another's number lands
// in that modem's store under the sender's number. Lines typed at the
// simulator's prompt (or piped in) inject SMS and faults.
//
//   modemsim --modem NUMBER[:LINK] [--modem NUMBER[:LINK] ...] [--trace] [--no-prompt]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "modem.h"

namespace {

// Set by the signal handler and by the quit command. The main loop tests it on each pass, so both
// ways of stopping reach the removal of the links.
volatile sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

// Flushes after each line so that a program reading the output through a pipe sees it at once.
void Say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Usage() {
  std::fprintf(stderr,
               "usage: modemsim --modem NUMBER[:LINK] [--modem NUMBER[:LINK] ...] [--trace] [--no-prompt]\n"
               "  each --modem is one modem on its own pseudo-terminal; LINK is a symbolic\n"
               "  link made to it (for example /tmp/modemA)\n");
}

// One modem and its line.
struct Line {
  int master = -1;
  int slave = -1;  // kept open so the line survives the program closing and reopening it
  std::string path, link;
  std::unique_ptr<Modem> modem;

  // The master does not block, so a write may be partial or fail while the buffer is full. It then
  // waits a millisecond and tries again, 200 tries in all; what is left is dropped, so a program
  // that does not read cannot stop the simulator for good.
  void Write(const std::string& b) {
    size_t off = 0;
    for (int tries = 0; off < b.size() && tries < 200; ++tries) {
      ssize_t n = write(master, b.data() + off, b.size() - off);
      if (n > 0) off += static_cast<size_t>(n);
      else usleep(1000);
    }
  }
};

// Makes the pseudo-terminal and, if asked for, the link to it. Returns false when either cannot be
// made.
bool OpenLine(Line& l) {
  char name[256];
  if (openpty(&l.master, &l.slave, name, nullptr, nullptr) != 0) return false;
  termios t;
  tcgetattr(l.slave, &t);
  // Raw mode keeps the terminal layer from echoing, translating CR to LF or acting on control
  // characters; the modem has to see CR, Ctrl-Z and Escape as they were sent.
  cfmakeraw(&t);
  tcsetattr(l.slave, TCSANOW, &t);
  l.path = name;
  fcntl(l.master, F_SETFL, fcntl(l.master, F_GETFL) | O_NONBLOCK);
  if (!l.link.empty()) {
    // symlink fails if the name exists, for example when an earlier run was killed, so the old
    // entry goes first.
    unlink(l.link.c_str());
    if (symlink(name, l.link.c_str()) != 0) return false;
  }
  return true;
}

// "\r", "\n", "\\" and "\xNN" in typed SMS texts.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash that ends the text has nothing to escape and is kept.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char n = s[++i];
    if (n == 'r') out += '\r';
    else if (n == 'n') out += '\n';
    else if (n == 'x' && i + 2 < s.size()) {
      // "\x41" becomes "A": i stands on the x, the two digits follow, and i moves past them.
      // Digits that are not hexadecimal give a zero byte, and with fewer than two characters left
      // the x is taken literally.
      out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else out += n;
  }
  return out;
}

// Splits at spaces into at most `max` parts, the last of which is the unsplit rest. With max 4,
// "inject 1 +49 hello  world" gives "inject", "1", "+49" and "hello  world". Blank input gives an
// empty vector.
std::vector<std::string> Words(const std::string& s, size_t max) {
  std::vector<std::string> w;
  size_t i = 0;
  while (i < s.size() && w.size() + 1 < max) {
    while (i < s.size() && s[i] == ' ') ++i;
    if (i == s.size()) break;
    size_t e = s.find(' ', i);
    if (e == std::string::npos) e = s.size();
    w.push_back(s.substr(i, e - i));
    i = e;
  }
  while (i < s.size() && s[i] == ' ') ++i;
  if (i < s.size()) w.push_back(s.substr(i));  // the rest, spaces kept
  return w;
}

// Holds the modems and carries out typed commands. The modems' callbacks refer to this object and
// to positions in `lines`, so it has to outlive them and `lines` must not be reordered or
// shortened once main has connected them.
class Sim {
 public:
  std::vector<Line> lines;

  // Accepts a number or a position counted from 1, and returns nullptr if neither fits. The first
  // line that matches either way wins: a modem in place 1 with the number "2" hides the one in
  // place 2. The line keeps ownership.
  Modem* Find(const std::string& ref) {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].modem->number() == ref || std::to_string(i + 1) == ref) return lines[i].modem.get();
    }
    return nullptr;
  }

  // Numbers are compared as plain text, so "+49..." and "0049..." are different modems. The sender
  // learns nothing of a full store or an unknown number; both are reported on the console alone.
  void Deliver(const std::string& from, const std::string& to, const std::string& text) {
    for (Line& l : lines) {
      if (l.modem->number() != to) continue;
      if (!l.modem->Store(from, text)) Say("store full " + to + ": SMS from " + from + " lost");
      return;
    }
    Say("no modem " + to + " in this simulator: the SMS leaves the network");
  }

  void Control(const std::string& input) {
    // Four parts are command, modem, sender and text, so the text of an inject keeps its spaces.
    std::vector<std::string> w = Words(input, 4);
    if (w.empty()) return;
    const std::string& c = w[0];
    if (c == "help" || c == "?") {
      Say("modems                       numbers and lines");
      Say("inject MODEM FROM TEXT       an SMS from FROM arrives in MODEM (\\r \\n \\xNN allowed)");
      Say("store MODEM                  the stored SMS");
      Say("sent MODEM                   the SMS MODEM has sent");
      Say("clear MODEM                  empty the store");
      Say("fault MODEM none|mute|error|slow MS   no answer, ERROR to everything, a slow \"> \"");
      Say("quit");
      Say("MODEM is a number or the position 1, 2, ...");
    } else if (c == "modems") {
      for (size_t i = 0; i < lines.size(); ++i) {
        Say(std::to_string(i + 1) + " " + lines[i].modem->number() + " " + lines[i].path +
            (lines[i].link.empty() ? "" : " (" + lines[i].link + ")"));
      }
    } else if (c == "quit" || c == "QUIT") {
      gStop = 1;
    } else if (w.size() < 2 || !Find(w[1])) {
      // The branches below use the result of Find without a test; this one makes sure that w[1]
      // names a modem before they are reached.
      Say("unknown command or modem: " + input + " (help lists the commands)");
    } else if (c == "inject" && w.size() >= 3) {
      // Without a text an empty SMS is stored. Success is reported by Store itself.
      if (!Find(w[1])->Store(w[2], Unescape(w.size() > 3 ? w[3] : std::string()))) Say("store full " + w[1]);
    } else if (c == "store") {
      Modem* m = Find(w[1]);
      for (const StoredSms& s : m->store()) {
        Say(m->number() + " #" + std::to_string(s.index) + " " + s.stat + " " + s.sender + " " + s.scts + ": " +
            Printable(s.text));
      }
      Say(m->number() + " holds " + std::to_string(m->store().size()) + " SMS");
    } else if (c == "sent") {
      Modem* m = Find(w[1]);
      for (const auto& [to, text] : m->sent()) Say(m->number() + " -> " + to + ": " + Printable(text));
      Say(m->number() + " sent " + std::to_string(m->sent().size()) + " SMS");
    } else if (c == "clear") {
      Find(w[1])->ClearStore();
      Say("cleared " + w[1]);
    } else if (c == "fault" && w.size() >= 3) {
      Modem* m = Find(w[1]);
      // Joins the parts that the split into four separated and splits them again: "fault 1 slow
      // 3000" gives "slow" and "3000".
      std::vector<std::string> f = Words(w[2] + (w.size() > 3 ? " " + w[3] : ""), 3);
      if (f[0] == "none") m->SetFault(Fault::none);
      else if (f[0] == "mute") m->SetFault(Fault::mute);
      else if (f[0] == "error") m->SetFault(Fault::error);
      else if (f[0] == "slow" && f.size() > 1) m->SetFault(Fault::slowPrompt, std::atoi(f[1].c_str()));
      else {
        Say("fault: none, mute, error or slow MS");
        return;
      }
      Say("fault " + m->number() + " " + w[2] + (w.size() > 3 ? " " + w[3] : ""));
    } else {
      Say("unknown command: " + input + " (help lists the commands)");
    }
  }
};

}  // namespace

// Reads the options, opens a line for each modem, then serves all of them and the prompt from one
// poll loop. Returns 2 for wrong usage, 1 if a terminal cannot be opened and 0 after a normal
// stop.
int main(int argc, char** argv) {
  bool prompt = true, trace = false;
  Sim sim;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--modem" && i + 1 < argc) {
      std::string v = argv[++i];
      Line l;
      // The first colon separates number and link; without one, the whole value is the number.
      size_t colon = v.find(':');
      std::string number = v.substr(0, colon);
      if (colon != std::string::npos) l.link = v.substr(colon + 1);
      if (number.empty()) {
        Usage();
        return 2;
      }
      // This modem merely keeps the number until the list is complete. Its callbacks are empty, so
      // it must not be given input before the loop below replaces it.
      l.modem = std::make_unique<Modem>(number, nullptr, nullptr, nullptr);
      sim.lines.push_back(std::move(l));
    } else if (a == "--no-prompt") {
      prompt = false;
    } else if (a == "--trace") {
      trace = true;
    } else {
      Usage();
      return 2;
    }
  }
  if (sim.lines.empty()) {
    Usage();
    return 2;
  }
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  // Writing to a closed pipe would otherwise end the process before the links are removed.
  signal(SIGPIPE, SIG_IGN);
  for (size_t i = 0; i < sim.lines.size(); ++i) {
    Line& l = sim.lines[i];
    if (!OpenLine(l)) {
      std::perror("modemsim: pseudo-terminal");
      return 1;
    }
    // A copy, because the assignment below destroys the modem that holds the number. The delivery
    // callback keeps it as the sender.
    std::string number = l.modem->number();
    l.modem = std::make_unique<Modem>(
        number, [&sim, i](const std::string& b) { sim.lines[i].Write(b); },
        [&sim, number](const std::string& to, const std::string& text) { sim.Deliver(number, to, text); }, Say);
    l.modem->set_trace(trace);
    Say("modemsim: modem " + number + " on " + (l.link.empty() ? l.path : l.link + " -> " + l.path));
  }
  bool stdinOpen = true;
  std::string pending;
  if (prompt) Say("modemsim> ");
  while (!gStop) {
    std::vector<pollfd> fds;
    for (Line& l : sim.lines) fds.push_back({l.master, POLLIN, 0});
    // poll skips a negative descriptor. After the end of input this entry stays in place, but no
    // longer wakes the loop at once on every pass.
    fds.push_back({stdinOpen ? 0 : -1, POLLIN, 0});
    int wait = 1000;
    for (Line& l : sim.lines) {
      // Tick sends the answers that are due and says how long the next one has to wait; the
      // shortest wait of all modems, at most a second, limits the poll.
      int t = l.modem->Tick();
      if (t >= 0 && t < wait) wait = t;
    }
    poll(fds.data(), fds.size(), wait);
    for (size_t i = 0; i < sim.lines.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      char buf[1024];
      ssize_t n = read(sim.lines[i].master, buf, sizeof buf);
      if (n > 0) sim.lines[i].modem->Input(std::string(buf, static_cast<size_t>(n)));
    }
    pollfd& in = fds.back();
    if (stdinOpen && (in.revents & (POLLIN | POLLHUP))) {
      char buf[1024];
      ssize_t n = read(0, buf, sizeof buf);
      if (n <= 0) {
        // The end of typed input does not stop the simulator, so it can run on with its input
        // closed until a signal arrives.
        stdinOpen = false;
      } else {
        pending.append(buf, static_cast<size_t>(n));
        // One read may hold several commands or part of one; an unfinished line waits in `pending`
        // for its newline.
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
          std::string line = pending.substr(0, nl);
          pending.erase(0, nl + 1);
          if (!line.empty() && line.back() == '\r') line.pop_back();
          sim.Control(line);
          if (prompt && !gStop) Say("modemsim> ");
        }
      }
    }
  }
  for (Line& l : sim.lines) {
    if (!l.link.empty()) unlink(l.link.c_str());
  }
  Say("modemsim: end");
  return 0;
}
