// The senders and receivers of the device and messaging kinds (ZEB, RKU,
// SMS, e-mail). Their modules install them here; the TX and RX processes
// call whatever is installed. A kind whose service is not installed still
// connects and cycles; its messages are consumed with a note in outMsg.
//
// Every service runs on the calling side's process thread with the DIM that
// owns the side.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dim/dim_record.h"

struct TlinkServices {
  // TX side.
  // ZEB232: true when sent.
  std::function<bool(const TdimPtr& dim, const std::string& msg)> zebSendSerial;
  // ZEBUDP: true when handled; `msg` becomes a text beginning "ERR_" when sending failed.
  std::function<bool(const TdimPtr& dim, std::string& msg)> zebSendUdp;
  // RKU232 and RKUUDP requests: true when answered or handled; a reply
  // beginning "ERR" is a failure.
  std::function<bool(const TdimPtr& dim, const std::string& msg, std::string& reply, std::string& dump)> rkuRequestSerial;
  std::function<bool(const TdimPtr& dim, const std::string& msg, std::string& reply, std::string& dump)> rkuRequestUdp;
  // AT232 send and ATSMS forwarding: true when sent/forwarded.
  std::function<bool(const TdimPtr& dim, std::string& msg)> smsSend;
  std::function<bool(const TdimPtr& dim, std::string& msg)> smsForward;
  // SMTP: true when handled; the sender empties `batch` once it is sent.
  std::function<bool(const TdimPtr& dim, std::vector<std::string>& batch)> mailSend;

  // RX side.
  // ZEB232: true when at least one packet was decoded; `buffer` keeps the
  // bytes of packets not yet complete across cycles.
  std::function<bool(const TdimPtr& dim, std::string& buffer, std::vector<std::string>& lines,
                     std::vector<std::string>& dumps)>
      zebReceiveSerial;
  // ZEBUDP: as above; false with one line beginning "ERR_" on a connection
  // failure. `lastReception` (date-time) is kept by the caller.
  std::function<bool(const TdimPtr& dim, std::string& buffer, std::vector<std::string>& lines,
                     std::vector<std::string>& dumps, double& lastReception)>
      zebReceiveUdp;
  // AT232, IMAP/POP3: true when text was received. `held` receives what the
  // text came from and stays on the modem or server until the text has
  // been delivered (SMS storage indices, mail identifiers); the RX process
  // hands it to smsDelete/mailDelete once the executor has run the lines.
  std::function<bool(const TdimPtr& dim, std::string& text, std::vector<std::string>& held)> smsReceive;
  std::function<bool(const TdimPtr& dim, std::string& text, std::vector<std::string>& held)> mailReceive;
  // Deletes what a receive held back. True when done (false: try again later).
  std::function<bool(const TdimPtr& dim, const std::vector<std::string>& held)> smsDelete;
  std::function<bool(const TdimPtr& dim, const std::vector<std::string>& held)> mailDelete;
};

// The services in force (never null). Cheap: a shared snapshot.
std::shared_ptr<const TlinkServices> CurrentLinkServices();
// Changes the installed services; `edit` works on a copy that then replaces
// the snapshot in one step. Call from start-up or a module's first use.
void EditLinkServices(const std::function<void(TlinkServices&)>& edit);
