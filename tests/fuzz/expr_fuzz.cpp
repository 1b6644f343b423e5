// Fuzzes the expression evaluator: the input is evaluated as it stands, and
// again as the words of an EVAL line over a few DIMs of every kind, so DIM
// addresses (with type ids and quoting) enter the expressions as values.
#include <cstddef>
#include <cstdint>
#include <string>

#include "expr/evaluator.h"
#include "interp/dispatcher.h"
#include "interp/flags.h"

namespace {
void SetUp() {
  ClearFlag(cvf_echo);
  const char* const kLines[] = {
      "DIMNEW FL=e NAME=I TYPE=I16 SIZE=4",   "DIMNEW FL=e NAME=U TYPE=U64 SIZE=4",
      "DIMNEW FL=e NAME=R TYPE=R32 SIZE=4",   "DIMNEW FL=e NAME=D TYPE=DT SIZE=2",
      "DIMNEW FL=e NAME=S TYPE=STR SIZE=3",   "DIMNEW FL=e NAME=B TYPE=BYTE SIZE=2",
      "DIMNEW FL=e NAME=Z TYPE=ZEB",          "WRITE FL=e I.0 -7",
      "WRITE FL=e U.1 $FFFFFFFFFFFFFFFF",     "WRITE FL=e R.2 0.1",
      "WRITE FL=e D.0 2024.08.04.09.16.52.727", "WRITE FL=e S.0 it's",
      "WRITE FL=e S.1 'a",                    "WRITE FL=e B.1 255",
  };
  for (const char* l : kLines) Dispatch(l);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (SetUp(), true);
  (void)ready;
  if (size > 4096) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  expr::Outcome out;
  expr::Evaluate(text, out);
  if (out.kind == expr::Outcome::ok) (void)expr::ResultText(out.value);
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\0') c = ' ';
  }
  (void)Dispatch("eval fl=e " + text);
  (void)Dispatch("cmp fl=e = " + text + " , 1");
  return 0;
}
