# Warnings for the project's own targets only; -Werror when TONEPROBE_WERROR
# is on (CI turns it on).
function(toneprobe_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(TONEPROBE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
