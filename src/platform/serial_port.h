// A serial line on termios: opened by device path (no lock files), raw
// 8-bit transfer, configured speed, frame and flow control. The descriptor is
// non-blocking; every wait is a poll with a time-out, so no caller can hang on
// a line that went away.
//
// Threads: one side's process uses the port at a time, except that a ZEB or
// modem line may be written by the TX process while the RX process reads it.
// Reads and writes of the descriptor are independent in the kernel; the error
// and open state are atomics. Open, Configure and Close must not race with
// use: the connect and disconnect operations run only while the owning
// processes are stopped or reconnecting.
#pragma once
#include <termios.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens the device (read/write, no controlling terminal) and puts it in raw
  // mode. False on failure; LastError() then holds the errno value.
  bool Open(const std::string& path);
  // Speed in bits per second (one of the standard rates, 50..4000000), data
  // bits 5..8, parity letter N/O/E/M/S, stop bits "1", "1.5" or "2", XON/XOFF
  // and RTS/CTS flow control. False (EINVAL) for a value the line cannot take;
  // the port's previous settings stay.
  bool Configure(int speed, int dataBits, char parity, std::string_view stopBits, bool softwareFlow,
                 bool hardwareFlow);
  void Close();

  bool IsOpen() const { return fd_.load(std::memory_order_acquire) >= 0; }
  // The descriptor, for a receiver that polls it beside its wake-up (-1
  // when closed). Only for poll(); reading goes through Read.
  int Fd() const { return fd_.load(std::memory_order_acquire); }
  // errno of the last failure, 0 while the line works; a hang-up of the far
  // side (unplugged adapter, closed pseudo-terminal) sets EIO.
  int LastError() const { return lastError_.load(std::memory_order_acquire); }
  std::string LastErrorText() const;
  void ClearError() { lastError_.store(0, std::memory_order_release); }

  // Writes all of `data`, waiting up to `timeoutMs` for room. Returns the
  // number of bytes written (fewer on time-out or error).
  size_t Write(std::string_view data, int timeoutMs = 1000);
  // Waits up to `timeoutMs` for data and returns what is waiting, at most
  // `maxBytes` (empty on time-out or error).
  std::string Read(size_t maxBytes, int timeoutMs);
  // Reads until `count` bytes arrived or `timeoutMs` passed.
  std::string ReadExact(size_t count, int timeoutMs);
  // Bytes waiting to be read; -1 on error.
  int WaitingBytes();
  // Discards unread input and unsent output.
  void Purge();

  // Sends an AT command (followed by carriage return) and collects the reply
  // until a final result code line ("OK", "ERROR", "+CME ERROR...", "+CMS
  // ERROR...", "NO CARRIER", "BUSY", "NO ANSWER", "NO DIALTONE", or the ">"
  // prompt of a message body) or the time-out. True when the final code was
  // "OK" or ">"; `reply` holds everything read.
  bool AtCommand(std::string_view command, int timeoutMs, std::string& reply);

  const std::string& path() const { return path_; }

 private:
  // Polls the descriptor; records a hang-up as EIO. True when ready.
  bool WaitFor(short events, int timeoutMs);
  void Fail(int err) { lastError_.store(err, std::memory_order_release); }

  std::atomic<int> fd_{-1};
  std::atomic<int> lastError_{0};
  std::string path_;  // set by Open on the opening thread
};

// The settings Configure applies, on top of `tio`. False for a value the
// line cannot take (`tio` may then be partly changed).
bool ApplySerialFrame(termios& tio, int speed, int dataBits, char parity, std::string_view stopBits,
                      bool softwareFlow, bool hardwareFlow);
