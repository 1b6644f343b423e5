// The payload steps of a link side: on sending, encode (ENC=B64 or ENC=CRYP
// with KEY= and KMOD=) and then compress (ZIP=Y); on receiving, decompress
// and then decode. `pars` is the side's connection parameter list; element 0
// is the connection kind and is not scanned.
#pragma once
#include <string>
#include <vector>

// Sending side, one new message. False when the message must be dropped;
// `err` then says why (for the side's outMsg).
bool LinkEncodeMessage(const std::vector<std::string>& pars, std::string& msg, std::string& err);

// Receiving side, one non-empty line. False when the line does not decode
// (the caller drops it); `err` says why.
bool LinkDecodeLine(const std::vector<std::string>& pars, std::string& line, std::string& err);
