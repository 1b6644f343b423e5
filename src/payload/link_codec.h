// The payload steps of a link side: on sending, encode (ENC=B64 or ENC=CRYP
// with KEY= and KMOD=) and then compress (ZIP=Y); on receiving, decompress
// and then decode. `pars` is the side's connection parameter list; element 0
// is the connection kind and is not scanned. The first ENC= whose value is
// B64 or CRYP (any case) decides; other values (_B64, _CRYP for the modem
// links) leave the text alone. KEY= and KMOD= are the last ones given; KMOD=
// is upper-cased and picks the "_xx_yy" method when it begins with "_".
// Nothing here ever writes the key into `err`.
#pragma once
#include <string>
#include <vector>

// Sending side, one new message. False when the message must be dropped
// (encryption or compression failed); `err` then says why (for the side's
// outMsg). Throws PayloadError("String Key may not be empty") for the
// "_xx_yy" method with an empty KEY=: that is the TX process's own error.
bool LinkEncodeMessage(const std::vector<std::string>& pars, std::string& msg, std::string& err);

// Receiving side, one non-empty line. False when the line does not
// decompress or decode (the caller drops it); `err` says why. A decompressed
// line carries its line end (LF). Throws PayloadError like the sending side
// when the "_xx_yy" method meets an empty KEY=.
bool LinkDecodeLine(const std::vector<std::string>& pars, std::string& line, std::string& err);
