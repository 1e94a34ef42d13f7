// The core path on synthetic images of 64 KiB to 64 MiB, stage by stage and as
// a whole, in bytes of image per second.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>

#include "Unit_funcoesauxiliares.h"
#include "convert.h"
#include "image_check.h"
#include "installation.h"
#include "memory_stream.h"
#include "platform.h"
#include "sha256.h"
#include "string_list.h"
#include "synthetic_image.h"
#include "tool_main.h"

namespace tarvex::bench {
namespace {

const std::string& Image(std::size_t size) {
  static std::map<std::size_t, std::string> images;
  std::string& image = images[size];
  if (image.empty()) image = SyntheticImage(size);
  return image;
}

void Sizes(benchmark::internal::Benchmark* benchmark) {
  for (std::int64_t size : {64 << 10, 1 << 20, 16 << 20, 64 << 20}) benchmark->Arg(size);
  benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
}

void Report(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Check(benchmark::State& state) {
  TMemoryStream stream;
  stream.LoadFromBytes(Image(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(SumStreamBytes(stream));
    benchmark::DoNotOptimize(platform::Sha256(stream.Bytes()));
  }
  Report(state);
}
BENCHMARK(BM_Check)->Apply(Sizes);

void BM_Decode(benchmark::State& state) {
  const std::string& image = Image(state.range(0));
  for (auto _ : state) {
    TStringList lines;
    lines.LoadFromBytes(image);
    benchmark::DoNotOptimize(lines.Count());
  }
  Report(state);
}
BENCHMARK(BM_Decode)->Apply(Sizes);

void BM_Patch(benchmark::State& state) {
  TStringList lines;
  lines.LoadFromBytes(Image(state.range(0)));
  for (auto _ : state)
    PatchParameterRecord(lines, u"1234", u"0190", bench::kSyntheticParameterRecord);
  Report(state);
}
BENCHMARK(BM_Patch)->Apply(Sizes);

void BM_Encode(benchmark::State& state) {
  TStringList lines;
  lines.LoadFromBytes(Image(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(lines.SaveToBytes());
  Report(state);
}
BENCHMARK(BM_Encode)->Apply(Sizes);

// Written beside the build, flushed to disk and read back, as every save is.
void BM_Save(benchmark::State& state) {
  const std::string& image = Image(state.range(0));
  const auto path = std::filesystem::current_path() / "core_bench_save.s";
  platform::RealSystem system;
  const std::unique_ptr<Installation> folder =
      system.OpenInstallation(path.parent_path().u16string());
  if (!folder) return state.SkipWithError("the folder is locked");
  for (auto _ : state) SaveFile(*folder, system.CurrentProcessId(), u"core_bench_save.s", image);
  std::filesystem::remove(path);
  Report(state);
}
BENCHMARK(BM_Save)->Apply(Sizes);

// Everything from the image's bytes in memory to the output's bytes in memory:
// the run without its file reads and writes; with a check, its refresh too.
void CorePath(benchmark::State& state, const ImageCheckLayout* check) {
  const std::string& image = Image(state.range(0));
  for (auto _ : state) {
    std::string bytes = image;  // stands in for the file's read
    TStringList lines;
    lines.LoadFromBytes(bytes);
    TMemoryStream stream;
    stream.LoadFromBytes(std::move(bytes));
    benchmark::DoNotOptimize(SumStreamBytes(stream));
    benchmark::DoNotOptimize(platform::Sha256(stream.Bytes()));
    PatchParameterRecord(lines, u"1234", u"0190", bench::kSyntheticParameterRecord);
    if (check != nullptr && !RefreshImageCheck(lines, *check)) {
      state.SkipWithError("the check's value has no record");
      break;
    }
    benchmark::DoNotOptimize(lines.SaveToBytes());
  }
  Report(state);
}

void BM_CorePath(benchmark::State& state) { CorePath(state, nullptr); }
BENCHMARK(BM_CorePath)->Apply(Sizes);

// CRC-32/ISO-HDLC and SUM-32 of cmake/check_catalogue.py.
constexpr ImageCheckAlgorithm kCrc32{false, false, 32, 0x04C11DB7, 0xFFFFFFFF, true, 0xFFFFFFFF};
constexpr ImageCheckAlgorithm kSum32{true, false, 32, 0, 0, false, 0};

// A check over the synthetic image's data up to its last record, the parameter
// record included, whose value is the last record's first four bytes.
ImageCheckLayout SyntheticImageCheck(std::size_t size, const ImageCheckAlgorithm& algorithm) {
  TStringList lines;
  lines.LoadFromBytes(Image(size));
  // The last S3 record, before the S7: its address is characters 5 to 12.
  const std::uint32_t last_record =
      static_cast<std::uint32_t>(*StrToInt(u"0x" + lines[lines.Count() - 2].substr(4, 8)));
  return {algorithm, 0, last_record, last_record, false, 0xFF};
}

// The reference release's size, the smoke run's and 1 MiB.
void CheckSizes(benchmark::internal::Benchmark* benchmark) {
  for (std::int64_t size : {56012, 64 << 10, 1 << 20}) benchmark->Arg(size);
  benchmark->Unit(benchmark::kMicrosecond)->UseRealTime();
}

// The run's cost of a check: the core path with and without it, side by side.
void BM_CorePathWithImageCheck(benchmark::State& state, const ImageCheckAlgorithm& algorithm) {
  const ImageCheckLayout check = SyntheticImageCheck(state.range(0), algorithm);
  CorePath(state, &check);
}
BENCHMARK_CAPTURE(BM_CorePathWithImageCheck, crc32, kCrc32)->Apply(CheckSizes);
void BM_CorePathWithoutImageCheck(benchmark::State& state) { CorePath(state, nullptr); }
BENCHMARK(BM_CorePathWithoutImageCheck)->Apply(CheckSizes);

// The refresh alone, on lines already patched.
void BM_RefreshImageCheck(benchmark::State& state, const ImageCheckAlgorithm& algorithm) {
  const ImageCheckLayout check = SyntheticImageCheck(state.range(0), algorithm);
  TStringList lines;
  lines.LoadFromBytes(Image(state.range(0)));
  PatchParameterRecord(lines, u"1234", u"0190", bench::kSyntheticParameterRecord);
  for (auto _ : state) {
    if (!RefreshImageCheck(lines, check)) {
      state.SkipWithError("the check's value has no record");
      break;
    }
  }
  Report(state);
}
BENCHMARK_CAPTURE(BM_RefreshImageCheck, crc32, kCrc32)->Apply(CheckSizes);
BENCHMARK_CAPTURE(BM_RefreshImageCheck, sum32, kSum32)->Apply(CheckSizes);

// The floor under the core path on fresh memory: first writes to as many new
// bytes as the path must hold at once (the image's bytes and its 16-bit text).
void BM_FreshMemoryFloor(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    std::string bytes(size, '\x01');
    std::u16string text(size, u'\x01');
    benchmark::DoNotOptimize(bytes.data());
    benchmark::DoNotOptimize(text.data());
  }
  Report(state);
}
BENCHMARK(BM_FreshMemoryFloor)->Apply(Sizes);

}  // namespace
}  // namespace tarvex::bench

BENCHMARK_MAIN();
