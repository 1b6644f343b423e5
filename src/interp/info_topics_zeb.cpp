// Topic texts of the ZEB bus: the device commands one by one, the control
// flags and the CV-IO1 I/O device.
#include "interp/info_topics.h"

// Puts the common key prefix in front of a command name by joining adjacent string literals, which
// works for literals but not for a const char* constant. The prefix has to be repeated after each
// "/" in a title, because a title is a list of complete keys: ZC "PUT_NODE/" ZC "WRITE_NODE"
// becomes "COM:ZEB:CMD:PUT_NODE/COM:ZEB:CMD:WRITE_NODE". Without the second ZC the group would
// offer the bare key "WRITE_NODE".
#define ZC "COM:ZEB:CMD:"

namespace {
// Order matters here, since topics are listed in table order. A "/" in a title separates keys, so
// no key may contain one. Body lines end in "\n" except the last. Texts point to other topics by
// key, so renaming a key means changing those mentions too. Numbers in different texts must agree:
// parameter 111 lands in element 20+111 = 131, below the first data block at 140, and block 15
// ends at 140+150+7 = 297, which is why 300 elements hold all data. The COMENABLE example writes
// $80+$01+$02+$04 = $87.
const InfoTopicEntry kZeb[] = {
    {"COM:ZEB:CMD",
     "ZEB commands are queued for the bus with SEND dim [prefix] [directives]\n"
     "command node [arguments] (SEND HELP); the TX process encodes each into one\n"
     "packet. node (rxdev) is the destination device: A1..A7, B1..B7 (D0 and D8 are\n"
     "the bus interface's own addresses). An argument error sends nothing.\n"
     "Bus interface (CV-COM1), no node:\n"
     "  SETZEBNODE_0 SETZEBNODE_8  SETZEBSPEED_9600 .. _115200  SETZEBTYPE_PKT/RAW\n"
     "  BLINK n  PUTZEBDATA  PUTZEBERRORS  CLEARZEBERRORS [counters]\n"
     "Outputs and state: SET, RESET, WRITE, PUT_IO, PUT_SW, PUT_INFO, SYNC, PUT_WATCH\n"
     "Configuration (ENTERCONFMODE first): PUT_/WRITE_ NODE, COMENABLE, ADMPWD,\n"
     "  IO1PWD..IO3PWD, OUTMAP, OUTLOCK, OUT1..3PLSPRT, OUT1..3LOCKPRT, OUT3LNKPRT,\n"
     "  WATCH1PRT, WATCH2PRT, WATCHCORR, INPTIMERS, CMDTIMERS, CMD14, CMD58;\n"
     "  PUT_CONFMODE, EXITCONFMODE, SET_CRC\n"
     "I/O devices: INFO COM:ZEB:CMD:CV-IO1. Each command: INFO COM:ZEB:CMD:name.\n"
     "RAW FA-..-F5 sends any packet (hexadecimal bytes joined by \"-\"; length and\n"
     "check nibble are recomputed).\n"
     "Prefixes: _BACK_ shows the replies at the console, _BACKSYM_ also with the\n"
     "names of the symbol table, _NOBACK_ stops showing them.\n"
     "Directives, anywhere in the text, kept for later commands: CRC=0 / CRC=1\n"
     "(checksum level of the bus), PHASE or PH (wait for the interface's TxOk before\n"
     "sending; needs the interface at node D0), NOPHASE or NOPH, PURGE or PG (empty\n"
     "the serial port first, this command only).\n"
     "Replies are decoded into the ZEB DIM (INFO ZEB_DIM_ADDRESS); DIMREAD dim.REPLY\n"
     "shows the last one.\n"
     "Examples:\n"
     "  SEND BUS _BACK_ PUT_INFO B1\n"
     "  SEND BUS SET B1 O13\n"
     "  SEND BUS PHASE RESET B1 O1"},
    {"COM:ZEB:COMENABLE",
     "The control flags of a ZEB device (one byte), read with PUT_COMENABLE node and\n"
     "written with WRITE_COMENABLE node flag ... (configuration mode). Each word\n"
     "FLAG_ON sets, FLAG_OFF clears; flags not named are written as off:\n"
     "  COMENABLE  $80  communication enabled\n"
     "  IOSW       $40  I/O switches\n"
     "  ADMPWD     $20  administrator password required\n"
     "  OUTPWD     $10  output passwords (the same bit is SYNC, clock\n"
     "                  synchronisation)\n"
     "  DATA       $08  data\n"
     "  I3 / O3    $04  channel 3 (input or output)\n"
     "  I2 / O2    $02  channel 2\n"
     "  I1 / O1    $01  channel 1\n"
     "Example:\n"
     "  SEND BUS ENTERCONFMODE B1\n"
     "  SEND BUS WRITE_COMENABLE B1 COMENABLE_ON O1_ON O2_ON O3_ON\n"
     "  SEND BUS EXITCONFMODE B1"},
    {"COM:ZEB:CV-IO1",
     "CV-IO1 is the ZEB I/O device: ten pins P0..P9, each a digital output (DO,\n"
     "optionally reversed, DR), a digital input (DI) or, on some pins, an analog\n"
     "input (AI, 0..4095); three PWM outputs; 112 parameters; sixteen 16-byte data\n"
     "blocks. Its replies go into the ZEB DIM (IO = 4 marks the device) and into two\n"
     "companion DIMs when you create them, for a ZEB DIM Z and node N:\n"
     "  Z_RX_N     U16, at least 33 (all data: 300) elements:\n"
     "             0..9 pin values P0..P9; 11..16 duty cycle and period of PWM1..3;\n"
     "             17 digital configuration; 18 analog configuration; 19 reverse\n"
     "             mode; 20+n parameter n; 140+10*id .. 147+10*id data block id\n"
     "  Z_RX_N_D   STR, at least 16 elements: element id = data block id as text\n"
     "Commands: INFO COM:ZEB:CMD:CV-IO1.\n"
     "Example:\n"
     "  DIMNEW N=IOIO_RX_A7 T=U16 S=300\n"
     "  SEND IOIO PUT_D1 A7\n"
     "  DIMREAD IOIO_RX_A7.3"},
    {"COM:ZEB:CMD:CV-IO1",
     "Commands of the CV-IO1 I/O device (node = A1..A7, B1..B7):\n"
     "  PUT_D0 node              pin configuration (PnDO, PnDI, PnAI)\n"
     "  PUT_D1 node              digital pin values;  PUT_D2..PUT_D4  values and the\n"
     "                           analog inputs PA0..PA9;  PUT_D5  reverse mode\n"
     "  WRITE_PCONF node PnDO|PnDI|PnAI ...   configure pins (unnamed: DO)\n"
     "  WRITE_DORCONF node PnDO|PnDR ...      reverse mode of output pins\n"
     "  SETP node Pn ... | Pnnn   switch output pins on;  RESETP  likewise off\n"
     "  WRITEP node P | Pnnn | Pn=0 Pn=1 ...   write all output pins (P: all off,\n"
     "                           Pnnn: those on, the others off)\n"
     "  PUT_PAR node n  /  WRITE_PAR node n v   parameter n (0..111), v 0..255\n"
     "  PUT_DATA node id / PUT_DATAS node id    data block id (0..15) as numbers /\n"
     "                           as text\n"
     "  WRITE_DATA node id v ...  /  WRITE_DATA node id \"text   up to 16 bytes\n"
     "  PUT_PWM node  /  SET_PWM node O1_d_p O2_d_p O3_d_p   PWM duty and period\n"
     "                           (0..127, units of 25 microseconds)\n"
     "  SET_CRC node level        checksum level of the device (0..6)\n"
     "Examples:\n"
     "  SEND IOIO WRITE_PCONF A7 P0DI P1DI P5AI\n"
     "  SEND IOIO SETP A7 P34\n"
     "  SEND IOIO WRITE_DATA A7 2 \"HELLO"},
    {ZC "SETZEBNODE",
     "SETZEBNODE_0 and SETZEBNODE_8 set the node address of the bus interface\n"
     "(CV-COM1): D0 makes it send its status continuously (needed for PHASE), D8\n"
     "keeps it quiet. No node word.\n"
     "Example: SEND BUS SETZEBNODE_0"},
    {ZC "SETZEBSPEED",
     "SETZEBSPEED_9600, SETZEBSPEED_19200, SETZEBSPEED_57600 and\n"
     "SETZEBSPEED_115200 set the serial speed of the bus interface; change the\n"
     "speed of the DIM's ZEB232 connection to match (COM ... DISC, new parameters,\n"
     "CONN). No node word.\n"
     "Example: SEND BUS SETZEBSPEED_115200"},
    {ZC "BLINK",
     "BLINK n makes the red LED of the bus interface blink n times (0..255), to\n"
     "find it. No node word.\n"
     "Example: SEND BUS BLINK 5"},
    {ZC "PUTZEBDATA",
     "PUTZEBDATA asks the bus interface for its data: firmware, speed, packet\n"
     "mode and node, stored into the DIM fields FW, SPEED, SPEEDSTR, PKT and NODE\n"
     "(DIMREAD BUS.FW). No node word.\n"
     "Example: SEND BUS _BACK_ PUTZEBDATA"},
    {ZC "PUTZEBERRORS/" ZC "CLEARZEBERRORS",
     "PUTZEBERRORS asks the bus interface for its error counters (field ERRORS).\n"
     "CLEARZEBERRORS [counter ...] clears the named counters, all of them without a\n"
     "name: ZEBBUSY, STOPKO, RXFIFOKO, RXOERR, RXFERR, TXKO, RXCRCKO (other words\n"
     "are ignored). No node word.\n"
     "Examples: SEND BUS _BACK_ PUTZEBERRORS   SEND BUS CLEARZEBERRORS TXKO"},
    {ZC "PUT_CONFMODE/" ZC "ENTERCONFMODE/" ZC "EXITCONFMODE",
     "Configuration mode: WRITE_ commands are taken only while a device is in it.\n"
     "  ENTERCONFMODE node [password]  enter; the password (digits 0..7, at most 15)\n"
     "                  defaults to the one stored in the DIM (dim.node.ADMPWD)\n"
     "  EXITCONFMODE node [password]   leave, same password rule\n"
     "  PUT_CONFMODE node              ask whether the device is in it\n"
     "Store the password first with DIMWRITE BUS.B1.ADMPWD 1234 (INFO\n"
     "ZEB_DIM_ADDRESS).\n"
     "Example: SEND BUS ENTERCONFMODE B1 1234"},
    {ZC "SET_CRC",
     "SET_CRC node level sets the checksum level of a device (0..6; 1 adds a\n"
     "checksum byte to every packet). Switch the DIM with the directive CRC=1 or\n"
     "CRC=0 in the same or the next command so both ends agree.\n"
     "Example: SEND BUS SET_CRC B1 1 CRC=1"},
    {ZC "SET/" ZC "RESET",
     "SET node targets switches outputs on, RESET node targets switches them off:\n"
     "  O + channels   any of 1, 2, 3 (O13 = channels 1 and 3); with SET a P also\n"
     "                 presets the pulse times (O12P)\n"
     "  M1, M2         the device's marker bits\n"
     "At least one channel must be named.\n"
     "Examples: SEND BUS SET B1 O13   SEND BUS RESET B1 O2   SEND BUS SET B1 M1"},
    {ZC "WRITE",
     "WRITE node Oxyz[P] writes all three outputs at once: x channel 3, y channel\n"
     "2, z channel 1, each 1 (on) or 0 (off); a fifth character P resets the pulse\n"
     "counters.\n"
     "Example: SEND BUS WRITE B1 O101   (channels 3 and 1 on, 2 off)"},
    {ZC "PUT_INFO/" ZC "PUT_SW/" ZC "PUT_IO/" ZC "PUT_WATCH",
     "Questions to a device; the reply is decoded into the DIM:\n"
     "  PUT_INFO node    device type and firmware (CV-DI1, CV-DO1, CV-IO1)\n"
     "  PUT_SW node      the micro-switch settings (dim.RX.node.SWP ...)\n"
     "  PUT_IO node      the state of inputs or outputs (dim.RX.node.IO ...)\n"
     "  PUT_WATCH node   the device clock (weekday and time)\n"
     "Example: SEND BUS _BACK_ PUT_IO B1"},
    {ZC "SYNC",
     "SYNC [weekday hh:mm:ss] sets the clocks of all devices: without words to the\n"
     "current UTC time, otherwise to the weekday (SUNDAY .. SATURDAY, DAILY) and the\n"
     "time given. No node word.\n"
     "Examples: SEND BUS SYNC   SEND BUS SYNC MONDAY 07:30:00"},
    {ZC "PUT_NODE/" ZC "WRITE_NODE",
     "PUT_NODE node asks a device for its node address; WRITE_NODE node newnode\n"
     "(configuration mode) gives it a new one, A1..A7 or B1..B7.\n"
     "Example: SEND BUS WRITE_NODE A1 A2"},
    {ZC "PUT_COMENABLE/" ZC "WRITE_COMENABLE",
     "PUT_COMENABLE node reads the control flags; WRITE_COMENABLE node FLAG_ON|\n"
     "FLAG_OFF ... writes them (configuration mode). Flags: INFO COM:ZEB:COMENABLE.\n"
     "Example: SEND BUS WRITE_COMENABLE B1 COMENABLE_ON O1_ON"},
    {ZC "PUT_ADMPWD/" ZC "PUT_IO1PWD/" ZC "PUT_IO2PWD/" ZC "PUT_IO3PWD",
     "PUT_ADMPWD node, PUT_IO1PWD node .. PUT_IO3PWD node read the administrator\n"
     "password and the passwords of channels 1..3 of a device (configuration mode);\n"
     "the reply is stored in dim.node.ADMPWD, dim.node.IO1PWD, ...\n"
     "Example: SEND BUS PUT_ADMPWD B1"},
    {ZC "WRITE_ADMPWD/" ZC "WRITE_IO1PWD/" ZC "WRITE_IO2PWD/" ZC "WRITE_IO3PWD",
     "WRITE_ADMPWD node pwd pwd (and WRITE_IO1PWD .. WRITE_IO3PWD) set a password\n"
     "(configuration mode): the same password twice, digits 0..7, at most 15.\n"
     "Keep it also in the DIM: DIMWRITE BUS.B1.ADMPWD 1234.\n"
     "Example: SEND BUS WRITE_ADMPWD B1 1234 1234"},
    {ZC "PUT_OUT1PLSPRT/" ZC "PUT_OUT2PLSPRT/" ZC "PUT_OUT3PLSPRT",
     "PUT_OUT1PLSPRT node .. PUT_OUT3PLSPRT node read the pulse time of output 1..3\n"
     "of an output device.\n"
     "Example: SEND BUS _BACK_ PUT_OUT1PLSPRT B1"},
    {ZC "WRITE_OUT1PLSPRT/" ZC "WRITE_OUT2PLSPRT/" ZC "WRITE_OUT3PLSPRT",
     "WRITE_OUT1PLSPRT node seconds (.. WRITE_OUT3PLSPRT) sets the pulse time of an\n"
     "output: 0 to 25.0 seconds in tenths (0 = no pulse, the output stays on).\n"
     "Example: SEND BUS WRITE_OUT1PLSPRT B1 1.5"},
    {ZC "PUT_PWM/" ZC "SET_PWM",
     "PWM outputs of the CV-IO1 device:\n"
     "  PUT_PWM node                        read duty cycle and period of PWM1..3\n"
     "  SET_PWM node O1_d_p [O2_d_p] [O3_d_p]  set duty cycle d and period p,\n"
     "                                      each 0..127 (units of 25 microseconds)\n"
     "Example: SEND IOIO SET_PWM A7 O1_20_40"},
    {ZC "PUT_OUT1LOCKPRT/" ZC "PUT_OUT2LOCKPRT/" ZC "PUT_OUT3LOCKPRT",
     "PUT_OUT1LOCKPRT node .. PUT_OUT3LOCKPRT node read the interlock time of\n"
     "output 1..3 (the pause before an interlocked output may switch on).\n"
     "Example: SEND BUS PUT_OUT2LOCKPRT B1"},
    {ZC "WRITE_OUT1LOCKPRT/" ZC "WRITE_OUT2LOCKPRT/" ZC "WRITE_OUT3LOCKPRT",
     "WRITE_OUT1LOCKPRT node seconds (.. WRITE_OUT3LOCKPRT) sets an interlock time,\n"
     "0 to 25.0 seconds in tenths (configuration mode).\n"
     "Example: SEND BUS WRITE_OUT2LOCKPRT B1 0.5"},
    {ZC "PUT_OUTLOCK/" ZC "WRITE_OUTLOCK",
     "Output interlock (for example the two directions of a shutter motor):\n"
     "PUT_OUTLOCK node reads it, WRITE_OUTLOCK node O[channels] writes it: the\n"
     "channels named (1, 2, 3) are interlocked, O alone means none.\n"
     "Example: SEND BUS WRITE_OUTLOCK B1 O12"},
    {ZC "PUT_OUT3LNKPRT/" ZC "WRITE_OUT3LNKPRT",
     "Link of output 3 with outputs 1 and 2 (for example a fan after a light):\n"
     "PUT_OUT3LNKPRT node reads it; WRITE_OUT3LNKPRT node O[1][2] k*BASE writes it:\n"
     "the outputs linked, and the delay k (0..15) times BASE (1S, 15S, 1M, 15M).\n"
     "Example: SEND BUS WRITE_OUT3LNKPRT B1 O1 4*15S"},
    {ZC "PUT_OUTMAP/" ZC "WRITE_OUTMAP",
     "Which keys of which input devices switch the outputs of an output device:\n"
     "PUT_OUTMAP node reads the map; WRITE_OUTMAP node DdKk.Oxyz ... writes it\n"
     "(configuration mode): Dd an input device A1..B7, Kk a key K1..K3, O and the\n"
     "outputs 1, 2, 3 it switches. Entries not named are deleted.\n"
     "Example: SEND BUS WRITE_OUTMAP B1 A1K1.O1 A1K2.O23"},
    {ZC "PUT_WATCH1PRT/" ZC "PUT_WATCH2PRT/" ZC "WRITE_WATCH1PRT/" ZC "WRITE_WATCH2PRT",
     "The two time programs of a device: PUT_WATCH1PRT node / PUT_WATCH2PRT node\n"
     "read them; WRITE_WATCH1PRT node ON.wday.hh.mm.ss OFF.wday.hh.mm.ss (and\n"
     "WRITE_WATCH2PRT) set the switch-on and switch-off times, wday SUNDAY ..\n"
     "SATURDAY or DAILY.\n"
     "Example: SEND BUS WRITE_WATCH1PRT B1 ON.DAILY.07.00.00 OFF.DAILY.22.30.00"},
    {ZC "PUT_WATCHCORR/" ZC "WRITE_WATCHCORR",
     "Correction of the device clock: PUT_WATCHCORR node reads it,\n"
     "WRITE_WATCHCORR node n writes it (0..255).\n"
     "Example: SEND BUS WRITE_WATCHCORR A1 12"},
    {ZC "PUT_INPTIMERS/" ZC "WRITE_INPTIMERS",
     "Input timers of an input device: PUT_INPTIMERS node reads them;\n"
     "WRITE_INPTIMERS node InON.k*BASE InOFF.k*BASE ... (n = 1..3, at most 6 words)\n"
     "sets how long input n must be on or off to count: k 0..15 times BASE 0S, 1S,\n"
     "15S, 1M or 15M.\n"
     "Example: SEND BUS WRITE_INPTIMERS A1 I1ON.2*1S I1OFF.1*15S"},
    {ZC "PUT_CMDTIMERS/" ZC "WRITE_CMDTIMERS",
     "Timers of the device's system programs: PUT_CMDTIMERS node reads them;\n"
     "WRITE_CMDTIMERS node CnON.k*BASE CnOFF.k*BASE ... (n = 1..8, at most 16\n"
     "words), k 0..15 times BASE 0S, 1S, 15S, 1M or 15M.\n"
     "Example: SEND BUS WRITE_CMDTIMERS A1 C1ON.5*1M"},
    {ZC "PUT_CMD14/" ZC "PUT_CMD58/" ZC "WRITE_CMD14/" ZC "WRITE_CMD58",
     "System programs C1..C8 run inside an input device without the PC.\n"
     "PUT_CMD14 node / PUT_CMD58 node read programs 1..4 / 5..8; WRITE_CMD14 node\n"
     "Cn.program ... (n 1..4) and WRITE_CMD58 (n 5..8) write them, unnamed ones\n"
     "as empty. A program is, joined by \".\":\n"
     "  [NOT.]operand1 . operator . [NOT.]operand2 . command [. target [. arg]]\n"
     "  operand1: ON T1 C1 C2 C3 C4, or a device (ANYA A1..A7 ANYB B1..B7) and\n"
     "            K1 K2 K3 IO1 IO2 IO3 ANYK ANYIO M2 M1\n"
     "  operator: NOP AND OR XOR;  operand2: ON T2 C5..C8, or a device operand\n"
     "  command:  SET/RESET node O123P|M1|M2, WRITE node Oxyz, PUT_IO node,\n"
     "            PUT_SW node, GET_SW, GET_IO, SYNC, M1ON M1OFF M2ON M2OFF,\n"
     "            INITPRG n m\n"
     "Example: SEND BUS WRITE_CMD14 A1 C2.T1.AND.B2.IO2.SET.A1.O21P"},
};
}  // namespace

// Appends the ZEB groups behind whatever the vector already holds and clears nothing, so the order
// in which the Add functions are called decides where these topics stand in the whole table. A
// second call on the same vector would add the groups twice. The copied entries hold pointers to
// string literals, which live as long as the program, so the vector may be kept, moved or copied
// without owning the texts.
void AddZebTopics(std::vector<InfoTopicEntry>& out) {
  // Walks the array itself rather than a separate count, so a group added to kZeb is picked up
  // with no change here. Each push_back copies two pointers, not the text behind them.
  for (const InfoTopicEntry& e : kZeb) out.push_back(e);
}
