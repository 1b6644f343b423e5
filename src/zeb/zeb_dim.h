// The ZEB protocol on a ZEB DIM: encoding with the DIM's check level and
// stored passwords, decoding into its bus image and companion DIMs, and
// ZEBUPDATE. Safe on any thread: the DIM is found through the registry for
// every call and its data is touched one element at a time under dataMu.
#pragma once
#include <string>

#include "interp/command.h"
#include "zeb/zeb_decode.h"

// Decodes one packet for the ZEB DIM named `dimName`; with `store` the
// values go into it and its companion DIMs.
std::string ZebDecode(const std::string& dimName, const ZebBytes& packet, bool store);

// The check level, PHASE flag and TXOK flag of a ZEB DIM's status record.
int ZebCheckLevel(TdimZeb& z);
void ZebSetCheckLevel(TdimZeb& z, int level);
bool ZebPhase(TdimZeb& z);
void ZebSetPhase(TdimZeb& z, bool on);
bool ZebTxOk(TdimZeb& z);
void ZebSetTxOk(TdimZeb& z, bool ok);
void ZebSetReply(TdimZeb& z, const std::string& reply);

// STS := RX, keys of RX cleared, CHG/UP/DN derived, PREV := STS. False when
// there is no ZEB DIM of that name.
bool ZebUpdate(const std::string& dimName);

std::string CmdZebUpdate(const Params& p);

// Registers the ZEB display with the main loop. Called at start-up.
void InitZeb();
