#include "expr/dim_access.h"

#include "dim/dim_text.h"
#include "dim/dim_value.h"
#include "dim/registry.h"
#include "interp/command.h"

namespace expr {

bool DimWordValue(std::string_view word, std::string& out) {
  std::string_view address = word, spec;
  size_t gt = word.find('>');
  if (gt != std::string_view::npos && word.find('>', gt + 1) == std::string_view::npos) {
    address = word.substr(0, gt);
    spec = word.substr(gt + 1);
  }
  // Every address is NAME.something: most words of an expression (numbers,
  // operators, names) are refused here without touching the registry.
  size_t dot = address.find('.');
  if (dot == 0 || dot == std::string_view::npos) return false;
  if (!FindDim(address.substr(0, dot))) return false;
  return DimValueText(UpperCase(address), UpperCase(spec), out);
}

bool ReadDestination(const std::string& address, std::string& valueText, std::string& dimType) {
  TdimVal v;
  if (!ReadDimValue(address, v)) return false;
  valueText = v.text;
  dimType = v.dimType;
  return true;
}

bool ReadInputDateTime(std::string_view text, double& out) { return ParseInputDateTime(text, out); }

}  // namespace expr
