// A whole file's bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvex {

class TMemoryStream {
 public:
  void LoadFromBytes(std::string bytes) { bytes_ = std::move(bytes); }

  std::uint64_t Size() const { return bytes_.size(); }
  // The view points into this object, so another LoadFromBytes or the object's end leaves it
  // dangling.
  std::string_view Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace tarvex
