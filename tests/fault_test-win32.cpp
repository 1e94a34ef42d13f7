// Runs the built tool against what a station meets on Windows: a device for an
// image, and a stale output that may not be deleted.
#include <chrono>

#include "end_to_end_fixture.h"

namespace tarvex::testing {
namespace {

using FaultTest = EndToEnd;

TEST_F(FaultTest, DeviceAsImageIsRefused) {
  ExpectFailure(Run({"NUL", "1234", "400"}), kImageNotAccessible);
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
