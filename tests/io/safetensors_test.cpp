/*
 * Tests the safetensors header code: dtype names and byte sizes, laying tensors out back to back,
 * formatting a header and parsing it back, and the exact messages by which the parser, the
 * formatter and the file reader refuse input. Helpers build a raw file from header text (an 8-byte
 * length, the text, then zero data bytes) and parse it under one file name, so each expected
 * message starts with "m.safetensors: ". Entries are named in messages by a JSON Pointer such as
 * /w/data_offsets. The last test writes real files into a temporary directory of its own and
 * truncates them to check the reader against the file size.
 */
#include "quarn/io/safetensors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using quarn_io::SafetensorsDtype;
using quarn_io::SafetensorsHeader;
using quarn_io::SafetensorsTensor;

// Name given to every parse; each expected message is this name followed by ": ".
constexpr std::string_view FILE_NAME = "m.safetensors";

// A view of the string's own bytes, so it is valid only while `text` lives; parse passes a string
// that outlives the call.
std::span<const std::byte> as_bytes(const std::string& text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// A file of the 8-byte length of `header`, `header` itself and `data_bytes` zero bytes of data.
std::string file_of(std::string_view header, std::size_t data_bytes = 0) {
  // The length is written little-endian, byte i holding bits 8i to 8i+7 of the size: a 2-byte
  // header "{}" gives 02 00 00 00 00 00 00 00.
  std::string file(8, '\0');
  for (std::size_t i = 0; i < 8; ++i)
    file[i] = static_cast<char>((header.size() >> (8 * i)) & 0xFF);
  file += header;
  file.append(data_bytes, '\0');
  return file;
}

// The whole string counts as the file, so everything after the header is data.
quarn_io::Result<SafetensorsHeader> parse(const std::string& file) {
  return quarn_io::parse_safetensors_header(as_bytes(file), file.size(), FILE_NAME);
}

// A success yields "no error", so comparing it with an expected message fails with a readable
// value instead of a throw from error().
std::string message(const quarn_io::Result<SafetensorsHeader>& header) {
  return header ? "no error" : header.error().message();
}

// A U8 tensor whose shape [end - begin] matches its byte range, so only the name and offsets vary:
// u8("w", 4, 8) has shape [4] and bytes [4, 8).
SafetensorsTensor u8(std::string name, std::uint64_t begin, std::uint64_t end) {
  return {.name = std::move(name),
          .dtype = SafetensorsDtype::U8,
          .shape = {end - begin},
          .begin = begin,
          .end = end};
}

TEST(Safetensors, DtypesAndTensorSizes) {
  // Walks each enumerator value from 0 to U64 and checks that dtype_name and parse_dtype undo each
  // other.
  for (int i = 0; i <= static_cast<int>(SafetensorsDtype::U64); ++i) {
    const auto dtype = static_cast<SafetensorsDtype>(i);
    EXPECT_EQ(quarn_io::parse_dtype(quarn_io::dtype_name(dtype)), dtype);
  }
  // Names are matched exactly: lower-case "f32" is refused, and so is the empty string.
  EXPECT_EQ(quarn_io::parse_dtype("f32"), std::nullopt);
  EXPECT_EQ(quarn_io::parse_dtype(""), std::nullopt);

  constexpr std::uint64_t MAX = UINT64_MAX;
  struct Case {
    SafetensorsDtype dtype;
    std::vector<std::uint64_t> shape;
    std::optional<std::uint64_t> bytes;
  };
  // A size is the element size times the product of the dimensions, with nullopt when it does not
  // fit 64 bits. A scalar shape {} is one element, so F64 takes 8; BF16 [3, 5] takes 15 * 2 = 30;
  // U32 of MAX / 4 + 1 elements passes 2^64, and 2^32 * 2^32 U8 elements reach 2^64 even at one
  // byte each.
  const std::vector<Case> cases = {
      {SafetensorsDtype::F64, {}, 8},
      {SafetensorsDtype::BF16, {3, 5}, 30},
      {SafetensorsDtype::F8_E5M2, {7}, 7},
      {SafetensorsDtype::BOOL, {2, 2}, 4},
      {SafetensorsDtype::U32, {MAX / 4}, MAX / 4 * 4},
      {SafetensorsDtype::U32, {MAX / 4 + 1}, std::nullopt},
      {SafetensorsDtype::U8, {std::uint64_t{1} << 32, std::uint64_t{1} << 32}, std::nullopt},
      // An empty tensor takes no bytes, however large its other dimensions are.
      {SafetensorsDtype::I64, {MAX, MAX, 0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dtype << ' ' << testing::PrintToString(c.shape));
    EXPECT_EQ(quarn_io::tensor_bytes(c.dtype, c.shape), c.bytes);
  }
}

TEST(Safetensors, FormattedHeadersParseBackEqual) {
  // No offsets are given; lay_out_safetensors fills them in. The names exercise JSON escaping and
  // pointer escaping: a slash, a tilde, quotes, a backslash, non-ASCII text, a tab and the empty
  // name.
  std::vector<SafetensorsTensor> tensors = {
      {.name = "embed/weight", .dtype = SafetensorsDtype::F32, .shape = {3, 4}},
      {.name = "~scale", .dtype = SafetensorsDtype::BF16, .shape = {5}},
      {.name = "say \"hi\"\\", .dtype = SafetensorsDtype::I64, .shape = {}},
      {.name = "empty", .dtype = SafetensorsDtype::U8, .shape = {0, 7}},
      {.name = "e", .dtype = SafetensorsDtype::F8_E4M3, .shape = {0}},
      {.name = "名前 ü", .dtype = SafetensorsDtype::F16, .shape = {2, 2}},
      {.name = "tab\tname", .dtype = SafetensorsDtype::U64, .shape = {2}},
      {.name = "", .dtype = SafetensorsDtype::BOOL, .shape = {3}},
  };
  // The metadata needs escaping too (newline, quotes, backslash, DEL, non-ASCII), and includes an
  // empty key with an empty value.
  const std::map<std::string, std::string> metadata = {
      {"format", "pt"}, {"note", "line\nbreak \"quoted\" \\ \x7f ü"}, {"", ""}};
  ASSERT_TRUE(quarn_io::lay_out_safetensors(tensors, FILE_NAME));
  using Span = std::pair<std::uint64_t, std::uint64_t>;
  // Tensors are laid out back to back in list order: "embed/weight" is F32 [3, 4], 12 * 4 = 48
  // bytes, so [0, 48).
  EXPECT_EQ(Span(tensors[0].begin, tensors[0].end), Span(0, 48));
  // Summing on: 10 bytes of BF16 give [48, 58), the I64 scalar [58, 66), the two empty tensors
  // [66, 66), F16 [2, 2] [66, 74), U64 [2] [74, 90), and the last, three BOOL, [90, 93).
  EXPECT_EQ(Span(tensors[7].begin, tensors[7].end), Span(90, 93));

  // The result holds the 8-byte length as well as the JSON text, which is why data_start is
  // expected to equal its size.
  const auto header = quarn_io::format_safetensors_header(tensors, metadata, FILE_NAME);
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->size() % 8, 0U);
  // 93 bytes of data to match the end offset of the last tensor.
  const std::string file = *header + std::string(93, '\x5a');
  // Zero-byte tensors at one offset come by name.
  std::swap(tensors[3], tensors[4]);
  // "e" and "empty" both sit at [66, 66), and "e" sorts first, which the swap above reflects.
  const SafetensorsHeader expected{
      .tensors = tensors, .metadata = metadata, .data_start = header->size(), .data_size = 93};
  EXPECT_EQ(parse(file), expected);

  // The text itself: compact, the metadata first, the tensors in data order, padded with spaces.
  const std::vector<SafetensorsTensor> one = {
      {.name = "w", .dtype = SafetensorsDtype::F32, .shape = {2}, .begin = 0, .end = 8}};
  const std::string text =
      R"({"__metadata__": {"k": "v"}, "w": {"dtype": "F32", "shape": [2], "data_offsets": [0, 8]}})";
  // The text is 89 bytes; 7 spaces bring it to 96, a multiple of 8, and file_of adds the 8-byte
  // length.
  EXPECT_EQ(quarn_io::format_safetensors_header(one, {{"k", "v"}}, FILE_NAME),
            file_of(text + std::string(7, ' ')));
  // With no tensors and no metadata the text is "{}" padded with 6 spaces to 8 bytes, and no
  // "__metadata__" key is written.
  EXPECT_EQ(quarn_io::format_safetensors_header({}, {}, FILE_NAME), file_of("{}      "));
}

TEST(Safetensors, AcceptsWhatTheFormatAllows) {
  // Keys in any order, an empty metadata object, white space after the object, and zero-byte
  // tensors at the offset where another starts: they come first, by name.
  const std::string file = file_of(R"({"z": {"data_offsets": [4, 4], "shape": [0], "dtype": "F64"},
      "b": {"dtype": "U8", "shape": [4], "data_offsets": [4, 8]},
      "y": {"dtype": "BOOL", "shape": [0, 18446744073709551615], "data_offsets": [4, 4]},
      "a": {"dtype": "I32", "shape": [], "data_offsets": [0, 4]},
      "__metadata__": {}} )"
                                   "\n\t\r  ",
                                   8);
  const auto header = parse(file);
  ASSERT_TRUE(header) << header.error();
  std::vector<std::string> names;
  for (const auto& tensor : header->tensors) names.push_back(tensor.name);
  // "a" starts at 0; "y" and "z" take no bytes at offset 4, where "b" starts, so they come before
  // it, sorted by name.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "y", "z", "b"}));
  // The white space after the object belongs to the header, so data starts right before the last 8
  // bytes.
  EXPECT_EQ(header->data_start, file.size() - 8);
  EXPECT_EQ(header->data_size, 8U);

  // No tensor and no data.
  EXPECT_EQ(parse(file_of("{}")), (SafetensorsHeader{.data_start = 10, .data_size = 0}));
}

// The entry of a tensor with these values, as JSON text.
std::string entry(std::string_view dtype, std::string_view shape, std::string_view offsets) {
  // Builds the entry JSON for one tensor from its dtype, shape and data_offsets texts.
  return std::string(R"({"dtype": ")") + std::string(dtype) + R"(", "shape": )" +
         std::string(shape) + R"(, "data_offsets": )" + std::string(offsets) + "}";
}

TEST(Safetensors, RefusesBrokenHeadersNamingTheEntry) {
  const std::string w4 = entry("U8", "[4]", "[0, 4]");
  struct Case {
    std::string name;
    std::string file;
    std::string message;
  };
  // Columns count bytes from 1: in "ends early" the 21-byte text ends, so column 22 is just past
  // it; in "invalid UTF-8" the stray byte is the fourth. A zero-byte tensor inside another is
  // refused although it takes no bytes, and NUL padding after the object is refused where spaces
  // are accepted.
  const std::vector<Case> cases = {
      {"shorter than the length", std::string("\x02\0\0", 3),
       "a file of 3 bytes is shorter than the 8-byte header length"},
      {"length past the end", std::string("\x03\0\0\0\0\0\0\0{}", 10),
       "the header length 3 passes the end of the file, 10 bytes long"},
      {"ends early", file_of(R"({"w": {"dtype": "F32")"),
       "malformed JSON at line 1, column 22: the document ends early"},
      {"not an object", file_of("[]"), "expected an object at the document root"},
      {"invalid UTF-8", file_of("{\"w\xc3\x28\": 1}"),
       "malformed JSON at line 1, column 4: The input is not valid UTF-8"},
      {"trailing content", file_of("{}  x"),
       "malformed JSON at line 1, column 5: trailing content after the document"},
      {"zero padding", file_of(std::string("{}\0\0", 4)),
       "malformed JSON at line 1, column 3: trailing content after the document"},
      {"entry not an object", file_of(R"({"w": [1]})"), "/w: expected an object, found an array"},
      {"duplicate tensor", file_of(R"({"w": )" + w4 + R"(, "w": )" + w4 + "}", 4),
       "/w: duplicate key \"w\""},
      {"duplicate key in an entry",
       file_of(R"({"w": {"dtype": "U8", "dtype": "U8", "shape": [4], "data_offsets": [0, 4]}})", 4),
       "/w/dtype: duplicate key \"dtype\""},
      {"unknown key",
       file_of(R"({"w": {"dtype": "U8", "shape": [4], "data_offsets": [0, 4], "offset": 0}})", 4),
       "/w/offset: unknown key \"offset\""},
      {"missing data_offsets", file_of(R"({"w": {"dtype": "U8", "shape": [4]}})", 4),
       "/w: missing key \"data_offsets\""},
      {"unknown dtype, name escaped",
       file_of(R"({"a/b~c": )" + entry("F4", "[4]", "[0, 4]") + "}", 4),
       "/a~1b~0c/dtype: expected one of \"BOOL\", \"U8\", \"I8\", \"F8_E5M2\", \"F8_E4M3\", "
       "\"I16\", \"U16\", \"F16\", \"BF16\", \"I32\", \"U32\", \"F32\", \"F64\", \"I64\", "
       "\"U64\", found \"F4\""},
      {"negative dimension", file_of(R"({"w": )" + entry("U8", "[2, -1]", "[0, 4]") + "}", 4),
       "/w/shape/1: -1 does not fit an unsigned 64-bit dimension"},
      {"shape not a list", file_of(R"({"w": )" + entry("U8", "4", "[0, 4]") + "}", 4),
       "/w/shape: expected an array, found a number"},
      {"three offsets", file_of(R"({"w": )" + entry("U8", "[4]", "[0, 4, 8]") + "}", 4),
       "/w/data_offsets: expected two offsets [begin, end], found 3"},
      {"fractional offset", file_of(R"({"w": )" + entry("U8", "[4]", "[0, 4.0]") + "}", 4),
       "/w/data_offsets/1: 4.0 does not fit an unsigned 64-bit offset"},
      {"begin past end", file_of(R"({"w": )" + entry("U8", "[4]", "[8, 4]") + "}", 4),
       "/w/data_offsets: begin 8 is past end 4"},
      {"size overflows",
       file_of(R"({"w": )" + entry("F32", "[4294967296, 4294967296]", "[0, 4]") + "}", 4),
       "/w/shape: its size in bytes does not fit 64 bits"},
      {"size differs", file_of(R"({"w": )" + entry("F32", "[2, 3]", "[0, 20]") + "}", 20),
       "/w/data_offsets: [0, 20) holds 20 bytes, but F32 of shape [2, 3] takes 24"},
      {"overlap",
       file_of(R"({"a": )" + entry("U8", "[8]", "[0, 8]") + R"(, "b": )" +
                   entry("U8", "[8]", "[4, 12]") + "}",
               12),
       "/b/data_offsets: [4, 12) starts inside [0, 8) of \"a\""},
      {"empty tensor inside another",
       file_of(R"({"z": )" + entry("U8", "[0]", "[4, 4]") + R"(, "a": )" +
                   entry("U8", "[8]", "[0, 8]") + "}",
               8),
       "/z/data_offsets: [4, 4) starts inside [0, 8) of \"a\""},
      {"gap",
       file_of(R"({"a": )" + entry("U8", "[4]", "[0, 4]") + R"(, "b": )" +
                   entry("U8", "[4]", "[8, 12]") + "}",
               12),
       "/b/data_offsets: no tensor holds the bytes [4, 8) before [8, 12)"},
      {"gap at the start", file_of(R"({"a": )" + entry("U8", "[4]", "[4, 8]") + "}", 8),
       "/a/data_offsets: no tensor holds the bytes [0, 4) before [4, 8)"},
      {"data after the last", file_of(R"({"a": )" + w4 + "}", 6),
       "/a/data_offsets: no tensor holds the bytes [4, 6) after [0, 4), up to the end of the data"},
      {"past the end of the data", file_of(R"({"a": )" + w4 + "}", 3),
       "/a/data_offsets: [0, 4) passes the end of the data, 3 bytes long"},
      {"data without tensors", file_of("{}", 4), "no tensor holds the 4 bytes of data"},
      {"metadata not an object", file_of(R"({"__metadata__": "pt"})"),
       "/__metadata__: expected an object, found a string"},
      {"metadata not a string", file_of(R"({"__metadata__": {"format": "pt", "epoch": 3}})"),
       "/__metadata__/epoch: expected a string, found a number"},
      {"duplicate metadata key", file_of(R"({"__metadata__": {"k": "a", "k": "b"}})"),
       "/__metadata__/k: duplicate key \"k\""},
      {"duplicate metadata", file_of(R"({"__metadata__": {}, "__metadata__": {}})"),
       "/__metadata__: duplicate key \"__metadata__\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every message is expected to start with the file name and ": ".
    EXPECT_EQ(message(parse(c.file)), std::string(FILE_NAME) + ": " + c.message);
  }
  // The limit on the header is checked before the header is looked at.
  const std::string huge_length("\x01\xe1\xf5\x05\0\0\0\0", 8);
  // The header bytes are never present in the span, so the refusal has to come from the limit
  // alone.
  EXPECT_EQ(
      message(quarn_io::parse_safetensors_header(as_bytes(huge_length), 1'000'000'000, FILE_NAME)),
      "m.safetensors: the header length 100000001 is more than the 100000000 bytes a "
      "header may have");
}

TEST(Safetensors, WriterRefusesWhatTheReaderRefuses) {
  struct Case {
    std::string name;
    std::vector<SafetensorsTensor> tensors;
    std::map<std::string, std::string> metadata;
    std::string message;
  };
  // "name not UTF-8" points at tensor 1, since "a" is tensor 0. In "overlap" the tensors are
  // listed out of order, yet "b" is still named as starting inside "a".
  const std::vector<Case> cases = {
      {"duplicate name", {u8("w", 0, 4), u8("w", 4, 8)}, {}, "/w: duplicate key \"w\""},
      {"name of the metadata",
       {u8("__metadata__", 0, 4)},
       {},
       "/__metadata__: a tensor may not have the name of the metadata"},
      {"name not UTF-8",
       {u8("a", 0, 4), u8("b\xc3", 4, 8)},
       {},
       "the name of tensor 1 (counted from 0) is not valid UTF-8"},
      {"metadata not UTF-8", {}, {{"k", "\xff"}}, "the metadata value of \"k\" is not valid UTF-8"},
      {"size differs",
       {{.name = "w", .dtype = SafetensorsDtype::F32, .shape = {2, 3}, .begin = 0, .end = 20}},
       {},
       "/w/data_offsets: [0, 20) holds 20 bytes, but F32 of shape [2, 3] takes 24"},
      {"gap",
       {u8("a", 0, 4), u8("b", 8, 12)},
       {},
       "/b/data_offsets: no tensor holds the bytes [4, 8) before [8, 12)"},
      {"overlap",
       {u8("b", 4, 12), u8("a", 0, 8)},
       {},
       "/b/data_offsets: [4, 12) starts inside [0, 8) of \"a\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto header = quarn_io::format_safetensors_header(c.tensors, c.metadata, FILE_NAME);
    ASSERT_FALSE(header.has_value());
    EXPECT_EQ(header.error().message(), std::string(FILE_NAME) + ": " + c.message);
  }

  // A layout that does not fit leaves the tensors as they were.
  std::vector<SafetensorsTensor> tensors = {
      {.name = "a", .dtype = SafetensorsDtype::U8, .shape = {std::uint64_t{1} << 63}},
      {.name = "b/c", .dtype = SafetensorsDtype::U16, .shape = {std::uint64_t{1} << 62}}};
  // Offsets 7 and 7 differ from anything a layout could assign, so comparing with `before` shows
  // the failed call left them alone.
  tensors[1].begin = tensors[1].end = 7;
  const auto before = tensors;
  const auto laid_out = quarn_io::lay_out_safetensors(tensors, FILE_NAME);
  ASSERT_FALSE(laid_out.has_value());
  EXPECT_EQ(laid_out.error().message(),
            "m.safetensors: /b~1c: its size in bytes does not fit 64 bits");
  EXPECT_EQ(tensors, before);
}

// Each test gets a directory of its own, named after the test, under the system temporary
// directory; TearDown removes it with all its files.
class SafetensorsFile : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("quarn_safetensors_" +
            std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(SafetensorsFile, ReadsTheHeaderAgainstTheFileSize) {
  // The layout gives "w" (F32 [2, 3], 24 bytes) [0, 24) and "b" (F16 [3], 6 bytes) [24, 30), so
  // the file needs 30 data bytes.
  std::vector<SafetensorsTensor> tensors = {
      {.name = "w", .dtype = SafetensorsDtype::F32, .shape = {2, 3}},
      {.name = "b", .dtype = SafetensorsDtype::F16, .shape = {3}}};
  ASSERT_TRUE(quarn_io::lay_out_safetensors(tensors, "model"));
  const auto header = quarn_io::format_safetensors_header(tensors, {{"format", "pt"}}, "model");
  ASSERT_TRUE(header);
  const auto path = dir_ / "model.safetensors";
  const std::string name = path.string();
  std::ofstream(path, std::ios::binary) << *header << std::string(30, '\1');

  // Reading the file must equal parsing the header bytes with the file's size and its path as the
  // name.
  const auto read = quarn_io::read_safetensors_header(path);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read, quarn_io::parse_safetensors_header(as_bytes(*header), header->size() + 30, name));
  EXPECT_EQ(read->data_start, header->size());
  EXPECT_EQ(read->data_size, 30U);

  // One data byte short: "b" at [24, 30) now passes the 29 bytes left.
  std::filesystem::resize_file(path, header->size() + 29);
  EXPECT_EQ(message(quarn_io::read_safetensors_header(path)),
            name + ": /b/data_offsets: [24, 30) passes the end of the data, 29 bytes long");
  // 20 bytes are fewer than the 8-byte length plus the header it gives, so the length itself is
  // refused.
  std::filesystem::resize_file(path, 20);
  EXPECT_EQ(message(quarn_io::read_safetensors_header(path)),
            name + ": the header length " + std::to_string(header->size() - 8) +
                " passes the end of the file, 20 bytes long");
  std::filesystem::resize_file(path, 5);
  EXPECT_EQ(message(quarn_io::read_safetensors_header(path)),
            name + ": a file of 5 bytes is shorter than the 8-byte header length");
  // A missing file and a directory are both reported as "cannot open file".
  EXPECT_EQ(message(quarn_io::read_safetensors_header(dir_ / "missing.safetensors")),
            (dir_ / "missing.safetensors").string() + ": cannot open file");
  EXPECT_EQ(message(quarn_io::read_safetensors_header(dir_)), dir_.string() + ": cannot open file");
}

}  // namespace
