#pragma once

#include <stdexcept>
#include <string>

namespace tarvex {

// Every failure of the platform layer (files, conversions, decoding) arrives as
// this one type; each run step turns it into its own report text.
class PlatformError : public std::runtime_error {
 public:
  explicit PlatformError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace tarvex
