#pragma once

// A record's JSON object as one table of fields that its reader and its writer share, so that the
// two cannot disagree on a key, and a key can only ever reach the member it names. Each `Field`
// gives a key, whether it must be present, and how the member behind it is read and written; the
// builders below make the common ones from a pointer to member:
//
//   constexpr Field<RelocationRecord> RECORD_FIELDS[] = {
//       number<&RelocationRecord::tensor>("tensor", "tensor id"),
//       tile<&RelocationRecord::tile>("tile"),
//       address<&RelocationRecord::old_start>("old_start"), ...};
//
// A table lists its fields in the order they are written, which is also the order in which a
// missing field is reported. Reading finds a key by a linear scan of the table, which for
// records of a dozen fields at most costs no more than a switch, and allocates nothing.
// A field whose value needs more than a member (several members, a check against another field)
// is written out as a `Field` with functions of its own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "io/json/reader.hpp"
#include "io/json/writer.hpp"

namespace quarn_io::json {

enum class Presence : std::uint8_t {
  Required,
  // May be left out. A member of `std::optional` type is optional, and written only when set.
  Optional,
  // An alternative: exactly one of the table's `Choice` fields is present. The fields of a sum
  // type's object are all choices, one per variant.
  Choice,
};

// One key of a record's object. The reader fills a `Record` and the writer reads a `Written`;
// they differ only where reading needs room for values that are matched with each other once the
// whole object is read (`Record` then derives from `Written`).
template <class Record, class Written = Record>
struct Field {
  std::string_view name;
  Presence presence = Presence::Required;
  // What a number stands for in messages: "tensor id", "phase number".
  std::string_view noun;
  // How the writer lays out a nested object or list.
  Style style = Style::Inline;
  void (*read)(Reader& reader, Value& value, Record& record, const Field& field) = nullptr;
  void (*write)(Writer& writer, const Written& record, const Field& field) = nullptr;
  // Whether an optional or choice field is written; a field without this function always is.
  bool (*present)(const Written& record) = nullptr;
};

template <class Record, class Fields>
void Reader::record(Value& value, const Fields& fields, Record& target) {
  simdjson::ondemand::object object;
  if (auto code = value.get_object().get(object)) type_failure(value, "an object", code);
  members(object, fields, target, {});
}

template <class Record, class Fields>
void Reader::members(simdjson::ondemand::object& object, const Fields& fields, Record& target,
                     std::string_view document_format) {
  const std::size_t count = std::size(fields);
  // Bit i of `seen` marks `fields[i]`; a document root's "format" and "version" take bits `count`
  // and `count + 1`.
  if (count + 2 > 64) throw std::logic_error("a field table holds at most 62 fields");
  const bool root = !document_format.empty();
  const std::size_t keys = root ? count + 2 : count;
  std::uint64_t seen = 0;
  for (auto member : object) {
    std::string_view key;
    if (auto code = member.unescaped_key().get(key)) fail(code);
    std::size_t index = 0;
    while (index < count && fields[index].name != key) ++index;
    if (index == count && root && key != "format") {
      index += key == "version" ? std::size_t{1} : std::size_t{2};
    }
    if (index >= keys) unknown_key(key);
    const std::uint64_t bit = std::uint64_t{1} << index;
    if ((seen & bit) != 0) key_failure(key, "duplicate key");
    seen |= bit;
    Value item;
    if (auto code = member.value().get(item)) fail(code);
    if (index < count) {
      pointer_.push(fields[index].name);
      fields[index].read(*this, item, target, fields[index]);
    } else if (index == count) {
      pointer_.push("format");
      format(item, document_format);
    } else {
      pointer_.push("version");
      version(item);
    }
    pointer_.pop();
  }
  if (root && (seen >> count & 1) == 0) missing_key("format");
  if (root && (seen >> (count + 1) & 1) == 0) missing_key("version");
  std::size_t choices = 0;
  std::size_t chosen = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const bool present = (seen >> i & 1) != 0;
    if (fields[i].presence == Presence::Required && !present) missing_key(fields[i].name);
    if (fields[i].presence == Presence::Choice) {
      ++choices;
      if (present) ++chosen;
    }
  }
  if (choices != 0 && chosen != 1) {
    std::vector<std::string_view> names;
    for (const auto& field : fields) {
      if (field.presence == Presence::Choice) names.push_back(field.name);
    }
    choice_failure(names);
  }
}

// Writes the fields of `record` that are present, in table order, into the open object.
template <class Written, class Fields>
void write_fields(Writer& writer, const Fields& fields, const Written& record) {
  for (const auto& field : fields) {
    if (field.present != nullptr && !field.present(record)) continue;
    writer.key(field.name);
    field.write(writer, record, field);
  }
}

// Writes `record` as an object of `fields`.
template <class Written, class Fields>
void write_object(Writer& writer, const Fields& fields, const Written& record,
                  Style style = Style::Inline) {
  writer.begin_object(style);
  write_fields(writer, fields, record);
  writer.end_object();
}

// How the builders read and write one value: `read(reader, value, noun)` and
// `write(writer, value, style)`, with `Type` the value's type.
namespace codec {

// Unsigned and signed integers of their own width, and ids (`TensorId`, `OpId`) by their index.
template <class T>
struct Number {
  using Type = T;
  static T read(Reader& reader, Value& value, std::string_view noun) {
    if constexpr (requires { T{}.index; }) {
      return T{reader.unsigned_number<decltype(T{}.index)>(value, noun)};
    } else if constexpr (std::is_signed_v<T>) {
      return reader.signed_number<T>(value, noun);
    } else {
      return reader.unsigned_number<T>(value, noun);
    }
  }
  static void write(Writer& writer, const T& number, Style) {
    if constexpr (requires { T{}.index; }) {
      writer.number(number.index);
    } else if constexpr (std::is_signed_v<T>) {
      writer.signed_number(number);
    } else {
      writer.number(number);
    }
  }
};

struct Address {
  using Type = std::uint32_t;
  static std::uint32_t read(Reader& reader, Value& value, std::string_view) {
    return reader.address(value);
  }
  static void write(Writer& writer, std::uint32_t address, Style) { writer.address(address); }
};

// A text of at most `Limit` bytes, held as a `std::string` or as a shared `Text`.
template <std::size_t Limit = MAX_TEXT_BYTES, class T = std::string>
struct String {
  using Type = T;
  static T read(Reader& reader, Value& value, std::string_view) {
    if constexpr (std::is_same_v<T, quarn_compiler::Text>) {
      return reader.text(value, Limit);
    } else {
      return reader.string(value, Limit);
    }
  }
  static void write(Writer& writer, const T& text, Style) { writer.string(text); }
};

struct Boolean {
  using Type = bool;
  static bool read(Reader& reader, Value& value, std::string_view) { return reader.boolean(value); }
  static void write(Writer& writer, bool flag, Style) { writer.boolean(flag); }
};

// An enum written as the name at its position in `Names`.
template <class Enum, const auto& Names>
struct Enumeration {
  using Type = Enum;
  static Enum read(Reader& reader, Value& value, std::string_view) {
    return static_cast<Enum>(enumeration(reader, value, Names));
  }
  static void write(Writer& writer, Enum item, Style) {
    writer.string(Names.at(static_cast<std::size_t>(item)));
  }
};

// A value with a reader and a writer of its own.
template <class T, T (*Read)(Reader&, Value&), void (*Write)(Writer&, const T&)>
struct Functions {
  using Type = T;
  static T read(Reader& reader, Value& value, std::string_view) { return Read(reader, value); }
  static void write(Writer& writer, const T& item, Style) { Write(writer, item); }
};

// A record written as an object of `Fields`.
template <class T, const auto& Fields>
struct Object {
  using Type = T;
  static T read(Reader& reader, Value& value, std::string_view) {
    T item{};
    reader.record(value, Fields, item);
    return item;
  }
  static void write(Writer& writer, const T& item, Style style) {
    write_object(writer, Fields, item, style);
  }
};

// An array of `Element`s, laid out in `style`; the elements share the field's noun.
template <class Element>
struct List {
  using Type = std::vector<typename Element::Type>;
  static Type read(Reader& reader, Value& value, std::string_view noun) {
    return reader.list<typename Element::Type>(value, &Element::read, noun);
  }
  static void write(Writer& writer, const Type& items, Style style) {
    writer.begin_array(style);
    for (const auto& item : items) Element::write(writer, item, Style::Inline);
    writer.end_array();
  }
};

// A `List` of at most `Max` elements: a longer one fails at its first element past the limit,
// before that element is read.
template <class Element, std::size_t Max>
struct BoundedList {
  using Type = std::vector<typename Element::Type>;
  static Type read(Reader& reader, Value& value, std::string_view noun) {
    Type items;
    reader.array(value, [&](Value& item) {
      if (items.size() == Max) {
        reader.fail("more than the " + std::to_string(Max) + " " + std::string(noun) +
                    "s a list may have");
      }
      items.push_back(Element::read(reader, item, noun));
    });
    return items;
  }
  static void write(Writer& writer, const Type& items, Style style) {
    List<Element>::write(writer, items, style);
  }
};

// A block array of records, each an object of `Fields` laid out in `style`.
template <class T, const auto& Fields>
struct Objects {
  using Type = std::vector<T>;
  static Type read(Reader& reader, Value& value, std::string_view noun) {
    return List<Object<T, Fields>>::read(reader, value, noun);
  }
  static void write(Writer& writer, const Type& items, Style style) {
    writer.begin_array(Style::Block);
    for (const auto& item : items) write_object(writer, Fields, item, style);
    writer.end_array();
  }
};

}  // namespace codec

namespace detail {

template <class>
struct MemberPointer;
template <class C, class T>
struct MemberPointer<T C::*> {
  using Class = C;
  using Type = T;
};
template <auto Member>
using ClassOf = typename MemberPointer<decltype(Member)>::Class;
template <auto Member>
using TypeOf = typename MemberPointer<decltype(Member)>::Type;

template <class T>
struct Unwrapped {
  static constexpr bool optional = false;
  using Type = T;
};
template <class T>
struct Unwrapped<std::optional<T>> {
  static constexpr bool optional = true;
  using Type = T;
};
// What a member holds when it is present: `T` for a `T` or a `std::optional<T>`.
template <auto Member>
using ValueOf = typename Unwrapped<TypeOf<Member>>::Type;
template <auto Member>
using ElementOf = typename ValueOf<Member>::value_type;

template <auto Member, class Codec, class Record>
void read_member(Reader& reader, Value& value, Record& record,
                 const Field<Record, ClassOf<Member>>& field) {
  record.*Member = Codec::read(reader, value, field.noun);
}

template <auto Member, class Codec, class Record>
void write_member(Writer& writer, const ClassOf<Member>& record,
                  const Field<Record, ClassOf<Member>>& field) {
  if constexpr (Unwrapped<TypeOf<Member>>::optional) {
    Codec::write(writer, *(record.*Member), field.style);
  } else {
    Codec::write(writer, record.*Member, field.style);
  }
}

template <auto Member>
bool has_member(const ClassOf<Member>& record) {
  return (record.*Member).has_value();
}

// The field of `Member`, read and written by `Codec`; optional when the member is.
template <auto Member, class Codec, class Record>
constexpr Field<Record, ClassOf<Member>> member(std::string_view name, std::string_view noun,
                                                Style style) {
  static_assert(std::is_base_of_v<ClassOf<Member>, Record>);
  static_assert(std::is_same_v<ValueOf<Member>, typename Codec::Type>);
  Field<Record, ClassOf<Member>> field{.name = name,
                                       .noun = noun,
                                       .style = style,
                                       .read = &read_member<Member, Codec, Record>,
                                       .write = &write_member<Member, Codec, Record>};
  if constexpr (Unwrapped<TypeOf<Member>>::optional) {
    field.presence = Presence::Optional;
    field.present = &has_member<Member>;
  }
  return field;
}

template <auto Variant, class Alternative>
bool holds(const ClassOf<Variant>& sum) {
  return std::holds_alternative<Alternative>(sum.*Variant);
}

// The body of an alternative is the alternative itself (`Part` null) or the value of its member
// `Part`.
template <auto Variant, class Alternative, auto Part, class Codec>
void read_alternative(Reader& reader, Value& value, ClassOf<Variant>& sum,
                      const Field<ClassOf<Variant>>& field) {
  if constexpr (Part == nullptr) {
    sum.*Variant = Codec::read(reader, value, field.noun);
  } else {
    Alternative alternative{};
    alternative.*Part = Codec::read(reader, value, field.noun);
    sum.*Variant = std::move(alternative);
  }
}

template <auto Variant, class Alternative, auto Part, class Codec>
void write_alternative(Writer& writer, const ClassOf<Variant>& sum,
                       const Field<ClassOf<Variant>>& field) {
  const auto& alternative = std::get<Alternative>(sum.*Variant);
  if constexpr (Part == nullptr) {
    Codec::write(writer, alternative, field.style);
  } else {
    Codec::write(writer, alternative.*Part, field.style);
  }
}

// The choice of `Alternative` in the variant member `Variant` of a sum type: the key names the
// alternative, `Codec` reads and writes its body.
template <auto Variant, class Alternative, auto Part, class Codec>
constexpr Field<ClassOf<Variant>> alternative(std::string_view name, std::string_view noun,
                                              Style style) {
  return {.name = name,
          .presence = Presence::Choice,
          .noun = noun,
          .style = style,
          .read = &read_alternative<Variant, Alternative, Part, Codec>,
          .write = &write_alternative<Variant, Alternative, Part, Codec>,
          .present = &holds<Variant, Alternative>};
}

}  // namespace detail

// The builders. `Record` is left to default except in the table of a reading record that derives
// from the member's class.

template <auto Member, class Record = detail::ClassOf<Member>>
constexpr auto number(std::string_view name, std::string_view noun) {
  return detail::member<Member, codec::Number<detail::ValueOf<Member>>, Record>(name, noun,
                                                                                Style::Inline);
}

// A logical tile: an unsigned 16-bit "tile number".
template <auto Member, class Record = detail::ClassOf<Member>>
constexpr auto tile(std::string_view name) {
  static_assert(std::is_same_v<detail::ValueOf<Member>, std::uint16_t>);
  return number<Member, Record>(name, "tile number");
}

// A tile address, written as "0x..." and read as that or a number.
template <auto Member, class Record = detail::ClassOf<Member>>
constexpr auto address(std::string_view name) {
  return detail::member<Member, codec::Address, Record>(name, {}, Style::Inline);
}

template <auto Member, class Record = detail::ClassOf<Member>>
constexpr auto string(std::string_view name) {
  return detail::member<Member, codec::String<MAX_TEXT_BYTES, detail::ValueOf<Member>>, Record>(
      name, {}, Style::Inline);
}

// A text quarn composes from several others, read with the longer limit of such texts.
template <auto Member, class Record = detail::ClassOf<Member>>
constexpr auto composed_string(std::string_view name) {
  return detail::member<Member, codec::String<MAX_COMPOSED_TEXT_BYTES>, Record>(name, {},
                                                                                Style::Inline);
}

template <auto Member, class Record = detail::ClassOf<Member>>
constexpr auto boolean(std::string_view name) {
  return detail::member<Member, codec::Boolean, Record>(name, {}, Style::Inline);
}

// An enum written as its name in `Names`, at the enumerator's position.
template <auto Member, const auto& Names, class Record = detail::ClassOf<Member>>
constexpr auto enumeration(std::string_view name) {
  return detail::member<Member, codec::Enumeration<detail::ValueOf<Member>, Names>, Record>(
      name, {}, Style::Inline);
}

// A value read by `Read` and written by `Write`.
template <auto Member, detail::ValueOf<Member> (*Read)(Reader&, Value&),
          void (*Write)(Writer&, const detail::ValueOf<Member>&),
          class Record = detail::ClassOf<Member>>
constexpr auto via(std::string_view name) {
  return detail::member<Member, codec::Functions<detail::ValueOf<Member>, Read, Write>, Record>(
      name, {}, Style::Inline);
}

// A list of numbers, each a `noun`, in one line.
template <auto Member, class Record = detail::ClassOf<Member>>
constexpr auto numbers(std::string_view name, std::string_view noun) {
  return detail::member<Member, codec::List<codec::Number<detail::ElementOf<Member>>>, Record>(
      name, noun, Style::Inline);
}

// `numbers`, of at most `Max` elements.
template <auto Member, std::size_t Max, class Record = detail::ClassOf<Member>>
constexpr auto bounded_numbers(std::string_view name, std::string_view noun) {
  return detail::member<Member, codec::BoundedList<codec::Number<detail::ElementOf<Member>>, Max>,
                        Record>(name, noun, Style::Inline);
}

// A list laid out in `style`, each element read by `Read` and written by `Write`.
template <auto Member, detail::ElementOf<Member> (*Read)(Reader&, Value&),
          void (*Write)(Writer&, const detail::ElementOf<Member>&),
          class Record = detail::ClassOf<Member>>
constexpr auto list(std::string_view name, Style style) {
  using Element = codec::Functions<detail::ElementOf<Member>, Read, Write>;
  return detail::member<Member, codec::List<Element>, Record>(name, {}, style);
}

// A nested record: an object of `Fields`, laid out in `style`.
template <auto Member, const auto& Fields, class Record = detail::ClassOf<Member>>
constexpr auto object(std::string_view name, Style style) {
  return detail::member<Member, codec::Object<detail::ValueOf<Member>, Fields>, Record>(name, {},
                                                                                        style);
}

// A list of records, one per line of a block array: objects of `Fields` laid out in `style`.
template <auto Member, const auto& Fields, class Record = detail::ClassOf<Member>>
constexpr auto objects(std::string_view name, Style style) {
  return detail::member<Member, codec::Objects<detail::ElementOf<Member>, Fields>, Record>(name, {},
                                                                                           style);
}

// Any member, read and written by `Codec` (see namespace codec).
template <auto Member, class Codec, class Record = detail::ClassOf<Member>>
constexpr auto member(std::string_view name, Style style) {
  return detail::member<Member, Codec, Record>(name, {}, style);
}

// A field whose value is the whole record, read and written by `Codec`: the one member of a
// document whose model is a list.
template <class Codec>
constexpr Field<typename Codec::Type> whole(std::string_view name, Style style) {
  using Record = typename Codec::Type;
  return {
      .name = name,
      .style = style,
      .read = [](Reader& reader, Value& value, Record& record,
                 const Field<Record>& field) { record = Codec::read(reader, value, field.noun); },
      .write = [](Writer& writer, const Record& record,
                  const Field<Record>& field) { Codec::write(writer, record, field.style); }};
}

// The alternative `Alternative` of the sum type that holds the variant `Variant`, its body an
// object of `Fields` laid out in `style`.
template <auto Variant, class Alternative, const auto& Fields>
constexpr auto alternative(std::string_view name, Style style) {
  return detail::alternative<Variant, Alternative, nullptr, codec::Object<Alternative, Fields>>(
      name, {}, style);
}

// An alternative of one number, `Part`, which is its body.
template <auto Variant, auto Part>
constexpr auto alternative(std::string_view name, std::string_view noun) {
  using Codec = codec::Number<detail::TypeOf<Part>>;
  return detail::alternative<Variant, detail::ClassOf<Part>, Part, Codec>(name, noun,
                                                                          Style::Inline);
}

// An alternative of one member, `Part`, whose value is the body, read by `Read` and written by
// `Write`.
template <auto Variant, auto Part, detail::TypeOf<Part> (*Read)(Reader&, Value&),
          void (*Write)(Writer&, const detail::TypeOf<Part>&)>
constexpr auto alternative(std::string_view name) {
  using Codec = codec::Functions<detail::TypeOf<Part>, Read, Write>;
  return detail::alternative<Variant, detail::ClassOf<Part>, Part, Codec>(name, {}, Style::Inline);
}

}  // namespace quarn_io::json
