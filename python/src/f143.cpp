// quarn.f143: F143 block quantization of NumPy arrays. Inputs cross without a copy when they are
// C-contiguous native float32 (or uint8 and int8 codes and scales); long calls release the GIL and
// share the blocks out over worker threads, each running the library's bulk loops on its own run
// of whole blocks, so the bytes are those of one call over the whole array.

#include <dlpack/dlpack.h>
#include <fmt/format.h>
#include <pybind11/numpy.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "arguments.hpp"
#include "memory_overlap.hpp"
#include "module.hpp"
#include "quarn/ops/arrays.hpp"
#include "quarn/ops/options.hpp"
#include "quarn/runtime/blocked_data/block_quantize.hpp"
#include "quarn/runtime/blocked_data/f143.hpp"

namespace quarn_python {
namespace {

namespace blocked = quarn_runtime::blocked_data;

// The module's `block` is the command's --block-size, which the module lets default to 32.
constexpr quarn_ops::OptionSpec BLOCK = [] {
  quarn_ops::OptionSpec spec = quarn_ops::option::BLOCK_SIZE;
  spec.name = "block";
  spec.default_text = "32";
  return spec;
}();

// What the kernels read: C-contiguous, native and aligned, so that NumPy copies an array at an
// address its element type may not be loaded from.
template <class T>
using Contiguous = py::array_t<T, py::array::c_style | py::array::forcecast |
                                      py::detail::npy_api::NPY_ARRAY_ALIGNED_>;
using FloatArray = Contiguous<float>;
using CodeArray = Contiguous<std::uint8_t>;
using ScaleArray = Contiguous<std::int8_t>;

std::string dtype_name(const py::array& array) {
  return py::str(array.dtype()).cast<std::string>();
}

// `array` as a C-contiguous, aligned native array of T, copied only when its layout, address or
// byte order needs it; NumPy's MemoryError when it cannot make the copy. Any other element type is
// a TypeError: values are never converted between types silently.
template <class T>
Contiguous<T> contiguous(const py::array& array, const char* function, const char* argument,
                         const char* expected) {
  const py::dtype wanted = py::dtype::of<T>();
  const py::dtype given = array.dtype();
  if (given.kind() != wanted.kind() || given.itemsize() != wanted.itemsize()) {
    throw py::type_error(std::string(function) + ": " + argument + " must be a " + expected +
                         " array, not " + dtype_name(array));
  }
  return Contiguous<T>(array);  // throws what NumPy raised, where ensure() would hand out null
}

// Any array-like object as an array, or a TypeError naming the argument.
py::array as_array(const py::handle& value, const char* function, const char* argument) {
  py::array array = py::array::ensure(value);
  if (!array) {
    throw py::type_error(std::string(function) + ": " + argument + " must be an array, not " +
                         std::string(py::str(value.get_type().attr("__name__"))));
  }
  return array;
}

std::vector<py::ssize_t> shape_of(const py::array& array) {
  return {array.shape(), array.shape() + array.ndim()};
}

// The array a call writes: a new one of `shape`, or the caller's `out`, which must be a writeable
// C-contiguous array of exactly T and `shape` that shares no memory with `input` (nor, through
// another mapping of one file, with its bytes).
template <class T>
py::array_t<T> output_array(const py::object& out, const std::vector<py::ssize_t>& shape,
                            const py::array& input, const char* function, const char* argument,
                            const char* expected) {
  if (out.is_none()) return py::array_t<T>(shape);
  const std::string name = std::string(function) + ": " + argument;
  if (!py::isinstance<py::array>(out)) {
    throw py::type_error(name + " must be a " + expected + " array, not " +
                         std::string(py::str(out.get_type().attr("__name__"))));
  }
  const auto array = py::reinterpret_borrow<py::array>(out);
  if (!array.dtype().equal(py::dtype::of<T>())) {
    throw py::type_error(name + " must be a " + expected + " array, not " + dtype_name(array));
  }
  if (!array.writeable() || (array.flags() & py::array::c_style) == 0) {
    throw py::value_error(name + " must be writeable and C-contiguous");
  }
  if (std::vector<py::ssize_t>(array.shape(), array.shape() + array.ndim()) != shape) {
    throw py::value_error(name + " does not have the shape of the result");
  }
  if (arrays_share_memory(array, input)) {
    throw py::value_error(name + " shares memory with the input");
  }
  return py::reinterpret_borrow<py::array_t<T>>(array);
}

bool aligned(const py::array& array) {
  return (array.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_) != 0;
}

// The floats `quantize` reads: a C-contiguous, aligned, native array of float32, float16 or
// bfloat16 (as its uint16 bit patterns, NumPy having no bfloat16).
enum class FloatKind { F32, F16, BF16 };
struct FloatInput {
  py::array array;
  FloatKind kind;
};

constexpr const char* FLOAT_TYPES = "float32, float16 or bfloat16";

[[noreturn]] void not_floats(std::string_view given) {
  throw py::type_error(fmt::format("quantize: x must be a {} array, not {}", FLOAT_TYPES, given));
}

// NumPy's C-contiguous, aligned, native copy of `array` as `dtype`, or `array` itself where it is
// one already.
py::array required(const py::array& array, const char* dtype) {
  return py::module_::import("numpy").attr("require")(array, dtype, "CA");
}

// A tensor of another framework, borrowed through the DLPack protocol: a NumPy view of the
// producer's memory that keeps the capsule (and so the memory) alive, copied only where its
// strides or address need it. Only host memory is read.
FloatInput dlpack_input(const py::object& x) {
  py::object capsule = x.attr("__dlpack__")();
  if (PyCapsule_IsValid(capsule.ptr(), "dltensor") == 0) {
    throw py::type_error("quantize: x.__dlpack__() did not return an unused DLPack capsule");
  }
  const auto* managed =
      static_cast<const DLManagedTensor*>(PyCapsule_GetPointer(capsule.ptr(), "dltensor"));
  if (managed == nullptr) throw py::error_already_set();
  const DLTensor& tensor = managed->dl_tensor;
  if (tensor.device.device_type != kDLCPU) {
    throw py::value_error("quantize: x is not in host memory; copy it to the CPU first");
  }
  const DLDataType type = tensor.dtype;
  FloatKind kind = FloatKind::F32;
  const char* dtype = "=f4";
  if (type.lanes == 1 && type.code == kDLFloat && type.bits == 32) {
  } else if (type.lanes == 1 && type.code == kDLFloat && type.bits == 16) {
    kind = FloatKind::F16;
    dtype = "=f2";
  } else if (type.lanes == 1 && type.code == kDLBfloat && type.bits == 16) {
    kind = FloatKind::BF16;
    dtype = "=u2";
  } else {
    not_floats(
        fmt::format("DLPack type code {}, {} bits, {} lanes", type.code, type.bits, type.lanes));
  }
  // NumPy takes at most 32 dimensions.
  if (tensor.ndim < 0 || tensor.ndim > 32 || (tensor.ndim > 0 && tensor.shape == nullptr)) {
    throw py::value_error(
        fmt::format("quantize: x has {} dimensions; at most 32 are supported", tensor.ndim));
  }
  const auto item = static_cast<py::ssize_t>(type.bits / 8);
  std::vector<py::ssize_t> shape;
  std::vector<py::ssize_t> strides;
  bool empty = false;
  for (int d = 0; d < tensor.ndim; ++d) {
    const std::int64_t extent = tensor.shape[d];
    if (extent < 0) throw py::value_error("quantize: x has a negative extent");
    empty = empty || extent == 0;
    shape.push_back(static_cast<py::ssize_t>(extent));
    if (tensor.strides == nullptr) continue;
    const std::int64_t stride = tensor.strides[d];
    if (stride > PTRDIFF_MAX / item || stride < -(PTRDIFF_MAX / item)) {
      throw py::value_error("quantize: x has a stride past the address space");
    }
    strides.push_back(static_cast<py::ssize_t>(stride) * item);
  }
  if (empty || tensor.data == nullptr) {
    if (!empty) throw py::value_error("quantize: x has no data");
    return {py::array(py::dtype(dtype), shape), kind};
  }
  if (strides.empty()) {
    // Compact and row-major: NumPy's own strides.
    strides.resize(shape.size());
    py::ssize_t stride = item;
    for (std::size_t d = shape.size(); d-- > 0;) {
      strides[d] = stride;
      stride *= std::max<py::ssize_t>(shape[d], 1);
    }
  }
  auto* data = static_cast<std::byte*>(tensor.data) + tensor.byte_offset;
  const py::array view(py::dtype(dtype), shape, strides, data, capsule);
  return {required(view, dtype), kind};
}

FloatInput float_input(const py::object& x) {
  if (!py::isinstance<py::array>(x) && py::hasattr(x, "__dlpack__")) return dlpack_input(x);
  py::array array = py::array::ensure(x);
  if (!array) not_floats(type_name(x));
  const py::dtype given = array.dtype();
  if (given.kind() == 'f' && given.itemsize() == 4) {
    return {contiguous<float>(array, "quantize", "x", FLOAT_TYPES), FloatKind::F32};
  }
  if (given.kind() == 'f' && given.itemsize() == 2) return {required(array, "=f2"), FloatKind::F16};
  not_floats(dtype_name(array));
}

template <class T>
std::span<const T> values_of(const py::array& array) {
  return {static_cast<const T*>(array.data()), static_cast<std::size_t>(array.size())};
}

py::tuple quantize(const py::object& input, const py::object& block_argument,
                   const py::object& threads_argument_value, const py::object& out) {
  const quarn_ops::QuantizeOptions options{
      .block_size = static_cast<std::size_t>(unsigned_argument(block_argument, BLOCK, "quantize")),
      .threads = threads_argument(threads_argument_value, "quantize"),
      .values_name = "x"};
  const FloatInput floats = float_input(input);
  const py::array& values = floats.array;
  const auto count = static_cast<std::size_t>(values.size());
  const auto block_count =
      static_cast<py::ssize_t>(blocked::f143_block_count(count, options.block_size));
  py::object codes_out = py::none();
  py::object scales_out = py::none();
  if (!out.is_none()) {
    if (!py::isinstance<py::tuple>(out) || py::len(out) != 2) {
      throw py::type_error("quantize: out must be a tuple (codes, scales)");
    }
    codes_out = out[py::int_(0)];
    scales_out = out[py::int_(1)];
  }
  auto codes = output_array<std::uint8_t>(codes_out, shape_of(values), values, "quantize",
                                          "out codes", "uint8");
  auto scales = output_array<std::int8_t>(scales_out, {block_count}, values, "quantize",
                                          "out scales", "int8");
  if (!out.is_none() && arrays_share_memory(codes, scales)) {
    throw py::value_error("quantize: out codes and scales share memory");
  }
  const std::span<std::uint8_t> out_codes(codes.mutable_data(), count);
  const std::span<std::int8_t> out_scales(scales.mutable_data(),
                                          static_cast<std::size_t>(scales.size()));
  {
    const py::gil_scoped_release unlocked;
    switch (floats.kind) {
      case FloatKind::F32:
        done(quarn_ops::quantize(values_of<float>(values), out_codes, out_scales, options),
             "quantize");
        break;
      case FloatKind::F16:
        done(quarn_ops::quantize(values_of<blocked::Float16>(values), out_codes, out_scales,
                                 options),
             "quantize");
        break;
      case FloatKind::BF16:
        done(quarn_ops::quantize(values_of<blocked::BFloat16>(values), out_codes, out_scales,
                                 options),
             "quantize");
        break;
    }
  }
  return py::make_tuple(std::move(codes), std::move(scales));
}

py::array_t<float> dequantize(const py::object& codes_input, const py::object& scales_input,
                              const py::object& block_argument,
                              const py::object& threads_argument_value, const py::object& out) {
  const quarn_ops::DequantizeOptions options{
      .block_size =
          static_cast<std::size_t>(unsigned_argument(block_argument, BLOCK, "dequantize")),
      .threads = threads_argument(threads_argument_value, "dequantize")};
  const auto codes = contiguous<std::uint8_t>(as_array(codes_input, "dequantize", "codes"),
                                              "dequantize", "codes", "uint8");
  const auto scales = contiguous<std::int8_t>(as_array(scales_input, "dequantize", "scales"),
                                              "dequantize", "scales", "int8");
  done(quarn_ops::check_scales_dimensions(static_cast<std::size_t>(scales.ndim()), options),
       "dequantize");
  const auto count = static_cast<std::size_t>(codes.size());
  const std::span<const std::uint8_t> in(codes.data(), count);
  const std::span<const std::int8_t> in_scales(scales.data(),
                                               static_cast<std::size_t>(scales.size()));
  const auto target =
      output_array<float>(out, shape_of(codes), codes, "dequantize", "out", "float32");
  if (!out.is_none() && arrays_share_memory(target, scales)) {
    throw py::value_error("dequantize: out shares memory with the input");
  }
  // float32 may not be stored at an unaligned address: decode into a new array and copy it.
  auto values = aligned(target) ? target : py::array_t<float>(shape_of(codes));
  const std::span<float> out_values(values.mutable_data(), count);
  {
    const py::gil_scoped_release unlocked;
    done(quarn_ops::dequantize(in, in_scales, out_values, options), "dequantize");
  }
  if (values.ptr() != target.ptr()) py::module_::import("numpy").attr("copyto")(target, values);
  return target;
}

// The element-wise kernels behind quarn.f143's scalar functions. The Python wrappers broadcast
// their arguments to one shape and pass C-contiguous arrays of it.
void same_size(py::ssize_t left, py::ssize_t right) {
  if (left != right) throw py::value_error("element-wise F143 arguments differ in size");
}

py::array_t<std::uint8_t> from_f32_elements(const FloatArray& values, const ScaleArray& scales) {
  same_size(values.size(), scales.size());
  py::array_t<std::uint8_t> bytes(shape_of(values));
  const float* in = values.data();
  const std::int8_t* in_scales = scales.data();
  std::uint8_t* out = bytes.mutable_data();
  const py::gil_scoped_release unlocked;
  for (py::ssize_t i = 0; i < values.size(); ++i)
    out[i] = blocked::f143_from_f32(in[i], in_scales[i]);
  return bytes;
}

py::array_t<std::uint8_t> from_scaled_f32_elements(const FloatArray& values) {
  py::array_t<std::uint8_t> bytes(shape_of(values));
  const float* in = values.data();
  std::uint8_t* out = bytes.mutable_data();
  const py::gil_scoped_release unlocked;
  for (py::ssize_t i = 0; i < values.size(); ++i) out[i] = blocked::f143_from_scaled_f32(in[i]);
  return bytes;
}

py::array_t<float> to_f32_elements(const CodeArray& bits, const ScaleArray& scales) {
  same_size(bits.size(), scales.size());
  py::array_t<float> values(shape_of(bits));
  const std::uint8_t* in = bits.data();
  const std::int8_t* in_scales = scales.data();
  float* out = values.mutable_data();
  const py::gil_scoped_release unlocked;
  for (py::ssize_t i = 0; i < bits.size(); ++i) out[i] = blocked::f143_to_f32(in[i], in_scales[i]);
  return values;
}

// The block scale of each of `rows` equal rows of `values`.
py::array_t<std::int8_t> row_scales(const FloatArray& values, std::size_t rows) {
  const auto count = static_cast<std::size_t>(values.size());
  const std::size_t row_length = rows == 0 ? 0 : count / rows;
  if (row_length * rows != count) throw py::value_error("F143 rows do not divide the values");
  py::array_t<std::int8_t> scales(static_cast<py::ssize_t>(rows));
  const std::span<const float> in(values.data(), count);
  std::int8_t* out = scales.mutable_data();
  const py::gil_scoped_release unlocked;
  for (std::size_t r = 0; r < rows; ++r) {
    out[r] = blocked::f143_block_scale(in.subspan(r * row_length, row_length));
  }
  return scales;
}

}  // namespace

void register_f143(py::module_& module) {
  auto f143 = module.def_submodule("_f143", "The F143 kernels behind quarn.f143.");
  f143.def(
      "quantize", &quantize, py::arg("x"), declared_argument(BLOCK),
      declared_argument(quarn_ops::option::THREADS), py::kw_only(), py::arg("out") = py::none(),
      R"(Quantizes an array to F143 in blocks of `block` consecutive values in C order (the last
block may be shorter). Returns `(codes, scales)`: uint8 codes of the shape of `x` and one int8
scale per block. `x` is a float32 or float16 array, or a tensor in host memory that speaks DLPack
(`__dlpack__`) holding float32, float16 or bfloat16, read without a copy when it is C-contiguous
and aligned; 16-bit values quantize as their float32 widening does. `threads` = 0 uses every hardware thread. Bit-identical to the
library's bulk quantizer and to `quarn quantize`. `out=(codes, scales)` writes into arrays of
those shapes and types (writeable, C-contiguous, not sharing memory with `x`) and returns them.
`threads`: more than the hardware has run as many as it has.)");
  f143.def("dequantize", &dequantize, py::arg("codes"), py::arg("scales"), declared_argument(BLOCK),
           declared_argument(quarn_ops::option::THREADS), py::kw_only(),
           py::arg("out") = py::none(),
           R"(Decodes uint8 F143 codes with one int8 scale per block of `block` codes (a
one-dimensional array) to float32 values of the shape of `codes`. `out` writes into a float32
array of that shape (writeable, C-contiguous, not sharing memory with the inputs) and returns it.
`threads`: 0 for every hardware thread; more than the hardware has run as many as it has.)");
  f143.def("_from_f32", &from_f32_elements, py::arg("values"), py::arg("scales"));
  f143.def("_from_scaled_f32", &from_scaled_f32_elements, py::arg("values"));
  f143.def("_to_f32", &to_f32_elements, py::arg("bits"), py::arg("scales"));
  f143.def("_row_scales", &row_scales, py::arg("values"), py::arg("rows"));
  register_checkpoints(f143);
  f143.attr("NANOO") = blocked::F143_NANOO;
  f143.attr("MAX") = blocked::F143_MAX;
  f143.attr("MIN_SCALE") = blocked::F143_MIN_SCALE;
  f143.attr("MAX_SCALE") = blocked::F143_MAX_SCALE;
}

}  // namespace quarn_python
