// A whole file's bytes, read one byte at a time from a position.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvex {

class TMemoryStream {
 public:
  void LoadFromBytes(std::string bytes) {
    bytes_ = std::move(bytes);
    position_ = 0;
  }

  // Gives the memory back (a move from an empty string would keep it).
  void Clear() {
    std::string().swap(bytes_);
    position_ = 0;
  }

  std::uint64_t Size() const { return bytes_.size(); }
  std::uint64_t Position() const { return position_; }
  void SetPosition(std::uint64_t position) { position_ = position; }

  std::uint8_t ReadByte() {
    assert(position_ < bytes_.size());
    return static_cast<std::uint8_t>(bytes_[position_++]);
  }

  std::string_view Bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::uint64_t position_ = 0;
};

}  // namespace tarvex
