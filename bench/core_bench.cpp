// The core path on synthetic images of 64 KiB to 64 MiB, stage by stage and as
// a whole, in bytes of image per second.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>

#include "Unit_funcoesauxiliares.h"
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
    benchmark::DoNotOptimize(ComputeSha256(stream.Bytes()));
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
// the run without its file reads and writes.
void BM_CorePath(benchmark::State& state) {
  const std::string& image = Image(state.range(0));
  for (auto _ : state) {
    std::string bytes = image;  // stands in for the file's read
    TStringList lines;
    lines.LoadFromBytes(bytes);
    TMemoryStream stream;
    stream.LoadFromBytes(std::move(bytes));
    benchmark::DoNotOptimize(SumStreamBytes(stream));
    benchmark::DoNotOptimize(ComputeSha256(stream.Bytes()));
    PatchParameterRecord(lines, u"1234", u"0190", bench::kSyntheticParameterRecord);
    benchmark::DoNotOptimize(lines.SaveToBytes());
  }
  Report(state);
}
BENCHMARK(BM_CorePath)->Apply(Sizes);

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
