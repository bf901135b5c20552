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
  set_property(GLOBAL APPEND PROPERTY VP_NOT_TOOLS ${name})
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
  set_property(GLOBAL APPEND PROPERTY VP_NOT_TOOLS ${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE VP_FIXTURE_DIR="${PROJECT_BINARY_DIR}/fixtures")
endfunction()

# vp_add_fuzzer(<name> SOURCES ... LIBS ... [SEEDS <folder>]): a libFuzzer target, built with
# -DVP_BUILD_FUZZERS=ON and clang. With SEEDS, the CTest case fuzz.<name> (label fuzz) of the fuzzing
# build runs the target once over every file of the folder.
function(vp_add_fuzzer name)
  cmake_parse_arguments(A "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  if(NOT VP_BUILD_FUZZERS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  set_property(GLOBAL APPEND PROPERTY VP_NOT_TOOLS ${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${A_LIBS} Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE VP_FIXTURE_DIR="${PROJECT_BINARY_DIR}/fixtures")
  set_property(GLOBAL APPEND PROPERTY VP_FUZZERS ${name})
  if(A_SEEDS)
    file(GLOB _seeds LIST_DIRECTORIES false ${A_SEEDS}/*)
    add_test(NAME fuzz.${name} COMMAND ${name} ${_seeds})
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 300)
  endif()
endfunction()

include(GoogleTest OPTIONAL)

# After every folder: the programs of tools/<name>/ (their executables that are
# not tests, benchmarks or fuzzers) become the target vp_tools; vp_user builds
# what a user runs (the program, the effect plug-ins, every tool and what the
# install copies), and the
# tool invocation table of tests/tools runs each of them. A tool states how it is
# given a missing file with the target property VP_TOOL_MISSING_ARGS (@MISSING@
# stands for the file, @TMP@ for a scratch folder; empty: it takes no file).
function(vp_collect_tools)
  file(GLOB _dirs LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/tools/*)
  get_property(_not GLOBAL PROPERTY VP_NOT_TOOLS)
  set(_tools "")
  set(_rows "")
  foreach(_dir IN LISTS _dirs)
    if(NOT EXISTS ${_dir}/CMakeLists.txt)
      continue()
    endif()
    get_property(_targets DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_t IN LISTS _targets)
      get_target_property(_type ${_t} TYPE)
      if(_type STREQUAL "EXECUTABLE" AND NOT _t IN_LIST _not)
        list(APPEND _tools ${_t})
        get_target_property(_args ${_t} VP_TOOL_MISSING_ARGS)
        if(_args STREQUAL "_args-NOTFOUND")
          set(_args "@MISSING@")
        endif()
        string(REPLACE ";" "\\037" _args "${_args}")
        string(APPEND _rows "{\"${_t}\", \"$<TARGET_FILE:${_t}>\", \"${_args}\"},\n")
      endif()
    endforeach()
  endforeach()
  add_custom_target(vp_tools)
  if(_tools)
    add_dependencies(vp_tools ${_tools})
  endif()
  add_custom_target(vp_user)
  add_dependencies(vp_user vp_tools)
  # and what `cmake --install` copies (the icon pictures among it), so that an
  # install right after the run command finds everything built
  if(TARGET vp_installed)
    add_dependencies(vp_user vp_installed)
  endif()
  foreach(_t vorelplayer QuendaVE QuendaVEAEQ)
    if(TARGET ${_t})
      add_dependencies(vp_user ${_t})
    endif()
  endforeach()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/generated/vp/tool_list.inc CONTENT "${_rows}")
  string(REPLACE ";" "\n" _names "${_tools}")
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/tools.txt CONTENT "${_names}\n")
  if(VP_BUILD_TESTS AND EXISTS ${PROJECT_SOURCE_DIR}/tests/tools/tools.cmake)
    set(VP_TOOL_TARGETS ${_tools})
    include(${PROJECT_SOURCE_DIR}/tests/tools/tools.cmake)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL vp_collect_tools)

# The end-to-end checks run the program or a tool on the software rasterizer
# and FFmpeg's decoders, and each takes several cores while it runs. ctest
# counts each of them as VP_E2E_TEST_PROCESSORS of its -j slots, so that a run
# with more jobs than cores (or beside a build) does not starve their pictures
# and sound. Run at the end of a directory's CMakeLists, it marks the tests
# of that directory whose names the list below matches (deferred to its end:
# `cmake_language(DEFER CALL vp_mark_e2e_tests)` at its top).
set(VP_E2E_TEST_PROCESSORS 4 CACHE STRING "ctest slots that each end-to-end check takes")
set(VP_E2E_TEST_PATTERN
    "^(Mpris|PlayHeadless\\.Untimed|PlayerControls|PlayerEngineInput|PlayerKeeps|PlayerLibrary|PlayerRoad|PlayerSubtitles|PlayerViews|PlayerVisualiser|PlaylistRun|controls_gallery|driver_gallery|engine_run|fx_panels|notepad_demo|page_sim|pintle_render|pintle_replay|stage_script|vorelplayer)\\.")
function(vp_mark_e2e_tests)
  get_property(_tests DIRECTORY PROPERTY TESTS)
  foreach(_t IN LISTS _tests)
    if(_t MATCHES "${VP_E2E_TEST_PATTERN}")
      set_tests_properties(${_t} PROPERTIES PROCESSORS ${VP_E2E_TEST_PROCESSORS})
    endif()
  endforeach()
endfunction()
