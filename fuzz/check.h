// How a fuzz target reports a property that does not hold: an abort, after
// which libFuzzer keeps the input that caused it.
#pragma once

#include <cstdlib>

namespace tarvex::fuzz {

inline void Check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace tarvex::fuzz
