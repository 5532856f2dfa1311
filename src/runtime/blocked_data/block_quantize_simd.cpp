// The bulk F143 loops in vector code, compiled once per instruction set (this file includes itself
// through the vector library's target loop) and dispatched at run time.
//
// Quantizing takes blocks that are a whole number of vectors in groups of as many blocks as a
// vector has lanes: one pass gives the blocks' maxima, one vector their scales, and a second pass
// gives each value's byte by the same integer arithmetic as the scalar encoder, with the block's
// scale folded into its constants and no table. Other blocks go one at a time, and lanes left
// over when the block size is not a multiple of the vector length go through the scalar codec.
// Large outputs are written with streaming stores.
//
// The 16-bit overloads widen each group's values once, in the first pass, into a buffer the
// second pass reads; blocks outside whole groups are widened a chunk at a time into a scratch
// buffer and take the float32 loops. Dequantizing decodes a chunk into the scratch buffer, which
// stays in the first-level cache, and narrows it from there.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "runtime/blocked_data/block_quantize_simd.cpp"
#include <hwy/cache_control.h>
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "quarn/arithmetic.hpp"
#include "quarn/runtime/blocked_data/f143.hpp"
#include "quarn/runtime/blocked_data/half_float.hpp"
#include "runtime/blocked_data/block_quantize_simd.hpp"
#include "runtime/blocked_data/f143_bits.hpp"
#include "runtime/blocked_data/half_float_bits.hpp"

HWY_BEFORE_NAMESPACE();
namespace quarn_runtime::blocked_data::detail {
namespace HWY_NAMESPACE {

template <class Half>
HWY_INLINE Half narrow_scalar(float value) {
  if constexpr (std::is_same_v<Half, Float16>) {
    return to_f16(value);
  } else {
    return to_bf16(value);
  }
}

#if HWY_TARGET == HWY_SCALAR

// The dispatch table takes functions without noexcept; none of these throws.

// One lane gains nothing over the portable loops.
void quantize_blocks_simd(std::span<const float> values, std::size_t block_size,
                          std::span<std::uint8_t> bytes, std::span<std::int8_t> scales) {
  quantize_blocks_portable(values, block_size, bytes, scales);
}

void dequantize_blocks_simd(std::span<const std::uint8_t> bytes,
                            std::span<const std::int8_t> scales, std::size_t block_size,
                            std::span<float> values) {
  dequantize_blocks_portable(bytes, scales, block_size, values);
}

bool streams_bytes(std::span<std::uint8_t> /*bytes*/, std::size_t /*block_size*/) {
  return false;
}

void quantize_float_blocks(std::span<const float> values, std::size_t block_size,
                           std::span<std::uint8_t> bytes, std::span<std::int8_t> scales,
                           bool /*stream*/) {
  quantize_blocks_portable(values, block_size, bytes, scales);
}

template <class T>
std::size_t quantize_groups(const T* /*values*/, std::size_t /*block_size*/, std::size_t /*blocks*/,
                            std::uint8_t* /*bytes*/, std::int8_t* /*scales*/, bool /*stream*/) {
  return 0;
}

void decode_float_blocks(std::span<const std::uint8_t> bytes, std::span<const std::int8_t> scales,
                         std::size_t block_size, std::span<float> values) {
  dequantize_blocks_portable(bytes, scales, block_size, values);
}

template <class Half>
void widen_values(std::span<const Half> from, float* to) {
  for (std::size_t i = 0; i < from.size(); ++i) to[i] = to_f32(from[i]);
}

template <class Half>
void narrow_values(const float* from, std::span<Half> to) {
  for (std::size_t i = 0; i < to.size(); ++i) to[i] = narrow_scalar<Half>(from[i]);
}

#else

namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using DU = hn::RebindToUnsigned<DF>;
using D8 = hn::Rebind<std::uint8_t, DF>;
using VI = hn::Vec<DI>;

// Float bit patterns of the format's boundaries, as in the scalar encoder.
constexpr auto MAGNITUDE = static_cast<std::int32_t>(MAGNITUDE_MASK);
constexpr auto INFINITE = static_cast<std::int32_t>(INFINITY_BITS);
constexpr auto MIN_NORMAL = static_cast<std::int32_t>(F143_MIN_NORMAL_BITS);
// Added to a normal magnitude, with its lowest kept mantissa bit, before the shift that keeps
// three mantissa bits: rounds half to even, with the carry running into the exponent field, and
// turns the float bias 127 into 8. Negative below 2^-8, where it is not used.
constexpr std::int32_t ROUND_AND_REBIAS = 0x7'FFFF - (952 << 20);

// The magnitude bits of the finite lanes, 0 in the others (`finite_magnitude_bits`).
HWY_INLINE VI finite_magnitudes(DI di, VI bits) {
  const VI magnitude = hn::And(bits, hn::Set(di, MAGNITUDE));
  return hn::IfThenElseZero(hn::Lt(magnitude, hn::Set(di, INFINITE)), magnitude);
}

// `scale_of_maximum_bits` lane by lane. A maximum f x 2^e needs scale e - 7 while f <= 1.875 and
// e - 6 above; adding 0x0FFFFF carries into the exponent field exactly when the mantissa field
// exceeds 1.875's (0x700000). Subnormal maxima land far below -32 and clamp there.
HWY_INLINE VI scale_of_maxima(DI di, VI maximum) {
  VI scale = hn::ShiftRight<23>(hn::Add(maximum, hn::Set(di, 0x0F'FFFF)));
  scale = hn::Sub(scale, hn::Set(di, 127 + 7));
  scale = hn::Min(hn::Max(scale, hn::Set(di, F143_MIN_SCALE)), hn::Set(di, F143_MAX_SCALE));
  return hn::IfThenZeroElse(hn::Eq(maximum, hn::Zero(di)), scale);
}

// `encode_scaled_bits` lane by lane, on the bits of values already divided by their scale.
HWY_INLINE VI encode_scaled(DI di, VI bits) {
  const DU du;
  const DF df;
  const VI magnitude = hn::And(bits, hn::Set(di, MAGNITUDE));
  const VI sign = hn::BitCast(di, hn::ShiftRight<24>(hn::BitCast(du, hn::Xor(bits, magnitude))));
  // Normal range: keep three mantissa bits (see `ROUND_AND_REBIAS`).
  const VI odd = hn::And(hn::ShiftRight<20>(magnitude), hn::Set(di, 1));
  VI normal = hn::ShiftRight<20>(hn::Add(hn::Add(magnitude, hn::Set(di, ROUND_AND_REBIAS)), odd));
  normal = hn::Min(normal, hn::Set(di, 0x7F));
  // Below 2^-7: adding 8192, whose unit in the last place is 2^-10, rounds the magnitude to a
  // multiple of 2^-10, half to even, and leaves the multiple in the low mantissa bits.
  const VI subnormal =
      hn::Sub(hn::BitCast(di, hn::Add(hn::BitCast(df, magnitude), hn::Set(df, 8192.0F))),
              hn::Set(di, static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(8192.0F))));
  VI code = hn::IfThenElse(hn::Lt(magnitude, hn::Set(di, MIN_NORMAL)), subnormal, normal);
  // The sign only on a non-zero code: code + 0x7F has bit 7 set exactly when code >= 1.
  code = hn::Or(code, hn::And(hn::Add(code, hn::Set(di, 0x7F)), sign));
  return hn::IfThenElse(hn::Gt(magnitude, hn::Set(di, INFINITE)), hn::Set(di, F143_NANOO), code);
}

// The scale of a block's maximum, broadcast, and the multiplier 2^-scale it divides by.
struct BlockScale {
  VI scale;
  hn::Vec<DF> multiplier;
};

HWY_INLINE BlockScale block_scale(DI di, VI maximum) {
  const VI scale = scale_of_maxima(di, maximum);
  return {.scale = scale,
          .multiplier = hn::BitCast(DF(), hn::ShiftLeft<23>(hn::Sub(hn::Set(di, 127), scale)))};
}

HWY_INLINE void store_encoded(VI values, hn::Vec<DF> multiplier, std::uint8_t* bytes) {
  const DI di;
  const VI scaled = hn::BitCast(di, hn::Mul(hn::BitCast(DF(), values), multiplier));
  hn::StoreU(hn::U8FromU32(hn::BitCast(DU(), encode_scaled(di, scaled))), D8(), bytes);
}

// One block of any length; lanes past the last whole vector go through the scalar codec.
std::int8_t quantize_block(const float* values, std::size_t count, std::uint8_t* bytes) {
  const DF df;
  const DI di;
  const std::size_t lanes = hn::Lanes(df);
  const std::size_t whole = count - count % lanes;
  VI maxima = hn::Zero(di);
  for (std::size_t i = 0; i < whole; i += lanes) {
    maxima = hn::Max(maxima, finite_magnitudes(di, hn::BitCast(di, hn::LoadU(df, values + i))));
  }
  std::int32_t rest = 0;
  for (std::size_t i = whole; i < count; ++i) {
    rest = std::max(rest, finite_magnitude_bits(values[i]));
  }
  const BlockScale chosen = block_scale(di, hn::Max(hn::MaxOfLanes(di, maxima), hn::Set(di, rest)));
  for (std::size_t i = 0; i < whole; i += lanes) {
    store_encoded(hn::BitCast(di, hn::LoadU(df, values + i)), chosen.multiplier, bytes + i);
  }
  const float multiplier = hn::GetLane(chosen.multiplier);
  for (std::size_t i = whole; i < count; ++i) {
    bytes[i] = static_cast<std::uint8_t>(
        encode_scaled_bits(std::bit_cast<std::uint32_t>(values[i] * multiplier)));
  }
  return static_cast<std::int8_t>(hn::GetLane(chosen.scale));
}

using D16 = hn::Rebind<std::uint16_t, DF>;

// Float16 patterns widened exactly: a finite magnitude shifted into float32's exponent and
// mantissa fields reads as the value x 2^-112 (a float32 subnormal for float16's subnormals),
// which 2^112 undoes exactly; infinities and NaNs take float32's top exponent, payload kept.
HWY_INLINE hn::Vec<DF> load_widened(const Float16* in) {
  const DF df;
  const DI di;
  const VI half = hn::BitCast(di, hn::PromoteTo(DU(), hn::LoadU(D16(), &in->bits)));
  const VI magnitude = hn::ShiftLeft<13>(hn::And(half, hn::Set(di, 0x7FFF)));
  const VI sign = hn::ShiftLeft<16>(hn::And(half, hn::Set(di, 0x8000)));
  const VI finite =
      hn::BitCast(di, hn::Mul(hn::BitCast(df, magnitude), hn::Set(df, exact_pow2(112))));
  const VI special = hn::Or(magnitude, hn::Set(di, 0x7000'0000));
  const auto is_finite = hn::Lt(magnitude, hn::Set(di, 0x0F80'0000));
  return hn::BitCast(df, hn::Or(hn::IfThenElse(is_finite, finite, special), sign));
}

HWY_INLINE hn::Vec<DF> load_widened(const float* in) {
  return hn::LoadU(DF(), in);
}

HWY_INLINE hn::Vec<DF> load_widened(const BFloat16* in) {
  return hn::BitCast(DF(), hn::ShiftLeft<16>(hn::PromoteTo(DU(), hn::LoadU(D16(), &in->bits))));
}

// Outputs at least this large are written with streaming stores, which skip reading each cache
// line from memory before overwriting it and leave the output out of the caches: a bulk output
// this size does not fit the private caches anyway.
constexpr std::size_t STREAMING_BYTES = std::size_t{8} << 20;

// The maxima of `LANES` blocks at once: `maxima[b]` holds block b's partial maxima, and lane b of
// the result its maximum. Each step takes the larger of neighbouring lanes of two vectors and
// packs the pairs of both into one, so that the reduction costs two shuffles and one maximum per
// vector instead of a full cross-lane reduction per block. Overwrites `maxima`.
template <std::size_t LANES>
HWY_INLINE VI maxima_of_blocks(DI di, VI (&maxima)[LANES]) {
  for (std::size_t count = LANES; count > 1; count /= 2) {
    for (std::size_t i = 0; i < count / 2; ++i) {
      maxima[i] = hn::Max(hn::ConcatEven(di, maxima[2 * i + 1], maxima[2 * i]),
                          hn::ConcatOdd(di, maxima[2 * i + 1], maxima[2 * i]));
    }
  }
  return maxima[0];
}

// What the encoding of one block needs, with the block's scale folded into the constants: the
// bias that rescales and rebiases a normal magnitude, the magnitude below which the scaled value
// is subnormal in the format, and the multiplier 2^-scale.
struct BlockConstants {
  VI normal_bias;
  VI subnormal_below;
  hn::Vec<DF> multiplier;
};

// `encode_scaled_bits` lane by lane on unscaled bits, for a block whose values are finite and
// whose scale leaves every scaled magnitude at or below 240. Multiplying by 2^-scale is exact for
// every magnitude that reaches the normal range, so it becomes an integer subtraction from the
// exponent field there; below, one fused multiply-add scales and rounds as the scalar encoder's
// multiplication and addition of 8192 do.
HWY_INLINE VI encode_in_range(DI di, VI bits, const BlockConstants& block) {
  const DF df;
  const VI magnitude = hn::And(bits, hn::Set(di, MAGNITUDE));
  const VI odd = hn::And(hn::ShiftRight<20>(magnitude), hn::Set(di, 1));
  const VI normal = hn::ShiftRight<20>(hn::Add(hn::Add(magnitude, block.normal_bias), odd));
  const VI subnormal = hn::Sub(
      hn::BitCast(di,
                  hn::MulAdd(hn::BitCast(df, magnitude), block.multiplier, hn::Set(df, 8192.0F))),
      hn::Set(di, static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(8192.0F))));
  const VI code = hn::IfThenElse(hn::Lt(magnitude, block.subnormal_below), subnormal, normal);
  // The sign only on a non-zero code: code + 0x7F has bit 7 set exactly when code >= 1.
  return hn::IfThenElse(hn::Lt(bits, hn::Zero(di)),
                        hn::OrAnd(code, hn::Add(code, hn::Set(di, 0x7F)), hn::Set(di, 0x80)), code);
}

// Blocks of exactly `VECTORS` whole vectors, in groups of as many blocks as a vector has lanes:
// one pass over a group takes the blocks' maxima, their scales come out of one vector, and a
// second pass, over data still in the first-level cache, encodes. A group whose blocks are all
// finite and whose scales stay below the upper clamp (so that no scaled value passes 240) takes
// the short encoding; in any other, the blocks that are not go through `quantize_block`. Returns
// the number of blocks done: the whole groups.
template <std::size_t VECTORS, bool STREAM, class T>
std::size_t quantize_block_groups(const T* values, std::size_t blocks, std::uint8_t* bytes,
                                  std::int8_t* scales) {
  const DF df;
  const DI di;
  constexpr std::size_t LANES = hn::MaxLanes(DF());
  constexpr std::size_t BLOCK = VECTORS * LANES;
  constexpr std::size_t GROUP = LANES * BLOCK;
  const std::size_t groups = blocks / LANES;
  for (std::size_t group = 0; group < groups; ++group) {
    const T* in = values + group * GROUP;
    std::uint8_t* out = bytes + group * GROUP;
    // Two groups ahead, so that the reads of memory overlap the arithmetic.
    if (group + 2 < groups) {
      for (std::size_t offset = 0; offset < GROUP; offset += 64 / sizeof(T)) {
        hwy::Prefetch(in + 2 * GROUP + offset);
      }
    }
    // 16-bit values are widened once, in the first pass, into a buffer the second pass reads.
    alignas(64) float widened[std::is_same_v<T, float> ? 1 : GROUP];
    const auto load = [&](std::size_t offset) {
      const auto value = load_widened(in + offset);
      if constexpr (!std::is_same_v<T, float>) hn::Store(value, df, widened + offset);
      return hn::And(hn::BitCast(di, value), hn::Set(di, MAGNITUDE));
    };
    VI maxima[LANES];
    for (std::size_t block = 0; block < LANES; ++block) {
      maxima[block] = load(block * BLOCK);
      for (std::size_t v = 1; v < VECTORS; ++v) {
        maxima[block] = hn::Max(maxima[block], load(block * BLOCK + v * LANES));
      }
    }
    const float* floats = widened;
    if constexpr (std::is_same_v<T, float>) floats = in;
    const VI maximum = maxima_of_blocks(di, maxima);
    const VI scale = scale_of_maxima(di, maximum);
    const VI exponent_shift = hn::ShiftLeft<23>(scale);
    alignas(64) std::int32_t normal_bias[LANES];
    alignas(64) std::int32_t subnormal_below[LANES];
    alignas(64) std::int32_t multiplier[LANES];
    hn::Store(hn::Sub(hn::Set(di, ROUND_AND_REBIAS), exponent_shift), di, normal_bias);
    hn::Store(hn::Add(hn::Set(di, MIN_NORMAL), exponent_shift), di, subnormal_below);
    hn::Store(hn::Sub(hn::Set(di, 127 << 23), exponent_shift), di, multiplier);
    const auto in_range =
        hn::And(hn::Lt(maximum, hn::Set(di, INFINITE)), hn::Lt(scale, hn::Set(di, F143_MAX_SCALE)));
    alignas(64) std::int32_t block_scale[LANES];
    hn::Store(scale, di, block_scale);
    const bool all_in_range = hn::AllTrue(di, in_range);
    alignas(64) std::int32_t block_in_range[LANES];
    if (!all_in_range) hn::Store(hn::VecFromMask(di, in_range), di, block_in_range);
    for (std::size_t block = 0; block < LANES; ++block) {
      const float* block_in = floats + block * BLOCK;
      std::uint8_t* block_out = out + block * BLOCK;
      if (HWY_LIKELY(all_in_range) || block_in_range[block] != 0) {
        const BlockConstants constants{
            .normal_bias = hn::Set(di, normal_bias[block]),
            .subnormal_below = hn::Set(di, subnormal_below[block]),
            .multiplier = hn::BitCast(df, hn::Set(di, multiplier[block]))};
        for (std::size_t v = 0; v < VECTORS; ++v) {
          const VI code =
              encode_in_range(di, hn::BitCast(di, hn::LoadU(df, block_in + v * LANES)), constants);
          const auto encoded = hn::U8FromU32(hn::BitCast(DU(), code));
          if constexpr (STREAM) {
            hn::Stream(encoded, D8(), block_out + v * LANES);
          } else {
            hn::StoreU(encoded, D8(), block_out + v * LANES);
          }
        }
        scales[group * LANES + block] = static_cast<std::int8_t>(block_scale[block]);
      } else {
        scales[group * LANES + block] = quantize_block(block_in, BLOCK, block_out);
      }
    }
  }
  return groups * LANES;
}

// `quantize_block_groups` for the block sizes it takes; 0 blocks done for the others.
template <class T>
std::size_t quantize_groups(const T* values, std::size_t block_size, std::size_t blocks,
                            std::uint8_t* bytes, std::int8_t* scales, bool stream) {
  const std::size_t lanes = hn::Lanes(DF());
  if (block_size % lanes != 0) return 0;
  const auto groups = [&]<std::size_t VECTORS>() {
    return stream ? quantize_block_groups<VECTORS, true>(values, blocks, bytes, scales)
                  : quantize_block_groups<VECTORS, false>(values, blocks, bytes, scales);
  };
  switch (block_size / lanes) {
    case 1:
      return groups.template operator()<1>();
    case 2:
      return groups.template operator()<2>();
    case 4:
      return groups.template operator()<4>();
    case 8:
      return groups.template operator()<8>();
    default:
      return 0;
  }
}

// Streaming stores write whole 16-byte vectors to aligned addresses: where a vector's bytes are
// 16, every store of the block groups lands on such an address when the output starts on one.
bool streams_bytes(std::span<std::uint8_t> bytes, std::size_t block_size) {
  return hn::MaxLanes(D8()) == 16 && block_size % hn::Lanes(DF()) == 0 &&
         bytes.size_bytes() >= STREAMING_BYTES &&
         reinterpret_cast<std::uintptr_t>(bytes.data()) % 16 == 0;
}

// The caller flushes what `stream` wrote.
void quantize_float_blocks(std::span<const float> values, std::size_t block_size,
                           std::span<std::uint8_t> bytes, std::span<std::int8_t> scales,
                           bool stream) {
  const std::size_t done = quantize_groups(values.data(), block_size, values.size() / block_size,
                                           bytes.data(), scales.data(), stream);
  for (std::size_t block = done; block < scales.size(); ++block) {
    const std::size_t start = block * block_size;
    const std::size_t count = std::min(block_size, values.size() - start);
    scales[block] = quantize_block(values.data() + start, count, bytes.data() + start);
  }
}

void quantize_blocks_simd(std::span<const float> values, std::size_t block_size,
                          std::span<std::uint8_t> bytes, std::span<std::int8_t> scales) {
  const bool stream = streams_bytes(bytes, block_size);
  quantize_float_blocks(values, block_size, bytes, scales, stream);
  if (stream) hwy::FlushStream();
}

// Bytes decode without a table: the seven magnitude bits shifted to the top of a float's exponent
// and mantissa fields make the float value(b) x 2^-119 (a float subnormal for the format's
// subnormals), and 2^119 undoes that exactly. The block scale is then applied as the scalar codec
// applies it, so rounding and underflow agree, and the sign is set last.
HWY_INLINE hn::Vec<DF> decode_codes(const std::uint8_t* in, hn::Vec<DF> factors) {
  const DF df;
  const DI di;
  const VI code = hn::PromoteTo(di, hn::LoadU(D8(), in));
  const auto low = hn::BitCast(df, hn::ShiftLeft<20>(hn::And(code, hn::Set(di, 0x7F))));
  const auto magnitude = hn::Mul(hn::Mul(low, hn::Set(df, exact_pow2(119))), factors);
  const auto sign = hn::BitCast(df, hn::ShiftLeft<24>(hn::And(code, hn::Set(di, 0x80))));
  const auto is_nan = hn::RebindMask(df, hn::Eq(code, hn::Set(di, F143_NANOO)));
  return hn::IfThenElse(is_nan, hn::Set(df, std::numeric_limits<float>::quiet_NaN()),
                        hn::Or(magnitude, sign));
}

// The streaming decode, for blocks of at least one vector: stores go to vector-aligned addresses,
// so a vector may straddle two blocks and takes the first lanes' factor from one and the rest
// from the next. Values before the first aligned address and after the last whole vector go
// through the scalar codec.
void dequantize_streaming(std::span<const std::uint8_t> bytes, std::span<const std::int8_t> scales,
                          std::size_t block_size, std::span<float> values) {
  const DF df;
  const std::size_t lanes = hn::Lanes(df);
  const std::size_t count = values.size();
  float* out = values.data();
  const std::uint8_t* in = bytes.data();
  const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(out) % (lanes * sizeof(float));
  const std::size_t head = std::min(
      count, (lanes * sizeof(float) - misalignment) % (lanes * sizeof(float)) / sizeof(float));
  const auto scalar = [&](std::size_t i) {
    out[i] = decode(in[i], exact_pow2(scales[i / block_size]));
  };
  for (std::size_t i = 0; i < head; ++i) scalar(i);
  std::size_t block = head / block_size;
  std::size_t offset = head % block_size;
  std::size_t i = head;
  for (; i + lanes <= count; i += lanes) {
    auto factors = hn::Set(df, exact_pow2(scales[block]));
    if (const std::size_t in_block = block_size - offset; in_block < lanes) {
      factors = hn::IfThenElse(hn::FirstN(df, in_block), factors,
                               hn::Set(df, exact_pow2(scales[block + 1])));
    }
    hn::Stream(decode_codes(in + i, factors), df, out + i);
    offset += lanes;
    if (offset >= block_size) {
      offset -= block_size;
      ++block;
    }
  }
  for (; i < count; ++i) scalar(i);
  hwy::FlushStream();
}

// Block by block with ordinary stores, for outputs that stay in the caches.
void decode_float_blocks(std::span<const std::uint8_t> bytes, std::span<const std::int8_t> scales,
                         std::size_t block_size, std::span<float> values) {
  const DF df;
  const std::size_t lanes = hn::Lanes(df);
  for (std::size_t block = 0; block < scales.size(); ++block) {
    const std::size_t start = block * block_size;
    const std::size_t count = std::min(block_size, bytes.size() - start);
    const std::size_t whole = count - count % lanes;
    const std::uint8_t* in = bytes.data() + start;
    float* out = values.data() + start;
    const float factor = exact_pow2(scales[block]);
    const auto factors = hn::Set(df, factor);
    for (std::size_t i = 0; i < whole; i += lanes) {
      hn::StoreU(decode_codes(in + i, factors), df, out + i);
    }
    for (std::size_t i = whole; i < count; ++i) out[i] = decode(in[i], factor);
  }
}

void dequantize_blocks_simd(std::span<const std::uint8_t> bytes,
                            std::span<const std::int8_t> scales, std::size_t block_size,
                            std::span<float> values) {
  if (block_size >= hn::Lanes(DF()) && values.size_bytes() >= STREAMING_BYTES) {
    dequantize_streaming(bytes, scales, block_size, values);
    return;
  }
  decode_float_blocks(bytes, scales, block_size, values);
}

// `to_f16` lane by lane, in the low half of each lane. Below float16's normal range, adding 0.5,
// whose unit in the last place is 2^-24, rounds the magnitude to a multiple of 2^-24, half to
// even, and leaves the multiple in the low mantissa bits.
HWY_INLINE VI narrowed_bits(VI bits, Float16 /*type*/) {
  const DF df;
  const DI di;
  const VI magnitude = hn::And(bits, hn::Set(di, MAGNITUDE));
  const VI sign =
      hn::And(hn::BitCast(di, hn::ShiftRight<16>(hn::BitCast(DU(), bits))), hn::Set(di, 0x8000));
  const VI odd = hn::And(hn::ShiftRight<13>(magnitude), hn::Set(di, 1));
  const VI normal =
      hn::ShiftRight<13>(hn::Add(hn::Add(magnitude, hn::Set(di, 0xFFF - ((127 - 15) << 23))), odd));
  const VI subnormal =
      hn::Sub(hn::BitCast(di, hn::Add(hn::BitCast(df, magnitude), hn::Set(df, 0.5F))),
              hn::Set(di, static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(0.5F))));
  VI code =
      hn::IfThenElse(hn::Lt(magnitude, hn::Set(di, static_cast<std::int32_t>(F16_MIN_NORMAL_BITS))),
                     subnormal, normal);
  code =
      hn::IfThenElse(hn::Lt(magnitude, hn::Set(di, static_cast<std::int32_t>(F16_OVERFLOW_BITS))),
                     code, hn::Set(di, 0x7C00));
  const VI quiet_nan =
      hn::Or(hn::And(hn::ShiftRight<13>(magnitude), hn::Set(di, 0x3FF)), hn::Set(di, 0x7E00));
  code = hn::IfThenElse(hn::Gt(magnitude, hn::Set(di, INFINITE)), quiet_nan, code);
  return hn::Or(code, sign);
}

// `to_bf16` lane by lane (`round_to_bf16`), in the low half of each lane.
HWY_INLINE VI narrowed_bits(VI bits, BFloat16 /*type*/) {
  const DI di;
  const VI upper = hn::BitCast(di, hn::ShiftRight<16>(hn::BitCast(DU(), bits)));
  const VI rounded = hn::BitCast(
      di, hn::ShiftRight<16>(hn::BitCast(
              DU(), hn::Add(hn::Add(bits, hn::Set(di, 0x7FFF)), hn::And(upper, hn::Set(di, 1))))));
  const VI magnitude = hn::And(bits, hn::Set(di, MAGNITUDE));
  return hn::IfThenElse(hn::Gt(magnitude, hn::Set(di, INFINITE)), hn::Or(upper, hn::Set(di, 0x40)),
                        rounded);
}

template <class Half>
void widen_values(std::span<const Half> from, float* to) {
  const DF df;
  const std::size_t lanes = hn::Lanes(df);
  const std::size_t whole = from.size() - from.size() % lanes;
  for (std::size_t i = 0; i < whole; i += lanes) hn::StoreU(load_widened(&from[i]), df, to + i);
  for (std::size_t i = whole; i < from.size(); ++i) to[i] = to_f32(from[i]);
}

template <class Half>
void narrow_values(const float* from, std::span<Half> to) {
  const DF df;
  const DI di;
  const std::size_t lanes = hn::Lanes(df);
  const std::size_t whole = to.size() - to.size() % lanes;
  for (std::size_t i = 0; i < whole; i += lanes) {
    const VI bits = narrowed_bits(hn::BitCast(di, hn::LoadU(df, from + i)), Half{});
    hn::StoreU(hn::DemoteTo(D16(), bits), D16(), &to[i].bits);
  }
  for (std::size_t i = whole; i < to.size(); ++i) to[i] = narrow_scalar<Half>(from[i]);
}

#endif

// The 16-bit loops, for every target. Whole groups of blocks widen their values as they load
// them; the blocks left over go through the float32 loops a chunk at a time, as many whole blocks
// as `scratch` holds.
template <class Half>
void quantize_half_blocks(std::span<const Half> values, std::size_t block_size,
                          std::span<std::uint8_t> bytes, std::span<std::int8_t> scales,
                          std::span<float> scratch) {
  const bool stream = streams_bytes(bytes, block_size);
  const std::size_t done = quantize_groups(values.data(), block_size, values.size() / block_size,
                                           bytes.data(), scales.data(), stream);
  if (stream) hwy::FlushStream();
  const std::size_t chunk = std::max<std::size_t>(1, scratch.size() / block_size) * block_size;
  for (std::size_t start = done * block_size; start < values.size(); start += chunk) {
    const std::size_t count = std::min(chunk, values.size() - start);
    widen_values(values.subspan(start, count), scratch.data());
    quantize_float_blocks(scratch.first(count), block_size, bytes.subspan(start, count),
                          scales.subspan(start / block_size, quarn::div_ceil(count, block_size)),
                          false);
  }
}

// Decoded a chunk of whole blocks at a time into `scratch`, then narrowed.
template <class Half>
void dequantize_half_blocks(std::span<const std::uint8_t> bytes,
                            std::span<const std::int8_t> scales, std::size_t block_size,
                            std::span<Half> values, std::span<float> scratch) {
  const std::size_t chunk = std::max<std::size_t>(1, scratch.size() / block_size) * block_size;
  for (std::size_t start = 0; start < values.size(); start += chunk) {
    const std::size_t count = std::min(chunk, values.size() - start);
    decode_float_blocks(bytes.subspan(start, count),
                        scales.subspan(start / block_size, quarn::div_ceil(count, block_size)),
                        block_size, scratch.first(count));
    narrow_values(scratch.data(), values.subspan(start, count));
  }
}

void quantize_f16_blocks_simd(std::span<const Float16> values, std::size_t block_size,
                              std::span<std::uint8_t> bytes, std::span<std::int8_t> scales,
                              std::span<float> scratch) {
  quantize_half_blocks(values, block_size, bytes, scales, scratch);
}

void quantize_bf16_blocks_simd(std::span<const BFloat16> values, std::size_t block_size,
                               std::span<std::uint8_t> bytes, std::span<std::int8_t> scales,
                               std::span<float> scratch) {
  quantize_half_blocks(values, block_size, bytes, scales, scratch);
}

void dequantize_f16_blocks_simd(std::span<const std::uint8_t> bytes,
                                std::span<const std::int8_t> scales, std::size_t block_size,
                                std::span<Float16> values, std::span<float> scratch) {
  dequantize_half_blocks(bytes, scales, block_size, values, scratch);
}

void dequantize_bf16_blocks_simd(std::span<const std::uint8_t> bytes,
                                 std::span<const std::int8_t> scales, std::size_t block_size,
                                 std::span<BFloat16> values, std::span<float> scratch) {
  dequantize_half_blocks(bytes, scales, block_size, values, scratch);
}

void widen_f16_simd(std::span<const Float16> from, std::span<float> to) {
  widen_values(from, to.data());
}

void widen_bf16_simd(std::span<const BFloat16> from, std::span<float> to) {
  widen_values(from, to.data());
}

void narrow_f16_simd(std::span<const float> from, std::span<Float16> to) {
  narrow_values(from.data(), to);
}

void narrow_bf16_simd(std::span<const float> from, std::span<BFloat16> to) {
  narrow_values(from.data(), to);
}

}  // namespace HWY_NAMESPACE
}  // namespace quarn_runtime::blocked_data::detail
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace quarn_runtime::blocked_data::detail {

HWY_EXPORT(quantize_blocks_simd);
HWY_EXPORT(dequantize_blocks_simd);
HWY_EXPORT(quantize_f16_blocks_simd);
HWY_EXPORT(quantize_bf16_blocks_simd);
HWY_EXPORT(dequantize_f16_blocks_simd);
HWY_EXPORT(dequantize_bf16_blocks_simd);
HWY_EXPORT(widen_f16_simd);
HWY_EXPORT(widen_bf16_simd);
HWY_EXPORT(narrow_f16_simd);
HWY_EXPORT(narrow_bf16_simd);

void quantize_blocks(std::span<const float> values, std::size_t block_size,
                     std::span<std::uint8_t> bytes, std::span<std::int8_t> scales) noexcept {
  HWY_DYNAMIC_DISPATCH(quantize_blocks_simd)(values, block_size, bytes, scales);
}

void dequantize_blocks(std::span<const std::uint8_t> bytes, std::span<const std::int8_t> scales,
                       std::size_t block_size, std::span<float> values) noexcept {
  HWY_DYNAMIC_DISPATCH(dequantize_blocks_simd)(bytes, scales, block_size, values);
}

void quantize_blocks(std::span<const Float16> values, std::size_t block_size,
                     std::span<std::uint8_t> bytes, std::span<std::int8_t> scales,
                     std::span<float> scratch) noexcept {
  HWY_DYNAMIC_DISPATCH(quantize_f16_blocks_simd)(values, block_size, bytes, scales, scratch);
}

void quantize_blocks(std::span<const BFloat16> values, std::size_t block_size,
                     std::span<std::uint8_t> bytes, std::span<std::int8_t> scales,
                     std::span<float> scratch) noexcept {
  HWY_DYNAMIC_DISPATCH(quantize_bf16_blocks_simd)(values, block_size, bytes, scales, scratch);
}

void dequantize_blocks(std::span<const std::uint8_t> bytes, std::span<const std::int8_t> scales,
                       std::size_t block_size, std::span<Float16> values,
                       std::span<float> scratch) noexcept {
  HWY_DYNAMIC_DISPATCH(dequantize_f16_blocks_simd)(bytes, scales, block_size, values, scratch);
}

void dequantize_blocks(std::span<const std::uint8_t> bytes, std::span<const std::int8_t> scales,
                       std::size_t block_size, std::span<BFloat16> values,
                       std::span<float> scratch) noexcept {
  HWY_DYNAMIC_DISPATCH(dequantize_bf16_blocks_simd)(bytes, scales, block_size, values, scratch);
}

void widen(std::span<const Float16> from, std::span<float> to) noexcept {
  HWY_DYNAMIC_DISPATCH(widen_f16_simd)(from, to);
}

void widen(std::span<const BFloat16> from, std::span<float> to) noexcept {
  HWY_DYNAMIC_DISPATCH(widen_bf16_simd)(from, to);
}

void narrow(std::span<const float> from, std::span<Float16> to) noexcept {
  HWY_DYNAMIC_DISPATCH(narrow_f16_simd)(from, to);
}

void narrow(std::span<const float> from, std::span<BFloat16> to) noexcept {
  HWY_DYNAMIC_DISPATCH(narrow_bf16_simd)(from, to);
}

std::vector<CodecTarget> supported_codec_targets() {
  std::vector<CodecTarget> targets;
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    targets.push_back({.id = target, .name = hwy::TargetName(target)});
  }
  return targets;
}

ForcedCodecTarget::ForcedCodecTarget(const CodecTarget& target) {
  hwy::SetSupportedTargetsForTest(target.id);
}

ForcedCodecTarget::~ForcedCodecTarget() {
  hwy::SetSupportedTargetsForTest(0);
}

}  // namespace quarn_runtime::blocked_data::detail
#endif
