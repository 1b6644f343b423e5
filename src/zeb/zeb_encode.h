// Turning one ZEB command text into one packet. An empty result means that
// nothing is to be sent: every argument error ends that way, silently.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "zeb/zeb_tables.h"

struct ZebEncodeEnv {
  // Check level of the bus (1 adds the extra checksum to device packets).
  int checkLevel = 0;
  // The stored administrator password of a node, or "_ERR_" when it cannot
  // be read. Used by ENTERCONFMODE and EXITCONFMODE; unset means "_ERR_".
  std::function<std::string(std::string_view node)> storedPassword;
  // UTC date-time used by SYNC without words; 0 takes the clock.
  double nowUtc = 0;
};

// Encodes `text` (any case, any spacing) with the given environment.
ZebBytes ZebEncodeText(std::string_view text, const ZebEncodeEnv& env);

// Encodes `text` for the ZEB DIM named `dimName`: the check level comes from
// that DIM (0 when there is none) and the stored passwords are read through
// the dispatcher.
ZebBytes ZebEncode(const std::string& dimName, std::string_view text);

// The transmission directives of a send text, words of their own anywhere
// in the upper-cased text, removed with one adjacent blank: CRC=0 / CRC=1,
// NOPHASE / NOPH, PHASE / PH, and (serial only) PURGE / PG. The same letters
// inside a longer word are data. -1 means "not given".
struct ZebDirectives {
  int crc = -1;
  int phase = -1;
  bool purge = false;
};
std::string ZebStripDirectives(std::string_view text, bool withPurge, ZebDirectives& d);

// Parsing helpers shared with the configuration commands and the simulator.
bool ZebParseInt(std::string_view s, long long& v);
bool ZebParseFloat(std::string_view s, double& v);
