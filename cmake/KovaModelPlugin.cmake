# Model plug-ins of the fitting program krvex, in this tree and, installed
# with the CMake package `kova`, in any project:
#
#   find_package(kova 0.1 REQUIRED)
#   kova_add_model_plugin(mymodel KIND signal SOURCES mymodel.cpp)
#
# makes mymodel.so, which krvex loads by path or finds by name (in the
# folders of KOVA_PLUGIN_PATH, then in its own plug-in folder).  Sources
# include "fitmod_plugin.h": the contract (fitmodel.h) and the
# FITMOD_SIGNAL_PLUGIN / FITMOD_NOISE_PLUGIN macros that write the entry
# points.

# kova_plugin_form(<target> <symbol>...): the form of every plug-in of the
# package, for the MODULE library `target`: no "lib" prefix, a shared object
# that names no library (every outside symbol, the math library's
# included, resolves against the program that loads it), built without
# exceptions and run-time types, exporting only the symbols listed.
function(kova_plugin_form target)
  set_target_properties(${target} PROPERTIES PREFIX ""
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  set(vs ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports)
  set(body "{\n  global:\n")
  foreach(sym ${ARGN})
    string(APPEND body "    ${sym};\n")
  endforeach()
  string(APPEND body "  local: *;\n};\n")
  file(WRITE ${vs} "${body}")
  target_link_options(${target} PRIVATE -nostdlib -Wl,--version-script=${vs})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${vs})
endfunction()

# kova_add_model_plugin(<name> KIND signal|noise SOURCES <source>...
#                       [EXPORTS <symbol>...])
# The model plug-in <name>.so from the sources, against the model contract
# (kova::model).  It exports initialize_model, the evaluation entry point of
# its kind (signal_model or noise_model), ZQP_forced_loads, and EXPORTS.
function(kova_add_model_plugin name)
  cmake_parse_arguments(P "" "KIND" "SOURCES;EXPORTS" ${ARGN})
  if(P_KIND STREQUAL "signal")
    set(entry signal_model)
  elseif(P_KIND STREQUAL "noise")
    set(entry noise_model)
  else()
    message(FATAL_ERROR "kova_add_model_plugin(${name}): KIND must be signal or noise")
  endif()
  if(NOT P_SOURCES)
    message(FATAL_ERROR "kova_add_model_plugin(${name}): SOURCES is required")
  endif()
  add_library(${name} MODULE ${P_SOURCES})
  target_link_libraries(${name} PRIVATE kova::model)
  kova_plugin_form(${name} initialize_model ${entry} ZQP_forced_loads ${P_EXPORTS})
endfunction()
