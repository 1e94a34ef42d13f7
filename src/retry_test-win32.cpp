#include "retry-win32.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace tarvex::platform {
namespace {

namespace fs = std::filesystem;

// A refusal that passes when the other process lets go is tried again; one that
// stays (a directory, a read-only file in the way) is not, so the run reports at
// once. Every attempt here is refused with the row's error, or succeeds from the
// row's attempt on.
TEST(RetryWhileBusy, TriesAgainOnlyWhileTheRefusalCanPass) {
  testing::TemporaryDirectory directory;
  const fs::path file = directory / "Firmware_Gerado.s";
  testing::WriteBytes(file, "S0\r\n");
  const fs::path read_only = directory / "read-only.s";
  testing::WriteBytes(read_only, "S0\r\n");
  ASSERT_TRUE(SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_READONLY));
  const struct {
    const char* name;
    fs::path path;
    DWORD error;
    int succeeds_at;  // 0: never
    int attempts;
  } cases[] = {
      {"directory_in_the_way", directory.path(), ERROR_ACCESS_DENIED, 0, 1},
      {"read_only_file", read_only, ERROR_ACCESS_DENIED, 0, 1},
      {"missing_file", directory / "missing", ERROR_FILE_NOT_FOUND, 0, 1},
      {"file_being_deleted", file, ERROR_ACCESS_DENIED, 0, kBusyAttempts},
      {"name_gone_meanwhile", directory / "missing", ERROR_ACCESS_DENIED, 0, kBusyAttempts},
      {"file_held_open", file, ERROR_SHARING_VIOLATION, 0, kBusyAttempts},
      {"replaced_file_held_open", file, ERROR_UNABLE_TO_REMOVE_REPLACED, 0, kBusyAttempts},
      {"let_go_after_two_refusals", file, ERROR_SHARING_VIOLATION, 3, 3},
  };
  for (const auto& c : cases) {
    int attempts = 0;
    const bool done = RetryWhileBusy(c.path.wstring(), [&] {
      ++attempts;
      if (attempts == c.succeeds_at) return true;
      SetLastError(c.error);
      return false;
    });
    EXPECT_EQ(done, c.succeeds_at != 0) << c.name;
    EXPECT_EQ(attempts, c.attempts) << c.name;
    if (!done) {
      EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
  }
  SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace tarvex::platform
