#pragma once

// The bulk F143 loops behind `quantize_f143_blocks` and `dequantize_f143_blocks`, on checked
// buffers. Each is compiled for every x86-64 instruction set the vector library targets and runs
// the widest one the CPU supports; all of them give the same bits as the scalar codec.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quarn_runtime::blocked_data::detail {

// REQUIRES: `block_size` is non-zero, `bytes` as long as `values`, one scale per block.
void quantize_blocks(std::span<const float> values, std::size_t block_size,
                     std::span<std::uint8_t> bytes, std::span<std::int8_t> scales) noexcept;
void dequantize_blocks(std::span<const std::uint8_t> bytes, std::span<const std::int8_t> scales,
                       std::size_t block_size, std::span<float> values) noexcept;

// The same loops in plain C++ for any x86-64 (what the compiler makes of them for SSE2), used
// when no wider instruction set is available.
void quantize_blocks_portable(std::span<const float> values, std::size_t block_size,
                              std::span<std::uint8_t> bytes,
                              std::span<std::int8_t> scales) noexcept;
void dequantize_blocks_portable(std::span<const std::uint8_t> bytes,
                                std::span<const std::int8_t> scales, std::size_t block_size,
                                std::span<float> values) noexcept;

// For tests, which run the loops once per instruction set: the targets this CPU supports among
// those compiled, best first.
struct CodecTarget {
  std::int64_t id;
  std::string name;
};
[[nodiscard]] std::vector<CodecTarget> supported_codec_targets();

// While alive, the loops run on `target` alone (process-wide; tests only).
class ForcedCodecTarget {
 public:
  explicit ForcedCodecTarget(const CodecTarget& target);
  ~ForcedCodecTarget();
  ForcedCodecTarget(const ForcedCodecTarget&) = delete;
  ForcedCodecTarget& operator=(const ForcedCodecTarget&) = delete;
};

}  // namespace quarn_runtime::blocked_data::detail
