# Chooses the Python interpreter the module is built for: Python_EXECUTABLE when the caller set
# it, otherwise the first of the `python3` programs on PATH and Debian's /usr/bin/python3 that
# imports NumPy (a python3 without NumPy may come first on PATH). Then finds that interpreter's
# development files, NumPy and pybind11. Sets QUARN_PYTHON_FOUND, and says which interpreter it
# chose or why the module is not built.

set(QUARN_PYTHON_FOUND OFF)
if(NOT Python_EXECUTABLE)
  find_program(_quarn_path_python NAMES python3 NO_CACHE)
  foreach(candidate IN ITEMS ${_quarn_path_python} /usr/bin/python3)
    if(EXISTS "${candidate}")
      execute_process(
        COMMAND "${candidate}" -c "import numpy"
        RESULT_VARIABLE _quarn_numpy_missing
        OUTPUT_QUIET ERROR_QUIET)
      if(_quarn_numpy_missing EQUAL 0)
        set(Python_EXECUTABLE "${candidate}" CACHE FILEPATH "Python interpreter of the module")
        break()
      endif()
    endif()
  endforeach()
endif()
if(NOT Python_EXECUTABLE)
  message(STATUS "quarn: no Python module: no python3 on PATH or at /usr/bin imports NumPy")
  return()
endif()

set(PYBIND11_FINDPYTHON ON)
find_package(Python 3.9 COMPONENTS Interpreter Development.Module NumPy)
if(NOT Python_FOUND OR NOT Python_NumPy_FOUND)
  message(STATUS "quarn: no Python module: ${Python_EXECUTABLE} lacks its development files or "
                 "NumPy")
  return()
endif()
find_package(pybind11 2.10 CONFIG QUIET)
if(NOT pybind11_FOUND)
  message(STATUS "quarn: no Python module: pybind11 is not installed (Debian: pybind11-dev)")
  return()
endif()
message(STATUS "quarn: Python module for ${Python_EXECUTABLE} (Python ${Python_VERSION}, "
               "NumPy ${Python_NumPy_VERSION}, pybind11 ${pybind11_VERSION})")
set(QUARN_PYTHON_FOUND ON)

# Where `cmake --install` puts the package, relative to the install prefix: the interpreter's own
# directory for packages of that prefix (lib/python3.11/dist-packages on Debian, whose python3
# imports from /usr/local/lib/python3.11/dist-packages).
execute_process(
  COMMAND
    "${Python_EXECUTABLE}" -c
    "import os, sysconfig; print(os.path.relpath(sysconfig.get_path('platlib'), sysconfig.get_path('data')))"
  OUTPUT_VARIABLE _quarn_python_dir
  OUTPUT_STRIP_TRAILING_WHITESPACE)
set(QUARN_PYTHON_INSTALL_DIR "${_quarn_python_dir}"
    CACHE STRING "Directory of the Python package, relative to the install prefix")
