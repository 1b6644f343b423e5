// Sending and receiving ZEB packets on a ZEB DIM's serial or UDP connection.
// The senders run on the DIM's TX process thread, the receivers on its RX
// process thread; InitZeb installs them as the link services of the ZEB
// kinds.
#pragma once
#include <string>
#include <vector>

#include "dim/dim_record.h"

// ZEB232: strips the directives, encodes and writes one packet. True when
// the port took at least one byte.
bool ZebSendSerial(const TdimPtr& dim, const std::string& text);
// ZEBUDP: as above over the TX socket. Always true; on a failure `text`
// becomes the failure code ("ERR_transmit", "ERR_send", ...).
bool ZebSendUdp(const TdimPtr& dim, std::string& text);

// ZEB232: reads what the port holds, completes packets with `residue` and
// returns one decoded line and one hex dump per packet. True when at least
// one packet was decoded.
bool ZebReceiveSerial(const TdimPtr& dim, std::string& residue, std::vector<std::string>& lines,
                      std::vector<std::string>& dumps);
// ZEBUDP: as above, with the sender check; false with the single line
// "ERR_timeout" after 15 seconds without a datagram.
bool ZebReceiveUdp(const TdimPtr& dim, std::string& residue, std::vector<std::string>& lines,
                   std::vector<std::string>& dumps, double& lastRx);

// Installs the four functions above as the ZEB link services.
void InstallZebLinks();
