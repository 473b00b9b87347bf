# The settings every build of ringflow shares: the native one (CMakeLists.txt), the page
# (web/CMakeLists.txt), Windows' (windows/CMakeLists.txt) and any build for another system.
# Included after cmake_minimum_required and before project(), which takes RINGFLOW_VERSION.

# The one place the version lives; the programs print it, the packages and downloads carry it
# (dos/Makefile reads it here; debian/changelog and the docs are held against it by the tests'
# version_agrees).
set(RINGFLOW_VERSION 1.0.0)
add_compile_definitions(RINGFLOW_VERSION="${RINGFLOW_VERSION}")

# dos/Makefile reads the standard, the warnings and the exact maths below too.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

option(RINGFLOW_WERROR "Treat warnings as errors (make test, make sanitize and CI turn it on)" OFF)
set(RINGFLOW_WARNINGS -Wall -Wextra -Wpedantic -Wshadow)
# Plain double arithmetic, rounded after every operation, as the PC's FPU did: the colours are
# exact only so.
set(RINGFLOW_EXACT_MATHS -ffp-contract=off)
add_compile_options(${RINGFLOW_WARNINGS} ${RINGFLOW_EXACT_MATHS})
if(RINGFLOW_WERROR)
  add_compile_options(-Werror)
endif()
