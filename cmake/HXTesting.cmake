# Helpers that register tests with CTest. Every test carries a LABEL naming its area.
#
#   hx_add_gtest(<name> LABELS <area>... SOURCES <src>... [LIBS <lib>...] [TIMEOUT <s>] [RUN_SERIAL])
#   hx_add_qtest(<name> LABELS <area>... SOURCES <src>... [LIBS <lib>...] [TIMEOUT <s>] [RUN_SERIAL])
#
# Qt tests run on the offscreen platform so that CI needs no display.
include(GoogleTest)

function(_hx_parse_test_args prefix)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "RUN_SERIAL" "TIMEOUT" "LABELS;SOURCES;LIBS;ENVIRONMENT")
  if(NOT ARG_LABELS)
    message(FATAL_ERROR "test ${prefix}: LABELS is required")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  foreach(v RUN_SERIAL TIMEOUT LABELS SOURCES LIBS ENVIRONMENT)
    set(${prefix}_${v} "${ARG_${v}}" PARENT_SCOPE)
  endforeach()
endfunction()

function(hx_add_gtest name)
  _hx_parse_test_args(T ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
                       RUN_SERIAL ${T_RUN_SERIAL} ENVIRONMENT "${T_ENVIRONMENT}")
endfunction()

function(hx_add_qtest name)
  _hx_parse_test_args(T ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTOUIC ON AUTORCC ON)
  target_link_libraries(${name} PRIVATE ${T_LIBS} Qt5::Test)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
                       RUN_SERIAL ${T_RUN_SERIAL}
                       ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${T_ENVIRONMENT}")
endfunction()

# Fuzz targets: built only with HX_BUILD_FUZZ; `fuzz_all` builds every one of them.
#   hx_add_fuzzer(<name> SOURCES <src>... [LIBS <lib>...])
function(hx_add_fuzzer name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;LIBS")
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(NOT TARGET fuzz_all)
    add_custom_target(fuzz_all)
  endif()
  add_dependencies(fuzz_all ${name})
endfunction()
