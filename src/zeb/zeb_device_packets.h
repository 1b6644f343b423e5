// Packets as the bus interface and the devices send them: the inverse of the
// decoder, used by the bus simulator and by tests.
#pragma once
#include <string_view>

#include "zeb/zeb_tables.h"

// Status packet of the bus interface at node 0 (D0) or 8 (D8).
ZebBytes ZebStatusPacket(uint8_t status, int node);
// Key press report of device `dev` (node index) with key bits K1=1, K2=2, K3=4.
ZebBytes ZebKeyPressPacket(int dev, unsigned keys);
// Error counter report (seven counters).
ZebBytes ZebErrorCountersPacket(const uint8_t counters[7]);

// A device packet from `sender` with command code `code` (without the high
// nibble 8), byte 6 and data bytes from byte 7; `nibbles` is the nibble count
// (its parity says whether the last data byte is fully used). Framed at
// `checkLevel`.
ZebBytes ZebDevicePacket(uint8_t code, int sender, uint8_t byte6, const ZebBytes& data, int nibbles,
                         int checkLevel);

// GET_IO of a device: direction in (input device) or out, channel bits
// 1 -> IO1, 2 -> IO2, 4 -> IO3.
ZebBytes ZebGetIoPacket(int sender, bool in, unsigned channels, int checkLevel);
// GET_SW: switch bits SWP, SW1, SW2, SW4, SWN, SWX as 1, 2, 4, 8, 16, 32 and
// memories M1, M2.
ZebBytes ZebGetSwPacket(int sender, unsigned switches, bool m1, bool m2, int checkLevel);

// A configuration reply (GET_, code 0x09) or write confirmation (WRITE_,
// code 0x0B) from `sender` to `receiver` carrying `key` (INFO, COMENABLE,
// ADMPWD, OUTMAP, CMD14, ...) with `value` in the text form the decoder
// shows. Empty when the value cannot be encoded.
ZebBytes ZebConfigPacket(bool write, std::string_view key, std::string_view value, int sender, int receiver,
                         int checkLevel);
