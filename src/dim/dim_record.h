// The DIM record: the header every DIM carries (TdimH) and the typed data
// behind it (an element array for the eleven data types, the bus image for
// ZEB). Records live in the registry (dim/registry.h) as shared pointers and
// are fully built before they are published there.
//
// Who touches what:
//  - name, dimType, kind, created and the element count never change after
//    publication: read them from any thread without a lock.
//  - element data (the array, the ZEB bus image, passwords and status) is
//    guarded by the record's dataMu, held for one element at a time and never
//    across I/O or a wait for another thread. dataMu is a leaf lock.
//  - `changed`, the mail times, states, flags and counters that one thread
//    writes and another polls are atomics.
//  - strings and lists shared between threads (connection states and
//    parameters, outMsg, the main-command slot, log settings) sit behind small
//    guarded wrappers below that copy in and out under their own mutex.
//  - every queue is a HandoverQueue (its own mutex and ready flag).
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/handover_queue.h"
#include "dim/data_mutex.h"

// A string that several threads read and write whole.
class SharedText {
 public:
  std::string Get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }
  void Set(std::string text) {
    std::lock_guard<std::mutex> lock(mu_);
    text_ = std::move(text);
  }
  void Clear() { Set(std::string()); }
  bool Equals(std::string_view text) const {
    std::lock_guard<std::mutex> lock(mu_);
    return text_ == text;
  }
  bool Empty() const {
    std::lock_guard<std::mutex> lock(mu_);
    return text_.empty();
  }
  // Appends and keeps at most the last `keep` characters (0: no limit).
  void Append(std::string_view more, size_t keep = 0) {
    std::lock_guard<std::mutex> lock(mu_);
    text_.append(more);
    if (keep && text_.size() > keep) text_.erase(0, text_.size() - keep);
  }
  // Cuts the text to its last `keep` characters.
  void KeepLast(size_t keep) {
    std::lock_guard<std::mutex> lock(mu_);
    if (text_.size() > keep) text_.erase(0, text_.size() - keep);
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// A list of strings that is replaced whole by one thread and read (copied)
// by others.
class SharedList {
 public:
  std::vector<std::string> Get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return items_;
  }
  void Set(std::vector<std::string> items) {
    std::lock_guard<std::mutex> lock(mu_);
    items_ = std::move(items);
  }
  void Clear() { Set({}); }
  size_t Size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return items_.size();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> items_;
};

// The outMsg of a side keeps only its last characters.
constexpr size_t kOutMsgKeep = 2000;
// Capacity of the TX queue's collecting half on device kinds (SEND drops
// beyond it); network kinds hold far more (comm/link_common.h).
constexpr size_t kTxQueueCapacity = 100;

// State of one side's process (TX or RX). The side's thread is the writer of
// procStatus, scratch and cycleCount; COM and the process write runState.
struct TrxtxProc {
  std::atomic<int32_t> runState{0};    // commanded: 0 stop, 1 start, 2 run, 3 error, 4 reconnect, 6 reconnect TX then RX
  std::atomic<int32_t> procStatus{0};  // copy of runState at the end of each cycle; 0 when not running
  std::string scratch;                 // the side's own thread only
  SharedText outMsg;                   // diagnostics, last kOutMsgKeep characters; read by listings, cleared by COM
  std::atomic<int32_t> sleepMs{0};     // 0..1000
  // The main-command slot: the requester fills mainCmd and sets
  // mainCmdPending (release); the executor runs it, stores mainCmdResult and
  // clears the flag (release).
  SharedText mainCmd;
  SharedText mainCmdResult;
  std::atomic<bool> mainCmdPending{false};
  std::atomic<bool> spareFlag{false};
  std::atomic<int32_t> cycleCount{0};     // 0..999999, written by the side's thread
  std::atomic<int32_t> autoReconnect{0};  // > 0: reconnect after a detected failure
  // Wakes the side's thread when it waits: work for it (a message for the
  // TX side, room to hand received lines over), a stop, a reconnection
  // request of the other side. Whoever changes runState of a running
  // process from outside signals it.
  WakeEvent wake;
};

// Logging of one side's traffic. LOG (console or executor) writes the
// settings; the side's thread reads them and collects entries; the executor
// appends the handed-over entries to the file.
struct TrxtxLog {
  // Guards dataPatterns, binPatterns, binPatternPos and filePath together, so
  // a reader sees one consistent set.
  mutable std::mutex mu;
  std::vector<std::string> dataPatterns;  // guarded by mu
  std::vector<std::string> binPatterns;   // guarded by mu
  std::vector<int32_t> binPatternPos;     // guarded by mu; -1 = anywhere
  std::string filePath;                   // guarded by mu
  // `sideWake`: the event of the side's thread, woken when the executor has
  // taken the ready entries while more wait to be handed over.
  explicit TrxtxLog(WakeEvent* sideWake = nullptr)
      : lineQueue(HandoverQueue::kUnbounded, &gExecutorWake, sideWake) {}
  TrxtxLog(const TrxtxLog&) = delete;
  TrxtxLog& operator=(const TrxtxLog&) = delete;

  HandoverQueue lineQueue;                // lineQueueIn/Out/Ready: side thread -> executor
  std::atomic<int32_t> saveIntervalSec{0};
  std::atomic<double> lastSave{0.0};
  std::atomic<int32_t> maxSizeKB{0};
  std::atomic<bool> logOn{false};
  std::atomic<bool> logWasOn{false};
  std::atomic<bool> regExpOn{false};
};

// The connection object of a side (serial port, UDP socket), defined by the
// communication code. Held through shared pointers so a "_SHARE_" side can
// borrow the other side's object.
struct TconnObject;
using TconnRef = std::shared_ptr<TconnObject>;

enum TdimKind : uint8_t {
  dk_zeb,
  dk_byte,
  dk_i16,
  dk_i32,
  dk_i64,
  dk_u16,
  dk_u32,
  dk_u64,
  dk_r32,
  dk_r64,
  dk_dt,
  dk_str,
  dk_unknown,
};

// The type keyword's kind (upper-case keyword expected), dk_unknown when it
// is not a DIM type.
TdimKind DimKindOf(std::string_view typeKeyword);
// The keyword of a kind ("ZEB", "BYTE", ... "STR"); empty for dk_unknown.
const char* DimKindName(TdimKind kind);
inline bool IsDataKind(TdimKind k) { return k >= dk_byte && k <= dk_str; }

// The header of every DIM record. Records are made only by NewDimRecord and
// never copied.
struct TdimH {
  TdimH() = default;
  TdimH(const TdimH&) = delete;
  TdimH& operator=(const TdimH&) = delete;
  virtual ~TdimH() = default;

  // Constant after publication.
  std::string name;      // upper case, unique in gDims
  std::string dimType;   // type keyword, upper case
  TdimKind kind = dk_unknown;
  double created = 0.0;  // UTC when the executor runs on UTC time, else local

  std::atomic<double> changed{0.0};       // last data change, UTC after creation
  // Advanced by every data change (dim/dim_change.h): a reader that kept the
  // last value it saw knows without a lock whether anything changed since.
  std::atomic<uint64_t> changeSeq{0};
  std::atomic<double> mailSendTime{0.0};  // local time
  std::atomic<double> mailPollTime{0.0};  // local time

  // Connection: states ("ON" = connected) and parameter lists are written by
  // COM and the side's process, read by listings, DIMSTAT and the processes.
  SharedText txConnState;
  SharedText rxConnState;
  SharedList txConnPars;
  SharedList rxConnPars;

  // TX queue: txQueueIn = collecting half (SEND), txQueueOut = ready half
  // (the TX process drains it and performs the move itself). The busy flags
  // mark a producer appending and the TX process moving.
  // SEND signals txProc.wake once it has appended. SEND applies the limit of
  // the side's kind (TxQueueLimits in comm/link_common.h).
  HandoverQueue txQueue;
  std::atomic<bool> txQueueInBusy{false};
  std::atomic<bool> txQueueOutBusy{false};
  // COM TXQ=: the TX queue limit of a network kind in messages and bytes
  // (0: the default).
  std::atomic<int64_t> txQueueMaxMessages{0};
  std::atomic<int64_t> txQueueMaxBytes{0};
  // A full TX queue is said once per burst: set by the first refusal, cleared
  // by the next message taken; the refusals since are counted and noted.
  std::atomic<bool> txQueueFullSaid{false};
  std::atomic<int64_t> txQueueRefused{0};
  // RX queue: RX process -> executor (commands received by the DIM).
  HandoverQueue rxQueue{HandoverQueue::kUnbounded, &gExecutorWake, &rxProc.wake};
  // Reply echo: RX/TX process -> console main loop.
  HandoverQueue backQueue{HandoverQueue::kUnbounded, &gConsoleWake};
  // Command lines the executor runs on behalf of this DIM.
  HandoverQueue cmdQueue{HandoverQueue::kUnbounded, &gExecutorWake, &txProc.wake};

  TrxtxProc txProc;
  TrxtxProc rxProc;

  // Connection objects, guarded by connMu: taken only to swap or copy the
  // reference (a user copies it and works with its copy).
  mutable std::mutex connMu;
  TconnRef txConn;  // guarded by connMu
  TconnRef rxConn;  // guarded by connMu

  std::atomic<bool> sendBack{false};
  std::atomic<bool> sendBackSym{false};
  std::atomic<bool> modemTurn{false};
  std::atomic<bool> txConnOk{false};
  std::atomic<bool> rxConnOk{false};

  TrxtxLog txLog{&txProc.wake};
  TrxtxLog rxLog{&rxProc.wake};

  // Guards the element data of the derived record (array elements, ZEB bus
  // image, passwords and status). Held for one element at a time.
  mutable DataMutex dataMu;

  // Copies of the connection references (taken under connMu).
  TconnRef TxConn() const {
    std::lock_guard<std::mutex> lock(connMu);
    return txConn;
  }
  TconnRef RxConn() const {
    std::lock_guard<std::mutex> lock(connMu);
    return rxConn;
  }
};

using TdimPtr = std::shared_ptr<TdimH>;

constexpr int32_t kDimMaxSize = 1000;

// Data DIMs: one array of equal elements; the count is fixed at creation.
// Elements are guarded by dataMu; data.size() may be read without it.
template <typename T>
struct TdimArray : TdimH {
  std::vector<T> data;
};
using TdimByte = TdimArray<uint8_t>;
using TdimI16 = TdimArray<int16_t>;
using TdimI32 = TdimArray<int32_t>;
using TdimI64 = TdimArray<int64_t>;
using TdimU16 = TdimArray<uint16_t>;
using TdimU32 = TdimArray<uint32_t>;
using TdimU64 = TdimArray<uint64_t>;
using TdimR32 = TdimArray<float>;
using TdimR64 = TdimArray<double>;   // kind dk_r64
using TdimDT = TdimArray<double>;    // kind dk_dt: days since 1899-12-30
using TdimStr = TdimArray<std::string>;

// ----- ZEB bus image -----

constexpr int kZebEvents = 6;
constexpr int kZebNodes = 16;
constexpr int kZebData = 18;
constexpr int kZebPwds = 4;
constexpr int kZebElements = kZebEvents * kZebNodes * kZebData;  // 1728

// Name tables of the ZEB DIM (indexes are the positions).
extern const std::array<const char*, kZebEvents> gZebEventNames;  // RX STS PREV CHG UP DN
extern const std::array<const char*, kZebNodes> gZebNodeNames;    // D0 A1..A7 D8 B1..B7
extern const std::array<const char*, kZebData> gZebDataNames;     // IO IO1 ... M1 M2
extern const std::array<const char*, kZebPwds> gZebPwdNames;      // ADMPWD IO1PWD IO2PWD IO3PWD

enum TzebEvent : int { ze_rx = 0, ze_sts, ze_prev, ze_chg, ze_up, ze_dn };
enum TzebDataIdx : int {
  zd_io = 0, zd_io1, zd_io2, zd_io3, zd_swp, zd_sw1, zd_sw2, zd_sw4, zd_swn, zd_swx,
  zd_k1, zd_k2, zd_k3, zd_anyio, zd_anysw, zd_anyk, zd_m1, zd_m2,
};

// Position of an upper-case name in a table, or -1.
int ZebEventIndex(std::string_view name);
int ZebNodeIndex(std::string_view name);
int ZebDataIndex(std::string_view name);
int ZebPwdIndex(std::string_view name);

using TzebDevD = std::array<uint8_t, kZebData>;
using TzebD = std::array<TzebDevD, kZebNodes>;
using TdimZebD = std::array<TzebD, kZebEvents>;

// Interface status and transmission settings.
struct TdimZebStat {
  uint8_t fw = 0;
  uint8_t txOk = 0;
  uint8_t speed = 0;   // 0 9600, 1 19200, 2 57600, 3 115200
  uint8_t errors = 0;
  uint8_t pkt = 0;
  uint8_t node = 0;    // interface node index (0 D0, 8 D8)
  uint8_t status = 0;  // raw status byte of the last status packet
  std::string statStr;
  uint8_t phase = 0;
  std::string reply;   // last text produced by a receiver
  uint8_t crc = 0;
};

// data, passwords and stat are guarded by dataMu.
struct TdimZeb : TdimH {
  TdimZebD data{};
  std::array<std::string, kZebNodes * kZebPwds> passwords;  // 4 x node + pwd index
  TdimZebStat stat;
};

// Typed views of a record; nullptr when the record is of another kind.
TdimZeb* AsZeb(TdimH* dim);
inline TdimZeb* AsZeb(const TdimPtr& dim) { return AsZeb(dim.get()); }
// T must match the kind: uint8_t BYTE, int16_t I16, ..., float R32, double
// R64 and DT, std::string STR.
template <typename T>
TdimArray<T>* AsArray(TdimH* dim) {
  if (!dim) return nullptr;
  bool ok;
  if constexpr (std::is_same_v<T, uint8_t>) ok = dim->kind == dk_byte;
  else if constexpr (std::is_same_v<T, int16_t>) ok = dim->kind == dk_i16;
  else if constexpr (std::is_same_v<T, int32_t>) ok = dim->kind == dk_i32;
  else if constexpr (std::is_same_v<T, int64_t>) ok = dim->kind == dk_i64;
  else if constexpr (std::is_same_v<T, uint16_t>) ok = dim->kind == dk_u16;
  else if constexpr (std::is_same_v<T, uint32_t>) ok = dim->kind == dk_u32;
  else if constexpr (std::is_same_v<T, uint64_t>) ok = dim->kind == dk_u64;
  else if constexpr (std::is_same_v<T, float>) ok = dim->kind == dk_r32;
  else if constexpr (std::is_same_v<T, double>) ok = dim->kind == dk_r64 || dim->kind == dk_dt;
  else if constexpr (std::is_same_v<T, std::string>) ok = dim->kind == dk_str;
  else ok = false;
  return ok ? static_cast<TdimArray<T>*>(dim) : nullptr;
}
template <typename T>
TdimArray<T>* AsArray(const TdimPtr& dim) { return AsArray<T>(dim.get()); }

// Element count of a data DIM; 1728 for ZEB; 0 for anything else.
int32_t DimElementCount(const TdimH& dim);

// Builds a complete record of `type` (upper case) named `name` with `size`
// elements (data types) and every header field at its start value. nullptr
// for an unknown type keyword. Throws std::bad_alloc when memory runs out.
TdimPtr NewDimRecord(const std::string& name, const std::string& type, int32_t size);
