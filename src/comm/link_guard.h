// The opt-in guards of a link side against its peers:
//  - SIGN=Y (UDP, FILE and MQTT sides): every line is sent in the signed
//    envelope of payload/link_sign.h, keyed from the side's KEY= and bound
//    to the receiver's name; a receiving side drops lines without a valid
//    tag, for another receiver, of its own installation, replays (also
//    across restarts, comm/sign_memory.h) and lines outside its time
//    window (SIGNWIN=seconds, default 30), each with one outMsg line.
//  - ALLOW=word/word/... (RX sides): a received line runs only when its
//    first word, after substitutions and symbols, is one of the words (any
//    case); any other line is refused with one outMsg line.
// Without these options nothing changes.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// SIGN=Y among the side's parameters (element 1 on, any case).
bool SignWanted(const std::vector<std::string>& pars);
// The key of the signing: the last KEY= value (case kept).
std::string SignKey(const std::vector<std::string>& pars);
// The receiver name a signed line is bound to: on an RX side its own name,
// SIGNID= (default the DIM's name); on a TX side the name of the receiver
// it sends to, SIGNTO= (default the DIM's name, for links whose DIMs have
// the same name at both ends).
std::string SignReceiverOfRx(const std::vector<std::string>& pars, const std::string& dimName);
std::string SignReceiverOfTx(const std::vector<std::string>& pars, const std::string& dimName);
// The receiving window in milliseconds: the last SIGNWIN= value in seconds
// (1..86400), otherwise 30 s.
int64_t SignWindowMs(const std::vector<std::string>& pars);

// Whether the RX parameters let `line` run. `word` receives the line's
// command word (upper case) after substitutions and symbols, as the
// dispatcher will see it. Always true without ALLOW=.
bool ReceivedLineAllowed(const std::vector<std::string>& rxPars, std::string_view line, std::string& word);
