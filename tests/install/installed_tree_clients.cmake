# Driver of the installed_tree_clients test (see CMakeLists.txt).
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${STAGE}" "${WORK}")
run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${STAGE}")
set(expected "${INCLUDEDIR}/toneprobe.h" "${LIBDIR}/libtoneprobe.so" "${LIBDIR}/pkgconfig/toneprobe.pc"
             "${CMAKEDIR}/toneprobeConfig.cmake" "${CMAKEDIR}/toneprobeConfigVersion.cmake" "${DOCDIR}/LICENSE")
if(MANDIR)  # the tool's manual page, when the tool is built
  list(APPEND expected "${MANDIR}/man1/toneprobe.1")
endif()
foreach(installed IN LISTS expected)
  if(NOT EXISTS "${STAGE}/${installed}")
    file(GLOB_RECURSE everything RELATIVE "${STAGE}" "${STAGE}/*")
    message(FATAL_ERROR "${installed} was not installed; the prefix holds: ${everything}")
  endif()
endforeach()

# With find_package(toneprobe).
run("${CMAKE_COMMAND}" -S "${CONSUMER}" -B "${WORK}/cmake" "-DCMAKE_PREFIX_PATH=${STAGE}"
    "-DCMAKE_C_COMPILER=${C_COMPILER}")
run("${CMAKE_COMMAND}" --build "${WORK}/cmake")
run("${WORK}/cmake/toneprobe_consumer")
message(STATUS "find_package client: ${last_output}")

# With pkg-config.
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config not found")
endif()
set(ENV{PKG_CONFIG_PATH} "${STAGE}/${LIBDIR}/pkgconfig")
run("${PKG_CONFIG}" --cflags --libs toneprobe)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run("${C_COMPILER}" -std=c99 -Wall -Wextra -Werror "${CONSUMER}/consumer.c" ${flags}
    "-Wl,-rpath,${STAGE}/${LIBDIR}" -o "${WORK}/pkg_config_consumer")
run("${WORK}/pkg_config_consumer")
message(STATUS "pkg-config client: ${last_output}")
