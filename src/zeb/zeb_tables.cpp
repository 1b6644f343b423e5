/*
 * Holds the command table as text and serves it as ready packet templates. On the first lookup,
 * Templates turns each table entry into bytes and stores them in a map by keyword; later lookups
 * only search that map. A template is not ready to send: its last index and check nibble are still
 * 00, and ZebFrame sets them once the arguments are in place. For PUTZEBDATA the stored bytes are
 * FA 00 04 80 00 8F 8F F5, and framing at check level 0 changes the last index to 07.
 */
#include "zeb/zeb_tables.h"

#include <string>
#include <unordered_map>

// Each text starts at packet byte 2: nibble count, command code with its high bit set, check
// nibble, source, destination, then data from byte 7. The size is repeated in the header and must
// change with the table; too many entries do not compile, and too few leave entries with an empty
// keyword. Some keywords share the same bytes, such as PUT_IO1PWD and PUT_PCONF, so a packet alone
// does not always tell which keyword made it.
const std::array<TZEBcmdEncode, 89> gZebCmdTable = {{
    {"PUTZEBDATA", "04 80 00 8F 8F"},
    {"SETZEBNODE_0", "06 81 00 0F 0F 00"},
    {"SETZEBNODE_8", "06 81 00 0F 0F 80"},
    {"SETZEBTYPE_PKT", "06 82 00 0F 0F 01"},
    {"SETZEBTYPE_RAW", "06 82 00 0F 0F 00"},
    {"SETZEBSPEED_9600", "06 83 00 0F 0F 00"},
    {"SETZEBSPEED_19200", "06 83 00 0F 0F 01"},
    {"SETZEBSPEED_57600", "06 83 00 0F 0F 02"},
    {"SETZEBSPEED_115200", "06 83 00 0F 0F 03"},
    {"BLINK", "06 84 00 0F 0F 00"},
    {"PUTZEBERRORS", "06 85 00 0F 0F 00"},
    {"CLEARZEBERRORS", "06 85 00 0F 0F 00"},
    {"SET", "05 86 00 00 00 00"},
    {"RESET", "05 85 00 00 00 00"},
    {"WRITE", "05 87 00 00 00 00"},
    {"SYNC", "0A 88 00 00 00 00 00 00"},
    {"ENTERCONFMODE", "13 8D 00 00 00 00 00 00 00 00 00 00 00"},
    {"EXITCONFMODE", "13 8F 00 00 00 00 00 00 00 00 00 00 00"},
    {"PUT_CONFMODE", "04 8D 00 00 00"},
    {"PUT_SW", "04 82 00 00 00"},
    {"PUT_IO", "04 83 00 00 00"},
    {"PUT_WATCH", "04 88 00 00 00"},
    {"PUT_NODE", "05 8A 00 00 00 00"},
    {"PUT_INFO", "05 8A 00 00 00 20"},
    {"PUT_COMENABLE", "05 8A 00 00 00 80"},
    {"PUT_WATCHCORR", "05 8A 00 00 00 D0"},
    {"PUT_ADMPWD", "05 8A 00 00 00 40"},
    {"PUT_IO1PWD", "05 8A 00 00 00 50"},
    {"PUT_IO2PWD", "05 8A 00 00 00 60"},
    {"PUT_IO3PWD", "05 8A 00 00 00 70"},
    {"PUT_PCONF", "05 8A 00 00 00 50"},
    {"PUT_DORCONF", "05 8A 00 00 00 60"},
    {"PUT_OUTMAP", "05 8A 00 00 00 10"},
    {"PUT_OUTLOCK", "05 8A 00 00 00 C0"},
    {"PUT_OUT3LNKPRT", "05 8A 00 00 00 30"},
    {"PUT_OUT1LOCKPRT", "05 8A 00 00 00 90"},
    {"PUT_OUT2LOCKPRT", "05 8A 00 00 00 A0"},
    {"PUT_OUT3LOCKPRT", "05 8A 00 00 00 B0"},
    {"PUT_OUT1PLSPRT", "05 8A 00 00 00 D0"},
    {"PUT_OUT2PLSPRT", "05 8A 00 00 00 E0"},
    {"PUT_OUT3PLSPRT", "05 8A 00 00 00 F0"},
    {"PUT_CMD14", "05 8A 00 00 05 10"},
    {"PUT_CMD58", "05 8A 00 00 05 C0"},
    {"PUT_INPTIMERS", "05 8A 00 00 00 90"},
    {"PUT_CMDTIMERS", "05 8A 00 00 00 30"},
    {"PUT_WATCH1PRT", "05 8A 00 00 00 A0"},
    {"PUT_WATCH2PRT", "05 8A 00 00 00 B0"},
    {"WRITE_NODE", "06 8B 00 00 00 00"},
    {"WRITE_COMENABLE", "07 8B 00 00 00 80 00"},
    {"WRITE_WATCHCORR", "07 8B 00 00 00 D0 00"},
    {"WRITE_ADMPWD", "24 8B 00 00 00 40 00 00 00 00 00 00 00 40 00 00 00 00 00 00 00"},
    {"WRITE_IO1PWD", "24 8B 00 00 00 50 00 00 00 00 00 00 00 50 00 00 00 00 00 00 00"},
    {"WRITE_IO2PWD", "24 8B 00 00 00 60 00 00 00 00 00 00 00 60 00 00 00 00 00 00 00"},
    {"WRITE_IO3PWD", "24 8B 00 00 00 70 00 00 00 00 00 00 00 70 00 00 00 00 00 00 00"},
    {"WRITE_PCONF", "0D 8B 00 00 00 50 00 00 00 00"},
    {"WRITE_DORCONF", "09 8B 00 00 00 60 00 00"},
    {"WRITE_OUTMAP", "2F 8B 00 00 00 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    {"WRITE_OUTLOCK", "06 8B 00 00 00 C0"},
    {"WRITE_OUT3LNKPRT", "07 8B 00 00 00 30 00"},
    {"WRITE_OUT1LOCKPRT", "07 8B 00 00 00 90 00"},
    {"WRITE_OUT2LOCKPRT", "07 8B 00 00 00 A0 00"},
    {"WRITE_OUT3LOCKPRT", "07 8B 00 00 00 B0 00"},
    {"WRITE_OUT1PLSPRT", "07 8B 00 00 00 D0 00"},
    {"WRITE_OUT2PLSPRT", "07 8B 00 00 00 E0 00"},
    {"WRITE_OUT3PLSPRT", "07 8B 00 00 00 F0 00"},
    {"WRITE_CMD14", "25 8B 00 00 00 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    {"WRITE_CMD58", "25 8B 00 00 00 C0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    {"WRITE_INPTIMERS", "11 8B 00 00 00 90 00 00 00 00 00 00"},
    {"WRITE_CMDTIMERS", "25 8B 00 00 00 30 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    {"WRITE_WATCH1PRT", "15 8B 00 00 00 A0 00 00 00 00 00 00 00 00"},
    {"WRITE_WATCH2PRT", "15 8B 00 00 00 B0 00 00 00 00 00 00 00 00"},
    {"SET_CRC", "08 8C 00 00 00 10 00"},
    {"PUT_PWM", "05 8C 00 00 00 30"},
    {"SET_PWM", "12 8C 00 00 00 50 00 00 00 00 00 00"},
    {"WRITE_DATA", "26 8C 00 00 00 80 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    {"WRITE_DATAS", "26 8C 00 00 00 80 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    {"PUT_DATA", "06 8C 00 00 00 60"},
    {"PUT_DATAS", "07 8C 00 00 00 60 00"},
    {"WRITE_PAR", "0A 8C 00 00 00 B0 00 00"},
    {"PUT_PAR", "08 8C 00 00 00 90 00"},
    {"PUT_D0", "06 8C 00 00 00 00"},
    {"PUT_D1", "06 8C 00 00 00 01"},
    {"PUT_D2", "06 8C 00 00 00 02"},
    {"PUT_D3", "06 8C 00 00 00 03"},
    {"PUT_D4", "06 8C 00 00 00 04"},
    {"PUT_D5", "06 8C 00 00 00 05"},
    {"SETP", "0A 8C 00 00 00 D0 00 00"},
    {"RESETP", "0A 8C 00 00 00 E0 00 00"},
    {"WRITEP", "0A 8C 00 00 00 F0 00 00"},
}};

namespace {
// Table text must use capital digits A to F, because any other character, small letters included,
// counts as 0.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// The static local is built by the first caller, and the language makes other threads wait until
// it is complete. The map's keys are views into the table's string literals, which live as long as
// the program, so no keyword is copied.
const std::unordered_map<std::string_view, ZebBytes>& Templates() {
  static const std::unordered_map<std::string_view, ZebBytes> templates = [] {
    std::unordered_map<std::string_view, ZebBytes> m;
    for (const TZEBcmdEncode& e : gZebCmdTable) {
      ZebBytes b = {0xFA, 0x00};
      // Each step of 3 covers two digits and the space after them. The 14 characters of "04 80 00
      // 8F 8F" give five bytes, the last read at positions 12 and 13.
      for (size_t i = 0; i + 1 < e.middle.size(); i += 3) {
        b.push_back(static_cast<uint8_t>(HexDigit(e.middle[i]) * 16 + HexDigit(e.middle[i + 1])));
      }
      b.push_back(0xF5);
      // A keyword entered twice would keep its first template, since emplace does not overwrite.
      m.emplace(e.keyword, std::move(b));
    }
    return m;
  }();
  return templates;
}
}  // namespace

// The match is exact and case-sensitive, so keywords must arrive in capitals. The returned pointer
// stays valid because the map does not change after it is built, but it refers to the shared
// template: copy the bytes before filling in arguments.
const ZebBytes* ZebTemplate(std::string_view keyword) {
  const auto& t = Templates();
  auto it = t.find(keyword);
  return it == t.end() ? nullptr : &it->second;
}
