# cmake --install: the library, its header, a CMake package
# (find_package(toneprobe) gives toneprobe::toneprobe), toneprobe.pc and the
# licence (Apache-2.0).
include(CMakePackageConfigHelpers)

set(TONEPROBE_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/toneprobe"
    CACHE STRING "Where the CMake package files are installed")

install(TARGETS toneprobe
  EXPORT toneprobeTargets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
  PUBLIC_HEADER DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

install(EXPORT toneprobeTargets
  NAMESPACE toneprobe::
  DESTINATION "${TONEPROBE_INSTALL_CMAKEDIR}")

configure_package_config_file(
  "${PROJECT_SOURCE_DIR}/cmake/toneprobeConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/toneprobeConfig.cmake"
  INSTALL_DESTINATION "${TONEPROBE_INSTALL_CMAKEDIR}")
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/toneprobeConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/toneprobeConfig.cmake"
  "${PROJECT_BINARY_DIR}/toneprobeConfigVersion.cmake"
  DESTINATION "${TONEPROBE_INSTALL_CMAKEDIR}")

# toneprobe.pc is relocatable: its prefix is found from where the file lies,
# so a tree installed with --prefix or moved elsewhere still works.
set(_toneprobe_pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH _toneprobe_pc_to_prefix "/prefix/${_toneprobe_pc_dir}" "/prefix")
string(REGEX REPLACE "/$" "" _toneprobe_pc_to_prefix "${_toneprobe_pc_to_prefix}")
set(TONEPROBE_PC_PREFIX "\${pcfiledir}/${_toneprobe_pc_to_prefix}")
foreach(_dir IN ITEMS LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_dir}}")
    set(TONEPROBE_PC_${_dir} "${CMAKE_INSTALL_${_dir}}")
  else()
    set(TONEPROBE_PC_${_dir} "\${prefix}/${CMAKE_INSTALL_${_dir}}")
  endif()
endforeach()
configure_file("${PROJECT_SOURCE_DIR}/cmake/toneprobe.pc.in"
               "${PROJECT_BINARY_DIR}/toneprobe.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/toneprobe.pc"
  DESTINATION "${_toneprobe_pc_dir}")

install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
