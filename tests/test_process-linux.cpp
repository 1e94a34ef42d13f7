// What only Linux shows a test of another process: the kernel's queue of
// waiters for a lock (/proc/locks), and the bytes a process read (/proc/<pid>/io).
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "test_process.h"

namespace tarvex::testing {

namespace {

// True once /proc/locks shows a line for the folder's lock holding the marker,
// within seconds.
bool LockShown(const std::filesystem::path& folder, const std::string& marker) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) return false;
  // "1: -> FLOCK  ADVISORY  WRITE 4242 00:1f:131077 0 EOF" is a process queued
  // for the lock on inode 131077; "1: FLOCK ..." the one that holds it.
  // Appended to a string of its own: GCC 12 warns on ":" + a temporary (-Wrestrict).
  const std::string inode = std::string(":").append(std::to_string(status.st_ino)).append(" ");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      if (line.find(marker) != std::string::npos && line.find(inode) != std::string::npos) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace

bool SomeRunWaitsForTheInstallation(const std::filesystem::path& folder) {
  return LockShown(folder, "-> FLOCK");
}

bool SomeRunHoldsTheInstallation(const std::filesystem::path& folder) {
  return LockShown(folder, ": FLOCK");
}

std::optional<std::uint64_t> BytesReadByEndedProcess(int process_id) {
  std::ifstream io("/proc/" + std::to_string(process_id) + "/io");
  for (std::string line; std::getline(io, line);) {
    // "rchar: 4242"
    if (line.starts_with("rchar: ")) return std::stoull(line.substr(7));
  }
  return std::nullopt;
}

}  // namespace tarvex::testing
