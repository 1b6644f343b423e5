// RKU1 boards as the PC sees them on one line: each has a node address
// (EEPROM byte 17), a UART speed (EEPROM byte 16), 256 bytes of data RAM and
// of EEPROM, output mode bytes, PWM channels and an administrator mode with
// its password. The board simulator (tools/rkusim) drives this model; it has
// no I/O of its own and is used from one thread.
//
// What the boards keep where (addresses are RAM unless said otherwise):
//   0        digital inputs, bit 0..7 (set from the simulator's prompt)
//   1        output commands, bit 0 = output 0, bit 1 = output 1
//   0..17    dataset D0
//   32..45   seven 16-bit values (high byte first), the words of dataset D1
//   48       global mode bits (0 AUTO, 1 MAN, 4 MANRESET, 5 FORCERESET)
//   49..62   output mode bytes: 49 + 7 * output + mode (AUTO, STOP, MANCMD,
//            AUTOCMD, FORCEON, FORCEOFF)
//   63..71   PWM channels 1..3: period, duty cycle, spare
//   EEPROM 16 UART speed code, EEPROM 17 node address
// Dataset D1 is EEPROM 16, EEPROM 17, RAM 48, the administrator flag and
// the seven words. A FORCEON or FORCEOFF mode byte that is not 0 overrides
// the output command. EEPROM writes need administrator mode.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "rku/rku_packet.h"

struct RkuBoard {
  std::array<uint8_t, 256> ram{};
  std::array<uint8_t, 256> eeprom{};
  std::string password = "1234567890";  // ten characters
  bool admin = false;
  bool passwordArmed = false;  // "$" alone was received: the password may follow
  std::string newPassword;     // given with "$$", waiting for "$$$"

  uint8_t Node() const { return eeprom[17]; }
  // The UART speed in bit/s that EEPROM byte 16 selects.
  int Speed() const;
  // Effective outputs: bit 0 = output 0, bit 1 = output 1.
  unsigned Outputs() const;
};

// The EEPROM speed code of a speed in bit/s (300, 1200, 2400, 9600, 19200);
// -1 for any other speed.
int RkuSpeedCode(int bitsPerSecond);

// Executes a request payload (bytes 4 to n-2 of a request) on a board and
// returns the payload of its reply. Refused and unknown requests are
// answered "NA" + the command. `log` receives a line for what changed.
std::string RkuBoardExecute(RkuBoard& board, const std::string& payload, std::vector<std::string>& log);

class RkuBoardLine {
 public:
  // Adds a board at node 1..255 with a UART speed in bit/s. False when the
  // node is taken or not valid, or the speed is not one a board can have.
  bool AddBoard(int node, int bitsPerSecond, const std::string& password);
  RkuBoard* Board(int node);
  const std::vector<RkuBoard>& Boards() const { return boards_; }

  // A packet from the PC at `lineSpeed` bit/s (0: speed does not matter, as
  // behind a UDP converter). Boards at another speed cannot read it. Returns
  // the reply packets (at most one: node 0 is executed by every board and
  // answered by none).
  std::vector<RkuBytes> FromPc(const RkuBytes& packet, int lineSpeed, std::vector<std::string>& log);

  // A control line: "input NODE BIT on|off", "ram NODE ADDR V...",
  // "eeprom NODE ADDR V...", "word NODE ADDR V", "corrupt", "silent [N]",
  // "slow MS", "show [NODE]", "help". `log` receives the answer.
  void Control(const std::string& line, std::vector<std::string>& log);

  // Extra milliseconds before a reply is sent ("slow").
  int ReplyDelayMs() const { return slowMs_; }

 private:
  std::string Summary(const RkuBoard& b) const;
  void Show(const RkuBoard& b, std::vector<std::string>& log) const;

  std::vector<RkuBoard> boards_;
  bool corruptNext_ = false;
  int silentCount_ = 0;
  int slowMs_ = 0;
};
