#pragma once

// Headless Chromium for the picture tests: whether it is installed, a screenshot of a page at
// scale 1, and colour comparison that allows for the renderer's rounding.

#include <cstdint>
#include <filesystem>

namespace quarn_io_test {

[[nodiscard]] bool chromium_installed();

// Screenshots `page` at scale 1 into `png`, `width` by `height` CSS pixels; the browser's output
// goes to `png` + ".log". Whether the screenshot was written.
[[nodiscard]] bool screenshot(const std::filesystem::path& page, const std::filesystem::path& png,
                              std::uint32_t width, std::uint32_t height);

// Whether two 0xRRGGBB colours differ by at most 3 in every channel, as where the renderer dithers
// or converts colour.
[[nodiscard]] bool close_colour(std::uint32_t a, std::uint32_t b);

}  // namespace quarn_io_test
