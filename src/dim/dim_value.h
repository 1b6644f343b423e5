// Element addresses and values as text.
//
// Addresses (upper-cased, split at "."):
//   NAME.INDEX               element of a data DIM
//   NAME.EVENT.NODE.DATA     one byte of a ZEB bus image
//   NAME.NODE.PWD            a ZEB device password
//   NAME.FIELD               a ZEB interface status field
//   NAME.KEY                 system data of any DIM (DimValueText only)
//
// All functions here are safe on any thread: they find the DIM through the
// registry and access one element under the DIM's dataMu. Records passed in
// are the caller's own.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dim/dim_record.h"

// One value in every representation at once. A read fills every field; a
// write stores only the field matching the destination's type.
struct TdimVal {
  std::string dimType;
  uint8_t asByte = 0;
  int16_t asI16 = 0;
  int32_t asI32 = 0;
  int64_t asI64 = 0;
  uint16_t asU16 = 0;
  uint32_t asU32 = 0;
  uint64_t asU64 = 0;
  float asR32 = 0;
  double asR64 = 0;
  double asDT = 0;
  std::string text;
};

// A parsed address. ZEB elements are numbered as the flattened bus image:
// event * 288 + node * 18 + data.
struct TdimAdrData {
  std::string name;
  std::string dimType;
  TdimPtr dim;
  int32_t dimIndex = -1;   // position in gDims when parsed
  int32_t lastIndex = 0;   // count - 1 for data DIMs, 1727 for ZEB
  bool isData = false;
  int32_t element = 0;
  bool invalid = true;
};

// Parses an address of a readable data element (NAME.INDEX) or ZEB byte
// (NAME.EVENT.NODE.DATA); everything else comes back invalid (the DIM
// fields are still filled for any readable address).
TdimAdrData ParseDimAddress(std::string_view address);

// Reads one element into `v` (every field). False when the address does not
// name a readable element; `v.dimType` is set as soon as the DIM is found.
// `lenient` (for writers reading their destination first): a DT element
// whose value has no stamp still reads, with an empty `text`; otherwise such
// a read fails.
bool ReadDimValue(std::string_view address, TdimVal& v, bool lenient = false);
// Writes the field of `v` that matches the destination's type. False (and
// nothing changed) when the address or the value is refused. A success sets
// the DIM's `changed` to UTC now.
bool WriteDimValue(std::string_view address, const TdimVal& v);
// The DIM an address names: the address upper-cased and compacted, split at
// "."; the DIM of the first part (nullptr when there are fewer than two
// parts or no such DIM) and the other parts in `rest`.
TdimPtr ResolveDimAddress(std::string_view address, std::vector<std::string>& rest);
// Element access on a record already found (the same rules; `parts` are the
// upper-cased address parts after the name).
bool ReadDimElement(TdimH& dim, const std::vector<std::string>& parts, TdimVal& v, bool lenient = false);
bool WriteDimElement(TdimH& dim, const std::vector<std::string>& parts, const TdimVal& v);

// The value of an address as text, with an optional specifier (the text after
// ">": optional "Q" to quote, then a type id such as I16, HB, S). System data
// keys are answered like DIMSTAT. False when the address is not readable.
bool DimValueText(std::string_view address, std::string_view specifier, std::string& text);

// Fills `v` from a literal (already compacted) for a destination of type
// `dimType` (upper case), trying the literal rules in order. False on a
// conversion failure, with a message in `error`; fields the applying rule
// does not set keep their values.
bool ParseValueText(std::string_view literal, std::string_view dimType, TdimVal& v, std::string* error = nullptr);

// Sets every integer field from Trunc(x) and the float fields from x.
// Infinite, NaN and out-of-range values saturate (NaN gives 0).
void SetNumbersFromFloat(TdimVal& v, double x);
