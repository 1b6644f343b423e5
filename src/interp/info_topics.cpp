// The topic table and the general topics: what ZOLMA is, installation, the
// expression help, the line editor, DIM types and addresses, how typed
// commands run.
#include "interp/info_topics.h"

#include <string>
#include <unordered_map>

#include "interp/command.h"

namespace {
// Each entry pairs its keys, joined by "/" when several words lead to one page, with the page's
// body. Keys must be in upper case with no blanks around the "/": Table() stores the pieces
// exactly as cut, while InfoTopic upper-cases only the word it looks up, so a key written "Shell"
// could not be found. A body carries no title, since InfoTopic puts one made from the keys in
// front of it. The bodies are plain text, so when a command, option or limit they describe
// changes, they have to be edited by hand.
const InfoTopicEntry kGeneral[] = {
    {"INTRO",
     "ZOLMA turns a small Linux computer (a Raspberry Pi or any Linux PC) into the\n"
     "controller of a home or building automation network: the ZEB bus devices\n"
     "(switch, input, output and I/O modules behind a CV-COM1 bus interface), RKU\n"
     "microcontroller boards, other ZOLMA installations (UDP, file mailboxes) and\n"
     "people (e-mail, SMS).\n"
     "All data lives in DIMs: named, typed buffers (DIMNEW HELP). Commands typed at\n"
     "the prompt or read from macro files (MACRO HELP) create them, read and write\n"
     "their elements (DIMREAD, DIMWRITE, EVAL, PUTVAL) and connect them to devices\n"
     "and partners (COM HELP, INFO COM). A process program of rule lines (PROC HELP)\n"
     "runs in the background and links inputs to outputs: each line is conditions\n"
     "(CMP, FOR, EVERY) and commands (SEND to a device, PUTVAL, ...).\n"
     "First steps:\n"
     "  ?                          how to get help\n"
     "  MAN                        every command's help; MAN IS=word searches\n"
     "  INFOPAGE                   every topic page; INFO key shows one\n"
     "  DIMNEW N=T T=I32 S=4       a DIM T of four 32-bit integers\n"
     "  PUTVAL T.0 T.1 + 5         T.0 := T.1 + 5\n"
     "  DIMREAD T.0                prints 5\n"
     "  PROC FILE=zolma.cvp RUN    load and start a process program\n"
     "  PLT L1  REPORT LIST=T.0    why a rule did (not) fire, what values are\n"
     "See INFO INSTALL for the files ZOLMA reads and its start-up options."},
    {"INSTALL",
     "Installation: copy the program (zolma) into a directory of its own; that\n"
     "directory is the installation. At start the program makes it the current\n"
     "directory, so every relative file name below is found there:\n"
     "  zolma.ini     start-up macro (MACRO HELP), run before the prompt appears;\n"
     "                it usually loads zolma.sub (LOADSUB), zolma.sym (LOADSYM),\n"
     "                creates DIMs (DIMNEW), connects them (COM) and starts the\n"
     "                process program zolma.cvp (PROC FILE=zolma.cvp RUN)\n"
     "  zolma.sub     substitutions (LOADSUB HELP)\n"
     "  zolma.sym     symbols, also the ZEB display names (LOADSYM HELP)\n"
     "  zolma.cvp     the process program (PROC HELP)\n"
     "  other files   macros (MACRO FILE=name), ZEB configuration files\n"
     "                (ZEBCONFR HELP), log files (LOG HELP)\n"
     "  zolma.1       this manual as a manual page: man -l zolma.1\n"
     "When the program's file name (without extension) ends in \"_e\" (for example\n"
     "zolma_e), zolma.ini runs silently. Without zolma.ini the program reports\n"
     "\"...load error.\" and shows the prompt.\n"
     "Start-up options (case does not matter):\n"
     "  zolma                 start normally\n"
     "  zolma n               wait n seconds first (at most 180)\n"
     "  zolma DELAY=n         the same\n"
     "  zolma LOGO=n          show the start-up logo for n seconds (0 = none)\n"
     "  zolma ? | H | -H | HELP | --HELP   print the options and end\n"
     "  zolma --dir=PATH      make PATH the installation directory (current\n"
     "                        directory, zolma.ini, relative files) instead of the\n"
     "                        program's directory; the service uses /var/lib/zolma\n"
     "  zolma --attach[=PATH] a console on a running ZOLMA: connects to its socket\n"
     "                        PATH (default console.sock in the current directory,\n"
     "                        else /var/lib/zolma/console.sock); Ctrl-D ends it\n"
     "With its input piped (printf 'flag info\\nquit fl=e\\n' | ./zolma) the\n"
     "program reads plain lines; the end of its input does not end the program:\n"
     "end the input with QUIT FL=E (or stop the program with SIGTERM).\n"
     "Leave with QUIT (answer Y)."},
    {"EVAL",
     "EVAL's own help is shown with EVAL FL=H, not with EVAL HELP: the word HELP\n"
     "can be part of an expression (a string or a DIM name). FL=H prints the help\n"
     "and evaluates nothing; EVAL FL=? returns it.\n"
     "Example: EVAL FL=H"},
    {"PUT/PUTVAL",
     "PUTVAL's (PUT's) own help is shown with PUTVAL FL=H, not with PUTVAL HELP:\n"
     "the word HELP can be part of the expression. FL=H prints the help and stores\n"
     "nothing; PUTVAL FL=? returns it.\n"
     "Example: PUT FL=H"},
    {"SHELL",
     "The prompt's line editor. The line can be longer than the visible window\n"
     "(PROMPT MAXLEN=n, 10..250, default 40); the window follows the cursor.\n"
     "Earlier lines are kept in a history (PROMPT MAXHIST=n, 0..250, default 20).\n"
     "  Key           alternative  action\n"
     "  Enter                      run the line\n"
     "  Insert        Alt-I        insert / overwrite (starts in insert mode)\n"
     "  Up arrow      Alt-U        previous (older) history line\n"
     "  Down arrow    Alt-D        next (newer) history line, finally the new line\n"
     "  Left arrow    Alt-L        cursor one character left\n"
     "  Right arrow   Alt-R        cursor one character right\n"
     "  Home          Alt-H        cursor to the first character\n"
     "  End           Alt-E        cursor after the last character\n"
     "  Delete        Alt-C        delete the character at the cursor\n"
     "  Backspace     Alt-B        delete the character left of the cursor\n"
     "Printable characters are inserted (or overwrite); other keys are ignored.\n"
     "A line starting \"B \" runs without those two characters. See INFO CMD for how\n"
     "lines run, and PROMPT INFO for the settings."},
    {"DIM_DATA_TYPE",
     "DIM types (DIMNEW TYPE=):\n"
     "  BYTE   unsigned 8 bit            I16  signed 16 bit   U16  unsigned 16 bit\n"
     "  I32    signed 32 bit             U32  unsigned 32 bit\n"
     "  I64    signed 64 bit             U64  unsigned 64 bit\n"
     "  R32    single float              R64  double float\n"
     "  DT     date-time, shown as YYYY.MM.DD.HH.mm.ss.zzz (a double of days since\n"
     "         1899-12-30 in expressions)\n"
     "  STR    text\n"
     "  ZEB    the image of a whole ZEB bus (INFO ZEB_DIM_ADDRESS)\n"
     "A data DIM holds 0 to 1000 elements of its type (SIZE=, default 100),\n"
     "numbered from 0 (INFO DATA_DIM_ADDRESS).\n"
     "Example: DIMNEW N=LEVEL T=R64 S=10"},
    {"DATA_DIM_ADDRESS",
     "Address of a data DIM element: NAME.INDEX, INDEX from 0 to size - 1, for\n"
     "example TANK.0 or BUBU.7 (case does not matter).\n"
     "NAME.KEY gives system data of any DIM (DIMSTAT HELP): TYPE, CRT, CHG, RXCONN,\n"
     "TXCONN, RXPROC, TXPROC, RXQLEN, TXQLEN, DATALEN.\n"
     "Where a value is read as text (DIMREAD, EVAL, PUTVAL, CMP) the address may be\n"
     "followed by \">\" and a type: an optional Q (quote the text) and one of ZEB,\n"
     "BYTE/B, I16, I32/I, I64, U16, U32/U, U64, R32/R, R64, DT, STR/S, or the\n"
     "hexadecimal forms HBYTE/HB, HI16, HI32/HI, HI64, HU16, HU32/HU, HU64, HR32/HR,\n"
     "HR64, HDT, HZEB.\n"
     "Hexadecimal values are written $ and 2, 4, 8 or 16 digits; date-times\n"
     "YYYY.MM.DD.hh.nn.ss.zzz.\n"
     "Examples: DIMREAD TANK.3>HU16   EVAL TANK.0 * 2   DIMWRITE NAMES.1 'hall'"},
    {"ZEB_DIM_ADDRESS",
     "Addresses of a ZEB DIM (the image of one ZEB bus):\n"
     "  NAME.EVENT.NODE.DATA   one byte of the image\n"
     "    EVENT  RX (as received), STS (stable state after ZEBUPDATE), PREV (the\n"
     "           state before), CHG (changed), UP (went on), DN (went off)\n"
     "    NODE   D0, A1..A7, D8, B1..B7\n"
     "    DATA   IO, IO1, IO2, IO3 (inputs or outputs), SWP, SW1, SW2, SW4, SWN, SWX\n"
     "           (micro-switches), K1, K2, K3 (keys), ANYIO, ANYSW, ANYK, M1, M2\n"
     "  NAME.NODE.PWD          stored password of a node: ADMPWD, IO1PWD, IO2PWD,\n"
     "                         IO3PWD (used by ENTERCONFMODE)\n"
     "  NAME.FIELD             bus interface status: FW, TXOK, SPEED, SPEEDSTR,\n"
     "                         ERRORS, PKT, NODE, STAT, STATSTR, PHASE, REPLY, CRC\n"
     "  NAME.KEY               system data as for data DIMs (INFO DATA_DIM_ADDRESS)\n"
     "Examples: CMP = BUS.UP.A1.K1 , 1   DIMREAD BUS.STS.B1.IO   DIMREAD BUS.REPLY\n"
     "ZEBUPDATE DIM=BUS (usually the first process line) turns what was received\n"
     "into STS, PREV, CHG, UP and DN."},
    {"CMD/COMMAND/COMMANDS",
     "How a typed line runs. Blanks and tabs are folded, the first word is the\n"
     "command (any case), KEY=value words are single words (no quoting exists).\n"
     "Before it runs, the line is rewritten with the substitutions (LOADSUB) and\n"
     "then the symbols (LOADSYM). A line starting \"NOSUB \" runs without either:\n"
     "  NOSUB DIMREAD LAMP.0\n"
     "Every command takes FL=e (silent), FL=E (speak), FL=? (return the help text)\n"
     "and HELP (print the help, do nothing). A bad parameter prints\n"
     "  WORD err.1: parameter \"PARAM\" not valid.\n"
     "While the process program runs (PROC RUN), a line starting \"SEND \" is handed\n"
     "to the background process, which runs it at its next cycle (the prompt prints\n"
     "\"...command sent to background process...\"); every other line runs at once\n"
     "at the prompt, beside the background process. Lines received by DIMs (UDP,\n"
     "FILE, e-mail, SMS) also run in the background process.\n"
     "Results: 0 done, 1 bad parameter (or true), a value for reading commands,\n"
     "_ERR_ for an error. Lines of macros and process programs are command lines\n"
     "too; process lines always run silently."},
};
}  // namespace

// Appends without clearing, so that the Add functions called by Table() can fill one vector in
// turn. As this one runs first, on an empty vector, the general topics take the positions 0 to 8
// in the order of kGeneral.
void AddGeneralTopics(std::vector<InfoTopicEntry>& out) {
  for (const InfoTopicEntry& e : kGeneral) out.push_back(e);
}

namespace {
// The three members belong together: index refers into entries by position, and keys repeats the
// keys of index in a fixed order. Table() fills them in one go and hands them out as const, so
// they cannot drift apart later.
struct TopicTable {
  // The positions are the values stored in index, so nothing may be inserted, removed or sorted
  // once the index is being filled.
  std::vector<InfoTopicEntry> entries;
  // Holds each distinct key once. It is kept beside index because an unordered_map has no
  // dependable order, and InfoPageAllTopics appends the topics missing from the default list in
  // this order.
  std::vector<std::string> keys;  // table order
  // Maps a key to a position in entries. All keys of one page share a position: PUT and PUTVAL
  // both give 3.
  std::unordered_map<std::string, size_t> index;
};

// Returns the one topic table, built by whichever call comes first. Initialisation of a
// function-local static runs once, with other threads waiting for it, and the table is const
// afterwards, so later calls need no lock. Topics cannot be added after that first call; a new
// group of them needs its Add call in the block below.
const TopicTable& Table() {
  static const TopicTable table = [] {
    TopicTable t;
    // The order of these three calls matters twice: it sets the order of keys, and where two
    // entries claim the same key, the one added earlier keeps it.
    AddGeneralTopics(t.entries);
    AddConnectionTopics(t.entries);
    AddZebTopics(t.entries);
    for (size_t i = 0; i < t.entries.size(); ++i) {
      // Cuts the key string at each slash. For "CMD/COMMAND/COMMANDS" the first slash is at 3,
      // giving "CMD" and start 4; the next is at 11, giving "COMMAND" and start 12; then none is
      // found and the rest, "COMMANDS", is the last key. All three are stored with the same i,
      // here 8.
      std::string keys = t.entries[i].keys;
      size_t start = 0;
      for (;;) {
        size_t pos = keys.find('/', start);
        std::string k = keys.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
        // emplace changes nothing when the key already exists and then returns false in second.
        // The earlier page stays reachable under that key, and the key is not listed twice.
        if (t.index.emplace(k, i).second) t.keys.push_back(k);
        // Tested only after the piece is stored; otherwise the last key, or the single key of an
        // entry without a slash, would be lost.
        if (pos == std::string::npos) break;
        start = pos + 1;
      }
    }
    return t;
  }();
  return table;
}

// Command names without the "COM:ZEB:CMD:" prefix, which InfoPageDefaultTopics puts in front.
// Their order is the order of the pages in INFOPAGE. Nothing here checks them against the topic
// table: a name without a matching key shows up as an ERROR page.
const std::vector<std::string> kZebDefaultCommands = {
    "SETZEBNODE", "SETZEBSPEED", "BLINK", "PUTZEBDATA", "PUTZEBERRORS", "CLEARZEBERRORS", "PUT_CONFMODE",
    "ENTERCONFMODE", "EXITCONFMODE", "SET_CRC", "SET", "RESET", "WRITE", "PUT_INFO", "PUT_SW", "PUT_IO",
    "PUT_WATCH", "SYNC", "PUT_NODE", "WRITE_NODE", "PUT_COMENABLE", "WRITE_COMENABLE", "PUT_ADMPWD",
    "PUT_IO1PWD", "PUT_IO2PWD", "PUT_IO3PWD", "WRITE_ADMPWD", "WRITE_IO1PWD", "WRITE_IO2PWD", "WRITE_IO3PWD",
    "PUT_OUT1PLSPRT", "PUT_OUT2PLSPRT", "PUT_OUT3PLSPRT", "PUT_PWM", "SET_PWM", "WRITE_OUT1PLSPRT",
    "WRITE_OUT2PLSPRT", "WRITE_OUT3PLSPRT", "PUT_OUT1LOCKPRT", "PUT_OUT2LOCKPRT", "PUT_OUT3LOCKPRT",
    "WRITE_OUT1LOCKPRT", "WRITE_OUT2LOCKPRT", "WRITE_OUT3LOCKPRT", "PUT_OUTLOCK", "WRITE_OUTLOCK",
    "PUT_OUT3LNKPRT", "WRITE_OUT3LNKPRT", "PUT_OUTMAP", "WRITE_OUTMAP", "PUT_WATCH1PRT", "PUT_WATCH2PRT",
    "WRITE_WATCH1PRT", "WRITE_WATCH2PRT", "PUT_WATCHCORR", "WRITE_WATCHCORR", "PUT_INPTIMERS",
    "WRITE_INPTIMERS", "PUT_CMDTIMERS", "WRITE_CMDTIMERS", "PUT_CMD14", "PUT_CMD58", "WRITE_CMD14",
    "WRITE_CMD58"};
}  // namespace

// Looks the key up without regard to case and puts the page together anew on each call. The result
// has a fixed shape: an empty line, the title, a row of dashes, then the body.
std::string InfoTopic(std::string_view key) {
  const TopicTable& t = Table();
  auto it = t.index.find(UpperCase(key));
  // Empty text is the sign for "no such topic". CmdInfo turns it into a parameter error, and
  // BuildHelpPage, finding no title in it, into an ERROR page.
  if (it == t.index.end()) return std::string();
  const InfoTopicEntry& e = t.entries[it->second];
  // The title names all keys of the page, not just the one asked for. BuildHelpPage finds this
  // line by its "Info: " start and splits the rest at "/" to avoid showing the page again under
  // another key, so the prefix and the separator have to stay the same in both places.
  std::string title = std::string("Info: ") + e.keys;
  std::string text = "\n" + title + "\n";
  // One dash for each character of the title: "Info: INTRO" gets 11, "Info: PUT/PUTVAL" 16.
  text.append(title.size(), '-');
  text += "\n";
  text += e.body;
  return text;
}

// The classic topic list in its fixed order, built once. Keys of one page, such as CMD, COMMAND
// and COMMANDS, may all stand in it, because BuildHelpPage shows their page only at the first of
// them. InfoPageAllTopics takes this list as its beginning, so a change here also moves pages in
// INFOPAGE.
const std::vector<std::string>& InfoPageDefaultTopics() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> l = {"INTRO", "INSTALL", "EVAL", "PUT", "PUTVAL", "SHELL", "DIM_DATA_TYPE",
                                  "DATA_DIM_ADDRESS", "ZEB_DIM_ADDRESS", "CMD", "COMMAND", "COMMANDS", "COM",
                                  "COM:FILE", "COM:EMAIL", "COM:SMTP", "COM:IMAP", "COM:POP3", "COM:UDP",
                                  "COM:AT232", "COM:ATSMS", "COM:ZEB232", "COM:ZEBUDP", "COM:ZEB:COMENABLE",
                                  "COM:ZEB:CMD", "COM:ZEB:CV-IO1", "COM:ZEB:CMD:CV-IO1"};
    // Makes full topic keys: "BLINK" becomes "COM:ZEB:CMD:BLINK". They have to be spelled exactly
    // as in the topic table, since the listed test in InfoPageAllTopics compares whole strings.
    for (const std::string& c : kZebDefaultCommands) l.push_back("COM:ZEB:CMD:" + c);
    // Added after the loop so that the RKU pages follow the device commands.
    l.push_back("COM:RKU232");
    l.push_back("COM:RKUUDP");
    l.push_back("COM:RKU:CMD");
    return l;
  }();
  return list;
}

// What INFOPAGE gathers when no key is given: the default list, then each remaining table key that
// classicUnlisted does not hold back. A new topic therefore appears by itself, at the end, without
// an edit to the default list.
const std::vector<std::string>& InfoPageAllTopics() {
  static const std::vector<std::string> list = [] {
    // A copy, so the additions below leave the list of InfoPageDefaultTopics as it is.
    std::vector<std::string> l = InfoPageDefaultTopics();
    // Keys of the classic table that its default list leaves out on purpose:
    // the single device commands and two keys whose page is reached
    // otherwise. Every other key missing from the list was added later.
    auto classicUnlisted = [](const std::string& k) {
      // rfind with position 0 can match only at the start, so this is a prefix test. A new
      // "COM:ZEB:CMD:" topic is held back as well and reaches the full page only through
      // kZebDefaultCommands. The keys held back stay in the table, so INFO and INFOPAGE still show
      // them when they are named.
      return k.rfind("COM:ZEB:CMD:", 0) == 0 || k == "COM:RS232" || k == "COM:ZEBUSB";
    };
    for (const std::string& k : Table().keys) {
      bool listed = false;
      // Compares with the growing list. The search is linear for each key, but it runs only once,
      // when the list is built.
      for (const std::string& d : l) listed = listed || d == k;
      if (!listed && !classicUnlisted(k)) l.push_back(k);
    }
    return l;
  }();
  return list;
}

// Returns a copy, in table order and including the keys that INFOPAGE leaves out by default; the
// caller may change it without touching the table.
std::vector<std::string> InfoTopicKeys() { return Table().keys; }
