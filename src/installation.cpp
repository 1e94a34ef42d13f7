#include "installation.h"

#include <algorithm>
#include <string>

#include "convert.h"
#include "platform_error.h"

namespace tarvex {

namespace {

// Enough names for every run that could share a process number at once, each
// spelt with two hexadecimal digits.
constexpr int kTemporaryNameAttempts = 100;
static_assert(kTemporaryNameAttempts <= 256);
// Small enough to stay in the cache and to cost few fresh pages of memory.
constexpr std::size_t kReadBackChunk = std::size_t{1} << 14;

// "~", the process number in eight hexadecimal digits, the attempt in two and
// ".tmp": 15 characters, fewer than "Firmware_Gerado.s" or "Process_Log_File.txt".
constexpr std::size_t kTemporaryNameLength = 15;

Text TemporaryName(std::uint32_t process_id, int attempt) {
  Text name = u"~";
  name += IntToHex(process_id, 8);
  name += IntToHex(static_cast<std::uint32_t>(attempt), 2);
  name += u".tmp";
  return name;
}

// Whether the name is spelt exactly as TemporaryName spells one: "~",
// upper-case digits, an attempt below the limit, ".tmp". Any other name may be
// someone's file.
bool IsTemporaryName(const Text& name) {
  if (name.size() != kTemporaryNameLength) return false;
  std::uint64_t digits = 0;  // the process number's eight, then the attempt's two
  for (std::size_t i = 1; i < 11; ++i) {
    const int digit = HexDigitValue(name[i]);
    if (digit < 0) return false;
    digits = digits << 4 | static_cast<std::uint64_t>(digit);
  }
  const auto process_id = static_cast<std::uint32_t>(digits >> 8);
  const auto attempt = static_cast<int>(digits & 0xFF);
  return attempt < kTemporaryNameAttempts && name == TemporaryName(process_id, attempt);
}

// What may follow the bytes written: nothing, or also the spaces that a file
// the system would not shorten was blanked with (Installation::OpenEmptied).
enum class After { kNothing, kSpaces };

// The file holds the expected bytes, then nothing, or spaces alone where allowed.
bool FileHolds(Installation& folder, Installation::Handle file, std::string_view expected,
               After after) {
  std::string chunk(std::min(kReadBackChunk, expected.size()), '\0');
  for (std::size_t offset = 0; offset < expected.size(); offset += chunk.size()) {
    const std::size_t size = std::min(chunk.size(), expected.size() - offset);
    if (!ReadExactlyAt(folder, file, chunk.data(), size, offset)) return false;
    if (std::string_view(chunk.data(), size) != expected.substr(offset, size)) return false;
  }
  if (after == After::kNothing) {
    char extra;
    return folder.ReadAt(file, &extra, 1, expected.size()) == 0;
  }
  chunk.resize(kReadBackChunk);
  for (std::uint64_t offset = expected.size();;) {
    const std::size_t got = folder.ReadAt(file, chunk.data(), chunk.size(), offset);
    if (got == 0) return true;
    if (std::string_view(chunk.data(), got).find_first_not_of(' ') != std::string_view::npos) {
      return false;
    }
    offset += got;
  }
}

// Writes the bytes, flushes them to the disk and reads them back: the file then
// holds them as FileHolds says, or PlatformError says why not.
void WriteFlushedAndChecked(Installation& folder, Installation::Handle file, std::string_view bytes,
                            After after) {
  WriteAll(folder, file, bytes);
  folder.Flush(file);
  if (!FileHolds(folder, file, bytes, after)) {
    throw PlatformError("the file reads back different");
  }
}

}  // namespace

void WriteAll(Installation& folder, Installation::Handle file, std::string_view bytes) {
  while (!bytes.empty()) bytes.remove_prefix(folder.Write(file, bytes));
}

bool ReadExactlyAt(Installation& folder, Installation::Handle file, char* bytes, std::size_t size,
                   std::uint64_t offset) {
  while (size > 0) {
    const std::size_t got = folder.ReadAt(file, bytes, size, offset);
    if (got == 0) return false;
    bytes += got, size -= got, offset += got;
  }
  return true;
}

void SaveFile(Installation& folder, std::uint32_t process_id, const Text& name,
              std::string_view bytes) {
  Text temporary_name;
  std::optional<Installation::Handle> file;
  for (int attempt = 0; !file; ++attempt) {
    if (attempt == kTemporaryNameAttempts) throw PlatformError("no free temporary name");
    temporary_name = TemporaryName(process_id, attempt);
    file = folder.CreateExclusive(temporary_name);
  }
  try {
    folder.TakeOwnerAndMode(*file, name);
    WriteFlushedAndChecked(folder, *file, bytes, After::kNothing);
    const Installation::Handle closing = *file;
    file.reset();
    folder.Close(closing);
    folder.Rename(temporary_name, name);
    folder.FlushFolder();
  } catch (...) {
    // The first failure, memory running out included, is the one passed on;
    // the cleanup's own are of no use.
    try {
      if (file) folder.Close(*file);
    } catch (const PlatformError&) {
    }
    try {
      folder.Remove(temporary_name);
    } catch (const PlatformError&) {
    }
    throw;
  }
}

void RewriteInPlace(Installation& folder, const Text& name, std::string_view bytes) {
  const Installation::Handle file = folder.OpenEmptied(name);
  try {
    WriteFlushedAndChecked(folder, file, bytes, After::kSpaces);
  } catch (...) {
    try {
      folder.Close(file);
    } catch (const PlatformError&) {
    }
    throw;
  }
  folder.Close(file);
}

void RemoveLeftoverTemporaryFiles(Installation& folder) {
  try {
    for (const Text& name : folder.ListNames()) {
      if (!IsTemporaryName(name)) continue;
      try {
        folder.Remove(name);
      } catch (const PlatformError&) {
      }
    }
  } catch (const PlatformError&) {
  }
}

}  // namespace tarvex
