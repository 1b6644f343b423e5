// DIMREAD and DIMWRITE.
#include "dim/dim_commands.h"
#include "dim/dim_value.h"
#include "interp/dispatcher.h"

namespace {
const std::string kDimReadHelp = MakeHelp("DIMREAD/READ",
    "DIMREAD | READ [FL=e|E|?] [HELP] address[>[Q]type]\n"
    "Returns (and shows) the value of one DIM element or of DIM system data.\n"
    "Addresses: NAME.INDEX (data DIMs), NAME.EVENT.NODE.DATA, NAME.NODE.PWD and\n"
    "NAME.FIELD (ZEB DIMs), NAME.KEY (system data of DIMSTAT).\n"
    "type: ZEB, BYTE|B, I16, I32|I, I64, U16, U32|U, U64, R32|R, R64, DT, STR|S, or\n"
    "the hexadecimal forms HZEB, HBYTE|HB, HI16, HI32|HI, HI64, HU16, HU32|HU, HU64,\n"
    "HR32|HR, HR64, HDT; a leading Q puts the value between single quotes.\n"
    "Result: the value, or _ERR_ when the address or type is not valid.\n"
    "Examples: DIMREAD TANK.3   READ TANK.3>HR64   READ BUS.STS.B1.IO   READ TANK.TYPE");
const std::string kDimWriteHelp = MakeHelp("DIMWRITE/WRITE",
    "DIMWRITE | WRITE [FL=e|E|v|V|s|S|?] [HELP] address source...\n"
    "Writes source into one DIM element, converting it to the element's type.\n"
    "source is another DIM address or a literal: an integer (-7, $FFFF), a float\n"
    "(1.5, 2.5E1), NOW, NOWUTC, a date-time YYYY.MM.DD.hh.nn.ss.zzz (<D> before it or\n"
    ".D after it gives the number instead of the stamp), or any text for STR\n"
    "elements (a lone ' empties the element). FL=v shows verbose messages; FL=s\n"
    "stores the source address itself as text into an STR element.\n"
    "Result: 0 written, 1 destination not valid, 2 source conversion failed,\n"
    "3 write failed.\n"
    "Examples: DIMWRITE TANK.3 2.5   WRITE T.0 $FF   WRITE NAMES.0 hall");
}  // namespace

std::string CmdDimRead(const Params& p) {
  Cmd c(p, kDimReadHelp);
  // Set before parsing, so a failed Parse, a parameter set that stops execution, a missing address
  // and a failed read all give "_ERR_".
  c.result = "_ERR_";
  std::string address;
  if (!c.Parse([&](const std::string&, const std::string& up) {
        // Only the first parameter is kept, already upper-cased, so names and types are matched
        // without regard to case.
        if (address.empty()) address = up;
        return true;  // later parameters are ignored
      }))
    return c.result;
  if (!c.execute || address.empty()) return c.result;
  std::string text;
  size_t gt = address.find('>');
  bool ok;
  // A type is split off only when there is exactly one ">": TANK.3>HR64 gives the address TANK.3
  // and the type HR64. With none, or with two or more, the whole text goes on as the address and
  // the type stays empty.
  if (gt != std::string::npos && address.find('>', gt + 1) == std::string::npos) {
    ok = DimValueText(address.substr(0, gt), address.substr(gt + 1), text);
  } else {
    ok = DimValueText(address, "", text);
  }
  if (ok) {
    c.result = text;
    c.Say(text);
  }
  return c.result;
}

std::string CmdDimWrite(const Params& p) {
  Cmd c(p, kDimWriteHelp);
  std::string dest, source;
  if (!c.Parse([&](const std::string& prm, const std::string& up) {
        // The first parameter is the destination in upper case. All later ones are joined with
        // single blanks from their original spelling, because the source may be text for an STR
        // element, where case matters.
        if (dest.empty()) {
          dest = up;
        } else {
          source += " " + prm;
        }
        return true;
      }))
    return c.result;
  // The letters are accepted in both cases, so FL=v and FL=V mean the same, unlike the echo letter
  // of DIMSTAT, where case switches on or off.
  bool verbose = c.HasLetter('V') || c.HasLetter('v');
  bool stringMode = c.HasLetter('S') || c.HasLetter('s');
  if (!c.execute) return c.result;
  return DimWriteText(c, dest, source, verbose, stringMode);
}

// Turns the two texts into resolved DIMs and hands them to DimWriteResolved. An empty destination
// or source ends with "0" before any lookup.
std::string DimWriteText(const Cmd& c, const std::string& dest, const std::string& rawSource, bool verbose,
                         bool stringMode) {
  std::string source = CompactSpaces(rawSource);
  if (dest.empty() || source.empty()) return "0";
  std::vector<std::string> destParts, srcParts;
  TdimPtr destDim = ResolveDimAddress(dest, destParts);
  // The source is looked up as an address only when the destination exists. The upper-cased copy
  // serves this lookup alone; source itself keeps its case for use as literal text.
  TdimPtr srcDim = destDim ? ResolveDimAddress(UpperCase(source), srcParts) : nullptr;
  // The raw pointers passed here are borrowed from destDim and srcDim, which stay in scope until
  // the call returns.
  return DimWriteResolved(c, dest, destDim.get(), destParts, source, srcDim.get(), srcParts, verbose, stringMode);
}

// Does the write in a fixed order: read the destination to prove the address and learn its type,
// fill v from the source, then store it. A null destDim or srcDim means that the text did not
// resolve to a DIM.
std::string DimWriteResolved(const Cmd& c, const std::string& dest, TdimH* destDim,
                             const std::vector<std::string>& destParts, const std::string& source, TdimH* srcDim,
                             const std::vector<std::string>& srcParts, bool verbose, bool stringMode) {
  TdimVal v;
  // Lenient: an element holding a date-time no stamp can show must still be
  // writable.
  if (!destDim || !ReadDimElement(*destDim, destParts, v, true)) {
    if (verbose) c.Say(dest + " error");
    return "1";
  }
  // Copied now because reading the source into the same v replaces v.dimType with the type of the
  // source.
  const std::string destType = v.dimType;
  // A source that names a DIM but no readable element of it falls through to the literal rules, so
  // for an STR destination such an address is stored as plain text.
  if (srcDim && ReadDimElement(*srcDim, srcParts, v)) {
    if (verbose) c.Say(source + " ... DIM data read");
    // Only the text is replaced, since an STR element is written from v.text; the numbers read
    // from the source stay in v unused.
    if (destType == "STR" && stringMode) v.text = source;
  } else {
    std::string error;
    bool ok;
    // An exception during conversion is turned into result 2 with its message, so it does not
    // leave the command.
    try {
      ok = ParseValueText(source, destType, v, &error);
    } catch (const std::exception& e) {
      ok = false;
      error = e.what();
    }
    if (!ok) {
      if (verbose) c.Say("...error writing \"" + source + "\" to " + dest + " [" + error + "]");
      return "2";
    }
  }
  if (!WriteDimElement(*destDim, destParts, v)) {
    // Unlike the other messages of this function, this one does not depend on verbose.
    c.Say("...error writing \"" + source + "\" to " + dest);
    return "3";
  }
  if (verbose) c.Say("...writing \"" + source + "\" to " + dest);
  return "0";
}
