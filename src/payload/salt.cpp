/*
 * Each call draws its length and then its characters in one hold of the lock, so concurrent
 * callers never mix their draws.
 */
#include "payload/salt.h"

#include <mutex>
#include <random>

namespace {
std::mutex gSaltMu;

std::mt19937_64& Generator() {  // guarded by gSaltMu
  static std::mt19937_64 gen = [] {
    std::random_device dev;  // the OS random source (getrandom / /dev/urandom)
    std::seed_seq seq{dev(), dev(), dev(), dev(), dev(), dev(), dev(), dev()};
    return std::mt19937_64(seq);
  }();
  return gen;
}
}  // namespace

std::string DrawSalt(size_t s) {
  std::lock_guard<std::mutex> lock(gSaltMu);
  auto& gen = Generator();
  // The halving rounds down: s = 5 gives 2 to 5 characters, s = 1 may give none.
  const size_t len = std::uniform_int_distribution<size_t>(s / 2, s)(gen);
  std::uniform_int_distribution<int> ch(34, 126);
  std::string salt(len, '\0');
  for (char& c : salt) c = static_cast<char>(ch(gen));
  return salt;
}
