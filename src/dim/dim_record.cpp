/*
 * Builds DIM records and translates between names and the numbers used inside them. A type keyword
 * is looked up as a TdimKind, which decides the derived record that NewDimRecord allocates and the
 * cast that later typed access uses. The name tables and the enums in the header are tied together
 * by position alone. The record returned is complete but not yet in the registry, so its fields
 * are filled without locks.
 */
#include "dim/dim_record.h"

#include "platform/clock.h"
#include "process/main_proc_state.h"

// The order must follow TzebEvent: ZebEventIndex returns the position, which callers use directly
// as an index into the bus image.
const std::array<const char*, kZebEvents> gZebEventNames = {"RX", "STS", "PREV", "CHG", "UP", "DN"};
const std::array<const char*, kZebNodes> gZebNodeNames = {"D0", "A1", "A2", "A3", "A4", "A5", "A6", "A7",
                                                          "D8", "B1", "B2", "B3", "B4", "B5", "B6", "B7"};
// Same order as TzebDataIdx, so that "IO" is 0 (zd_io) and "M2" is 17 (zd_m2).
const std::array<const char*, kZebData> gZebDataNames = {"IO",  "IO1", "IO2", "IO3",   "SWP",   "SW1",
                                                         "SW2", "SW4", "SWN", "SWX",   "K1",    "K2",
                                                         "K3",  "ANYIO", "ANYSW", "ANYK", "M1", "M2"};
const std::array<const char*, kZebPwds> gZebPwdNames = {"ADMPWD", "IO1PWD", "IO2PWD", "IO3PWD"};

namespace {
// One entry per TdimKind in enum order, without dk_unknown. DimKindOf casts the position to the
// kind, so a new kind must be inserted at the same place in both.
const char* const kKindNames[] = {"ZEB", "BYTE", "I16", "I32", "I64", "U16",
                                  "U32", "U64",  "R32", "R64", "DT",  "STR"};

// Exact comparison: a lower-case name is not found and gives -1.
template <size_t N>
int IndexIn(const std::array<const char*, N>& table, std::string_view name) {
  for (size_t i = 0; i < N; ++i) {
    if (name == table[i]) return static_cast<int>(i);
  }
  return -1;
}

template <typename T>
TdimPtr NewArray(int32_t size) {
  auto r = std::make_shared<TdimArray<T>>();
  // T{} starts numbers at zero and strings empty.
  r->data.assign(static_cast<size_t>(size), T{});
  return r;
}
}  // namespace

int ZebEventIndex(std::string_view name) { return IndexIn(gZebEventNames, name); }
int ZebNodeIndex(std::string_view name) { return IndexIn(gZebNodeNames, name); }
int ZebDataIndex(std::string_view name) { return IndexIn(gZebDataNames, name); }
int ZebPwdIndex(std::string_view name) { return IndexIn(gZebPwdNames, name); }

TdimKind DimKindOf(std::string_view type) {
  for (int k = dk_zeb; k < dk_unknown; ++k) {
    if (type == kKindNames[k]) return static_cast<TdimKind>(k);
  }
  return dk_unknown;
}

const char* DimKindName(TdimKind kind) { return kind < dk_unknown ? kKindNames[kind] : ""; }

TdimZeb* AsZeb(TdimH* dim) { return dim && dim->kind == dk_zeb ? static_cast<TdimZeb*>(dim) : nullptr; }

// Each cast relies on `kind` matching the type that was allocated. No lock is needed since the
// counts never change, and the kDimMaxSize limit keeps them within int32_t.
int32_t DimElementCount(const TdimH& dim) {
  switch (dim.kind) {
    case dk_zeb: return kZebElements;
    case dk_byte: return static_cast<int32_t>(static_cast<const TdimByte&>(dim).data.size());
    case dk_i16: return static_cast<int32_t>(static_cast<const TdimI16&>(dim).data.size());
    case dk_i32: return static_cast<int32_t>(static_cast<const TdimI32&>(dim).data.size());
    case dk_i64: return static_cast<int32_t>(static_cast<const TdimI64&>(dim).data.size());
    case dk_u16: return static_cast<int32_t>(static_cast<const TdimU16&>(dim).data.size());
    case dk_u32: return static_cast<int32_t>(static_cast<const TdimU32&>(dim).data.size());
    case dk_u64: return static_cast<int32_t>(static_cast<const TdimU64&>(dim).data.size());
    case dk_r32: return static_cast<int32_t>(static_cast<const TdimR32&>(dim).data.size());
    case dk_r64:
    case dk_dt: return static_cast<int32_t>(static_cast<const TdimR64&>(dim).data.size());
    case dk_str: return static_cast<int32_t>(static_cast<const TdimStr&>(dim).data.size());
    default: return 0;
  }
}

TdimPtr NewDimRecord(const std::string& name, const std::string& type, int32_t size) {
  TdimKind kind = DimKindOf(type);
  // Sizes out of range are adjusted, not refused: -5 becomes 0 and 5000 becomes 1000. ZEB ignores
  // the size.
  if (size < 0) size = 0;
  if (size > kDimMaxSize) size = kDimMaxSize;
  TdimPtr r;
  switch (kind) {
    case dk_zeb: {
      auto z = std::make_shared<TdimZeb>();
      for (int ev : {ze_rx, ze_sts}) {
        // In the RX and STS images, nodes 0 and 8 (D0 and D8) start with IO at 3 and the others at
        // 2; every other byte stays 0 from the initializer of `data`.
        for (int n = 0; n < kZebNodes; ++n) z->data[ev][n][zd_io] = (n == 0 || n == 8) ? 3 : 2;
      }
      r = z;
      break;
    }
    case dk_byte: r = NewArray<uint8_t>(size); break;
    case dk_i16: r = NewArray<int16_t>(size); break;
    case dk_i32: r = NewArray<int32_t>(size); break;
    case dk_i64: r = NewArray<int64_t>(size); break;
    case dk_u16: r = NewArray<uint16_t>(size); break;
    case dk_u32: r = NewArray<uint32_t>(size); break;
    case dk_u64: r = NewArray<uint64_t>(size); break;
    case dk_r32: r = NewArray<float>(size); break;
    case dk_r64:
    case dk_dt: r = NewArray<double>(size); break;
    case dk_str: r = NewArray<std::string>(size); break;
    default: return nullptr;
  }
  r->name = name;
  r->dimType = type;
  // AsZeb, AsArray and DimElementCount depend on this field; until it is set, the record counts as
  // dk_unknown.
  r->kind = kind;
  double now = gProcShared.utcTime.load() ? NowUtc() : NowLocal();
  r->created = now;
  r->changed.store(now);
  // The mail times are local even when `created` and `changed` were stamped in UTC.
  double local = NowLocal();
  r->mailSendTime.store(local);
  r->mailPollTime.store(local);
  r->txProc.sleepMs.store(kind == dk_zeb ? 100 : 10);
  r->rxProc.sleepMs.store(10);
  return r;
}
