/*
 * Exercises the .npy reader and writer and the raw buffer helpers. Arrays written to memory must
 * match NumPy's header byte for byte and parse back unchanged. Malformed files must fail with
 * exact messages prefixed by the file name. npy_file builds files by hand so the parser can be fed
 * headers the writer never produces, such as other versions or bad keys. The file-based calls run
 * in a temporary directory that each TempDir test gets afresh.
 */
#include "quarn/io/npy.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "quarn/io/raw_buffer.hpp"

namespace {

using quarn_io::NpyArray;

// The span views the string's storage, so the string must outlive it; each caller uses it within
// the same full expression or while the string is still in scope.
std::span<const std::byte> as_bytes(const std::string& text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// Writes the array to an in-memory stream and returns the bytes, so tests can inspect the exact
// file contents.
template <class T>
std::string written(const NpyArray<T>& array) {
  std::ostringstream out;
  quarn_io::write_npy<T>(out, array.shape, array.values);
  return out.str();
}

// A file with `header` as its dictionary, padded as NumPy pads it, followed by `data`.
std::string npy_file(std::string header, const std::string& data, char version = 1) {
  // The 6-byte magic and 2-byte version are followed by a header length of 2 bytes in version 1
  // and 4 bytes in versions 2 and 3.
  const std::size_t preamble = version == 1 ? 10 : 12;
  // Pads with spaces so the preamble, dictionary and final newline end on a multiple of 64: a
  // 59-character dictionary in version 1 gets (64 - 70 % 64) % 64 = 58 spaces, which puts the
  // newline at byte 127.
  header.append((64 - (preamble + header.size() + 1) % 64) % 64, ' ');
  header += '\n';
  // Only the major version varies here; the minor version is always zero.
  std::string file = std::string("\x93NUMPY") + version + '\0';
  // The length, which includes the padding and newline, goes little-endian into the 2 or 4 bytes
  // after the version.
  for (std::size_t i = 0; i < preamble - 8; ++i) {
    file += static_cast<char>((header.size() >> (8 * i)) & 0xFF);
  }
  return file + header + data;
}

class TempDir : public testing::Test {
 protected:
  void SetUp() override {
    // Naming the directory after the running test keeps tests from sharing files; TearDown removes
    // it with everything in it.
    dir_ =
        std::filesystem::temp_directory_path() /
        ("quarn_npy_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST(Npy, WritesTheHeaderNumPyWrites) {
  const NpyArray<float> array{.shape = {2, 3}, .values = {1, 2, 3, 4, 5, 6}};
  const std::string file = written(array);
  const std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': (2, 3), }";
  // The 59-character dictionary pads to a 128-byte header, which is followed by six 4-byte floats.
  ASSERT_EQ(file.size(), 128U + 24U);
  // Magic, version 1.0, then the header length 118 little-endian, which is the byte 'v' followed
  // by a zero.
  EXPECT_EQ(file.substr(0, 10), std::string("\x93NUMPY\x01\x00v\x00", 10));
  EXPECT_EQ(file.substr(10, header.size()), header);
  EXPECT_EQ(file[127], '\n');
  EXPECT_EQ(file.substr(10 + header.size(), 117 - header.size()),
            std::string(117 - header.size(), ' '));
  // One-byte types use '|' for no byte order, and a one-dimensional shape keeps the tuple's
  // trailing comma.
  EXPECT_EQ(written(NpyArray<std::uint8_t>{.shape = {3}, .values = {1, 2, 3}}).substr(10, 57),
            "{'descr': '|u1', 'fortran_order': False, 'shape': (3,), }");
}

TEST(Npy, RoundTripsEveryTypeAndShape) {
  // Negative zero, infinity and the smallest float subnormal are among the values round-tripped.
  const NpyArray<float> floats{
      .shape = {2, 2}, .values = {-0.0F, std::numeric_limits<float>::infinity(), 1e-45F, 3.5F}};
  // An empty shape is a scalar holding one value; shape {0, 4} holds none.
  const NpyArray<std::int8_t> scalar{.shape = {}, .values = {-32}};
  const NpyArray<std::uint8_t> empty{.shape = {0, 4}, .values = {}};
  const NpyArray<std::uint8_t> codes{.shape = {5}, .values = {0, 0x80, 0x7F, 0xFF, 1}};
  // Takes the element type from the array's values, so one lambda serves every NpyArray type.
  auto round_trip = [](const auto& array) {
    using T = typename std::decay_t<decltype(array.values)>::value_type;
    return quarn_io::parse_npy<T>(as_bytes(written(array)), "a.npy");
  };
  EXPECT_EQ(round_trip(floats), floats);
  EXPECT_EQ(round_trip(scalar), scalar);
  EXPECT_EQ(round_trip(empty), empty);
  EXPECT_EQ(round_trip(codes), codes);
  // Versions 2 and 3 differ only in the width of the header length.
  const auto v3 = quarn_io::parse_npy<std::int8_t>(
      as_bytes(npy_file("{'descr': '|i1', 'fortran_order': False, 'shape': (2,)}", "\x01\xff", 3)),
      "a.npy");
  EXPECT_EQ(v3, (NpyArray<std::int8_t>{.shape = {2}, .values = {1, -1}}));
}

TEST(Npy, RejectsBrokenFilesWithExactMessages) {
  const std::string ok_header = "{'descr': '<f4', 'fortran_order': False, 'shape': (2,), }";
  // Eight zero bytes are exactly the data of the two float32 values that a (2,) shape asks for, so
  // the cases using them fail only on their header.
  const std::string eight(8, '\0');
  struct Case {
    std::string name;
    std::string file;
    std::string message;
  };
  // For the size cases, 4294967296 squared is 2^64 elements, and 2305843009213693952 is 2^61
  // elements, whose 2^63 bytes miss 63 bits by one. A zero dimension does not excuse another
  // dimension that is too large on its own. A long descr is quoted only up to 64 characters and
  // then '...'.
  const std::vector<Case> cases = {
      {"empty file", "", "a.npy: not a .npy file: wrong magic"},
      {"wrong magic", "\x93NUMPZ\x01\x00", "a.npy: not a .npy file: wrong magic"},
      {"version", npy_file(ok_header, eight, 4), "a.npy: unsupported .npy format version 4.0"},
      {"short preamble", std::string("\x93NUMPY\x02\x00\x10", 9), "a.npy: truncated .npy header"},
      {"short header", npy_file(ok_header, "").substr(0, 40), "a.npy: truncated .npy header"},
      {"float64", npy_file("{'descr': '<f8', 'fortran_order': False, 'shape': (1,), }", eight),
       "a.npy: unsupported dtype '<f8': expected '<f4' (float32)"},
      {"big-endian", npy_file("{'descr': '>f4', 'fortran_order': False, 'shape': (2,), }", eight),
       "a.npy: unsupported dtype '>f4': expected '<f4' (float32)"},
      {"fortran", npy_file("{'descr': '<f4', 'fortran_order': True, 'shape': (2,), }", eight),
       "a.npy: unsupported order: Fortran order"},
      {"negative", npy_file("{'descr': '<f4', 'fortran_order': False, 'shape': (-2,), }", eight),
       "a.npy: unsupported shape: negative dimension"},
      {"overflow",
       npy_file("{'descr': '<f4', 'fortran_order': False, 'shape': (4294967296, 4294967296), }",
                eight),
       "a.npy: unsupported shape: its size in bytes does not fit 63 bits"},
      // An empty array whose other dimensions NumPy could not hold all the same.
      {"empty but too large",
       npy_file("{'descr': '<f4', 'fortran_order': False, 'shape': (0, 18446744073709551615), }",
                ""),
       "a.npy: unsupported shape: its size in bytes does not fit 63 bits"},
      {"just too large",
       npy_file("{'descr': '<f4', 'fortran_order': False, 'shape': (2305843009213693952,), }", ""),
       "a.npy: unsupported shape: its size in bytes does not fit 63 bits"},
      {"long descr",
       npy_file(
           "{'descr': '" + std::string(60000, 'x') + "', 'fortran_order': False, 'shape': (2,), }",
           eight),
       "a.npy: unsupported dtype '" + std::string(64, 'x') + "...': expected '<f4' (float32)"},
      {"not a tuple", npy_file("{'descr': '<f4', 'fortran_order': False, 'shape': (2), }", eight),
       "a.npy: malformed .npy header at offset 53: 'shape' is not a tuple"},
      {"unknown key", npy_file("{'descr': '<f4', 'fortran': False, 'shape': (2,), }", eight),
       "a.npy: malformed .npy header at offset 28: unknown key 'fortran'"},
      {"missing key", npy_file("{'descr': '<f4', 'shape': (2,), }", eight),
       "a.npy: malformed .npy header: no key 'fortran_order'"},
      {"truncated data", npy_file(ok_header, "\x01\x02\x03\x04\x05"),
       "a.npy: truncated data: 5 bytes for 2 float32 values of 4 bytes"},
      {"trailing data", npy_file(ok_header, eight + "x"), "a.npy: 1 bytes after the array data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every file is parsed as float32; in the data cases, five bytes are three short of two
    // values' eight, and nine leave one over.
    const auto array = quarn_io::parse_npy<float>(as_bytes(c.file), "a.npy");
    ASSERT_FALSE(array.has_value());
    EXPECT_EQ(array.error().message(), c.message);
  }
  // The one-byte types also accept other byte-order marks, and must not read one that is absent.
  const auto no_type = npy_file("{'descr': '', 'fortran_order': False, 'shape': (2,), }", "ab");
  EXPECT_EQ(quarn_io::parse_npy<std::uint8_t>(as_bytes(no_type), "a.npy").error().message(),
            "a.npy: unsupported dtype '': expected '|u1' (uint8)");
  EXPECT_EQ(quarn_io::parse_npy<std::int8_t>(as_bytes(no_type), "a.npy").error().message(),
            "a.npy: unsupported dtype '': expected '|i1' (int8)");
}

TEST_F(TempDir, FilesRoundTripAndReportTheirErrors) {
  const NpyArray<float> array{.shape = {3, 1}, .values = {0.5F, -2.0F, 1e30F}};
  const auto path = dir_ / "w.npy";
  // The written file is read back whole and then reused for the error cases below.
  ASSERT_TRUE(quarn_io::write_npy<float>(path, array.shape, array.values));
  EXPECT_EQ(quarn_io::read_npy<float>(path), array);

  // The file reader checks the same things as the byte parser, without reading data first.
  const auto codes = quarn_io::read_npy<std::uint8_t>(path);
  ASSERT_FALSE(codes.has_value());
  EXPECT_EQ(codes.error().message(),
            path.string() + ": unsupported dtype '<f4': expected '|u1' (uint8)");
  // Dropping the last byte leaves 11 of the 12 data bytes that three float32 values need.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 1);
  EXPECT_EQ(quarn_io::read_npy<float>(path).error().message(),
            path.string() + ": truncated data: 11 bytes for 3 float32 values of 4 bytes");
  EXPECT_EQ(quarn_io::read_npy<float>(dir_ / "missing.npy").error().message(),
            (dir_ / "missing.npy").string() + ": cannot open file");

  const std::vector<std::uint64_t> wrong_shape{2, 2};
  // Shape {2, 2} needs 4 values but only 3 are given.
  EXPECT_EQ(quarn_io::write_npy<float>(path, wrong_shape, array.values).error().message(),
            path.string() + ": shape holds 4 elements for 3 values");

  const std::vector<std::uint8_t> bytes{1, 0, 0, 0, 0xFF};
  ASSERT_TRUE(quarn_io::write_raw_buffer(dir_ / "result.bin", bytes));
  EXPECT_EQ(quarn_io::read_raw_buffer(dir_ / "result.bin"), bytes);
  EXPECT_EQ(quarn_io::read_raw_buffer(dir_ / "nothing.bin").error().message(),
            (dir_ / "nothing.bin").string() + ": cannot open file");
  // Ranges are read one after another, repeats and all; one past the end is no short read.
  using Bytes = quarn::Range<std::uint64_t>;
  // Ranges are half-open: {3, 5} yields bytes 3 and 4 (0, 0xFF), {0, 2} yields 1 and 0, {1, 1}
  // yields nothing, and the repeated {0, 2} yields 1 and 0 again.
  const std::vector<Bytes> ranges{{3, 5}, {0, 2}, {1, 1}, {0, 2}};
  EXPECT_EQ(quarn_io::read_raw_ranges(dir_ / "result.bin", ranges),
            (std::vector<std::uint8_t>{0, 0xFF, 1, 0, 1, 0}));
  EXPECT_EQ(quarn_io::raw_buffer_size(dir_ / "result.bin"), 5U);
  // {4, 6} asks for byte 5 of a 5-byte file, one byte past its end.
  const std::vector<Bytes> past_end{{4, 6}};
  EXPECT_EQ(quarn_io::read_raw_ranges(dir_ / "result.bin", past_end).error().message(),
            (dir_ / "result.bin").string() + ": cannot read file");
  EXPECT_EQ(quarn_io::raw_buffer_size(dir_ / "nothing.bin").error().message(),
            (dir_ / "nothing.bin").string() + ": cannot open file");
}

}  // namespace
