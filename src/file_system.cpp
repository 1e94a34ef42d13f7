#include "file_system.h"

#include <algorithm>
#include <string>

#include "platform_error.h"

namespace tarvex {

namespace {

// Enough names for every run that could share a process number at once.
constexpr int kTemporaryNameAttempts = 100;
constexpr std::size_t kReadBackChunk = std::size_t{1} << 16;

Text DecimalText(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  return Text(digits.begin(), digits.end());
}

Text TemporaryPath(const Text& path, std::uint32_t process_id, int attempt) {
  return path + u"." + DecimalText(process_id) + u"-" +
         DecimalText(static_cast<std::uint64_t>(attempt)) + u".tmp";
}

void WriteAll(FileSystem& files, FileSystem::Handle file, std::string_view bytes) {
  while (!bytes.empty()) bytes.remove_prefix(files.Write(file, bytes));
}

// The file holds exactly the expected bytes, and nothing after them.
bool FileHolds(FileSystem& files, FileSystem::Handle file, std::string_view expected) {
  std::string chunk(std::min(kReadBackChunk, expected.size()), '\0');
  for (std::size_t offset = 0; offset < expected.size(); offset += chunk.size()) {
    const std::size_t size = std::min(chunk.size(), expected.size() - offset);
    if (!ReadExactlyAt(files, file, chunk.data(), size, offset)) return false;
    if (std::string_view(chunk.data(), size) != expected.substr(offset, size)) return false;
  }
  char extra;
  return files.ReadAt(file, &extra, 1, expected.size()) == 0;
}

}  // namespace

bool ReadExactlyAt(FileSystem& files, FileSystem::Handle file, char* bytes, std::size_t size,
                   std::uint64_t offset) {
  while (size > 0) {
    const std::size_t got = files.ReadAt(file, bytes, size, offset);
    if (got == 0) return false;
    bytes += got, size -= got, offset += got;
  }
  return true;
}

void SaveFile(FileSystem& files, const Text& path, std::string_view bytes) {
  Text temporary_path;
  std::optional<FileSystem::Handle> file;
  for (int attempt = 0; !file; ++attempt) {
    if (attempt == kTemporaryNameAttempts) throw PlatformError("no free temporary name");
    temporary_path = TemporaryPath(path, files.ProcessId(), attempt);
    file = files.CreateExclusive(temporary_path);
  }
  try {
    WriteAll(files, *file, bytes);
    files.Flush(*file);
    if (!FileHolds(files, *file, bytes)) throw PlatformError("the file reads back different");
    const FileSystem::Handle closing = *file;
    file.reset();
    files.Close(closing);
    files.Replace(temporary_path, path);
  } catch (const PlatformError&) {
    // The first failure is the one reported; the cleanup's own are of no use.
    try {
      if (file) files.Close(*file);
    } catch (const PlatformError&) {
    }
    try {
      files.Remove(temporary_path);
    } catch (const PlatformError&) {
    }
    throw;
  }
}

}  // namespace tarvex
