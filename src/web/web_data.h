// The program's state as JSON for the HTTP API and the event stream: DIM
// values, links, the process program, element history; and the one way the
// API writes an element.
//
// Values: BYTE, I16, I32, U16, U32 and finite R32/R64 as JSON numbers (an
// R32 as the double it holds exactly); I64 and U64 as decimal text (a JSON
// reader's double would round them); DT as the program's stamp text (null
// when the value has none); STR as text; NAN and INF as their text.
//
// Every function may run on any thread: DIMs are reached through the
// registry and read one element at a time under the DIM's own lock.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "dim/dim_record.h"

using Json = nlohmann::json;

// Texts to JSON: a STR may hold bytes that are no UTF-8; they become U+FFFD.
std::string JsonText(const Json& j);

// One element's value; null when it cannot be read.
Json ElementJson(TdimH& dim, int32_t index);
// [{"name","type","size"}] of every DIM, in registry order.
Json DimListJson();
// {"name","type","values":[...]} of a data DIM.
Json DimValuesJson(TdimH& dim);

// Writes `value` (a JSON number or text, always taken as a literal, never
// as a DIM address) to NAME.INDEX through DIMWRITE's conversion. True with
// the stored value in `stored`; false with the program's error text.
bool WriteElementJson(TdimH& dim, int32_t index, const Json& value, Json& stored, std::string& error);

// One side of a link: {"kind","state","queue","note"}; kind "" when the
// side is not connected. Secret parameters are never part of it.
Json LinkSideJson(TdimH& dim, bool rx);
// [{"name","rx":{...},"tx":{...}}] of every DIM with a connected side.
Json LinksJson();
// The last line of a side's notes (outMsg), "" when it has none.
std::string LastNote(TdimH& dim, bool rx);

// {"running":bool,"lines":[{"n","text","enabled","cond","runs","last"}]}.
Json ProgramJson();

// "YYYY-MM-DDTHH:MM:SS.mmmZ" of a UTC date-time, and back. ParseIsoUtc also
// takes the program's own stamp "YYYY.MM.DD.HH.mm.ss.zzz"; false when the
// text is neither.
std::string IsoUtcText(double utc);
bool ParseIsoUtc(const std::string& text, double& utc);

// [[stamp, value], ...] of NAME.INDEX between two UTC times from the
// PERSIST store. False with an error text (no store, not an element, ...).
bool HistoryJson(const std::string& element, double fromUtc, double toUtc, Json& out, std::string& error);
