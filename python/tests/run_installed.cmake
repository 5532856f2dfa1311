# Installs the build tree into a scratch prefix and imports the package from there, as the
# interpreter imports it after `cmake --install` into its own prefix.

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
                OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status})")
endif()
# The test environment of the interpreter (the sanitizer runtimes in a sanitizer build), with the
# installed package in place of the build tree's.
string(REPLACE "|" ";" PYTHON_ENV "${PYTHON_ENV}")
foreach(setting IN LISTS PYTHON_ENV)
  string(REGEX MATCH "^([^=]+)=(.*)$" matched "${setting}")
  set(ENV{${CMAKE_MATCH_1}} "${CMAKE_MATCH_2}")
endforeach()
set(ENV{PYTHONPATH} ${WORK_DIR}/prefix/${PACKAGE_DIR})
execute_process(
  COMMAND
    ${PYTHON} -c
    "import pathlib, numpy, quarn; assert pathlib.Path(quarn.__file__).is_relative_to('${WORK_DIR}/prefix'), quarn.__file__; assert pathlib.Path(quarn.__file__).with_name('_quarn.pyi').exists(); codes, scales = quarn.f143.quantize(numpy.ones(40, numpy.float32), block=32); assert codes.shape == (40,) and scales.shape == (2,)"
  WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed package does not import (${status})")
endif()
