# Warnings and sanitizers shared by every target of the project.
add_compile_options(-Wall -Wextra)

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
