#pragma once

// Just enough of a PNG reader to check the pixels of a browser screenshot: 8-bit greyscale, RGB
// or RGBA, not interlaced.

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace quarn_io_test {

struct PngImage {
  std::uint32_t width{};
  std::uint32_t height{};
  // Row-major, three bytes (red, green, blue) per pixel; alpha is dropped.
  std::vector<std::uint8_t> rgb;

  // 0xRRGGBB of the pixel at (x, y).
  [[nodiscard]] std::uint32_t pixel(std::uint32_t x, std::uint32_t y) const;
};

// The image, or a text saying why it could not be read.
[[nodiscard]] std::variant<PngImage, std::string> read_png(const std::filesystem::path& file);

}  // namespace quarn_io_test
