/*
 * Connects the packet encoder and decoder to the ZEB DIMs in the registry. For decoding, ZebDecode
 * wraps the DIM in a DimZebImage, through which ZebDecodePacket reads the state it needs and
 * stores what it finds. For encoding, ZebEncode hands over the check level and a password lookup.
 * ZebUpdate later turns the received block into the event blocks, in one step under the same
 * dataMu that guards the single accesses.
 */
#include "zeb/zeb_dim.h"

#include <mutex>

#include "dim/dim_change.h"
#include "dim/dim_echo.h"
#include "dim/registry.h"
#include "platform/clock.h"
#include "zeb/zeb_encode.h"
#include "zeb/zeb_link.h"

namespace {

// The bus image of a ZEB DIM as the decoder sees it. Companion DIMs are
// looked up once per packet, on first use.
class DimZebImage : public ZebBusImage {
 public:
  explicit DimZebImage(TdimZeb& z) : z_(z) {}
  int CheckLevel() override { return ZebCheckLevel(z_); }
  // The indexes are used unchecked, so the caller must keep them within the node and data tables.
  uint8_t RxByte(int node, int data) override {
    std::lock_guard<DataMutex> lock(z_.dataMu);
    return z_.data[ze_rx][node][data];
  }
  void SetRxByte(int node, int data, uint8_t v) override {
    std::lock_guard<DataMutex> lock(z_.dataMu);
    z_.data[ze_rx][node][data] = v;
  }
  void SetPassword(int index, const std::string& digits) override {
    std::lock_guard<DataMutex> lock(z_.dataMu);
    z_.passwords[static_cast<size_t>(index)] = digits;
  }
  // The status byte is split into its fields under one lock, so a reader holding dataMu sees them
  // from the same packet. For 0xAB: fw 3, txOk 1, speed 2, errors 0, pkt 1. The check level, phase
  // and reply are left alone.
  void SetStatus(uint8_t s, uint8_t node, const std::string& text) override {
    std::lock_guard<DataMutex> lock(z_.dataMu);
    TdimZebStat& st = z_.stat;
    st.status = s;
    st.fw = s & 7;
    st.txOk = (s >> 3) & 1;
    st.speed = (s >> 4) & 3;
    st.errors = (s >> 6) & 1;
    st.pkt = (s >> 7) & 1;
    st.node = node;
    st.statStr = text;
  }
  void Touch() override { NoteDimChange(z_); }

  // 0 means that there is no usable companion. The decoder has to ask this first, because the
  // element and touch methods below use the pointer without a test.
  int CompanionU16Size(int node) override {
    TdimU16* d = U16(node);
    return d ? static_cast<int>(d->data.size()) : 0;
  }
  uint16_t CompanionU16(int node, int el) override {
    TdimU16* d = U16(node);
    std::lock_guard<DataMutex> lock(d->dataMu);
    return d->data[static_cast<size_t>(el)];
  }
  void SetCompanionU16(int node, int el, uint16_t v) override {
    TdimU16* d = U16(node);
    std::lock_guard<DataMutex> lock(d->dataMu);
    d->data[static_cast<size_t>(el)] = v;
  }
  void TouchCompanionU16(int node) override { NoteDimChange(*U16(node)); }
  // The same rule as for the U16 companion: a size of 0 forbids the two calls below.
  int CompanionStrSize(int node) override {
    TdimStr* d = Str(node);
    return d ? static_cast<int>(d->data.size()) : 0;
  }
  void SetCompanionStr(int node, int el, const std::string& v) override {
    TdimStr* d = Str(node);
    std::lock_guard<DataMutex> lock(d->dataMu);
    d->data[static_cast<size_t>(el)] = v;
  }
  void TouchCompanionStr(int node) override { NoteDimChange(*Str(node)); }

 private:
  // Z_RX_N (U16, at least 33 elements) and Z_RX_N_D (STR, at least 16).
  TdimU16* U16(int node) {
    // A cache of one node. The node is noted before the lookup, so a failed search is remembered
    // as well and not repeated until another node is asked for.
    if (u16Node_ != node) {
      u16Node_ = node;
      u16Ref_ = FindDim(z_.name + "_RX_" + gZebNodeNames[node]);
      u16_ = AsArray<uint16_t>(u16Ref_);
      // A DIM that is too short counts as missing, so the size reported is either 0 or at least 33
      // and the decoder's fixed element numbers fit.
      if (u16_ && u16_->data.size() < 33) u16_ = nullptr;
    }
    return u16_;
  }
  TdimStr* Str(int node) {
    if (strNode_ != node) {
      strNode_ = node;
      strRef_ = FindDim(z_.name + "_RX_" + gZebNodeNames[node] + "_D");
      str_ = AsArray<std::string>(strRef_);
      // As above, with 16 elements as the least size.
      if (str_ && str_->data.size() < 16) str_ = nullptr;
    }
    return str_;
  }

  TdimZeb& z_;
  // -1 is no node index, so the first request does the lookup.
  int u16Node_ = -1, strNode_ = -1;
  // The plain pointers below point into the DIMs held here, so each pair has to be replaced
  // together.
  TdimPtr u16Ref_, strRef_;
  TdimU16* u16_ = nullptr;
  TdimStr* str_ = nullptr;
};

const std::string kZebUpdateHelp = MakeHelp("ZEBUPDATE/ZEBUPD",
    "ZEBUPDATE DIM=name [FL=e|E|?] [HELP]\n"
    "Derives the stable events of a ZEB DIM from what was received:\n"
    "STS := RX, then CHG := STS xor PREV, UP := rising bits, DN := falling bits,\n"
    "PREV := STS. The keys K1, K2, K3 and ANYK of RX are cleared, so a key press\n"
    "is seen by exactly one update. Put it on the first line of the process\n"
    "program so it runs once per cycle. Result 0 when the DIM was updated.\n"
    "Example: the process line \\\\\\1; zebupdate dim=bus");

}  // namespace

int ZebCheckLevel(TdimZeb& z) {
  std::lock_guard<DataMutex> lock(z.dataMu);
  return z.stat.crc;
}
void ZebSetCheckLevel(TdimZeb& z, int level) {
  std::lock_guard<DataMutex> lock(z.dataMu);
  z.stat.crc = static_cast<uint8_t>(level);
}
// Only the value 1 counts as on.
bool ZebPhase(TdimZeb& z) {
  std::lock_guard<DataMutex> lock(z.dataMu);
  return z.stat.phase == 1;
}
void ZebSetPhase(TdimZeb& z, bool on) {
  std::lock_guard<DataMutex> lock(z.dataMu);
  z.stat.phase = on ? 1 : 0;
}
bool ZebTxOk(TdimZeb& z) {
  std::lock_guard<DataMutex> lock(z.dataMu);
  return z.stat.txOk == 1;
}
// The same field is set by SetStatus from bit 3 of a status packet, so the later of the two
// writers wins.
void ZebSetTxOk(TdimZeb& z, bool ok) {
  std::lock_guard<DataMutex> lock(z.dataMu);
  z.stat.txOk = ok ? 1 : 0;
}
void ZebSetReply(TdimZeb& z, const std::string& reply) {
  std::lock_guard<DataMutex> lock(z.dataMu);
  z.stat.reply = reply;
}

std::string ZebDecode(const std::string& dimName, const ZebBytes& packet, bool store) {
  TdimPtr dim = FindDim(dimName);
  TdimZeb* z = AsZeb(dim);
  // Without a ZEB DIM the packet is still decoded to text, only with no image to read from or
  // store into.
  if (!z) return ZebDecodePacket(packet, nullptr, store);
  DimZebImage image(*z);
  return ZebDecodePacket(packet, &image, store);
}

// The stored administrator password is read straight from the DIM: a text of
// digits, kept as written (a leading 0 is part of the password).
ZebBytes ZebEncode(const std::string& dimName, std::string_view text) {
  TdimPtr dim = FindDim(dimName);
  TdimZeb* z = AsZeb(dim);
  ZebEncodeEnv env;
  if (z) {
    env.checkLevel = ZebCheckLevel(*z);
    // The callback keeps a plain pointer to the DIM. That holds because `dim` lives until the
    // function returns and the callback is used only inside it.
    env.storedPassword = [z](std::string_view node) {
      int n = ZebNodeIndex(node);
      // This text is the mark EncodeConfMode looks for to refuse the command; an unknown node must
      // not look like an empty password.
      if (n < 0) return std::string("_ERR_");
      std::lock_guard<DataMutex> lock(z->dataMu);
      // The administrator password is the first slot of a node, matching the index
      // DecodeConfigReply stores it under.
      return z->passwords[static_cast<size_t>(n * kZebPwds)];
    };
  }
  return ZebEncodeText(text, env);
}

bool ZebUpdate(const std::string& dimName) {
  TdimPtr dim = FindDim(dimName);
  TdimZeb* z = AsZeb(dim);
  if (!z) return false;
  // One event block at a time would let a reader see STS from this update
  // with CHG from the last; the whole derivation is one short step instead.
  std::lock_guard<DataMutex> lock(z->dataMu);
  TdimZebD& d = z->data;
  // STS has to be copied before the keys are cleared, or a key press would be lost.
  d[ze_sts] = d[ze_rx];
  // Only the key entries are cleared. Inputs and other values stay in RX until the next packet
  // changes them. With no new report the next update sees the key at 0, so a press shows in UP
  // once and then in DN.
  for (TzebDevD& node : d[ze_rx]) {
    node[zd_k1] = node[zd_k2] = node[zd_k3] = node[zd_anyk] = 0;
  }
  for (int n = 0; n < kZebNodes; ++n) {
    for (int i = 0; i < kZebData; ++i) {
      // Works on all bits of a byte at once. With STS 0101 and PREV 0011, CHG is 0110, UP is 0100
      // and DN is 0010.
      uint8_t sts = d[ze_sts][n][i], chg = static_cast<uint8_t>(sts ^ d[ze_prev][n][i]);
      d[ze_chg][n][i] = chg;
      d[ze_up][n][i] = sts & chg;
      d[ze_dn][n][i] = static_cast<uint8_t>(chg & ~sts);
    }
  }
  // Must follow the loop, which still compares with the old PREV.
  d[ze_prev] = d[ze_sts];
  return true;
}

// A missing DIM= word, a call with execution off and a name that is no ZEB DIM all give 1; the
// first two leave before the DIM is looked up.
std::string CmdZebUpdate(const Params& p) {
  Cmd c(p, kZebUpdateHelp);
  std::string name;
  bool haveName = false;
  if (!c.Parse([&](const std::string& prm, const std::string& up) {
        if (up.starts_with("DIM=")) {
          name = up.substr(4);
          haveName = true;
          return true;
        }
        return false;
      }))
    return c.result;
  if (!c.execute || !haveName) return "1";
  if (!ZebUpdate(name)) {
    c.Say("...error reading DIM: " + name + " no exists or not ZEB type");
    return "1";
  }
  return c.result == "0" ? "0" : c.result;
}

void InitZeb() {
  SetZebSymbolHook(ZebSymbolText);
  InstallZebLinks();
}
