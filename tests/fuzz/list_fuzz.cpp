// Fuzzes the list loader and the two rewriting steps: the input is split into
// a list text (loaded through RAM=) and a command line rewritten with it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "interp/dispatcher.h"
#include "interp/lists.h"
#include "interp/substitutions.h"
#include "payload/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  size_t cut = in.find('\0');
  std::string list = in.substr(0, cut);
  std::string line = cut == std::string::npos ? "" : in.substr(cut + 1);
  std::string loaded = LoadList("RAM=" + Base64Encode(list), true);
  std::vector<std::string> elements;
  size_t start = 0;
  while (!loaded.empty()) {
    size_t pos = loaded.find("\n\r", start);
    if (pos == std::string::npos) break;
    elements.push_back(loaded.substr(start, pos - start));
    start = pos + 2;
  }
  SetSubstitutions(elements);
  SetSymbols(elements);
  std::string out = ApplySymbols(ApplySubstitutions(CompactSpaces(line)));
  (void)SplitWords(out);
  (void)Base64DecodeLenient(line);
  return 0;
}
