/*
 * Reads and writes, under its own format name, a list of executable reservations with one entry
 * per tile in tile order, each entry an array of exactly two address ranges. The whole model is
 * the one field "reservations", read by reservation_list and written by write_reservation_list;
 * parse adds no checks of its own. Reading rejects a range that is not aligned to device elements
 * at both ends, or that holds_executables refuses.
 */
#include "quarn/io/reservations_file.hpp"

#include <fmt/format.h>

#include "io/json/file.hpp"
#include "io/json/records.hpp"
#include "quarn/device.hpp"

namespace quarn_io {

namespace {

using Reservations = std::vector<quarn_runtime::ExecutableReservation>;

constexpr std::string_view FORMAT = "quarn.reservations";

// One reservation per tile, in tile order: two element-aligned ranges.
Reservations reservation_list(json::Reader& reader, json::Value& value) {
  Reservations result;
  reader.array(value, [&](json::Value& tile) {
    // The check runs before each new tile, so up to 65536 entries pass, one per tile number 0 to
    // 65535, and the next one fails.
    if (result.size() > UINT16_MAX) {
      reader.fail("more reservations than unsigned 16-bit tile numbers");
    }
    quarn_runtime::ExecutableReservation reservation{};
    // count fills the reservation in order. It is checked before the store, so an extra item fails
    // instead of indexing past the end.
    std::size_t count = 0;
    reader.array(tile, [&](json::Value& item) {
      if (count == reservation.size()) reader.fail("expected two reserved ranges, found more");
      const auto range = json::address_range(reader, item);
      // Both ends are checked, so a range that starts aligned but ends mid-element still fails.
      if (range.start % quarn::device::ELEMENT_SIZE != 0 ||
          range.end % quarn::device::ELEMENT_SIZE != 0) {
        reader.fail(fmt::format("[0x{:x}, 0x{:x}) is not aligned to 0x{:x}-byte elements",
                                range.start, range.end, quarn::device::ELEMENT_SIZE));
      }
      if (!quarn::device::holds_executables(range)) {
        reader.fail(fmt::format(
            "[0x{:x}, 0x{:x}) is not inside the ordinary low region [0x{:x}, 0x{:x}), the only "
            "region executables occupy",
            range.start, range.end, quarn::device::ORDINARY_LOW_REGION.start,
            quarn::device::ORDINARY_LOW_REGION.end));
      }
      reservation[count++] = range;
    });
    // Too few ranges, zero or one, only show once the tile's array is done.
    if (count != reservation.size()) {
      reader.fail(fmt::format("expected two reserved ranges, found {}", count));
    }
    result.push_back(reservation);
  });
  return result;
}

void write_reservation_list(json::Writer& writer, const Reservations& reservations) {
  writer.begin_array(json::Style::Block);
  for (const auto& reservation : reservations) {
    writer.begin_array();
    for (const auto& range : reservation) json::write_range(writer, range);
    writer.end_array();
  }
  writer.end_array();
}

constexpr json::Field<Reservations> FIELDS[] = {
    json::whole<json::codec::Functions<Reservations, reservation_list, write_reservation_list>>(
        "reservations", json::Style::Block),
};

Result<Reservations> parse(const json::Document& document) {
  return json::parse_model<Reservations>(document, FORMAT, FIELDS);
}

}  // namespace

Result<std::vector<quarn_runtime::ExecutableReservation>> read_reservations(
    const std::filesystem::path& file) {
  return json::read_file(file, parse);
}

Result<std::vector<quarn_runtime::ExecutableReservation>> parse_reservations(
    std::string_view text, std::string_view file_name) {
  return parse(json::borrow(text, file_name));
}

Result<void> write_reservations(const std::filesystem::path& file,
                                const std::vector<quarn_runtime::ExecutableReservation>& model) {
  return json::write_file(file, [&](std::ostream& out) { write_reservations(out, model); });
}

void write_reservations(std::ostream& out,
                        const std::vector<quarn_runtime::ExecutableReservation>& model) {
  json::write_model(out, FORMAT, FIELDS, model);
}

}  // namespace quarn_io
