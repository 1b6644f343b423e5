#include "payload/link_codec.h"

#include "interp/command.h"
#include "payload/base64.h"

namespace {
// The first ENC= value from element 1 on that is B64 or CRYP, upper-cased; empty if none.
std::string EncMode(const std::vector<std::string>& pars) {
  for (size_t i = 1; i < pars.size(); ++i) {
    if (!StartsWithNoCase(pars[i], "ENC=")) continue;
    std::string v = UpperCase(pars[i].substr(4));
    if (v == "B64" || v == "CRYP") return v;
  }
  return "";
}

bool Zip(const std::vector<std::string>& pars) {
  for (size_t i = 1; i < pars.size(); ++i) {
    if (UpperCase(pars[i]) == "ZIP=Y") return true;
  }
  return false;
}
}  // namespace

bool LinkEncodeMessage(const std::vector<std::string>& pars, std::string& msg, std::string& err) {
  std::string mode = EncMode(pars);
  if (mode == "B64") {
    msg = Base64Encode(msg);
  } else if (mode == "CRYP") {
    err = "ERR_CRYP: encryption service missing";
    return false;
  }
  if (Zip(pars)) {
    err = "ERR_ZIP: compression service missing";
    return false;
  }
  return true;
}

bool LinkDecodeLine(const std::vector<std::string>& pars, std::string& line, std::string& err) {
  if (Zip(pars)) {
    err = "ERR_ZIP: compression service missing";
    return false;
  }
  std::string mode = EncMode(pars);
  if (mode == "B64") {
    line = Base64DecodeLenient(line);
  } else if (mode == "CRYP") {
    err = "ERR_CRYP: encryption service missing";
    return false;
  }
  return true;
}
