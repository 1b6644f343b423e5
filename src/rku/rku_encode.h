// Turning a request text ("1 D0", "1 GB $33 0", "1 DO 0 AUTO 1",
// "RAW FA-00-00-01-44-30", ...) into the request packet for an RKU board.
// Pure functions: safe on any thread.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "rku/rku_packet.h"

// The framed request packet (7 bytes or more), or fewer than 7 bytes when the
// text is not a valid request: empty (bad node word, bad RAW piece, too long
// a RAW sequence), the four header bytes alone (unknown command, a number
// that does not convert or is out of range, an unknown DO or SET_PWM word),
// or a RAW sequence of 5 bytes or fewer. Callers send nothing then.
// `dimName` names the requesting DIM; the packet does not depend on it.
RkuBytes RkuEncode(std::string_view dimName, std::string_view message);

// The payload part of a request made of upper-case words (node word
// excluded), e.g. {"GB", "$33", "0"} -> "C GB0510". False when the words
// are not a valid request.
bool RkuPayload(const std::vector<std::string>& words, std::string& payload);
