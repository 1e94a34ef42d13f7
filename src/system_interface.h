// What a run needs from the operating system, behind one narrow interface, so
// that the run's rules can be tested in process with a fake and a fixed clock.
//
// The layers, from the top; a call passes at most two below the run:
//   main.cpp             the process: its arguments, RunTool, its exit code
//   tool_main.cpp        RunTool(SystemInterface&): the run's steps in their
//                        order, its checks, the patch and the report
//   installation.cpp     the file policy written once over Installation: the
//                        save's sequence, the in-place rewrite, the leftovers
//   this header          SystemInterface and Installation, the seam; the tests
//                        put FakeSystem (fake_system.h) in its place
//   platform-linux.cpp   the OS layer, one file for each OS the tool is built
//   platform-win32.cpp   for, chosen by the build: platform::RealSystem and its
//                        Installation (platform.h); platform.cpp holds the
//                        members that are the same on every OS
//
// Adding an OS:
//   1. a platform-<os>.cpp defining RealSystem's OS members (platform.h) and
//      its Installation: the folder opened once, locked, every name inside it
//      reached through what was opened (as platform-linux.cpp does, by the
//      folder's descriptor);
//   2. the file chosen for the system in CMakeLists.txt;
//   3. its process start (InitializeProcess, CommandLineArguments);
//   4. the end-to-end tests' process runner, tests/test_process-<os>.cpp, and
//      its fault tests, tests/fault_test-<os>.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text.h"

namespace tarvex {

// The tool's folder, opened once by a run and locked against every other run
// of every executable in it, whatever its name; the lock goes with the object.
// Every file operation of the run goes through it: names are inside the folder,
// never paths, so that a folder renamed or replaced under a run never gets the
// run's files. Failures throw PlatformError, whose text gives the OS's reason.
class Installation {
 public:
  using Handle = std::intptr_t;

  virtual ~Installation() = default;

  // True unless the name names nothing or a real directory: a symbolic link is
  // a name of its own, whatever it points at, and a name whose status cannot be
  // read counts as present, so that removing it is tried and its failure seen.
  virtual bool FileExists(const Text& name) = 0;
  // A new file, opened for reading and writing by this process alone; nothing
  // when the name is taken.
  virtual std::optional<Handle> CreateExclusive(const Text& name) = 0;
  // Gives the new file, by its handle, the owner (where this process may set
  // it) and the mode of the regular file the name holds, if any, so that a log
  // others may read stays readable once replaced. Where Rename's replacement
  // keeps them itself, nothing.
  virtual void TakeOwnerAndMode(Handle file, const Text& name) = 0;
  // Writes a first part of the bytes, at least one, and says how many.
  virtual std::size_t Write(Handle file, std::string_view bytes) = 0;
  // Returns once everything written is on the disk.
  virtual void Flush(Handle file) = 0;
  // Reads up to size bytes from the offset; 0 only at the end of the file.
  virtual std::size_t ReadAt(Handle file, char* bytes, std::size_t size, std::uint64_t offset) = 0;
  virtual void Close(Handle file) = 0;
  // Gives the file at from the name to, replacing what had it.
  virtual void Rename(const Text& from, const Text& to) = 0;
  // Removes the name itself (a symbolic link, never its target); a name already
  // gone is no failure.
  virtual void Remove(const Text& name) = 0;
  // An existing regular file itself, never one a link points at, opened for
  // reading and writing by this process while others may still read and write
  // it, and emptied; or, where the system will not shorten it (Windows, while
  // another process maps it), every byte of it overwritten with a space. Either
  // way the handle writes from the file's start.
  virtual Handle OpenEmptied(const Text& name) = 0;
  // The names of the folder's entries.
  virtual std::vector<Text> ListNames() = 0;
  // Whether the path the folder was opened by still leads to it: false once the
  // folder was moved away, or another put at its path (a link re-pointed, an
  // installation unpacked there). Throws PlatformError where it cannot be told.
  virtual bool IsAtItsPath() = 0;
  // Makes the renames and removals made in the folder durable. Best effort: a
  // folder the system will not flush is left as it is.
  virtual void FlushFolder() = 0;
};

class SystemInterface {
 public:
  virtual ~SystemInterface() = default;

  // All bytes of a regular file opened for reading while others may read but not
  // write it; nothing, and nothing read, when its size is not expected_size.
  // Throws PlatformError.
  virtual std::optional<std::string> ReadSharedFile(const Text& path,
                                                    std::uint64_t expected_size) = 0;

  // The folder, opened and locked, waiting a bounded time for another run's
  // lock; nothing, with nothing held, when that run still holds it. Throws
  // PlatformError when the OS refuses the folder or its lock.
  virtual std::unique_ptr<Installation> OpenInstallation(const Text& folder) = 0;

  // The character that separates directories in the executable's full path.
  virtual char16_t PathSeparator() = 0;

  // The current local time in the user's long time format, and the date in the
  // user's short date format; each reads the clock.
  virtual Text LocalTimeText() = 0;
  virtual Text LocalDateText() = 0;

  // Writes the bytes in one piece; throws PlatformError when the console did
  // not take them all.
  virtual void WriteStandardOutput(std::string_view bytes) = 0;
  // Writes one line, ended as the OS ends lines.
  virtual void WriteErrorLine(std::string_view bytes) = 0;

  // This process's number, which the temporary names of its saves hold.
  virtual std::uint32_t CurrentProcessId() = 0;
};

}  // namespace tarvex
