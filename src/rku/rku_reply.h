// Reading an RKU board's reply: the validity checks, the text of its values
// and the copy of those values into a destination DIM ("DST=NAME.START").
// Runs on the requesting DIM's TX thread; DIMs are written one element at a
// time under their data lock.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "dim/dim_record.h"
#include "rku/rku_packet.h"

// The reply's values as text ("ERR" for an invalid reply or a bad
// destination). `record` is the reply record: 26 bytes, the last holding how
// many bytes were read; anything else is invalid. With a non-empty
// `destination` the decoded numbers are written to the DIM it names from its
// start element on (an RS string into a STR DIM's start element), and that
// DIM's update time is set.
std::string RkuReplyText(const uint8_t* record, size_t size, std::string_view destination);
inline std::string RkuReplyText(const RkuRecord& record, std::string_view destination) {
  return RkuReplyText(record.data(), record.size(), destination);
}

// True when a 25-byte reply (in `record`, count in byte 25) answers
// `request` (a framed request packet): it comes from the node asked, and its
// payload is the answer to the request's payload: the same dataset ("Dn"),
// the same stream and address ("DR", "WR" answered "DR", "WE" answered
// "DE"), the same command and address ("C GB033..."), an administrator
// answer ("C $") to an administrator request, or a refusal ("NA") naming
// the request. A request of another form is answered by any reply of its
// node. A late reply to an earlier request fails this test.
bool RkuReplyAnswers(const RkuBytes& request, const RkuRecord& record);

// Writes a whole number into element `index` of a data DIM: the low bits in
// BYTE and 16-bit DIMs, the value in the wider integer and float types, its
// decimal text in a STR DIM. False (nothing written) for a date-time or ZEB
// DIM or an index outside the DIM.
bool RkuPutNumber(TdimH& dim, int32_t index, int64_t value);

// Stores the reply record into elements 0 to 25 of the requesting DIM, as
// RkuPutNumber writes numbers, and sets its update time. Nothing happens for
// a DIM of fewer than 26 elements.
void RkuStoreRecord(TdimH& dim, const RkuRecord& record);
