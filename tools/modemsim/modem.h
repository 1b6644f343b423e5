// One simulated GSM modem: the AT commands of 3GPP TS 27.005 that a program
// uses to send (text mode) and read (text or PDU mode) SMS, a store of received SMS and a log of
// sent ones. The modem knows nothing of lines or other modems: bytes come in
// through Input(), answers go out through the `write` callback, and a sent
// SMS is handed to the `deliver` callback.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct StoredSms {
  int index = 0;
  std::string stat;    // "REC UNREAD", "REC READ"
  std::string sender;  // originating number
  std::string scts;    // service-centre stamp "yy/MM/dd,hh:mm:ss+zz"
  std::string text;
};

enum class Fault { none, mute, error, slowPrompt };

class Modem {
 public:
  using Clock = std::chrono::steady_clock;
  // `write` puts bytes on the line; `deliver(to, text)` carries a sent SMS;
  // `say` prints a line on the simulator's console.
  Modem(std::string number, std::function<void(const std::string&)> write,
        std::function<void(const std::string& to, const std::string& text)> deliver,
        std::function<void(const std::string&)> say);

  const std::string& number() const { return number_; }
  // Bytes from the line.
  void Input(const std::string& bytes);
  // Writes delayed answers that are due; returns the milliseconds until the
  // next one (-1 when none waits).
  int Tick();

  // Puts an SMS into the store as "REC UNREAD". False when the store is full.
  bool Store(const std::string& sender, const std::string& text);
  void SetFault(Fault f, int delayMs = 0) {
    fault_ = f;
    delayMs_ = delayMs;
  }
  void ClearStore() { store_.clear(); }
  const std::vector<StoredSms>& store() const { return store_; }
  const std::vector<std::pair<std::string, std::string>>& sent() const { return sent_; }
  void set_trace(bool on) { trace_ = on; }

  static constexpr size_t kStoreSize = 30;  // slots of a typical SIM card

 private:
  void Command(const std::string& line);
  void Answer(const std::string& bytes, int delayMs = 0);
  void Final(bool ok) { Answer(ok ? "\r\nOK\r\n" : "\r\nERROR\r\n"); }
  void EndText(bool send);
  void List(const std::string& stat);
  void ListPdu(int stat);  // 0..3 one status, 4 all

  std::string number_;
  std::function<void(const std::string&)> write_;
  std::function<void(const std::string&, const std::string&)> deliver_;
  std::function<void(const std::string&)> say_;

  bool echo_ = true;     // E1 is the factory setting
  int cmgf_ = 0;         // PDU mode until AT+CMGF=1
  int csdh_ = 0;         // AT+CSDH=1: listing headers carry <tooa>,<length>
  std::string cscs_ = "IRA";
  bool textEntry_ = false;
  std::string dest_;     // destination of the message being entered
  std::string line_;     // command line or message text being collected
  int messageRef_ = 0;
  std::vector<StoredSms> store_;
  std::vector<std::pair<std::string, std::string>> sent_;
  Fault fault_ = Fault::none;
  int delayMs_ = 0;
  bool trace_ = false;
  std::vector<std::pair<Clock::time_point, std::string>> delayed_;
};

// Text of `s` with control bytes shown as <CR>, <LF>, <ESC>, <^Z> or <xNN>.
std::string Printable(const std::string& s);
