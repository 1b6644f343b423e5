// Connection objects and the connect and disconnect operations of a DIM's
// RX and TX sides, shared by COM and by the processes' reconnection.
//
// Ownership: a side's object is held through TconnRef (a shared pointer) in
// the DIM header under connMu. Releasing a side drops the header's reference;
// a process that copied the reference for its cycle keeps a valid object
// until it lets go, so a released object is never used after it is freed.
// A "_SHARE_" side holds the other side's reference; it is connected only
// while its owner is, and it is disconnected together with its owner.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dim/dim_record.h"
#include "platform/serial_port.h"
#include "platform/udp_socket.h"

class MqttClient;

struct TconnObject {
  std::unique_ptr<SerialPort> serial;  // serial kinds (ZEB232, RKU232, AT232)
  std::unique_ptr<UdpSocket> udp;      // UDP kinds (UDP, ZEBUDP, RKUUDP)
  std::shared_ptr<MqttClient> mqtt;    // MQTT: the session (see mqtt/mqtt_link.h)
};

// The word every side kind is stored and compared as: element 0 upper-cased
// with the aliases folded (ZEBUSB -> ZEB232, RKUUSB -> RKU232, SMS -> ATSMS).
std::string CanonicalKind(std::string_view word);

// The side's kind: element 0 of `own` (canonical), or of `other` when `own`
// is "_SHARE_". Empty when the list is empty.
std::string SideKind(const std::vector<std::string>& own, const std::vector<std::string>& other);

// A serial line format "bits-parity-stop[-flow[-flow]]" of the AT232 kind.
struct TlineFormat {
  int dataBits = 8;
  char parity = 'N';
  std::string stopBits = "1";
  bool softwareFlow = false;
  bool hardwareFlow = false;
};
// False when the format has fewer than three or more than five parts, a
// data-bit count that is not a number, or a stop-bit text other than "1",
// "1.5" or "2".
bool ParseLineFormat(std::string_view word, TlineFormat& out);

// The connect operation. `rx`/`tx`: whether the RX/TX side is asked. True
// when the DIM exists and every asked side ended connected ("ON"); a side
// asked while already connected is left alone and counts as a failure. A
// serial device that does not open leaves its side (and a side sharing it)
// off; `failure`, when given, receives the reason, named by the side that
// owns the device.
bool ConnectDim(std::string_view name, bool rx, bool tx);
bool ConnectDim(const TdimPtr& dim, bool rx, bool tx, std::string* failure = nullptr);
// The disconnect operation. A side whose process is running (procStatus
// other than 0 or 4, or 6 for TX) stays connected and counts as a failure.
bool DisconnectDim(std::string_view name, bool rx, bool tx);
bool DisconnectDim(const TdimPtr& dim, bool rx, bool tx);

// "[" + UTC stamp + "] ", the prefix of every diagnostic in outMsg.
std::string UtcStampPrefix();
