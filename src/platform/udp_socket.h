// An IPv4 UDP socket for the link and device kinds: bind, multicast group
// and time-to-live, a fixed destination, one datagram per send, a wait for
// readability with a time-out and the sender of the last datagram.
//
// Threads: a socket is used by one process at a time, except that a shared
// side (the RX process of a ZEB or RKU UDP link) may receive while the other
// sends. Sending and receiving on one descriptor are independent in the
// kernel; the last error is an atomic and the sender address is kept by the
// receiving thread only.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

class UdpSocket {
 public:
  UdpSocket();  // creates the socket; LastError() tells whether it failed
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // The descriptor, for a receiver that polls it beside its wake-up (-1
  // when the socket failed). Only for poll(); reading goes through Receive.
  int Fd() const { return fd_; }
  // errno of the last failure (0: none); an unreachable port reported by the
  // kernel for an earlier datagram shows up here too.
  int LastError() const { return lastError_.load(std::memory_order_acquire); }
  std::string LastErrorText() const;

  // Binds to a dotted IPv4 address (anything else: 0.0.0.0) and a port text
  // ("0" for any). Address reuse is allowed only for a multicast address,
  // so that several listeners may join one group; a unicast port already
  // bound elsewhere fails with EADDRINUSE.
  bool Bind(std::string_view address, std::string_view port);
  // The port the socket is bound to (after Bind with "0": the chosen one).
  int LocalPort() const;
  bool JoinMulticast(std::string_view group);
  bool SetMulticastTtl(int ttl);
  // Fixes the destination of Send (resolves a host name or dotted address).
  bool Connect(std::string_view address, std::string_view port);
  // One datagram to the fixed destination; bytes sent or -1. The socket
  // never blocks: a full send buffer fails with EAGAIN (see WaitWritable).
  long Send(std::string_view data);
  // Waits up to `timeoutMs` until a datagram can be sent.
  bool WaitWritable(int timeoutMs);
  // Forgets the last error (the sending thread, before a send it checks).
  void ClearError() { Fail(0); }
  // One datagram to the given address without fixing it.
  long SendTo(std::string_view data, std::string_view address, int port);

  // Waits up to `timeoutMs` until a datagram can be read.
  bool WaitReadable(int timeoutMs);
  // Size of the next waiting datagram (0 when none).
  int WaitingBytes();
  // Receives one datagram (waiting up to `timeoutMs`); empty when none came.
  // Records its sender.
  std::string Receive(int timeoutMs);
  // Dotted address and port of the last received datagram's sender.
  const std::string& SenderAddress() const { return senderAddress_; }
  int SenderPort() const { return senderPort_; }

 private:
  void Fail(int err) { lastError_.store(err, std::memory_order_release); }

  int fd_ = -1;  // constant after construction
  std::atomic<int> lastError_{0};
  std::string senderAddress_;  // receiving thread only
  int senderPort_ = 0;         // receiving thread only
};

// True for a dotted IPv4 address of four decimal parts 0..255.
bool IsDottedIpv4(std::string_view text);
