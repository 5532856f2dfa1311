#pragma once

// Plain records the planners hand to the rest of the tool chain: profile steps and decoded
// samples, the allocator's memory profile, host bindings, and the tile-memory constants.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/device.hpp"

namespace quarn_package {

// The tile-memory constants of the device, under the names the tool chain knows them by.
using quarn::device::QUARN21_INTERLEAVED_MEMORY_LIMIT;
using quarn::device::TILE_MEMORY_SIZE;

// What a profile step measures. The numeric values are fixed.
enum class ProfileStepKind : std::uint8_t {
  Exchange = 0,
  Compute = 1,
  Synchronization = 2,
  Idle = 3,
};

// "Exchange", "Compute", "Synchronization" or "Idle".
[[nodiscard]] std::string_view debug_name(ProfileStepKind kind) noexcept;
std::ostream& operator<<(std::ostream& out, ProfileStepKind kind);

// One named annotation of a profile step; names may repeat within a step.
struct ProfileMetadata {
  std::string name;
  std::string value;

  friend bool operator==(const ProfileMetadata&, const ProfileMetadata&) = default;
};

// One interval a tile timestamps while the program runs.
struct ProfileStep {
  std::uint32_t local_index{};
  std::uint32_t phase{};
  std::uint32_t epoch{};
  std::string operation;
  ProfileStepKind kind{};
  std::string kernel;
  std::vector<ProfileMetadata> metadata;

  friend bool operator==(const ProfileStep&, const ProfileStep&) = default;
};

// One decoded measurement of a step.
struct CycleSample {
  ProfileStep step;
  std::uint32_t start_cycle{};
  std::uint32_t end_cycle{};

  friend bool operator==(const CycleSample&, const CycleSample&) = default;
};

struct TileProfile {
  std::uint32_t physical_tile{};
  std::vector<CycleSample> samples;

  friend bool operator==(const TileProfile&, const TileProfile&) = default;
};

struct ProfileReport {
  std::uint64_t clock_hz{};
  std::vector<TileProfile> tiles;

  friend bool operator==(const ProfileReport&, const ProfileReport&) = default;
};

std::ostream& operator<<(std::ostream& out, const ProfileMetadata& metadata);
std::ostream& operator<<(std::ostream& out, const ProfileStep& step);
std::ostream& operator<<(std::ostream& out, const CycleSample& sample);
std::ostream& operator<<(std::ostream& out, const TileProfile& profile);
std::ostream& operator<<(std::ostream& out, const ProfileReport& report);

// One piece of a binding's data, on one physical tile.
struct RegionSlice {
  std::uint32_t tile{};
  std::uint32_t tile_address{};
  std::uint64_t file_offset{};
  std::uint64_t size{};

  friend bool operator==(const RegionSlice&, const RegionSlice&) = default;
};

// A host-visible tensor (input, output or weight) and where its bytes live on the tiles.
struct Binding {
  std::string name;
  std::string dtype;
  std::vector<std::uint32_t> shape;
  std::vector<RegionSlice> slices;

  friend bool operator==(const Binding&, const Binding&) = default;
};

std::ostream& operator<<(std::ostream& out, const RegionSlice& slice);
std::ostream& operator<<(std::ostream& out, const Binding& binding);

namespace memory_profile {

// One occupied region of a tile's memory and the phases during which it is occupied.
struct MemoryRegion {
  std::uint32_t address{};
  std::uint32_t size{};
  std::string category;
  std::string name;
  std::optional<std::uint64_t> tensor;
  std::uint64_t live_from{};
  std::uint64_t live_until{};

  friend bool operator==(const MemoryRegion&, const MemoryRegion&) = default;
};

struct TileMemory {
  std::uint16_t logical_tile{};
  std::uint16_t physical_tile{};
  std::vector<MemoryRegion> regions;

  friend bool operator==(const TileMemory&, const TileMemory&) = default;
};

// The allocator's view of every tile's memory.
struct MemoryProfile {
  std::uint32_t memory_base{};
  std::uint32_t memory_size{};
  std::vector<TileMemory> tiles;

  friend bool operator==(const MemoryProfile&, const MemoryProfile&) = default;
};

std::ostream& operator<<(std::ostream& out, const MemoryRegion& region);
std::ostream& operator<<(std::ostream& out, const TileMemory& tile);
std::ostream& operator<<(std::ostream& out, const MemoryProfile& profile);

}  // namespace memory_profile
}  // namespace quarn_package
