// What the expression commands need from the DIM store, in the form they
// need it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

struct TdimH;

namespace expr {

// The default value text of a data element (what DimValueText gives for an
// address without a type id), read straight from the record and appended to
// `out`. False when the index is beyond the DIM or a DT element holds a value
// no stamp can show.
bool DataElementText(TdimH& dim, int32_t index, std::string& out);

// EVAL's reading of one word as a DIM address: `word` is split at ">" into
// address and specifier (both upper-cased). True with the value text in
// `out` when the word names a readable element or system datum.
bool DimWordValue(std::string_view word, std::string& out);

// PUTVAL's destination: true when `address` (upper-cased, compacted) reads;
// gives its current value text and the DIM's type keyword.
bool ReadDestination(const std::string& address, std::string& valueText, std::string& dimType);

// "YYYY.MM.DD.hh.nn.ss.zzz" (seven numbers separated by ".") as a date-time.
bool ReadInputDateTime(std::string_view text, double& out);

}  // namespace expr
