/*
 * Maps command words to the functions that run them. The table is the single source: Index turns
 * it into a hash map on first use, FindHandler looks words up there, and CommandWords walks the
 * table itself to keep its order. Adding a row therefore makes a command both reachable and
 * listed.
 */
#include "interp/command_table.h"

#include <string>
#include <unordered_map>

#include "comm/comm_commands.h"
#include "dim/dim_commands.h"
#include "expr/commands.h"
#include "interp/exit_commands.h"
#include "interp/flags.h"
#include "interp/help_commands.h"
#include "interp/macro.h"
#include "interp/printline.h"
#include "interp/substitutions.h"
#include "payload/testcryp.h"
#include "persist/persist_command.h"
#include "process/diagnostics.h"
#include "process/location_command.h"
#include "process/proc_command.h"
#include "shell/prompt.h"
#include "web/web_command.h"
#include "zeb/zeb_config.h"
#include "zeb/zeb_dim.h"

namespace {
// In the order the words are documented. "?" and TEST are answered by the
// dispatcher itself.
const CommandEntry kCommands[] = {
    {{"END", "QUIT", "EXIT", "FINISH"}, CmdExit},
    {{"CLRS"}, CmdClrs},
    {{"PRINTLINE"}, CmdPrintLine},
    {{"HEAPSTS"}, CmdHeapSts},
    {{"MGRHEAPSTS"}, CmdMgrHeapSts},
    {{"FLAG"}, CmdFlag},
    {{"LOADSYM", "LOADSUB"}, CmdLoadSubSym},
    {{"MACRO"}, CmdMacro},
    {{"PROMPT"}, CmdPrompt},
    {{"INFO"}, CmdInfo},
    {{"INFOPAGE"}, CmdInfoPage},
    {{"MAN"}, CmdMan},
    {{"PROC"}, CmdProc},
    {{"PROCTEST", "PLT", "TPL"}, CmdProcTest},
    {{"LOCATION"}, CmdLocation},
    {{"REPORT", "REP"}, CmdReport},
    {{"EVAL"}, CmdEval},
    {{"DIMNEW", "NEWDIM"}, CmdDimNew},
    {{"DIMDEL", "DELDIM"}, CmdDimDel},
    {{"DELALLDIM", "DIMDELALL"}, CmdDelAllDim},
    {{"DIMREAD", "READ"}, CmdDimRead},
    {{"DIMWRITE", "WRITE"}, CmdDimWrite},
    {{"DIMOP"}, CmdDimOp},
    {{"PUT", "PUTVAL"}, CmdPutVal},
    {{"CMP"}, CmdCmp},
    {{"COM"}, CmdCom},
    {{"LOG"}, CmdLog},
    {{"DIMSEND", "SEND", "SND"}, CmdDimSend},
    {{"DIMSTAT", "STAT"}, CmdDimStat},
    {{"IF"}, CmdIf},
    {{"EMPTYQ"}, CmdEmptyQ},
    {{"OS"}, CmdOs},
    {{"DIMEXE", "EXE"}, CmdDimExe},
    {{"TESTCRYP"}, CmdTestCryp},
    {{"ZEBCONFR"}, CmdZebConfR},
    {{"ZEBCONFW"}, CmdZebConfW},
    {{"ZEBUPDATE", "ZEBUPD"}, CmdZebUpdate},
    {{"DIMSWAP", "SWAP"}, CmdDimSwap},
    {{"PERSIST"}, CmdPersist},
    {{"WEB"}, CmdWeb},
};

// Built once by the initializer of a function-local static, which C++ lets one thread run while
// others wait, and only read afterwards, so threads may look words up at the same time without a
// mutex.
const std::unordered_map<std::string, Handler>& Index() {
  static const std::unordered_map<std::string, Handler> index = [] {
    std::unordered_map<std::string, Handler> m;
    for (const CommandEntry& e : kCommands) {
      for (const char* w : e.words) {
        // Slots a row leaves out are null and must not become std::string keys. emplace keeps the
        // entry already there, so if two rows shared a word the earlier one would win.
        if (w) m.emplace(w, e.handler);
      }
    }
    return m;
  }();
  return index;
}
}  // namespace

// The match is exact: "QUIT" is found, "quit" gives nullptr. The view is copied because the map is
// keyed by std::string.
Handler FindHandler(std::string_view upperWord) {
  const auto& idx = Index();
  auto it = idx.find(std::string(upperWord));
  return it == idx.end() ? nullptr : it->second;
}

std::vector<std::string> CommandWords() {
  std::vector<std::string> words;
  for (const CommandEntry& e : kCommands) {
    for (const char* w : e.words) {
      if (w) words.emplace_back(w);
    }
  }
  return words;
}
