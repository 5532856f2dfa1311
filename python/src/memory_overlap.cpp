#include "memory_overlap.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quarn_python {
namespace {

namespace py = pybind11;

// A run of bytes of one file, as the kernel names it (device and inode) in /proc/self/maps.
struct FileBytes {
  std::string device;
  std::uint64_t inode = 0;
  std::uint64_t first = 0;  // offset in the file
  std::uint64_t end = 0;
};

// The file bytes behind the addresses [first, end) of this process: empty for anonymous memory,
// and where the process's map cannot be read.
std::vector<FileBytes> file_bytes(std::uintptr_t first, std::uintptr_t end) {
  std::vector<FileBytes> found;
  if (first >= end) return found;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, permissions, device;
    std::uint64_t offset = 0, inode = 0;
    fields >> range >> permissions >> std::hex >> offset >> device >> std::dec >> inode;
    const auto dash = range.find('-');
    if (!fields || dash == std::string::npos || inode == 0) continue;
    const auto map_first =
        static_cast<std::uintptr_t>(std::stoull(range.substr(0, dash), nullptr, 16));
    const auto map_end =
        static_cast<std::uintptr_t>(std::stoull(range.substr(dash + 1), nullptr, 16));
    const std::uintptr_t lo = std::max(first, map_first);
    const std::uintptr_t hi = std::min(end, map_end);
    if (lo >= hi) continue;
    found.push_back({device, inode, offset + (lo - map_first), offset + (hi - map_first)});
  }
  return found;
}

std::vector<FileBytes> file_bytes(const py::array& array) {
  const auto first = reinterpret_cast<std::uintptr_t>(array.data());
  return file_bytes(first, first + static_cast<std::uintptr_t>(array.nbytes()));
}

}  // namespace

bool arrays_share_memory(const py::array& left, const py::array& right) {
  if (left.nbytes() == 0 || right.nbytes() == 0) return false;
  if (py::module_::import("numpy").attr("shares_memory")(left, right).cast<bool>()) return true;
  const auto left_files = file_bytes(left);
  if (left_files.empty()) return false;
  const auto right_files = file_bytes(right);
  for (const FileBytes& a : left_files) {
    for (const FileBytes& b : right_files) {
      if (a.device == b.device && a.inode == b.inode && a.first < b.end && b.first < a.end) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace quarn_python
