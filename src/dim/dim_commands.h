// The DIM commands: DIMNEW, DIMDEL, DELALLDIM (dim_commands.cpp), DIMREAD,
// DIMWRITE (dim_rw_commands.cpp), DIMSTAT, EMPTYQ (dim_stat.cpp), and the
// DIM listing. Handlers run on the console thread or the executor.
#pragma once
#include <string>
#include <vector>

#include "dim/dim_record.h"
#include "interp/command.h"

std::string CmdDimNew(const Params& p);
std::string CmdDimDel(const Params& p);
std::string CmdDelAllDim(const Params& p);
std::string CmdDimRead(const Params& p);
std::string CmdDimWrite(const Params& p);

// DIMWRITE's work without its command line: converts `source` (compacted
// here) to the type of `dest` (upper case) and stores it. Returns DIMWRITE's
// result: "0" written, "1" destination not valid, "2" conversion failed,
// "3" write refused. Messages follow `cmd`'s echo rule (verbose ones only
// with `verbose`). PUTVAL calls this directly so that a value holding the
// words HELP or FL=... is stored as it is instead of being read as DIMWRITE's
// own parameters.
std::string DimWriteText(const Cmd& cmd, const std::string& dest, const std::string& source, bool verbose,
                         bool stringMode);
// DIMWRITE's work with the lookups by name already done: `destDim` and
// `destParts` are what ResolveDimAddress gave for `dest` (null: none), `source`
// is compacted and not empty, `srcDim` and `srcParts` what ResolveDimAddress
// gave for the upper-cased source. Same results and messages as DimWriteText.
std::string DimWriteResolved(const Cmd& c, const std::string& dest, TdimH* destDim,
                             const std::vector<std::string>& destParts, const std::string& source, TdimH* srcDim,
                             const std::vector<std::string>& srcParts, bool verbose, bool stringMode);
std::string CmdDimStat(const Params& p);
std::string CmdEmptyQ(const Params& p);

// Prints the DIM listing. `selector` empty: every DIM (header lines only);
// otherwise "NAME" or, for a ZEB DIM, "NAME.EVENT.EVENT..." (upper case):
// that DIM's header lines and its data. `columns` below 1 means 4; `hex`
// prints values in hexadecimal. Connection parameters holding secrets
// (KEY=, KMOD=, PWD=) are never printed. Prints whatever the echo flags say:
// callers decide whether to list.
void ListDims(const std::string& selector, int columns, bool hex);

// The system data of a DIM as DIMSTAT answers it: `address` is NAME.KEY or
// NAME.KEY.S (upper case). "-1" when the DIM, the form or the key is not
// valid. No output.
std::string DimStatValue(const std::string& address, bool stringForm);
