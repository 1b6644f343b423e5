// The constant tables of the ZEB bus protocol: node, device, event, data and
// password names, the names used by the argument encodings, and the command
// table whose templates the encoder starts from. All are immutable and safe
// to read from any thread.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "dim/dim_record.h"  // gZebNodeNames (index = 4-bit bus address), event, data and password names

using ZebBytes = std::vector<uint8_t>;

inline constexpr std::array<std::string_view, 14> gZebDevNames = {
    "A1", "A2", "A3", "A4", "A5", "A6", "A7", "B1", "B2", "B3", "B4", "B5", "B6", "B7"};
inline constexpr std::array<std::string_view, 3> gZebKeyNames = {"K1", "K2", "K3"};
inline constexpr std::array<std::string_view, 8> gZebDayNames = {
    "SUNDAY", "MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY", "DAILY"};
inline constexpr std::array<std::string_view, 8> gZebOutNames = {"O", "O1", "O2", "O21", "O3", "O31", "O32", "O321"};
inline constexpr std::array<std::string_view, 16> gZebGroupNames = {
    "ANYA", "A1", "A2", "A3", "A4", "A5", "A6", "A7", "ANYB", "B1", "B2", "B3", "B4", "B5", "B6", "B7"};
inline constexpr std::array<std::string_view, 16> gZebOperand1Names = {
    "ON", "K1", "K2", "T1", "K3", "C1", "C2", "C3", "C4", "IO1", "IO2", "M2", "IO3", "ANYK", "ANYIO", "M1"};
inline constexpr std::array<std::string_view, 16> gZebOperand2Names = {
    "ON", "K1", "K2", "T2", "K3", "C5", "C6", "C7", "C8", "IO1", "IO2", "M2", "IO3", "ANYK", "ANYIO", "M1"};
inline constexpr std::array<std::string_view, 4> gZebOperatorNames = {"NOP", "AND", "OR", "XOR"};
inline constexpr std::array<std::string_view, 16> gZebPrgCmdNames = {
    "INITALLPRG", "GET_SW", "PUT_SW", "PUT_IO", "GET_IO", "RESET", "SET", "WRITE",
    "SYNC", "INITPRG", "M2ON", "M2OFF", "M1ON", "M1OFF", "INITALLPRG", "INITALLPRG"};

inline constexpr int kZebPasswords = kZebNodes * kZebPwds;

// Device types held in the IO byte.
enum TzebDevType : uint8_t {
  zt_output = 0, zt_input = 1, zt_unknown = 2, zt_interface = 3, zt_io = 4,
};

// One command table entry: the keyword and the template, bytes 2 .. n-2 of
// the packet written as hexadecimal pairs (the full template is FA 00, these
// bytes, F5).
struct TZEBcmdEncode {
  std::string_view keyword;
  std::string_view middle;
};
extern const std::array<TZEBcmdEncode, 89> gZebCmdTable;

// The full template of a keyword (FA 00 ... F5), or nullptr when the keyword
// is not in the table. The bytes are built once.
const ZebBytes* ZebTemplate(std::string_view keyword);

// Position of `name` in a name table, or -1.
template <typename T, size_t N>
constexpr int ZebIndex(const std::array<T, N>& table, std::string_view name) {
  for (size_t i = 0; i < N; ++i) {
    if (std::string_view(table[i]) == name) return static_cast<int>(i);
  }
  return -1;
}
