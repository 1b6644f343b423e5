// The conversions and comparisons of the expression language that every
// evaluator of it shares: the one that reads the text and the one that runs
// compiled process lines.
#pragma once
#include <algorithm>
#include <cstring>

#include "expr/value.h"

namespace expr {

// Integer -> Float/DateTime, Float -> DateTime; false for anything else.
inline bool Convert(Val& v, Vt to) {
  if (v.type == to) return true;
  if (v.type == Vt::integer && (to == Vt::floating || to == Vt::dateTime)) {
    v.f = static_cast<double>(v.i);
    v.type = to;
    return true;
  }
  if (v.type == Vt::floating && to == Vt::dateTime) {
    v.type = to;
    return true;
  }
  return false;
}

// The matching done before comparisons, arithmetic and powers.
inline void Match(Val& l, Val& r) {
  if (l.type == r.type) return;
  if (!Convert(l, r.type)) Convert(r, l.type);
}

inline bool Equal(const Val& a, const Val& b) {
  switch (a.type) {
    case Vt::boolean:
    case Vt::integer: return a.i == b.i;
    case Vt::floating:
    case Vt::dateTime: return a.f == b.f;
    case Vt::string: return a.s == b.s;
  }
  return false;
}

// <0, 0, >0
inline int Order(const Val& a, const Val& b) {
  switch (a.type) {
    case Vt::boolean:
    case Vt::integer: return a.i < b.i ? -1 : a.i > b.i;
    case Vt::floating:
    case Vt::dateTime: return a.f < b.f ? -1 : a.f > b.f;
    case Vt::string: {
      int c = std::memcmp(a.s.data(), b.s.data(), std::min(a.s.size(), b.s.size()));
      if (c) return c;
      return a.s.size() < b.s.size() ? -1 : a.s.size() > b.s.size();
    }
  }
  return 0;
}

}  // namespace expr
