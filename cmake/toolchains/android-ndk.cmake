# Android through the NDK's own toolchain file, found from ANDROID_NDK_HOME:
#   export ANDROID_NDK_HOME=/path/to/android-ndk
#   cmake --preset android-armeabi-v7a && cmake --build --preset android-armeabi-v7a
# The preset picks ANDROID_ABI=armeabi-v7a, ANDROID_PLATFORM=android-31 and
# ANDROID_STL=none (the library needs no C++ runtime).
if(NOT DEFINED ENV{ANDROID_NDK_HOME} OR "$ENV{ANDROID_NDK_HOME}" STREQUAL "")
  message(FATAL_ERROR "ANDROID_NDK_HOME is not set: point it at an Android NDK (r23 or later) to use this preset.")
endif()
set(_toneprobe_ndk_toolchain "$ENV{ANDROID_NDK_HOME}/build/cmake/android.toolchain.cmake")
if(NOT EXISTS "${_toneprobe_ndk_toolchain}")
  message(FATAL_ERROR "ANDROID_NDK_HOME ($ENV{ANDROID_NDK_HOME}) holds no build/cmake/android.toolchain.cmake: is it an Android NDK?")
endif()
include("${_toneprobe_ndk_toolchain}")
