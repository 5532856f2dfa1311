/*
 * Decodes a PNG file just far enough for pixel checks. read_png loads the whole file, checks the
 * signature and walks the chunks, taking size and colour type from IHDR and joining every IDAT
 * payload. It inflates the joined data with zlib's uncompress into a buffer sized from the header.
 * It then undoes each row's filter and copies one, three or four channels into three RGB bytes per
 * pixel. Any failure returns a short text instead of an image.
 */
#include "tests/io/png_image.hpp"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

namespace quarn_io_test {
namespace {

// PNG stores chunk lengths and header fields most significant byte first.
std::uint32_t big_endian(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
         std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// Picks whichever neighbour is closest to left + up - up_left, preferring left and then up on
// ties: with left 10, up 20 and up_left 15 the estimate is 15, the distances are 5, 5 and 0, and
// up_left wins.
std::uint8_t paeth(int left, int up, int up_left) {
  const int estimate = left + up - up_left;
  const int to_left = std::abs(estimate - left);
  const int to_up = std::abs(estimate - up);
  const int to_up_left = std::abs(estimate - up_left);
  if (to_left <= to_up && to_left <= to_up_left) return static_cast<std::uint8_t>(left);
  if (to_up <= to_up_left) return static_cast<std::uint8_t>(up);
  return static_cast<std::uint8_t>(up_left);
}

}  // namespace

std::uint32_t PngImage::pixel(std::uint32_t x, std::uint32_t y) const {
  // at() throws std::out_of_range for coordinates past the pixel data.
  const std::size_t at = (std::size_t{y} * width + x) * 3;
  return std::uint32_t{rgb.at(at)} << 16 | std::uint32_t{rgb.at(at + 1)} << 8 | rgb.at(at + 2);
}

std::variant<PngImage, std::string> read_png(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened reads as no bytes and is reported as not a PNG file.
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  constexpr std::string_view SIGNATURE = "\x89PNG\r\n\x1a\n";
  if (bytes.size() < SIGNATURE.size() ||
      std::memcmp(bytes.data(), SIGNATURE.data(), SIGNATURE.size()) != 0) {
    return std::string("not a PNG file");
  }

  PngImage image;
  std::uint8_t colour_type = 0;
  std::vector<std::uint8_t> compressed;
  // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence 12 bytes beyond
  // the length; a tail shorter than 12 bytes ends the walk.
  for (std::size_t at = SIGNATURE.size(); at + 12 <= bytes.size();) {
    const std::uint32_t length = big_endian(&bytes[at]);
    // The loop condition keeps at + 12 within the file, so this subtraction cannot wrap.
    if (length > bytes.size() - at - 12) return std::string("truncated chunk");
    const std::string_view type(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
    const std::uint8_t* data = &bytes[at + 8];
    if (type == "IHDR") {
      if (length < 13) return std::string("short IHDR");
      image.width = big_endian(data);
      image.height = big_endian(data + 4);
      // IHDR data bytes 8, 9 and 12 are the bit depth, the colour type and the interlace method.
      colour_type = data[9];
      if (data[8] != 8 || data[12] != 0 ||
          (colour_type != 0 && colour_type != 2 && colour_type != 6)) {
        return std::string("only 8-bit, non-interlaced greyscale, RGB or RGBA is read");
      }
    } else if (type == "IDAT") {
      compressed.insert(compressed.end(), data, data + length);
    }
    at += std::size_t{length} + 12;
  }

  // Greyscale has one channel, RGB three and RGBA four; without an IHDR the colour type stays 0
  // and the width 0.
  const std::size_t channels = colour_type == 0 ? 1 : colour_type == 2 ? 3 : 4;
  const std::size_t stride = image.width * channels;
  // Every row is stored with a leading filter byte: a 2-pixel RGB row has a stride of 6 and takes
  // 7 bytes.
  std::vector<std::uint8_t> raw((stride + 1) * image.height);
  uLongf raw_size = raw.size();
  // An empty buffer, from a missing IHDR or a zero dimension, is refused before inflating, and so
  // is data that does not inflate to exactly the buffer's size.
  if (raw.empty() ||
      uncompress(raw.data(), &raw_size, compressed.data(), compressed.size()) != Z_OK ||
      raw_size != raw.size()) {
    return std::string("image data does not inflate to the image's size");
  }

  // Undo each row's filter in place; filtered bytes refer to the unfiltered row above.
  std::vector<std::uint8_t> pixels(stride * image.height);
  for (std::size_t row = 0; row < image.height; ++row) {
    const std::uint8_t filter = raw[row * (stride + 1)];
    const std::uint8_t* in_row = &raw[row * (stride + 1) + 1];
    std::uint8_t* out_row = &pixels[row * stride];
    // The row above is read from the already unfiltered output, as the filters require.
    const std::uint8_t* up_row = row == 0 ? nullptr : out_row - stride;
    for (std::size_t i = 0; i < stride; ++i) {
      const int left = i >= channels ? out_row[i - channels] : 0;
      const int up = up_row != nullptr ? up_row[i] : 0;
      const int up_left = up_row != nullptr && i >= channels ? up_row[i - channels] : 0;
      int predicted = 0;
      switch (filter) {
        case 0:
          break;
        case 1:
          predicted = left;
          break;
        case 2:
          predicted = up;
          break;
        case 3:
          // The average filter uses the integer mean of left and up, rounded down.
          predicted = (left + up) / 2;
          break;
        case 4:
          predicted = paeth(left, up, up_left);
          break;
        default:
          return std::string("unknown row filter");
      }
      // The sum wraps modulo 256 through the narrowing cast, as filter arithmetic does.
      out_row[i] = static_cast<std::uint8_t>(in_row[i] + predicted);
    }
  }

  image.rgb.resize(std::size_t{image.width} * image.height * 3);
  for (std::size_t p = 0; p < std::size_t{image.width} * image.height; ++p) {
    for (std::size_t c = 0; c < 3; ++c) {
      // Greyscale repeats its single channel into red, green and blue; RGBA reads only its first
      // three channels, which drops alpha.
      image.rgb[p * 3 + c] = pixels[p * channels + (channels == 1 ? 0 : c)];
    }
  }
  return image;
}

}  // namespace quarn_io_test
