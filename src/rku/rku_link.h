// Requests to RKU boards on an RKU DIM's serial (RKU232) or UDP (RKUUDP)
// connection. Both run on the DIM's TX process thread: they encode the
// message, send it, wait for the board's one reply, store the raw reply
// record into the DIM and decode it. InitRku installs them as the link
// services of the RKU kinds.
#pragma once
#include <string>

#include "dim/dim_record.h"

// RKU232. The words PURGE or PG (any case) ask for the port's buffers to be
// emptied first, which happens only while the executor is not running. A
// first word "DST=NAME.START" names where the decoded values are copied.
// Waits 200 ms for the reply. True when any reply byte came; `reply` is the
// decoded text ("ERR" for a bad reply) and `dump` the record's hex dump then.
bool RkuRequestSerial(const TdimPtr& dim, const std::string& message, std::string& reply, std::string& dump);

// RKUUDP: the TX socket sends to the address and port of the TX parameters
// and the reply is read from the RX socket (2000 ms), from a sender the RX
// parameters accept. Always true; `reply` is "ERR" when no 25-byte reply
// came. An invalid request sends nothing and leaves `reply` empty; a request
// to node 0 waits for no reply, stores a record of zeros and leaves `reply`
// and `dump` empty.
bool RkuRequestUdp(const TdimPtr& dim, const std::string& message, std::string& reply, std::string& dump);

// Installs the two requests as the RKU link services.
void InitRku();
