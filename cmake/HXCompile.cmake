# Warnings, hardening and sanitizers shared by every target of the project.
add_compile_options(-Wall -Wextra)

# Debian's hardening flags for every program and library: the stack protector,
# format-string checks, full RELRO (the relocations resolved at start, then made
# read-only) and position-independent programs.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
add_link_options(-Wl,-z,relro,-z,now)
# FORTIFY only where the optimiser runs (it needs -O1 or more) and no sanitizer
# instruments the build: their interceptors do not cover the checked functions.
# -U first, for compilers that already define it by default.
if(NOT HX_SANITIZE AND NOT HX_BUILD_FUZZ)
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()

if(HX_SANITIZE)
  string(REPLACE ";" "," hx_sanitize_list "${HX_SANITIZE}")
  add_compile_options(-fsanitize=${hx_sanitize_list} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${hx_sanitize_list})
endif()

if(HX_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "HX_BUILD_FUZZ needs clang (configure with CXX=clang++ CC=clang)")
  endif()
  # Instrument everything for coverage; only the fuzz targets link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
