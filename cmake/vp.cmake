# Helpers shared by every folder's CMakeLists.

# Warnings are errors in our own code when VP_WERROR is on (CI turns it on).
option(VP_WERROR "Treat compiler warnings in the project's code as errors" OFF)
if(VP_WERROR)
  add_compile_options(-Werror)
endif()

# vp_dir_enabled(<dir> <out>): TRUE when VP_DIRS is empty or names <dir>.
function(vp_dir_enabled dir out)
  if(VP_DIRS STREQUAL "")
    set(${out} TRUE PARENT_SCOPE)
  else()
    list(FIND VP_DIRS ${dir} _i)
    if(_i GREATER -1)
      set(${out} TRUE PARENT_SCOPE)
    else()
      set(${out} FALSE PARENT_SCOPE)
    endif()
  endif()
endfunction()

# vp_add_library(<target> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [SHARED])
function(vp_add_library target)
  cmake_parse_arguments(A "SHARED" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(A_SHARED)
    add_library(${target} SHARED ${A_SOURCES})
  else()
    add_library(${target} STATIC ${A_SOURCES})
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
endfunction()

# vp_add_test(<name> SOURCES ... LIBS ... [LABELS unit|gl|media|ui ...] [TIMEOUT s])
# One GoogleTest executable; each TEST becomes its own CTest case.
function(vp_add_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT VP_BUILD_TESTS)
    return()
  endif()
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    VP_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VP_BINARY_DIR="${PROJECT_BINARY_DIR}"
    VP_FIXTURE_DIR="${PROJECT_BINARY_DIR}/fixtures")
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()

# vp_add_benchmark(<name> SOURCES ... LIBS ...): a Google Benchmark program (not a test).
function(vp_add_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT VP_BUILD_BENCHMARKS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE VP_FIXTURE_DIR="${PROJECT_BINARY_DIR}/fixtures")
endfunction()

# vp_add_fuzzer(<name> SOURCES ... LIBS ...): a libFuzzer target, built with -DVP_BUILD_FUZZERS=ON and clang.
function(vp_add_fuzzer name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT VP_BUILD_FUZZERS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${A_LIBS} Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE VP_FIXTURE_DIR="${PROJECT_BINARY_DIR}/fixtures")
  set_property(GLOBAL APPEND PROPERTY VP_FUZZERS ${name})
endfunction()

include(GoogleTest OPTIONAL)
