// Runs the built tool against what a station meets on Windows: a device for an
// image, a stale output that may not be deleted, and a DLL planted beside the
// tool.
#include <chrono>

#include "end_to_end_fixture.h"

namespace tarvex::testing {
namespace {

using FaultTest = EndToEnd;

TEST_F(FaultTest, DeviceAsImageIsRefused) {
  ExpectFailure(Run({"NUL", "1234", "400"}), kImageNotAccessible);
}

// scripts/wine.sh tells Wine to prefer a bcrypt.dll beside the executable, as
// Windows does for a DLL that is no known DLL. The planted copy reports the
// release's digest for anything; the tool never loads it, so an image of the
// release's length and byte sum but other bytes is still refused.
TEST_F(FaultTest, ABcryptPlantedBesideTheToolIsNeverLoaded) {
  fs::copy_file(TARVEX_PLANTED_BCRYPT, installation_ / "bcrypt.dll");
  const fs::path marker = installation_ / "planted-bcrypt-loaded";

  // Two hexadecimal digits of the first data record moved by 0x10 each way,
  // 'A' to '1' and '2' to 'B': the length and the byte sum stay the release's.
  std::string tampered = release_;
  const std::size_t data = tampered.find("\r\n") + 2;
  const std::size_t a = tampered.find('A', data);
  const std::size_t two = tampered.find('2', data);
  ASSERT_LT(std::max(a, two), tampered.find("\r\n", data));
  tampered[a] = '1';
  tampered[two] = 'B';
  WriteBytes(work_directory_ / "tampered.s", tampered);

  ExpectFailure(Run({work_directory_ / "tampered.s", "1234", "400"}), kImageCorrupt);
  EXPECT_FALSE(fs::exists(marker));

  const ProcessResult result = Run({Image(), "1234", "400"});
  EXPECT_EQ(result.exit_code, 0);
  ExpectReport(result, {"OK"});
  ExpectPersonalised("1234", "9001");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(FaultTest, ReadOnlyStaleOutputIsReported) {
  WriteBytes(Output(), "from an earlier run");
  fs::permissions(Output(),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);  // the read-only attribute
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult result = Run({Image(), "1234", "400"});
  // Refused for good at once: no retrying as if another run held the name.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
  fs::permissions(Output(), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(result.exit_code, 1);
  ExpectReport(result, {"ERRO", kStaleOutputUndeletable});
  EXPECT_EQ(ReadBytes(Output()), "from an earlier run");
}

}  // namespace
}  // namespace tarvex::testing
