// The few file operations that saving a file needs, and the save itself written
// once over them. Each OS gives one implementation (platform.h); the tests give
// one whose writes, flushes and renames fail or lie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "text.h"

namespace tarvex {

class FileSystem {
 public:
  using Handle = std::intptr_t;

  virtual ~FileSystem() = default;

  // A new file, opened for reading and writing by this process alone; nothing
  // when the name is taken. Other failures throw PlatformError, as do all below.
  virtual std::optional<Handle> CreateExclusive(const Text& path) = 0;
  // Writes a first part of the bytes, at least one, and says how many.
  virtual std::size_t Write(Handle file, std::string_view bytes) = 0;
  // Returns once everything written is on the disk.
  virtual void Flush(Handle file) = 0;
  // Reads up to size bytes from the offset; 0 only at the end of the file.
  virtual std::size_t ReadAt(Handle file, char* bytes, std::size_t size, std::uint64_t offset) = 0;
  virtual void Close(Handle file) = 0;
  // Gives the file at from the name to, replacing what had it, and makes the
  // new name durable.
  virtual void Replace(const Text& from, const Text& to) = 0;
  // A name already gone is no failure.
  virtual void Remove(const Text& path) = 0;
  // An existing regular file itself, never one a link points at, opened for
  // reading and writing by this process while others may still read and write
  // it, and emptied; or, where the system will not shorten it (Windows, while
  // another process maps it), every byte of it overwritten with a space. Either
  // way the handle writes from the file's start.
  virtual Handle OpenEmptied(const Text& path) = 0;
  // The names of a directory's entries.
  virtual std::vector<Text> ListDirectory(const Text& directory) = 0;
};

// The processes behind the temporary names: tells this process's names from
// those of runs at once, and those of runs that ended from those still going.
class Processes {
 public:
  virtual ~Processes() = default;

  virtual std::uint32_t CurrentId() = 0;
  virtual bool IsAlive(std::uint32_t process_id) = 0;
};

// Writes all the bytes, in as many writes as it takes.
void WriteAll(FileSystem& files, FileSystem::Handle file, std::string_view bytes);

// Reads exactly size bytes from the offset; false when the file ends first.
bool ReadExactlyAt(FileSystem& files, FileSystem::Handle file, char* bytes, std::size_t size,
                   std::uint64_t offset);

// Writes the bytes to a new temporary file beside the path, flushes it to disk,
// reads it back, and only then gives it the final name: the path holds either
// its old content or all of the new one, never a part. The temporary name is
// shorter than any final name the tool saves, so that a save fits wherever the
// final path fits; it holds this process's number. On failure the temporary
// file is removed and PlatformError is thrown.
void SaveFile(FileSystem& files, Processes& processes, const Text& path, std::string_view bytes);

// Writes the bytes into the existing file itself, in place, flushes it and reads
// it back: for a file that can be neither replaced nor removed but can be
// written. A file that could not be shortened holds spaces after the bytes, and
// nothing else. Not atomic: a failure part-way leaves a part. Throws PlatformError.
void RewriteInPlace(FileSystem& files, const Text& path, std::string_view bytes);

// Removes the temporary files that runs killed during a save left beside the
// path; never one of another run still going. Called before this process saves
// anything, and while no other run may save beside the path: every name with
// this process's number is then a leftover. Failures are ignored: a leftover
// that stays is tried again by the next run.
void RemoveLeftoverTemporaryFiles(FileSystem& files, Processes& processes, const Text& path);

}  // namespace tarvex
