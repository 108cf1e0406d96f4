// Figures for the image path: Base64 of a typical edited frame (the crop
// editor sends a 512 x 512 PNG, a few hundred KiB), our own readers on a
// 512 x 512 image, and how fast a header declaring a huge image is refused.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "images/base64.h"
#include "images/raw_image_readers.h"

namespace {

std::string random_bytes(std::size_t n) {
  std::mt19937 rng(42);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

void BM_Base64Encode(benchmark::State& state) {
  const std::string bytes = random_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(gk::base64_encode(bytes));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64Encode)->Arg(400 << 10)->Arg(8 << 20);

void BM_Base64Decode(benchmark::State& state) {
  const std::string text = gk::base64_encode(random_bytes(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(gk::base64_decode(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Base64Decode)->Arg(400 << 10)->Arg(8 << 20);

std::vector<std::uint8_t> farbfeld(std::uint32_t w, std::uint32_t h, bool with_pixels) {
  std::vector<std::uint8_t> b = {'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd'};
  for (std::uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
  if (with_pixels) b.resize(b.size() + std::size_t{w} * h * 8, 0x55);
  return b;
}

void BM_ReadFarbfeld512(benchmark::State& state) {
  const auto file = farbfeld(512, 512, true);
  for (auto _ : state) benchmark::DoNotOptimize(gk::read_farbfeld(file));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
}
BENCHMARK(BM_ReadFarbfeld512);

void BM_ReadHdr512RunLength(benchmark::State& state) {
  std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 512 +X 512\n";
  // Each channel of a row: four runs of 127 and one of 4 (512 pixels).
  std::vector<std::uint8_t> file(head.begin(), head.end());
  for (int y = 0; y < 512; ++y) {
    for (std::uint8_t b : {2, 2, 2, 0}) file.push_back(b);
    for (int ch = 0; ch < 4; ++ch) {
      for (int run = 0; run < 4; ++run) {
        file.push_back(128 + 127);
        file.push_back(static_cast<std::uint8_t>(100 + ch));
      }
      file.push_back(128 + 4);
      file.push_back(static_cast<std::uint8_t>(100 + ch));
    }
  }
  if (!gk::read_hdr(file).ok()) state.SkipWithError("fixture does not decode");
  for (auto _ : state) benchmark::DoNotOptimize(gk::read_hdr(file));
}
BENCHMARK(BM_ReadHdr512RunLength);

void BM_RefuseHugeHeader(benchmark::State& state) {
  const auto file = farbfeld(100000, 100000, false);
  for (auto _ : state) benchmark::DoNotOptimize(gk::read_farbfeld(file));
}
BENCHMARK(BM_RefuseHugeHeader);

}  // namespace
