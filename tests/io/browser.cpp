/*
 * Drives a Chromium binary through the shell for the picture tests. It checks that the binary is
 * on the PATH, renders a local page to a PNG of a given size, and compares 0xRRGGBB colours
 * channel by channel.
 */
#include "tests/io/browser.hpp"

#include <cstdlib>
#include <string>

namespace quarn_io_test {

namespace fs = std::filesystem;

bool chromium_installed() {
  return std::system("command -v chromium >/dev/null 2>&1") == 0;
}

bool screenshot(const fs::path& page, const fs::path& png, std::uint32_t width,
                std::uint32_t height) {
  const fs::path profile_dir = png.parent_path() / (png.stem().string() + "-profile");
  const std::string command =
      "timeout 180 chromium --headless --no-sandbox --disable-gpu --hide-scrollbars "
      "--force-device-scale-factor=1 --user-data-dir='" +
      profile_dir.string() + "' --screenshot='" + png.string() +
      "' --window-size=" + std::to_string(width) + ',' + std::to_string(height) + " 'file://" +
      page.string() + "' >'" + png.string() + ".log' 2>&1";
  // Deleting any old PNG first means a screenshot left by an earlier run cannot make a failed run
  // look successful.
  fs::remove(png);
  return std::system(command.c_str()) == 0 && fs::exists(png);
}

bool close_colour(std::uint32_t a, std::uint32_t b) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) >
        3) {
      return false;
    }
  }
  return true;
}

}  // namespace quarn_io_test
