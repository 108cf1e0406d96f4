// A settings store in a fresh folder, with fake clocks and captured messages.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store/settings_manager.h"
#include "support/fakes.h"

namespace gk::test {

struct StoreFixture {
  TempDir dir;
  std::shared_ptr<FakeMonotonicClock> mono = std::make_shared<FakeMonotonicClock>();
  std::shared_ptr<FakeWallClock> wall = std::make_shared<FakeWallClock>();
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();

  std::filesystem::path config() const { return dir.path() / "config.json"; }
  std::filesystem::path backup() const { return dir.path() / "config.corrupt.json"; }

  std::shared_ptr<SettingsManager> load(const std::filesystem::path& folder) {
    auto sink = lines;
    return SettingsManager::load(folder, mono, wall, [sink](const std::string& line) { sink->push_back(line); });
  }
  std::shared_ptr<SettingsManager> load() { return load(dir.path()); }

  // Moves the fake monotonic clock on.
  void advance_ms(std::int64_t ms) { mono->advance_ms(ms); }
};

}  // namespace gk::test
