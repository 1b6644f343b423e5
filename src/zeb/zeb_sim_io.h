// What a simulated CV-IO1 device does with the I/O commands (command code
// 0x0C): its ten pins P0..P9, three PWM channels, 112 parameters and sixteen
// data blocks, and the replies it puts on the bus. Used by the bus model.
#pragma once
#include <string>
#include <vector>

#include "zeb/zeb_tables.h"

struct ZebSimDevice;

// Handles packet `p` (the PC's command with the high nibble of byte 3
// cleared, already checked) sent to I/O device `d` by the station at node
// `pc`. Appends the device's answers to `replies` and a line per action to
// `log`. False when the packet is not an I/O command this device knows.
bool ZebSimIoCommand(ZebSimDevice& d, const ZebBytes& p, int pc, std::vector<ZebBytes>& replies,
                     std::vector<std::string>& log);

// Pin Pn's bit in the 16-bit configuration-word layout (P0..P2 bits 2..4,
// P3..P8 bits 8..13, P9 bit 15).
unsigned ZebPinConfigBit(int pin);

// The device's pin configuration as configuration words, read from its
// PCONF and DORCONF settings: `digital` has the bit of every DI or AI pin,
// `analog` of every AI pin, `reverse` of every DR pin.
void ZebSimPinWords(const ZebSimDevice& d, unsigned& digital, unsigned& analog, unsigned& reverse);
