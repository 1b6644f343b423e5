// Collects everything the program prints while it is alive.
#pragma once
#include <mutex>
#include <string>

#include "interp/output.h"

// The sink holds this object's address, so the destructor takes it out before the text goes; one
// mutex covers appending, copying out and clearing, whichever thread prints.
class Capture {
 public:
  Capture() {
    SetOutputSink([this](std::string_view s) {
      std::lock_guard<std::mutex> lock(mu_);
      text_.append(s);
    });
  }
  ~Capture() { SetOutputSink(nullptr); }
  std::string Text() {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    text_.clear();
  }

 private:
  std::mutex mu_;
  std::string text_;
};
