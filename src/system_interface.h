// What a run needs from the operating system, behind one narrow interface, so
// that the run's rules can be tested in process with a fake and a fixed clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text.h"

namespace tarvex {

class SystemInterface {
 public:
  virtual ~SystemInterface() = default;

  // All bytes of a regular file opened for reading while others may read but not
  // write it; nothing, and nothing read, when its size is not expected_size.
  // Throws PlatformError, as do all that touch files.
  virtual std::optional<std::string> ReadSharedFile(const Text& path,
                                                    std::uint64_t expected_size) = 0;
  // True when something other than a directory exists at the path.
  virtual bool FileExists(const Text& path) = 0;
  // A file already gone is no failure.
  virtual void RemoveFile(const Text& path) = 0;
  // Replaces the file's content as a whole, or leaves it as it was.
  virtual void SaveFile(const Text& path, std::string_view bytes) = 0;

  // The current local time in the user's long time format, and the date in the
  // user's short date format; each reads the clock.
  virtual Text LocalTimeText() = 0;
  virtual Text LocalDateText() = 0;

  // Each writes its bytes in one piece; a closed stream is ignored.
  virtual void WriteStandardOutput(std::string_view bytes) = 0;
  virtual void WriteStandardError(std::string_view bytes) = 0;
};

// The operating system itself, over the platform layer.
class RealSystem final : public SystemInterface {
 public:
  std::optional<std::string> ReadSharedFile(const Text& path, std::uint64_t expected_size) override;
  bool FileExists(const Text& path) override;
  void RemoveFile(const Text& path) override;
  void SaveFile(const Text& path, std::string_view bytes) override;
  Text LocalTimeText() override;
  Text LocalDateText() override;
  void WriteStandardOutput(std::string_view bytes) override;
  void WriteStandardError(std::string_view bytes) override;
};

}  // namespace tarvex
