# Shared build helpers.

include(${CMAKE_CURRENT_LIST_DIR}/KovaInstall.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/KovaModelPlugin.cmake)

# Add every immediate sub-folder of the current source folder that has a
# CMakeLists.txt, in name order.  Lets each part of the tree grow on its own.
function(kova_add_subfolders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# A plug-in loaded with dlopen, in the form of kova_plugin_form
# (cmake/KovaModelPlugin.cmake, which outside projects use too): a shared
# object that names no library it needs and exports only the symbols listed
# in EXPORTS.  Installed into the plug-in folder, where the fitting program
# finds it by name (unless NO_INSTALL: test plug-ins).
function(kova_add_plugin name)
  cmake_parse_arguments(P "NO_INSTALL" "" "SOURCES;EXPORTS;INCLUDES" ${ARGN})
  add_library(${name} MODULE ${P_SOURCES})
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/plugins-out)
  target_include_directories(${name} PRIVATE ${P_INCLUDES})
  target_compile_options(${name} PRIVATE -ffp-contract=off)
  # In the sanitized build the directory-wide sanitizer link flags are
  # dropped: the sanitizer runtimes come from the host process.
  if(KOVA_SANITIZE)
    set_target_properties(${name} PROPERTIES LINK_OPTIONS "")
  endif()
  kova_plugin_form(${name} ${P_EXPORTS})
  if(NOT P_NO_INSTALL)
    install(TARGETS ${name} LIBRARY DESTINATION ${KOVA_INSTALL_PLUGINDIR})
  endif()
endfunction()

# Compile options of the test code (test programs, their precompiled header
# and helpers): no optimisation.  The test code drives subprocesses and
# compares results; what it tests (libraries, programs, plug-ins) keeps the
# build's level.  Halves the compile time of the tests, most of all in the
# instrumented build, where the test code is instrumented all the same.
set(KOVA_TEST_CODE_OPTIONS -O0)

# The test framework's header, precompiled once (KOVA_PCH) for every test
# program.  Off by default: compiler caches do not keep precompiled headers.
# A program compiled with other settings (OpenMP, say) warns and parses the
# header itself; C sources go without (at the end of configuration, so that
# sources added later count too).
function(_kova_gtest_pch target)
  if(NOT TARGET kova_gtest_pch)
    set(anchor ${CMAKE_BINARY_DIR}/kova_gtest_pch.cpp)
    file(WRITE ${anchor} "// The object that carries the test programs' precompiled header.\n")
    add_library(kova_gtest_pch STATIC ${anchor})
    # Compiled as the test programs are (position-independent executables):
    # a header precompiled otherwise would not be used.
    set_target_properties(kova_gtest_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(kova_gtest_pch PRIVATE -fPIE ${KOVA_TEST_CODE_OPTIONS})
    target_link_libraries(kova_gtest_pch PRIVATE GTest::gtest)
    target_precompile_headers(kova_gtest_pch PRIVATE <gtest/gtest.h>)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _kova_gtest_pch_skip_c)
  endif()
  target_precompile_headers(${target} REUSE_FROM kova_gtest_pch)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-error=invalid-pch>)
  set_property(GLOBAL APPEND PROPERTY KOVA_PCH_TARGETS ${target})
endfunction()

function(_kova_gtest_pch_skip_c)
  get_property(targets GLOBAL PROPERTY KOVA_PCH_TARGETS)
  foreach(t ${targets})
    get_target_property(dir ${t} SOURCE_DIR)
    get_target_property(sources ${t} SOURCES)
    foreach(src ${sources})
      if(src MATCHES "\\.c$")
        get_filename_component(src ${src} ABSOLUTE BASE_DIR ${dir})
        set_source_files_properties(${src} TARGET_DIRECTORY ${t}
          PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endforeach()
endfunction()

# kova_parts.h in the build folder: the lists of the tree's parts that
# tests and benchmarks go through, as C string lists, so that adding a model
# or a program means adding it to its CMakeLists.txt only:
#   KOVA_NOISE_MODELS, KOVA_SIGNAL_MODELS, KOVA_MODELS   model plug-ins
#   KOVA_CLI_PROGRAMS   installed programs built on the command-line layer
#   KOVA_TEXT_TOOLS     the small text tools of tools/, one source each
# Called once every part is configured; the target kova_parts gives the
# header's folder.
function(kova_write_part_lists)
  get_property(programs GLOBAL PROPERTY KOVA_PROGRAMS)
  set(cli_programs)
  foreach(p ${programs})
    get_target_property(libs ${p} LINK_LIBRARIES)
    if(libs AND "kova_cli" IN_LIST libs)
      list(APPEND cli_programs ${p})
    endif()
  endforeach()
  set(KOVA_CLI_PROGRAMS ${cli_programs})
  set(KOVA_CLI_PROGRAMS ${cli_programs} PARENT_SCOPE)
  set(KOVA_TEXT_TOOLS ${KOVA_TOOLS})
  set(text "/* kova_parts.h -- written by CMake (kova_write_part_lists); do not edit. */\n")
  foreach(list KOVA_NOISE_MODELS KOVA_SIGNAL_MODELS KOVA_CLI_PROGRAMS KOVA_TEXT_TOOLS)
    set(items ${${list}})
    list(JOIN items "\", \"" joined)
    string(APPEND text "#define ${list} \"${joined}\"\n")
  endforeach()
  string(APPEND text "#define KOVA_MODELS KOVA_NOISE_MODELS, KOVA_SIGNAL_MODELS\n")
  set(dir ${CMAKE_BINARY_DIR}/generated)
  file(CONFIGURE OUTPUT ${dir}/kova_parts.h CONTENT "${text}")
  add_library(kova_parts INTERFACE)
  target_include_directories(kova_parts INTERFACE ${dir})
endfunction()

# Labels every test of the current folder: one label per folder on the way
# down from tests/ (or from the root elsewhere), a library's without its
# "lib" prefix (tests/tools/krvex: tools, krvex; tests/libvolcore/depth:
# volcore, depth; bench: bench), so that `ctest -L krvex` runs the tests of
# one part.  Set on the folder, so the tests that GoogleTest discovers at
# build time get them too.  The labels go to `out`.
function(_kova_label_folder out)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "^tests(/|$)" "" rel "${rel}")
  string(REPLACE "/" ";" parts "${rel}")
  set(labels)
  foreach(part ${parts})
    string(REGEX REPLACE "^lib" "" part "${part}")
    list(APPEND labels ${part})
  endforeach()
  set_property(DIRECTORY PROPERTY LABELS ${labels})
  set(${out} "${labels}" PARENT_SCOPE)
endfunction()

# A test that runs a command (a script, say): add_test's arguments after
# the name, labelled by its folder.  Arguments pass through as given, a
# shell command's semicolons too.
function(kova_add_test name)
  set(args)
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE 1 ${last})
    string(REPLACE ";" "\\;" arg "${ARGV${i}}")
    list(APPEND args "${arg}")
  endforeach()
  add_test(NAME ${name} ${args})
  _kova_label_folder(labels)
endfunction()

# A GoogleTest program registered with CTest, its tests labelled by its
# folder; `cmake --build build --target tests_LABEL` builds the programs of
# a label.  COST: about how many seconds its longest tests take.  CTest
# starts the tests of highest COST first (until it has timed a run of its
# own in the build folder), so that long tests do not end a run alone; a
# long script test sets its COST property itself.
function(kova_add_gtest name)
  cmake_parse_arguments(T "" "COST" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${KOVA_TEST_CODE_OPTIONS})
  if(KOVA_PCH)
    _kova_gtest_pch(${name})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    KOVA_BUILD_DIR="${CMAKE_BINARY_DIR}" KOVA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KOVA_PLUGIN_DIR="${CMAKE_BINARY_DIR}/plugins-out"
    KOVA_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  set(cost)
  if(T_COST)
    set(cost COST ${T_COST})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 ${cost})
  _kova_label_folder(labels)
  # tests_LABEL builds every test program of a label (with what it runs).
  foreach(label ${labels})
    if(NOT TARGET tests_${label})
      add_custom_target(tests_${label})
    endif()
    add_dependencies(tests_${label} ${name})
  endforeach()
endfunction()

# The reference LAPACK and BLAS for `target` (a test's or benchmark's
# oracle or peer), linked by their full paths and found at run time in
# their own folders, which the program's search path names: whatever
# implementation the machine's alternatives select cannot stand in for
# them, and the machine's choice is left alone.  BLAS is kept as needed even
# when the program calls none of it, so that the reference LAPACK's own
# BLAS dependency resolves to the same reference library.  Without the
# reference packages: the machine's LAPACK.
function(kova_link_reference_lapack target)
  set(arch ${CMAKE_LIBRARY_ARCHITECTURE})
  find_library(KOVA_REF_LAPACK NAMES liblapack.so.3 PATHS /usr/lib/${arch}/lapack NO_DEFAULT_PATH)
  find_library(KOVA_REF_BLAS NAMES libblas.so.3 PATHS /usr/lib/${arch}/blas NO_DEFAULT_PATH)
  if(KOVA_REF_LAPACK AND KOVA_REF_BLAS)
    get_filename_component(lapack_dir ${KOVA_REF_LAPACK} DIRECTORY)
    get_filename_component(blas_dir ${KOVA_REF_BLAS} DIRECTORY)
    target_link_libraries(${target} PRIVATE ${KOVA_REF_LAPACK}
      "$<LINK_LIBRARY:WHOLE_ARCHIVE,${KOVA_REF_BLAS}>")
    set_property(TARGET ${target} APPEND PROPERTY BUILD_RPATH ${lapack_dir} ${blas_dir})
  else()
    find_package(LAPACK REQUIRED)
    target_link_libraries(${target} PRIVATE ${LAPACK_LIBRARIES})
  endif()
endfunction()

# A library linked with $<LINK_LIBRARY:WHOLE_ARCHIVE,...> is there so the
# program can hand its symbols to the plug-ins it loads: an archive goes in
# whole, and a shared library is kept as needed even when the program
# itself calls nothing in it.
set(CMAKE_LINK_LIBRARY_USING_WHOLE_ARCHIVE
  "LINKER:--push-state,--whole-archive,--no-as-needed" "<LINK_ITEM>" "LINKER:--pop-state")
set(CMAKE_LINK_LIBRARY_USING_WHOLE_ARCHIVE_SUPPORTED TRUE)
