// Peak memory of the core path on one image, as the tool runs it: read once,
// decoded into lines, held as bytes, summed and hashed, patched, saved.
//   core_path_probe write <size> <image>   makes a synthetic image file
//   core_path_probe run <image> <output>   prints the peak resident size
// The two are separate processes, so the image's making does not count.
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "Unit_funcoesauxiliares.h"
#include "installation.h"
#include "memory_stream.h"
#include "platform.h"
#include "sha256.h"
#include "string_list.h"
#include "synthetic_image.h"
#include "tool_main.h"

namespace {

long PeakResidentKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarvex;
  if (argc != 4) {
    std::fprintf(stderr, "usage: core_path_probe write <size> <image> | run <image> <output>\n");
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "write") {
    std::ofstream(argv[3], std::ios::binary) << bench::SyntheticImage(std::stoull(argv[2]));
    return 0;
  }
  const long baseline_kib = PeakResidentKib();
  const Text image_path = std::filesystem::path(argv[2]).u16string();
  TStringList lines;
  std::int32_t sum = 0;
  Sha256Digest digest{};
  std::uint64_t image_bytes = 0;
  {
    // As in a run, the image's bytes are gone before the save.
    std::string bytes = platform::SharedReadFile(image_path).ReadAll();
    lines.LoadFromBytes(bytes);
    TMemoryStream stream;
    stream.LoadFromBytes(std::move(bytes));
    sum = SumStreamBytes(stream);
    digest = ComputeSha256(stream.Bytes());
    image_bytes = stream.Size();
  }
  PatchParameterRecord(lines, u"1234", u"0190", bench::kSyntheticParameterRecord);
  const std::filesystem::path output(argv[3]);
  platform::RealSystem system;
  const std::unique_ptr<Installation> folder =
      system.OpenInstallation(output.parent_path().u16string());
  if (!folder) return 1;
  SaveFile(*folder, system.CurrentProcessId(), output.filename().u16string(), lines.SaveToBytes());
  std::printf("image_bytes=%llu peak_kib=%ld baseline_kib=%ld sum=%d digest0=%02x\n",
              static_cast<unsigned long long>(image_bytes), PeakResidentKib(), baseline_kib, sum,
              digest[0]);
  return 0;
}
