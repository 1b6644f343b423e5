/*
 * Converts between the typed elements of a DIM and the store's three value forms: integer, double
 * and string. ForKind maps the DIM's run-time kind to a C++ type, and the templates then copy
 * element by element. Range checks are kept apart from the conversion in StoredValueFits, so
 * loaded values should pass it before RestoreDim.
 */
#include "persist/stored_value.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>

#include "dim/dim_change.h"
#include "dim/dim_text.h"
#include "platform/clock.h"

namespace {
template <typename T>
StoredValue ToStored(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return v;
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<double>(v);
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    // The bits are kept, not the number: 18446744073709551615 is stored as -1, and FromStored
    // reverses it.
    int64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
  } else {
    return static_cast<int64_t>(v);
  }
}

template <typename T>
T FromStored(const StoredValue& s) {
  if constexpr (std::is_same_v<T, std::string>) {
    // A value of another form gives an empty string, so the integer 0 that stands for a gap
    // restores as empty text.
    if (auto* p = std::get_if<std::string>(&s)) return *p;
    return std::string();
  } else if constexpr (std::is_floating_point_v<T>) {
    if (auto* p = std::get_if<double>(&s)) return static_cast<T>(*p);
    if (auto* p = std::get_if<int64_t>(&s)) return static_cast<T>(*p);
    return T{};
  } else {
    int64_t i = 0;
    if (auto* p = std::get_if<int64_t>(&s)) i = *p;
    else if (auto* d = std::get_if<double>(&s)) i = TruncToI64(*d);
    if constexpr (std::is_same_v<T, uint64_t>) {
      uint64_t u;
      std::memcpy(&u, &i, sizeof u);
      return u;
    } else {
      // Narrows without a check: 300 would become 44 in a byte.
      return static_cast<T>(i);
    }
  }
}

template <typename T>
bool Snapshot(TdimH& dim, StoredValues& out) {
  TdimArray<T>* a = AsArray<T>(&dim);
  if (!a) return false;
  size_t n = a->data.size();  // fixed at creation
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    std::lock_guard<DataMutex> lock(dim.dataMu);
    out.push_back(ToStored(a->data[i]));
  }
  return true;
}

template <typename T>
bool Restore(TdimH& dim, const StoredValues& values) {
  TdimArray<T>* a = AsArray<T>(&dim);
  if (!a) return false;
  // With fewer saved values than elements, the remaining elements keep what they hold.
  size_t n = std::min(a->data.size(), values.size());
  for (size_t i = 0; i < n; ++i) {
    // Converted before the lock is taken, so the lock covers only the assignment.
    T v = FromStored<T>(values[i]);
    std::lock_guard<DataMutex> lock(dim.dataMu);
    a->data[i] = std::move(v);
  }
  return true;
}

// Calls `f` with an empty value whose type alone matters. An unknown kind calls nothing, so
// SnapshotDim then returns an empty list.
template <typename F>
void ForKind(TdimKind kind, F&& f) {
  switch (kind) {
    case dk_byte: f(uint8_t{}); break;
    case dk_i16: f(int16_t{}); break;
    case dk_i32: f(int32_t{}); break;
    case dk_i64: f(int64_t{}); break;
    case dk_u16: f(uint16_t{}); break;
    case dk_u32: f(uint32_t{}); break;
    case dk_u64: f(uint64_t{}); break;
    case dk_r32: f(float{}); break;
    case dk_r64:
    case dk_dt: f(double{}); break;
    case dk_str: f(std::string{}); break;
    default: break;
  }
}
}  // namespace

StoredValues SnapshotDim(TdimH& dim) {
  StoredValues out;
  ForKind(dim.kind, [&](auto tag) { Snapshot<decltype(tag)>(dim, out); });
  return out;
}

void RestoreDim(TdimH& dim, const StoredValues& values) {
  ForKind(dim.kind, [&](auto tag) { Restore<decltype(tag)>(dim, values); });
  // Reported once, after the last element is in place.
  NoteDimChange(dim);
}

bool StoredValueFits(const StoredValue& v, TdimKind kind) {
  const int64_t* i = std::get_if<int64_t>(&v);
  const double* d = std::get_if<double>(&v);
  auto within = [&](int64_t lo, int64_t hi) { return i && *i >= lo && *i <= hi; };
  switch (kind) {
    case dk_byte: return within(0, UINT8_MAX);
    case dk_i16: return within(INT16_MIN, INT16_MAX);
    case dk_i32: return within(INT32_MIN, INT32_MAX);
    case dk_u16: return within(0, UINT16_MAX);
    case dk_u32: return within(0, UINT32_MAX);
    case dk_i64:
    // Any integer fits U64, as a negative one is the upper half of its range.
    case dk_u64: return i != nullptr;
    // NaN and the infinities are valid R32 values; a finite 1e39 is too large and is refused.
    case dk_r32: return d && (!std::isfinite(*d) || std::fabs(*d) <= std::numeric_limits<float>::max());
    case dk_r64:
    case dk_dt: return d != nullptr;
    case dk_str: return std::holds_alternative<std::string>(v);
    default: return false;
  }
}

// `type` settles what the stored form alone cannot: the integer -1 prints as 18446744073709551615
// for U64 and as -1 otherwise. An R32 goes back to float first, because 0.1 was widened to
// 0.10000000149011612.
std::string StoredValueText(const StoredValue& v, const std::string& type) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* d = std::get_if<double>(&v)) {
    if (type == "DT") return StampText(*d);
    if (type == "R32") return FloatTextR32(static_cast<float>(*d));
    return FloatText(*d);
  }
  int64_t i = std::get<int64_t>(v);
  if (type == "U64") {
    uint64_t u;
    std::memcpy(&u, &i, sizeof u);
    return std::to_string(u);
  }
  return std::to_string(i);
}
