# Flags that keep the library's float arithmetic exact whatever the user puts
# in CFLAGS/CXXFLAGS.  They are PRIVATE target options, so they come after the
# user's flags on the command line and win.
#
# -ffp-contract=off   each product and sum is rounded on its own: GCC and
#                     Clang would otherwise fuse a*b+c into a fused
#                     multiply-add on CPUs that have one (-march=x86-64-v3,
#                     -mfpu=neon-vfpv4), changing the last bits of results.
# -fno-fast-math and  undo a user's -ffast-math and any of its parts given
# the -fno-/-f flags  on their own, which would reorder sums, replace
# after it            divisions, assume no NaN or drop signed zeros; at link
#                     time -ffast-math could pull in start-up code that sets
#                     flush-to-zero.  GCC's -fno-fast-math leaves parts the
#                     user named explicitly alone, hence the full list.
# On 32-bit Arm, NEON flushes subnormals to zero, so float loops must not be
# vectorised with it: the arithmetic stays on the VFP scalar unit.
function(toneprobe_exact_float target)
  target_compile_options(${target} PRIVATE
    -fno-fast-math -fno-associative-math -fno-reciprocal-math -fno-finite-math-only
    -fsigned-zeros -ffp-contract=off)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 links its flush-to-zero start-up object into shared objects
    # too when -funsafe-math-optimizations reaches the link line.
    target_compile_options(${target} PRIVATE -fno-unsafe-math-optimizations)
    target_link_options(${target} PRIVATE -fno-unsafe-math-optimizations)
  else()
    target_compile_options(${target} PRIVATE -fno-approx-func)
  endif()
  target_link_options(${target} PRIVATE -fno-fast-math)
  # -fno-fast-math does not undo a user's -Ofast on the link line, where
  # both drivers would still link the start-up object (crtfastmath.o) that
  # sets flush-to-zero for the whole process; a later -O option does.
  target_link_options(${target} PRIVATE -O3)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # -ffast-math leaves "denormal-fp-math"="preserve-sign" on functions
    # even after -fno-fast-math, and the back end may then flush subnormals.
    # Overriding the user's flags is the point here, so Clang need not warn.
    target_compile_options(${target} PRIVATE -fdenormal-fp-math=ieee -Wno-overriding-t-option)
  endif()
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|ARM)" AND NOT CMAKE_SYSTEM_PROCESSOR MATCHES "64")
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      target_compile_options(${target} PRIVATE -fno-vectorize -fno-slp-vectorize)
    else()
      target_compile_options(${target} PRIVATE -fno-tree-vectorize)
    endif()
  endif()
endfunction()
