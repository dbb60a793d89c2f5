# Provides GTest::gtest and GTest::gtest_main for the tests.
#
#   include(${PROJECT_SOURCE_DIR}/cmake/ToneprobeGTest.cmake)
#   target_link_libraries(my_tests PRIVATE GTest::gtest_main)
#
# Native builds use the installed GoogleTest (find_package(GTest), Debian's
# libgtest-dev). Cross builds compile GoogleTest from the sources of Debian's
# googletest package (/usr/src/googletest) with the cross toolchain; nothing is
# downloaded. Set TONEPROBE_GTEST_FROM_SOURCE=ON to do that natively too.
include_guard(GLOBAL)

set(TONEPROBE_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH
    "GoogleTest sources used when it is built with the project")
option(TONEPROBE_GTEST_FROM_SOURCE "Build GoogleTest from TONEPROBE_GTEST_SOURCE_DIR" OFF)

function(_toneprobe_add_gtest_from_source)
  if(NOT EXISTS "${TONEPROBE_GTEST_SOURCE_DIR}/CMakeLists.txt"
     OR NOT EXISTS "${TONEPROBE_GTEST_SOURCE_DIR}/googletest/include/gtest/gtest.h")
    message(FATAL_ERROR
      "GoogleTest sources not found in '${TONEPROBE_GTEST_SOURCE_DIR}'. Cross builds "
      "compile GoogleTest themselves: install Debian's googletest package "
      "(scripts/setup-arm.sh does) or point TONEPROBE_GTEST_SOURCE_DIR at the sources.")
  endif()
  # Variables set here stay in this function's scope and the GoogleTest
  # directory below it; the project's own settings are untouched.
  set(BUILD_GMOCK OFF)
  set(INSTALL_GTEST OFF)
  set(gtest_build_tests OFF)
  set(gtest_build_samples OFF)
  set(BUILD_SHARED_LIBS OFF)
  # GoogleTest's warnings are not ours to fix: never let -Werror reach it.
  set(CMAKE_COMPILE_WARNING_AS_ERROR OFF)
  foreach(_flags CMAKE_C_FLAGS CMAKE_CXX_FLAGS)
    string(REGEX REPLACE "(^| )-Werror( |$)" " " ${_flags} "${${_flags}}")
  endforeach()
  # SYSTEM: its headers do not warn in the project's -Werror targets either.
  add_subdirectory("${TONEPROBE_GTEST_SOURCE_DIR}"
                   "${CMAKE_BINARY_DIR}/_toneprobe_deps/googletest"
                   EXCLUDE_FROM_ALL SYSTEM)
endfunction()

if(NOT TARGET GTest::gtest)
  if(CMAKE_CROSSCOMPILING OR TONEPROBE_GTEST_FROM_SOURCE)
    _toneprobe_add_gtest_from_source()
    foreach(_t gtest gtest_main)
      if(NOT TARGET GTest::${_t})
        message(FATAL_ERROR "${TONEPROBE_GTEST_SOURCE_DIR} did not define GTest::${_t}")
      endif()
    endforeach()
  else()
    find_package(GTest REQUIRED)
    if(NOT TARGET GTest::gtest_main)
      message(FATAL_ERROR "find_package(GTest) gave no GTest::gtest_main target")
    endif()
  endif()
endif()
