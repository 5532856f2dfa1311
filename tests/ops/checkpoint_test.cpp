// quantize-checkpoint and dequantize-checkpoint: every tensor's codes and scales are the codec's,
// everything else is carried over byte for byte, and faults are refused naming the tensor.

#include "quarn/ops/checkpoint.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "quarn/io/safetensors.hpp"
#include "quarn/runtime/blocked_data/block_quantize.hpp"

namespace quarn_ops {
namespace {

namespace fs = std::filesystem;
namespace blocked = quarn_runtime::blocked_data;
using quarn_io::SafetensorsDtype;
using quarn_io::SafetensorsHeader;
using quarn_io::SafetensorsTensor;

// A tensor to write: its header entry (ranges laid out by the writer) and its bytes.
struct Tensor {
  // Only the name, dtype and shape need to be set here. write_checkpoint lays out the ranges on
  // its own copies of the entries, so this entry keeps whatever begin and end it was built with.
  SafetensorsTensor entry;
  // These must be exactly as long as the writer's layout expects for the entry's dtype and shape,
  // because write_checkpoint appends the bytes of every tensor back to back after the header, with
  // nothing between them.
  std::vector<std::byte> bytes;
};

// Reads the whole file into one string, so a test can compare two outputs byte for byte or cut
// tensor ranges out of the file.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Builds a file as the reader expects one: first the ranges are laid out, then the formatted
// header with `metadata` is written, then each tensor's bytes follow in the same order as
// `tensors`.
void write_checkpoint(const fs::path& path, std::vector<Tensor> tensors,
                      const std::map<std::string, std::string>& metadata) {
  std::vector<SafetensorsTensor> entries;
  for (const Tensor& tensor : tensors) entries.push_back(tensor.entry);
  // A gtest ASSERT inside a void helper only returns from the helper. The calling test goes on
  // running, with a missing or partly written file.
  ASSERT_TRUE(quarn_io::lay_out_safetensors(entries, path.string()));
  const auto prefix = quarn_io::format_safetensors_header(entries, metadata, path.string());
  ASSERT_TRUE(prefix) << prefix.error().message();
  std::ofstream out(path, std::ios::binary);
  // The formatted prefix goes first. The tensor bytes after it must come in the order the entries
  // were laid out, or the recorded ranges would point at the wrong data.
  out << *prefix;
  for (const Tensor& tensor : tensors) {
    out.write(reinterpret_cast<const char*>(tensor.bytes.data()),
              static_cast<std::streamsize>(tensor.bytes.size()));
  }
}

// The header of `path` and each tensor's bytes, by name.
struct Checkpoint {
  SafetensorsHeader header;
  std::map<std::string, std::vector<std::byte>> bytes;

  // A linear search by name. A missing name throws, and gtest reports that as a failure of the
  // running test rather than returning a dangling reference.
  [[nodiscard]] const SafetensorsTensor& entry(const std::string& name) const {
    for (const auto& tensor : header.tensors) {
      if (tensor.name == name) return tensor;
    }
    throw std::out_of_range(name);
  }
};

// Parses the header with the library's reader, then reads the whole file. Each tensor's bytes are
// copied out so that checks can compare them by name.
Checkpoint read_checkpoint(const fs::path& path) {
  Checkpoint checkpoint;
  auto header = quarn_io::read_safetensors_header(path);
  // Failing to parse the header throws instead of asserting, so that this helper can still return
  // a value.
  if (!header) throw std::runtime_error(header.error().message());
  checkpoint.header = std::move(*header);
  const std::string file = slurp(path);
  for (const auto& tensor : checkpoint.header.tensors) {
    // The tensor's begin and end are offsets counted from data_start, not from the start of the
    // file.
    const auto* data =
        reinterpret_cast<const std::byte*>(file.data() + checkpoint.header.data_start);
    // Tensors with equal begin and end, such as the empty one, get an empty vector.
    checkpoint.bytes[tensor.name].assign(data + tensor.begin, data + tensor.end);
  }
  return checkpoint;
}

// Copies the object representation of `values` in native byte order. Float16 and BFloat16 codes
// therefore land in the file exactly as the codec's types store them.
template <class T>
std::vector<std::byte> bytes_of(const std::vector<T>& values) {
  const auto bytes = std::as_bytes(std::span(values));
  return {bytes.begin(), bytes.end()};
}

// Views the bytes as `T` without copying. The span borrows `bytes`, so the vector must outlive it.
// A trailing partial element is dropped by the integer division.
template <class T>
std::span<const T> values_of(const std::vector<std::byte>& bytes) {
  return {reinterpret_cast<const T*>(bytes.data()), bytes.size() / sizeof(T)};
}

// Floats over many scales, with the specials the codec treats apart.
std::vector<float> weights(std::size_t count, std::uint32_t seed) {
  // The seed makes every run produce the same values, so expected bytes can be recomputed
  // identically from the same call.
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0F, 1.0F);
  // Scaling a normal sample by 2 to a power from -40 to 20 spreads magnitudes over many binades,
  // down into float32 subnormals, so the per-block scales vary widely.
  std::uniform_int_distribution<int> exponent(-40, 20);
  std::vector<float> values(count);
  for (float& value : values) value = std::ldexp(normal(random), exponent(random));
  // The special values replace indices 1 to 3 only when there are at least four values. A shorter
  // tensor holds only ordinary numbers.
  if (count > 3) {
    values[1] = std::numeric_limits<float>::quiet_NaN();
    values[2] = -std::numeric_limits<float>::infinity();
    values[3] = -0.0F;
  }
  return values;
}

// `values` as a tensor of `dtype`, narrowed as a checkpoint would hold them.
std::vector<std::byte> encoded(const std::vector<float>& values, SafetensorsDtype dtype) {
  // F16 and BF16 are narrowed with the codec's own conversions. Every other dtype falls to the
  // default and is written as raw float32, so callers pass only float dtypes.
  switch (dtype) {
    case SafetensorsDtype::F16: {
      std::vector<blocked::Float16> narrow;
      for (const float value : values) narrow.push_back(blocked::to_f16(value));
      return bytes_of(narrow);
    }
    case SafetensorsDtype::BF16: {
      std::vector<blocked::BFloat16> narrow;
      for (const float value : values) narrow.push_back(blocked::to_bf16(value));
      return bytes_of(narrow);
    }
    default:
      return bytes_of(values);
  }
}

// The tensor's values widened to float32.
std::vector<float> widened(const std::vector<std::byte>& bytes, SafetensorsDtype dtype) {
  // This mirrors `encoded`: it recovers the float32 values that the quantizer sees for a source
  // tensor of `dtype`.
  std::vector<float> values;
  switch (dtype) {
    case SafetensorsDtype::F16:
      for (const auto value : values_of<blocked::Float16>(bytes))
        values.push_back(blocked::to_f32(value));
      break;
    case SafetensorsDtype::BF16:
      for (const auto value : values_of<blocked::BFloat16>(bytes))
        values.push_back(blocked::to_f32(value));
      break;
    default: {
      const auto floats = values_of<float>(bytes);
      values.assign(floats.begin(), floats.end());
    }
  }
  return values;
}

class CheckpointOperation : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name make the directory unique per test and per concurrent run. The
    // remove_all first clears anything left by an earlier crash.
    dir_ =
        fs::temp_directory_path() / ("quarn_checkpoint_" + std::to_string(::getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  [[nodiscard]] fs::path path(const std::string& name) const { return dir_ / name; }

  fs::path dir_;
  Progress progress_{false};
};

// A checkpoint of every kind of tensor: selected ones of each float dtype, an odd-sized one whose
// last block is short, and ones left as they are (1-D, integer, scalar, empty).
std::vector<Tensor> mixed_tensors(SafetensorsDtype dtype) {
  // Runs at block size 16: "layers.0/attn.weight" has 1920 values, exactly 120 blocks, while
  // "embed" has 105 values, six full blocks and a last one of 9.
  std::vector<Tensor> tensors;
  const auto add = [&](std::string name, SafetensorsDtype type, std::vector<std::uint64_t> shape,
                       std::vector<std::byte> bytes) {
    tensors.push_back(
        {{.name = std::move(name), .dtype = type, .shape = std::move(shape)}, std::move(bytes)});
  };
  add("layers.0/attn.weight", dtype, {48, 40}, encoded(weights(48 * 40, 1), dtype));
  add("layers.0.norm", dtype, {40}, encoded(weights(40, 2), dtype));
  add("embed", dtype, {7, 3, 5}, encoded(weights(105, 3), dtype));
  add("positions", SafetensorsDtype::I32, {2, 3},
      bytes_of(std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
  add("scale", SafetensorsDtype::F32, {}, bytes_of(std::vector<float>{0.5F}));
  // This tensor is two-dimensional but has no values and no bytes, so it exercises conversion with
  // zero blocks.
  add("nothing", dtype, {0, 4}, {});
  return tensors;
}

TEST_F(CheckpointOperation, RoundTripsEveryDtypeThroughTheCodec) {
  for (const SafetensorsDtype dtype :
       {SafetensorsDtype::F32, SafetensorsDtype::F16, SafetensorsDtype::BF16}) {
    SCOPED_TRACE(std::string(quarn_io::dtype_name(dtype)));
    const std::map<std::string, std::string> metadata{{"format", "pt"}, {"note", "kept"}};
    write_checkpoint(path("in.safetensors"), mixed_tensors(dtype), metadata);
    const Checkpoint source = read_checkpoint(path("in.safetensors"));
    // This value must match the block_size passed below and the "quarn.f143.block_size" record
    // expected in the metadata.
    constexpr std::size_t block = 16;

    const auto summary = quantize_checkpoint(path("in.safetensors"), path("q.safetensors"),
                                             {.block_size = block, .threads = 2}, progress_);
    ASSERT_TRUE(summary) << summary.error().message();
    // The float tensors of two or more dimensions, the empty one among them.
    EXPECT_EQ(summary->converted, 3U);
    // The three copied tensors are the 1-D norm, the I32 positions and the F32 scalar.
    EXPECT_EQ(summary->copied, 3U);
    // 1920 + 105 = 2025 values. The empty tensor adds nothing to the count but is still counted as
    // converted.
    EXPECT_EQ(summary->values, 48U * 40 + 105);
    const Checkpoint quantized = read_checkpoint(path("q.safetensors"));
    EXPECT_EQ(summary->output_bytes, fs::file_size(path("q.safetensors")));

    // The caller's own keys survive alongside the quantizer's records. There is one dtype record
    // per converted tensor, the empty one included, naming its source dtype.
    std::map<std::string, std::string> expected_metadata = metadata;
    expected_metadata["quarn.format"] = "f143-checkpoint";
    expected_metadata["quarn.version"] = "1";
    expected_metadata["quarn.f143.block_size"] = "16";
    for (const char* name : {"layers.0/attn.weight", "embed", "nothing"}) {
      expected_metadata[std::string("quarn.f143.dtype:") + name] = quarn_io::dtype_name(dtype);
    }
    EXPECT_EQ(quantized.header.metadata, expected_metadata);

    for (const char* name : {"layers.0/attn.weight", "embed", "nothing"}) {
      SCOPED_TRACE(name);
      // The expected codes and scales come from running the codec directly on the widened source
      // values. The operation must match them bit for bit.
      const std::vector<float> values = widened(source.bytes.at(name), dtype);
      std::vector<std::uint8_t> codes(values.size());
      std::vector<std::int8_t> scales(blocked::f143_block_count(values.size(), block));
      ASSERT_TRUE(blocked::quantize_f143_blocks(values, block, codes, scales));
      const std::string scales_name = std::string(name) + ".f143_scales";
      EXPECT_EQ(quantized.entry(name).dtype, SafetensorsDtype::U8);
      EXPECT_EQ(quantized.entry(name).shape, source.entry(name).shape);
      EXPECT_EQ(quantized.entry(scales_name).dtype, SafetensorsDtype::I8);
      // Scales are stored as a 1-D I8 tensor with one entry per block, under the tensor's name
      // plus ".f143_scales".
      EXPECT_EQ(quantized.entry(scales_name).shape, std::vector<std::uint64_t>{scales.size()});
      EXPECT_EQ(quantized.bytes.at(name), bytes_of(codes));
      EXPECT_EQ(quantized.bytes.at(scales_name), bytes_of(scales));
    }
    // Tensors that are not converted keep their dtype and bytes unchanged.
    for (const char* name : {"layers.0.norm", "positions", "scale"}) {
      EXPECT_EQ(quantized.entry(name).dtype, source.entry(name).dtype) << name;
      EXPECT_EQ(quantized.bytes.at(name), source.bytes.at(name)) << name;
    }

    // Back to the recorded dtype, and to another one asked for.
    for (const auto wanted :
         {std::optional<SafetensorsDtype>{}, std::optional(SafetensorsDtype::F32)}) {
      const auto decoded_summary = dequantize_checkpoint(
          path("q.safetensors"), path("d.safetensors"), {.dtype = wanted, .threads = 1}, progress_);
      ASSERT_TRUE(decoded_summary) << decoded_summary.error().message();
      EXPECT_EQ(decoded_summary->converted, 3U);
      const Checkpoint decoded = read_checkpoint(path("d.safetensors"));
      // Decoding strips every record that quantize added and leaves the caller's metadata exactly
      // as written.
      EXPECT_EQ(decoded.header.metadata, metadata);
      // The scale tensors are dropped, so the output has as many tensors as the original source.
      ASSERT_EQ(decoded.header.tensors.size(), source.header.tensors.size());
      const SafetensorsDtype out_dtype = wanted.value_or(dtype);
      for (const char* name : {"layers.0/attn.weight", "embed", "nothing"}) {
        const auto codes = values_of<std::uint8_t>(quantized.bytes.at(name));
        const auto scales =
            values_of<std::int8_t>(quantized.bytes.at(std::string(name) + ".f143_scales"));
        // Expected output: the codec decodes the stored codes, and the result is narrowed to the
        // output dtype the same way a source tensor would be.
        std::vector<float> values(codes.size());
        ASSERT_TRUE(blocked::dequantize_f143_blocks(codes, scales, block, values));
        EXPECT_EQ(decoded.entry(name).dtype, out_dtype);
        EXPECT_EQ(decoded.entry(name).shape, source.entry(name).shape);
        EXPECT_EQ(decoded.bytes.at(name), encoded(values, out_dtype)) << name;
      }
      EXPECT_EQ(decoded.bytes.at("positions"), source.bytes.at("positions"));
    }
  }
}

TEST_F(CheckpointOperation, IncludeAndExcludeChooseTheTensorsByName) {
  write_checkpoint(path("in.safetensors"), mixed_tensors(SafetensorsDtype::BF16), {});
  // "layers.*" matches the attention weight and the norm. "*attn*" then takes the attention weight
  // back out, so exclusion wins over inclusion. "embed" matches no include pattern.
  const auto summary =
      quantize_checkpoint(path("in.safetensors"), path("q.safetensors"),
                          {.include = {"layers.*"}, .exclude = {"*attn*"}}, progress_);
  ASSERT_TRUE(summary) << summary.error().message();
  const Checkpoint quantized = read_checkpoint(path("q.safetensors"));
  // Only the 1-D norm: included by name, whatever its dimensions; the attention weight excluded.
  EXPECT_EQ(summary->converted, 1U);
  EXPECT_EQ(quantized.entry("layers.0.norm").dtype, SafetensorsDtype::U8);
  EXPECT_EQ(quantized.entry("layers.0/attn.weight").dtype, SafetensorsDtype::BF16);
  EXPECT_EQ(quantized.entry("embed").dtype, SafetensorsDtype::BF16);
}

TEST_F(CheckpointOperation, TheBytesDoNotDependOnTheThreadsOrTheWindows) {
  // Large enough for two windows per tensor, so that threads share a tensor.
  std::vector<Tensor> tensors;
  // 3 × 1,500,001 = 4,500,003 float32 values. With block size 7 this gives 642,858 blocks, the
  // last of which holds 5 values.
  tensors.push_back({{.name = "big", .dtype = SafetensorsDtype::F32, .shape = {3, 1'500'001}},
                     bytes_of(weights(4'500'003, 9))});
  tensors.push_back({{.name = "copied", .dtype = SafetensorsDtype::U8, .shape = {20'000'001}},
                     std::vector<std::byte>(20'000'001, std::byte{7})});
  write_checkpoint(path("in.safetensors"), std::move(tensors), {});
  std::string first;
  // Each thread count writes to the same output path. All outputs must be identical to the first,
  // including the header and the copied tensor.
  for (const std::uint64_t threads : {1U, 2U, 3U}) {
    ASSERT_TRUE(quantize_checkpoint(path("in.safetensors"), path("q.safetensors"),
                                    {.block_size = 7, .threads = threads}, progress_));
    const std::string bytes = slurp(path("q.safetensors"));
    // The first run's bytes become the reference for the later runs.
    if (first.empty()) first = bytes;
    EXPECT_TRUE(bytes == first) << threads << " threads";
  }
  const Checkpoint quantized = read_checkpoint(path("q.safetensors"));
  const Checkpoint source = read_checkpoint(path("in.safetensors"));
  // The codec is run over the whole tensor in one call. However the operation splits its work, the
  // codes and scales must come out the same.
  const auto values = values_of<float>(source.bytes.at("big"));
  std::vector<std::uint8_t> codes(values.size());
  std::vector<std::int8_t> scales(blocked::f143_block_count(values.size(), 7));
  ASSERT_TRUE(blocked::quantize_f143_blocks(values, 7, codes, scales));
  EXPECT_TRUE(quantized.bytes.at("big") == bytes_of(codes));
  EXPECT_TRUE(quantized.bytes.at("big.f143_scales") == bytes_of(scales));
  EXPECT_TRUE(quantized.bytes.at("copied") == source.bytes.at("copied"));
}

TEST_F(CheckpointOperation, RefusesWhatItCannotConvertNamingTheTensor) {
  const auto f32 = [](std::string name, std::vector<std::uint64_t> shape) {
    // The element count is the product of the extents. An empty shape gives 1, a scalar.
    std::uint64_t count = 1;
    for (const auto extent : shape) count *= extent;
    return Tensor{
        {.name = std::move(name), .dtype = SafetensorsDtype::F32, .shape = std::move(shape)},
        bytes_of(weights(count, 4))};
  };
  struct Case {
    std::string what;
    std::vector<Tensor> tensors;
    std::map<std::string, std::string> metadata;
    std::string message;
  };
  const std::string in = path("in.safetensors").string();
  // Each case must fail as an input error, with a message that starts with the input path and
  // points at the offending name or metadata key. No output file may be created.
  const std::vector<Case> quantize_cases = {
      {"scales name taken",
       {f32("w", {2, 2}), f32("w.f143_scales", {1})},
       {},
       in + ": /w.f143_scales: the name is taken: the scales of tensor \"w\" would need it"},
      {"quantized already",
       {f32("w", {2, 2})},
       {{"quarn.format", "f143-checkpoint"}},
       in + ": /__metadata__/quarn.format: the checkpoint is quantized already"},
  };
  for (const Case& c : quantize_cases) {
    SCOPED_TRACE(c.what);
    // Each case rewrites the same input path, replacing the previous case's file.
    write_checkpoint(in, c.tensors, c.metadata);
    const auto done = quantize_checkpoint(in, path("q.safetensors"), {}, progress_);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind(), ErrorKind::Input);
    EXPECT_EQ(done.error().message(), c.message);
    EXPECT_FALSE(fs::exists(path("q.safetensors")));
  }

  // A consistent record set for tensor "w": 2 × 4 = 8 codes at block size 4 need exactly 2 scales.
  // Each case below breaks one thing.
  const std::map<std::string, std::string> records{{"quarn.format", "f143-checkpoint"},
                                                   {"quarn.version", "1"},
                                                   {"quarn.f143.block_size", "4"},
                                                   {"quarn.f143.dtype:w", "BF16"}};
  // Copies the valid records and overrides one key, so each case differs from a good checkpoint in
  // a single record.
  const auto with = [&](std::string key, std::string value) {
    auto changed = records;
    changed[key] = std::move(value);
    return changed;
  };
  const Tensor codes{{.name = "w", .dtype = SafetensorsDtype::U8, .shape = {2, 4}},
                     std::vector<std::byte>(8)};
  const Tensor scales{{.name = "w.f143_scales", .dtype = SafetensorsDtype::I8, .shape = {2}},
                      std::vector<std::byte>(2)};
  // One scale where the 8 codes at block size 4 need two, so this scale tensor has the wrong
  // shape.
  const Tensor short_scales{{.name = "w.f143_scales", .dtype = SafetensorsDtype::I8, .shape = {1}},
                            std::vector<std::byte>(1)};
  const std::vector<Case> dequantize_cases = {
      {"not quantized",
       {f32("w", {2, 2})},
       {},
       in + ": /__metadata__: not an F143-quantized checkpoint: no \"quarn.format\": "
            "\"f143-checkpoint\" record"},
      {"unknown version",
       {codes, scales},
       with("quarn.version", "2"),
       in + ": /__metadata__/quarn.version: \"2\" is not a version this reader knows (1)"},
      {"block size",
       {codes, scales},
       with("quarn.f143.block_size", "0x10"),
       in + ": /__metadata__/quarn.f143.block_size: \"0x10\" is not a block size from 1 to "
            "1048576"},
      {"recorded dtype",
       {codes, scales},
       with("quarn.f143.dtype:w", "I8"),
       in + ": /__metadata__/quarn.f143.dtype:w: \"I8\" is not a dtype F143 codes decode to "
            "(F32, F16 or BF16)"},
      {"no codes",
       {scales},
       records,
       in + ": /__metadata__/quarn.f143.dtype:w: no U8 tensor \"w\" holds the codes this record "
            "names"},
      {"scales of the wrong shape",
       {codes, short_scales},
       records,
       in + ": /w.f143_scales: the scales of tensor \"w\" must be an I8 tensor of shape [2]"},
  };
  // A refused dequantize must leave no output file behind, just as a refused quantize does.
  for (const Case& c : dequantize_cases) {
    SCOPED_TRACE(c.what);
    write_checkpoint(in, c.tensors, c.metadata);
    const auto done = dequantize_checkpoint(in, path("d.safetensors"), {}, progress_);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind(), ErrorKind::Input);
    EXPECT_EQ(done.error().message(), c.message);
    EXPECT_FALSE(fs::exists(path("d.safetensors")));
  }
}

TEST_F(CheckpointOperation, ATruncatedInputIsAnInputErrorAndTheOutputIsNotWritten) {
  write_checkpoint(path("in.safetensors"), mixed_tensors(SafetensorsDtype::F32), {});
  // Cutting the last byte shortens the final tensor's data, so the header no longer matches the
  // file size.
  fs::resize_file(path("in.safetensors"), fs::file_size(path("in.safetensors")) - 1);
  // This pre-existing output file must come through the failed run byte for byte, which shows that
  // a failed run does not replace or truncate its target.
  write_checkpoint(path("q.safetensors"), {}, {{"previous", "file"}});
  const std::string previous = slurp(path("q.safetensors"));
  const auto done =
      quantize_checkpoint(path("in.safetensors"), path("q.safetensors"), {}, progress_);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), ErrorKind::Input);
  EXPECT_EQ(slurp(path("q.safetensors")), previous);
  // Writing over the input itself is refused before anything is read.
  const auto over =
      quantize_checkpoint(path("q.safetensors"), path("q.safetensors"), {}, progress_);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), ErrorKind::Usage) << over.error().message();
}

}  // namespace
}  // namespace quarn_ops
