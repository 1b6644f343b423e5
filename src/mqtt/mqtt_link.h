// The MQTT link kind of a DIM side: the session object behind COM CONN, the
// receiver the RX process calls and the sender the TX process calls. Each
// runs on its side's process thread; the session's own network thread only
// fills the session's guarded queues (see mqtt_client.h).
//
// Mirror: a TX side with MIRROR=dim[,dim...] publishes each element of those
// DIMs, retained, to <TOPIC>/<DIM>/<index> with the element's value text,
// checked once per TX cycle (a DIM whose change stamp did not move costs one
// atomic read). An RX side with SETTABLE=Y subscribes to
// <TX TOPIC>/<DIM>/+/set for the mirrored DIMs and writes each such payload
// into that element as a literal, converted like DIMWRITE does.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "dim/dim_record.h"

class MqttClient;

// Starts the side's session. Null with the reason in `err` when the options
// cannot make one (the side does not connect).
std::shared_ptr<MqttClient> OpenMqttSide(TdimH& dim, const std::vector<std::string>& pars, bool rx,
                                         std::string& err);

// RX: waits up to one second (in slices, so a stop is seen quickly) for
// messages, or not at all without `wait`, and returns their payloads, one
// entry each, in arrival order. Also performs the set messages and moves the
// session's notes to outMsg. True when at least one payload came.
bool MqttReceive(TdimH& dim, const std::shared_ptr<MqttClient>& client, std::vector<std::string>& payloads,
                 bool wait = true);

// TX: publishes one prepared message to `topic` (the side's TOPIC= when
// empty) with the side's QOS= and RETAIN=. `pars`: the TX parameters.
void MqttSend(TdimH& dim, const std::shared_ptr<MqttClient>& client, const std::vector<std::string>& pars,
              const std::string& topic, const std::string& msg);

// TX, every cycle: moves notes to outMsg, sends kept messages once connected
// and publishes the mirrored elements that changed.
void MqttTxCycle(TdimH& dim, const std::shared_ptr<MqttClient>& client);

// Splits the payload of one message into the command lines the RX side
// queues, decoded as the side's parameters ask (lines that do not decode are
// dropped, their reason in `notes`). The receive path of the RX process does
// the same; this form serves the tests and the fuzz target.
std::vector<std::string> MqttPayloadLines(const std::vector<std::string>& pars, const std::string& payload,
                                          std::vector<std::string>& notes);
