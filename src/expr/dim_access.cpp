/*
 * Decides whether a word of an expression is a DIM address and turns the element into text.
 * DimWordValue drops words that cannot be addresses, looks up the DIM, and then reads plain
 * NAME.INDEX elements through DataElementText or hands other forms to the general DimValueText.
 * Both ways must give the same text for the same element, or a value would depend on how its
 * address was written. The direct path reads array elements under the DIM's dataMu, while
 * ReadDestination goes through ReadDimValue because it also needs the type.
 */
#include "expr/dim_access.h"

#include <charconv>
#include <type_traits>

#include "expr/value.h"

#include "dim/dim_text.h"
#include "dim/dim_value.h"
#include "dim/registry.h"
#include "interp/command.h"
#include "platform/clock.h"

namespace expr {

// The common NAME.INDEX words of conditions skip the general path's work.
bool DataElementText(TdimH& dim, int32_t index, std::string& out) {
  // Shared by the numeric kinds; a null array or an index past the end reads as false. Only the
  // upper bound is checked, so callers must not pass a negative index.
  auto number = [&](auto* arr) {
    if (!arr || index >= static_cast<int32_t>(arr->data.size())) return false;
    std::lock_guard<DataMutex> lock(dim.dataMu);
    auto x = arr->data[static_cast<size_t>(index)];
    if constexpr (std::is_floating_point_v<decltype(x)>) {
      AppendFloatText(out, static_cast<double>(x));
    } else {
      // 24 characters are enough for all integer kinds: the longest texts, such as
      // -9223372036854775808, have 20. A byte is written as a number too, 65 as "65".
      char buf[24];
      auto res = std::to_chars(buf, buf + sizeof buf, x);
      out.append(buf, static_cast<size_t>(res.ptr - buf));
    }
    return true;
  };
  switch (dim.kind) {
    case dk_byte: return number(AsArray<uint8_t>(&dim));
    case dk_i16: return number(AsArray<int16_t>(&dim));
    case dk_i32: return number(AsArray<int32_t>(&dim));
    case dk_i64: return number(AsArray<int64_t>(&dim));
    case dk_u16: return number(AsArray<uint16_t>(&dim));
    case dk_u32: return number(AsArray<uint32_t>(&dim));
    case dk_u64: return number(AsArray<uint64_t>(&dim));
    case dk_r32: return number(AsArray<float>(&dim));
    case dk_r64: return number(AsArray<double>(&dim));
    case dk_dt: {
      // A date-time without a stamp (beyond year 9999, NaN) does not read,
      // as on the general path.
      auto* arr = AsArray<double>(&dim);
      if (!arr || index >= static_cast<int32_t>(arr->data.size())) return false;
      double x;
      {
        // The lock covers just the copy; decoding and formatting then work on `x` without holding
        // up other users of the DIM.
        std::lock_guard<DataMutex> lock(dim.dataMu);
        x = arr->data[static_cast<size_t>(index)];
      }
      TdateParts parts;
      if (!DecodeDateTime(x, parts)) return false;
      AppendFloatText(out, x);
      return true;
    }
    case dk_str: {
      TdimStr* arr = AsArray<std::string>(&dim);
      if (!arr || index >= static_cast<int32_t>(arr->data.size())) return false;
      std::lock_guard<DataMutex> lock(dim.dataMu);
      out += arr->data[static_cast<size_t>(index)];
      return true;
    }
    default:
      return false;
  }
}

namespace {
// "0" ... "999": an element index as written in an address.
bool SmallIndex(std::string_view s, int32_t& out) {
  // Four digits at most keep `v` at 9999 or less, so it cannot overflow. Longer indexes, an empty
  // one or one with a further dot are refused here and go the general way.
  if (s.empty() || s.size() > 4) return false;
  int32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}
}  // namespace

bool DimWordValue(std::string_view word, std::string& out) {
  // Every address is NAME.something: most words of an expression (numbers,
  // operators, names) are refused here without touching the registry.
  size_t gt = std::string_view::npos, dot = std::string_view::npos;
  int gts = 0;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c == '.' && dot == std::string_view::npos) dot = i;
    if (c == '>' && gts++ == 0) gt = i;
  }
  // "12" has no dot and ".5" has no name before it, so both leave here; "1.5" goes on and is
  // refused when no DIM is called "1".
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view address = word, typeSpec;
  // Exactly one ">" splits off a specifier. The dot must stand before it: in A>B.C it belongs to
  // the specifier, so the word is no address.
  if (gts == 1) {
    address = word.substr(0, gt);
    typeSpec = word.substr(gt + 1);
    if (dot > gt) return false;
  }
  TdimPtr dim = FindDim(address.substr(0, dot));
  if (!dim) return false;
  int32_t index;
  bool quote = typeSpec.size() == 1 && (typeSpec[0] == 'Q' || typeSpec[0] == 'q');
  if ((typeSpec.empty() || quote) && IsDataKind(dim->kind) && SmallIndex(address.substr(dot + 1), index)) {
    // DataElementText appends, and the caller reuses its buffer from word to word, so the old text
    // has to go first.
    out.clear();
    // This refusal is final: an index beyond the DIM is not tried again on the general path.
    if (!DataElementText(*dim, index, out)) return false;
    if (quote) out = QuotedText(out);
    return true;
  }
  return DimValueText(UpperCase(address), UpperCase(typeSpec), out);
}

bool ReadDestination(const std::string& address, std::string& valueText, std::string& dimType) {
  // Both outputs keep their old contents when the address does not read.
  TdimVal v;
  if (!ReadDimValue(address, v)) return false;
  valueText = v.text;
  dimType = v.dimType;
  return true;
}

bool ReadInputDateTime(std::string_view text, double& out) { return ParseInputDateTime(text, out); }

}  // namespace expr
