#include "sha256.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "test_support.h"

namespace tarvex {
namespace {

using testing::HexDigest;

// Bytes 01 08 0F 16 ...: every byte differs from its neighbours, so a word
// loaded in the wrong order or a block off by one changes the digest.
std::string Pattern(std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 7 + 1);
  return bytes;
}

// The digests are Python's hashlib.sha256 of the same bytes.
TEST(Sha256, KnownDigestsAtThePaddingBoundaries) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* digest;
  } cases[] = {
      {"empty_is_padding_alone", "",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"fips_abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"fips_448_bits_length_spills_into_a_second_block",
       "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // 55 bytes leave room for 0x80 and the length; 56 do not.
      {"55_bytes_pad_to_one_block", Pattern(55),
       "16fa57a0a3423a715d594516339f36189d6b5f93754a9714fef202616a9fabfe"},
      {"56_bytes_pad_to_two_blocks", Pattern(56),
       "c37b44e5f1b18554b36966f4f8e08bfbf3164c4b6c10374d12d89850892073c5"},
      {"63_bytes", Pattern(63), "bbba992d2c85af960fb2987a1fd05e0aa82a3db3c740dd8982a9e273b75e36a3"},
      {"64_bytes_one_whole_block", Pattern(64),
       "66bd4633ed6f71c4ecfa4763bf7ba1c8ec7612de9aa6c0578a7b675207c71e0b"},
      {"65_bytes", Pattern(65), "9f7dc47107b750a1f3d35db5d9547f24ef40da5b731b9540d4f43710a154f6c9"},
      {"119_bytes_one_block_and_a_last_that_fits", Pattern(119),
       "a3ed307b730fa77c07531300c6e4a282330011d4d4caf6bb7b63ae05950f4b66"},
      {"120_bytes_one_block_and_a_last_that_spills", Pattern(120),
       "8e3b15d9fea7472655aa069620b7f8c2e55ee1499f763200a7515fe826e99d20"},
      {"fips_million_a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Three MiB and a tail: 49,152 blocks through the rounds, then 7 bytes.
      {"3_mib_and_7_bytes", Pattern(3 * 1024 * 1024 + 7),
       "c3ed417233f210fcd581f4e288c0f38b131dc8f517b752080432c53278c15aca"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HexDigest(ComputeSha256(c.bytes)), c.digest) << c.name;
    EXPECT_EQ(HexDigest(ComputeSha256Portably(c.bytes)), c.digest) << c.name;
  }
}

// The padding is the same code for both ways, so comparing them cannot find a
// fault in it: every length up to 1000 is checked against hashlib, as the digest
// of the 1001 digests in turn, sha256(b"".join(sha256(pattern[:n]).digest() for
// n in range(1001))).
TEST(Sha256, EveryLengthUpTo1000AgreesWithHashlib) {
  const std::string bytes = Pattern(1000);
  for (const auto compute : {ComputeSha256, ComputeSha256Portably}) {
    std::string digests;
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
      const Sha256Digest digest = compute(std::string_view(bytes.data(), length));
      digests.append(digest.begin(), digest.end());
    }
    EXPECT_EQ(HexDigest(compute(digests)),
              "3db1805cca6f6853ac32206993bacb6c43319435088287748320b18dd43136bb");
  }
}

// Where the CPU has SHA instructions the two ways are different rounds: every
// length up to 1000 gives each tail and block count to both, and four MiB from
// one byte into the buffer load every block unaligned.
TEST(Sha256, BothWaysAgreeAtEveryLengthAndOverMebibytes) {
  const std::string bytes = Pattern(4 * 1024 * 1024 + 1);
  for (std::size_t length = 0; length <= 1000; ++length) {
    const std::string_view prefix(bytes.data(), length);
    ASSERT_EQ(ComputeSha256(prefix), ComputeSha256Portably(prefix)) << length;
  }
  const std::string_view unaligned = std::string_view(bytes).substr(1);
  EXPECT_EQ(ComputeSha256(unaligned), ComputeSha256Portably(unaligned));
}

// The kernel's own view of the CPU (through drive Z: under Wine): the digest
// runs on the SHA instructions exactly where it reports them with SSE4.1 and
// SSSE3, so that on such a CPU the tests above compare the two ways.
TEST(Sha256, UsesTheInstructionsExactlyWhereTheKernelReportsThem) {
  std::ifstream cpu_info(TARVEX_CPU_INFO);
  if (!cpu_info) GTEST_SKIP() << "no " << TARVEX_CPU_INFO << " to read the CPU's flags from";
  std::string line;
  while (std::getline(cpu_info, line) && !line.starts_with("flags")) {
  }
  ASSERT_TRUE(line.starts_with("flags")) << TARVEX_CPU_INFO << " lists no flags";
  std::istringstream words(line.substr(line.find(':') + 1));
  bool sha = false, sse4_1 = false, ssse3 = false;
  for (std::string flag; words >> flag;) {
    sha = sha || flag == "sha_ni";
    sse4_1 = sse4_1 || flag == "sse4_1";
    ssse3 = ssse3 || flag == "ssse3";
  }
  EXPECT_EQ(UsesSha256Instructions(), sha && sse4_1 && ssse3)
      << "sha_ni " << sha << ", sse4_1 " << sse4_1 << ", ssse3 " << ssse3;
}

}  // namespace
}  // namespace tarvex
