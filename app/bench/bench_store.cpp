// The settings store's update step, including its save of config.json, for
// the default store and for a large one; plus writing and reading the large
// store's text alone. The folder is made under $TMPDIR (or /tmp).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/app_services.h"
#include "store/settings_manager.h"
#include "store/settings_records.h"

namespace {

namespace fs = std::filesystem;

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "gk-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A monotonic clock that moves 600 ms on at every reading, so that every
// update takes an undo snapshot (the costlier path).
class LeapingClock final : public gk::MonotonicClock {
 public:
  std::int64_t now_ns() const override { return now_.fetch_add(600'000'000) + 600'000'000; }

 private:
  mutable std::atomic<std::int64_t> now_{0};
};

std::string frame_path(int profile, int n) {
  return "/home/streamer/.local/share/com.glimmerkite.app/frames/frame_17000000000" + std::to_string(profile) +
         std::to_string(100000 + n) + ".png";
}

// 20 profiles, each with 50 idle and 50 talking frames and 9 emotes of 10
// frames.
gk::ProfileStore large_store() {
  gk::ProfileStore store;
  store.activeProfile = "Profile 10";
  for (int p = 0; p < 20; ++p) {
    gk::Settings s;
    for (int i = 0; i < 50; ++i) {
      s.idleFrames.push_back(frame_path(p, i));
      s.talkingFrames.push_back(frame_path(p, 50 + i));
    }
    for (int e = 0; e < 9; ++e) {
      gk::Emote emote;
      emote.id = "emote_1700000000" + std::to_string(p * 100 + e);
      emote.name = "Emote " + std::to_string(e + 1);
      emote.hotkeyDigit = static_cast<std::uint8_t>(e + 1);
      for (int i = 0; i < 10; ++i) emote.framePaths.push_back(frame_path(p, 200 + e * 10 + i));
      s.emotes.push_back(emote);
    }
    store.profiles.emplace("Profile " + std::to_string(p), s);
  }
  return store;
}

std::shared_ptr<gk::SettingsManager> make_manager(const ScratchDir& dir, bool large,
                                                  std::shared_ptr<const gk::MonotonicClock> clock) {
  const gk::ProfileStore store = large ? large_store() : gk::ProfileStore::defaults();
  // Start from a file so that load takes the normal path.
  auto seed = std::make_shared<gk::SettingsManager>(dir.path() / "config.json", store, clock,
                                                    gk::system_wall_clock(), gk::StoreLog{});
  seed->save();
  return gk::SettingsManager::load(dir.path(), clock, gk::system_wall_clock(),
                                   [](const std::string& line) { throw std::runtime_error(line); });
}

// Arguments: 0 = default store, 1 = large store; second: 1 = snapshot every time.
void BM_UpdateStep(benchmark::State& state) {
  ScratchDir dir;
  const bool large = state.range(0) == 1;
  std::shared_ptr<const gk::MonotonicClock> clock =
      state.range(1) == 1 ? std::make_shared<LeapingClock>() : gk::system_monotonic_clock();
  auto manager = make_manager(dir, large, clock);
  std::uint8_t value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(manager->set_sensitivity(value++));
  }
  state.SetLabel(std::string(large ? "large store" : "default store") +
                 (state.range(1) == 1 ? ", snapshot each update" : ", coalesced snapshots") + ", file " +
                 std::to_string(fs::file_size(dir.path() / "config.json")) + " bytes");
}
BENCHMARK(BM_UpdateStep)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMicrosecond);

void BM_WriteLargeStoreText(benchmark::State& state) {
  const gk::ProfileStore store = large_store();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = gk::write_profile_store_file(store);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_WriteLargeStoreText)->Unit(benchmark::kMicrosecond);

void BM_ReadLargeStoreText(benchmark::State& state) {
  const std::string text = gk::write_profile_store_file(large_store());
  for (auto _ : state) {
    auto store = gk::read_profile_store(text);
    if (!store) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(store);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_ReadLargeStoreText)->Unit(benchmark::kMicrosecond);

}  // namespace
