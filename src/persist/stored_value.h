// Element values as the store keeps them: integers as 64-bit integers (U64
// bit for bit), R32/R64/DT as doubles (an R32 converts exactly), STR as the
// bytes of the string. Snapshots of a data DIM in that form, and the way
// back into a DIM.
#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "dim/dim_record.h"

using StoredValue = std::variant<int64_t, double, std::string>;
using StoredValues = std::vector<StoredValue>;

// Copies every element of a data DIM, taking dataMu for one element at a
// time (the DIM's own discipline). Empty for a ZEB DIM.
StoredValues SnapshotDim(TdimH& dim);

// Writes `values` into the data DIM, element by element under dataMu. The
// DIM must have as many elements as `values` and the kind they were taken
// from; values of a foreign storage class are converted.
void RestoreDim(TdimH& dim, const StoredValues& values);

// Whether `v` is a value the store writes for an element of `kind`: an
// integer within the kind's range (U64 any, bit for bit), a double for R32
// (within its range, or NaN/infinite), R64 and DT, a string for STR. A
// value that does not fit comes from a damaged or tampered store.
bool StoredValueFits(const StoredValue& v, TdimKind kind);

// The value as the system prints it for the type keyword `type` ("I32",
// "R64", "DT" -> stamp, "STR" -> the text itself).
std::string StoredValueText(const StoredValue& v, const std::string& type);
