// What a run needs from the operating system, behind one narrow interface, so
// that the run's rules can be tested in process with a fake and a fixed clock.
//
// The layers, from the top:
//   main.cpp             the process: its arguments, RunTool, its exit code
//   tool_main.cpp        RunTool(SystemInterface&): the run's steps in their
//                        order, its checks, the patch and the report
//   RealSystem (below)   the operating system, over the platform layer; the
//                        tests put FakeSystem (fake_system.h) in its place
//   platform.h           the platform layer: its portable part in platform.cpp,
//                        the save in file_system.h, the digest in sha256.h
//   platform_primitives.h  what each OS gives the portable part; private to
//                        the layer
//   platform-win32.cpp   each OS's own calls, the files the build chooses by
//   platform-posix.cpp   the system: Windows, or POSIX with Linux's own calls
//   platform-linux.cpp   apart (platform-linux.h)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sha256.h"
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
  // True unless the path names nothing or a real directory: a symbolic link, or a
  // name whose status cannot be read, counts as a file.
  virtual bool FileExists(const Text& path) = 0;
  // Removes the name itself (a symbolic link, never its target); a name already
  // gone is no failure.
  virtual void RemoveFile(const Text& path) = 0;
  // Replaces the file's content as a whole, or leaves it as it was.
  virtual void SaveFile(const Text& path, std::string_view bytes) = 0;
  // Writes the bytes into the existing regular file itself, in place: for one
  // that can be neither replaced nor removed. May leave a part on failure.
  virtual void RewriteFileInPlace(const Text& path, std::string_view bytes) = 0;
  // Removes what saves of runs that were killed left beside the path.
  virtual void RemoveLeftovers(const Text& path) = 0;
  // The character that separates directories in the executable's full path.
  virtual char16_t PathSeparator() = 0;

  // The bytes' SHA-256 digest; throws PlatformError when it cannot be computed.
  virtual Sha256Digest Sha256(std::string_view bytes) = 0;

  // Makes the removals made in the folder durable.
  virtual void FlushFolder(const Text& folder) = 0;

  // Holds back other runs of every executable in the folder until Unlock,
  // waiting a bounded time for them; false, with nothing held, when that fails.
  virtual bool LockInstallation(const Text& folder) = 0;
  virtual void UnlockInstallation() = 0;

  // The current local time in the user's long time format, and the date in the
  // user's short date format; each reads the clock.
  virtual Text LocalTimeText() = 0;
  virtual Text LocalDateText() = 0;

  // Writes the bytes in one piece; false when the console did not take them.
  virtual bool WriteStandardOutput(std::string_view bytes) = 0;
  // Writes one line, ended as the OS ends lines.
  virtual void WriteErrorLine(std::string_view bytes) = 0;
};

// The operating system itself, over the platform layer.
class RealSystem final : public SystemInterface {
 public:
  std::optional<std::string> ReadSharedFile(const Text& path, std::uint64_t expected_size) override;
  bool FileExists(const Text& path) override;
  void RemoveFile(const Text& path) override;
  void SaveFile(const Text& path, std::string_view bytes) override;
  void RewriteFileInPlace(const Text& path, std::string_view bytes) override;
  void RemoveLeftovers(const Text& path) override;
  char16_t PathSeparator() override;
  Sha256Digest Sha256(std::string_view bytes) override;
  void FlushFolder(const Text& folder) override;
  bool LockInstallation(const Text& folder) override;
  void UnlockInstallation() override;
  Text LocalTimeText() override;
  Text LocalDateText() override;
  bool WriteStandardOutput(std::string_view bytes) override;
  void WriteErrorLine(std::string_view bytes) override;
};

}  // namespace tarvex
