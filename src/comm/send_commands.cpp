// DIMSEND (SEND, SND): puts a message into a connected DIM's TX queue.
// DIMEXE (EXE): runs the command line held in a string DIM element.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm_commands.h"
#include "comm/connection.h"
#include "comm/link_common.h"
#include "dim/registry.h"
#include "interp/dispatcher.h"
#include "interp/lists.h"
#include "interp/output.h"
#include "payload/base64.h"
#include "platform/clock.h"

namespace {
const std::string kSendHelp = MakeHelp("DIMSEND/SEND/SND",
    "DIMSEND | SEND | SND [FL=e|E|f|F|B|S|b|?] [BACK|BACKSYM|NOBACK] [HELP] dim data...\n"
    "Queues data for the TX process of a connected DIM.\n"
    "  dim data...                the data words are sent as one message\n"
    "  dim DIM source [dest]      sends the values of DIM source as a DIMOP copy\n"
    "                             command into DIM dest (default: source) of the receiver\n"
    "  dim ZEB zeb.event [dest.event]  sends one ZEB event the same way\n"
    "  FL=F with FILE=path in the data: the list file is sent as RAM=base64 text\n"
    "  BACK or FL=B         show the device replies at the console\n"
    "  BACKSYM or FL=S      show them also in symbolic form\n"
    "  NOBACK or FL=b       stop showing the replies\n"
    "FL= and the keywords are recognised as the first or second word only.\n"
    "Example: SEND D1 printline hello");
const std::string kExeHelp = MakeHelp("DIMEXE/EXE",
    "DIMEXE | EXE [FL=e|E|?] [HELP] address\n"
    "Executes the command line held in the string DIM element at address.\n"
    "A command line that is itself a DIMEXE or EXE is refused.\n"
    "Example: DIMEXE S.0");

std::string Joined(const std::vector<std::string>& w, size_t from) {
  std::string r;
  for (size_t i = from; i < w.size(); ++i) {
    if (i > from) r += ' ';
    r += w[i];
  }
  return r;
}

// The base64 text of a list file as the receiving side's RAM= loader reads
// it; empty when the file does not load.
std::string FileAsRam(const std::string& path) {
  std::string content = LoadList("FILE=" + path, false);
  if (content.empty()) return "";
  std::string text;
  size_t start = 0;
  while (start <= content.size()) {
    size_t p = content.find("\n\r", start);
    std::string piece = content.substr(start, p == std::string::npos ? std::string::npos : p - start);
    if (!piece.empty()) text += "\\\\\\" + piece + "\n\r";
    if (p == std::string::npos) break;
    start = p + 2;
  }
  return Base64Encode(text);
}
}  // namespace

std::string CmdDimSend(const Params& p) {
  // FL= and the keywords count only as the first or second word; HELP
  // counts anywhere; every other word is destination or data.
  Params options{p.empty() ? std::string() : p[0]};
  std::vector<std::string> words;
  bool back = false, backSym = false, noBack = false;
  for (size_t i = 1; i < p.size(); ++i) {
    std::string up = UpperCase(p[i]);
    if (up == "HELP") {
      options.push_back(p[i]);
    } else if (i <= 2 && StartsWithNoCase(up, "FL=")) {
      options.push_back(p[i]);
    } else if (i <= 2 && up == "BACK") {
      back = true;
    } else if (i <= 2 && up == "BACKSYM") {
      back = backSym = true;
    } else if (i <= 2 && up == "NOBACK") {
      noBack = true;
    } else {
      words.push_back(p[i]);
    }
  }
  Cmd c(options, kSendHelp);
  if (!c.Parse(nullptr)) return c.result;
  if (!c.execute) return c.result;
  bool files = c.HasLetter('f') || c.HasLetter('F');
  back = back || c.HasLetter('B');
  backSym = backSym || c.HasLetter('S');
  noBack = noBack || c.HasLetter('b');

  words = SplitWords(CompactSpaces(Joined(words, 0)));
  if (words.size() == 1 && words[0].empty()) words.clear();
  std::string result = "1";
  if (words.empty()) {
    c.Say("...command error");
    return result;
  }
  std::string destName = UpperCase(words[0]);

  if (!files && (words.size() == 3 || words.size() == 4) && UpperCase(words[1]) == "DIM") {
    std::string src = UpperCase(words[2]);
    if (!FindDim(src)) return result;  // nothing sent, nothing said
    std::string dst = UpperCase(words.size() == 4 ? words[3] : words[2]);
    std::string values = Dispatch("dimop fl=e i=-1 dst=" + src + " op= dst ");
    words = {words[0], "DIMOP", "I=-1", "DST=" + dst, "SRCSTART=", values, "=SRCEND", "OP=COPY", "SRC"};
  } else if (!files && (words.size() == 3 || words.size() == 4) && UpperCase(words[1]) == "ZEB") {
    std::string srcEvent = UpperCase(words[2]);
    std::string srcDim = srcEvent.substr(0, srcEvent.find('.'));
    if (srcEvent.find('.') != std::string::npos && FindDim(srcDim)) {
      std::string dstEvent = UpperCase(words.size() == 4 ? words[3] : words[2]);
      std::string values = Dispatch("dimop fl=e i=288 dst=" + srcEvent + ".D0.IO op= dst ");
      words = {words[0], "DIMOP", "I=288", "DST=" + dstEvent + ".D0.IO", "SRCSTART=", values, "=SRCEND", "OP=COPY", "SRC"};
    }
  } else if (files && words.size() > 1) {
    std::string first = UpperCase(words[1]);
    if (first != "SEND" && first != "DIMSEND") {
      for (size_t i = 1; i < words.size(); ++i) {
        if (!StartsWithNoCase(words[i], "FILE=")) continue;
        std::string path = words[i].substr(5);
        c.Say("...loadng file \"" + path + "\"");
        std::string ram = FileAsRam(path);
        if (ram.empty()) {
          c.Say("...load error.");
          return result;
        }
        words[i] = "RAM=" + ram;
        break;
      }
    }
  }

  TdimPtr dim = FindDim(destName);
  if (!dim) {
    c.Say("...error sending to DIM: " + destName + " no exists");
    return result;
  }
  if (words.size() < 2) {
    c.Say("...command error");
    return result;
  }
  c.Say("...sending command to DIM " + destName);
  if (!dim->txConnState.Equals("ON")) {
    c.Say("...DIM " + destName + " TX session disconnected");
    return result;
  }
  if (dim->txProc.procStatus.load() != 2) {
    c.Say("...DIM " + destName + " TX process not running");
    return result;
  }
  // One prefix: the TX process acts on the first one only, so a combined
  // request sends the one that takes effect.
  std::string msg = Joined(words, 1);
  if (noBack) {
    msg = "_NOBACK_ " + msg;
  } else if (backSym) {
    msg = "_BACKSYM_ " + msg;
  } else if (back) {
    msg = "_BACK_ " + msg;
  }
  TtxQueueLimits limits = TxQueueLimits(*dim, SideKind(dim->txConnPars.Get(), dim->rxConnPars.Get()));
  // A dropped message is said, so the sender does not believe it sent; once
  // per burst, so a macro that overruns the queue prints one line, and the
  // count goes to outMsg.
  auto refuse = [&] {
    dim->txQueueRefused.fetch_add(1);
    if (!dim->txQueueFullSaid.exchange(true)) c.Say("...TX queue full, message dropped");
  };
  if (dim->txQueue.CollectingSize() >= limits.collecting) {
    refuse();
    return result;
  }
  auto started = std::chrono::steady_clock::now();
  dim->txQueueInBusy.store(true);
  while (dim->txQueueInBusy.load()) {
    if (dim->txProc.procStatus.load() != 2) {
      c.Say("...DIM " + destName + " TX process stopped");
      break;
    }
    if (dim->txQueueOutBusy.load()) {
      if (std::chrono::steady_clock::now() - started > std::chrono::seconds(1)) {
        c.Say("...timeout sending command to DIM " + destName);
        break;
      }
      // The TX process holds the flag only while it moves the queue: a
      // short wait is enough.
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      continue;
    }
    if (dim->txQueue.PushBounded(msg, limits.collecting, limits.total, limits.bytes) == HandoverQueue::pushed) {
      result = "0";
      c.Say("...commad sent to DIM " + destName);
    } else {
      refuse();
    }
    break;
  }
  dim->txQueueInBusy.store(false);
  if (result == "0") {
    // The burst that overran the queue is over: the next overrun is said again.
    if (dim->txQueueFullSaid.load(std::memory_order_relaxed) && dim->txQueueFullSaid.exchange(false)) {
      NoteTxQueueRefusals(*dim);
    }
    dim->txProc.wake.Signal();  // the TX process may be waiting for work
  }
  return result;
}

std::string CmdDimExe(const Params& p) {
  Cmd c(p, kExeHelp);
  std::string address;
  if (!c.Parse([&](const std::string&, const std::string& up) {
        if (address.empty()) address = up;
        return true;
      }))
    return c.result;
  if (!c.execute) return "0";
  std::string value = CompactSpaces(Dispatch("read fl=e " + address));
  std::string first = UpperCase(value.substr(0, value.find(' ')));
  if (first == "DIMEXE" || first == "EXE") {
    c.Say("...nested DIMEXE commands are not allowed.");
    return "0";
  }
  if (value.empty() || value == "_ERR_") {
    c.Say("...error: invalid command.");
    return "0";
  }
  c.Say("...executing DIM command \"" + value + "\"");
  return c.Echo() ? Dispatch(value) : RunQuiet(value);
}
