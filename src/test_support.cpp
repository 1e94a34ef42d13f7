/*
 * Gives tests their file access, text splitting, checksum checks, symbolic links and temporary
 * directories. The file helpers throw on failure, so a broken setup stops a test instead of
 * looking like a result. The free functions keep no state between calls; a TemporaryDirectory owns
 * its directory from constructor to destructor.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace tarvex::testing {

std::filesystem::path ReferenceRelease() { return TARVEX_REFERENCE_RELEASE; }

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream bytes;
  // For an empty file this sets the string stream's fail bit, yet str() still returns an empty
  // string.
  bytes << file.rdbuf();
  return bytes.str();
}

void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing here brings out errors of buffered writes, which the destructor would swallow; a
  // failed open is caught here too.
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::string HexDigest(const Sha256Digest& digest) {
  std::string hex;
  for (const std::uint8_t byte : digest) {
    // The high half comes first: byte E3 gives "e", then "3".
    hex += "0123456789abcdef"[byte >> 4];
    hex += "0123456789abcdef"[byte & 15];
  }
  return hex;
}

std::size_t EntryCount(const std::filesystem::path& directory) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(directory),
                                                std::filesystem::directory_iterator()));
}

std::vector<std::string> Split(std::string text, const std::string& separator) {
  std::vector<std::string> parts;
  // The separator must not be empty, or it would be found at 0 forever. The remainder is added
  // even when empty: "a,b," split at "," gives "a", "b" and "".
  for (std::size_t end; (end = text.find(separator)) != std::string::npos;) {
    parts.push_back(text.substr(0, end));
    text.erase(0, end + separator.size());
  }
  parts.push_back(text);
  return parts;
}

std::vector<std::string> TextLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    // Without a further break the search returns npos, which the minimum turns into the end of the
    // text. "a\r\n\rb" gives "a", "" and "b": the CR LF is skipped as two characters, the lone CR
    // as one.
    const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
    lines.emplace_back(text.substr(start, end - start));
    start = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
  }
  return lines;
}

bool HasValidChecksum(std::string_view record) {
  unsigned sum = 0;
  // Starts after the two characters of the record type. S9030000FC sums 03 + 00 + 00 + FC = FF.
  // With an odd length the last character is left out here and the result is false; a pair that
  // stoul cannot read throws.
  for (std::size_t i = 2; i + 1 < record.size(); i += 2) {
    sum += std::stoul(std::string(record.substr(i, 2)), nullptr, 16);
  }
  return record.size() % 2 == 0 && sum % 256 == 0xFF;
}

void ForEachKindOfSymbolicLink(const std::filesystem::path& link, const std::filesystem::path& file,
                               const std::filesystem::path& folder,
                               const std::function<void()>& check) {
  // The link itself must have another name than "b", and its folder must not hold a "b" yet.
  const std::filesystem::path loop_partner = link.parent_path() / "b";
  struct Case {
    const char* name;
    std::filesystem::path target;
    bool loop;  // the target is a second link, pointing back at the first
  } cases[] = {
      {"dangling", link.parent_path() / "missing", false},
      {"loop", loop_partner.filename(), true},
      {"to_a_directory", folder, false},
      {"to_a_file", file, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This throws when the name is taken, so a check that leaves its link behind stops the next
    // case.
    std::filesystem::create_symlink(c.target, link);
    // Both targets are bare file names, which resolve against the folder the links lie in, so each
    // leads to the other.
    if (c.loop) std::filesystem::create_symlink(link.filename(), loop_partner);
    check();
    if (c.loop) std::filesystem::remove(loop_partner);
  }
}

TemporaryDirectory::TemporaryDirectory() {
  std::random_device random;
  for (;;) {
    path_ = std::filesystem::temp_directory_path() / ("tarvex-test-" + std::to_string(random()));
    // False means the directory was already there, so another name is drawn and no two tests share
    // one.
    if (std::filesystem::create_directory(path_)) break;
  }
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  // A test may have taken away the owner's rights, without which the entries could not be removed.
  // Errors are dropped because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace tarvex::testing
