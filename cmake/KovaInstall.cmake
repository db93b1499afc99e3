# Installation: programs, libraries, headers, plug-ins, manual pages, the
# CMake package `kova` and one pkg-config file per library.
#
# A library calls, after its add_library:
#   kova_install_library(<target> HEADERS <public header>... DESCRIPTION "<one line>")
# A program calls, after its add_executable:
#   kova_install_program(<target> DESCRIPTION "<one line>" [SYNOPSIS "<form>"...]
#                        [HELP_OPTION <opt>] [NO_MAN])
# Plug-ins made with kova_add_plugin are installed into KOVA_INSTALL_PLUGINDIR
# without any call.
#
# A registered library is installed both shared (lib<name>.so with its
# SONAME) and static (lib<name>.a, built from the same objects by a twin
# target <name>_static).  The project's libraries it links (the stand-ins
# for the outside package's libraries under host/) are found by walking its
# link dependencies once the whole tree is configured, and are installed
# the same way with a pkg-config file and imported targets of their own:
# every library of the tree that an installed library links must therefore
# be SHARED.  System libraries are named for the user's machine: packages
# through find_dependency (kovaConfig.cmake) and Requires (pkg-config),
# plain libraries by name.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KOVA_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/kova)
set(KOVA_INSTALL_PLUGINDIR ${CMAKE_INSTALL_LIBDIR}/kova/plugins)
set(KOVA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/kova)
set(KOVA_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(KOVA_INSTALL_MANDIR ${CMAKE_INSTALL_MANDIR})
# The plug-in folder as seen from the programs' folder: programs that load
# plug-ins by name find the installed ones from their own place.
file(RELATIVE_PATH KOVA_INSTALL_PLUGIN_RELDIR /p/${CMAKE_INSTALL_BINDIR} /p/${KOVA_INSTALL_PLUGINDIR})
# The one place that sets the libraries' version and SONAME: the project's
# version, and its major number as the interface version.
if(NOT KOVA_VERSION)
  set(KOVA_VERSION ${PROJECT_VERSION})
endif()
string(REGEX MATCH "^[0-9]+" KOVA_SOVERSION "${KOVA_VERSION}")
# Installed programs find the libraries from their own folder, and the
# libraries find each other beside themselves, so a moved installation runs.
file(RELATIVE_PATH KOVA_INSTALL_BIN_TO_LIB /p/${CMAKE_INSTALL_BINDIR} /p/${CMAKE_INSTALL_LIBDIR})
set(KOVA_PROGRAM_RPATH "$ORIGIN/${KOVA_INSTALL_BIN_TO_LIB}")
set(KOVA_LIBRARY_RPATH "$ORIGIN")
# The build tree is laid out as the installation (programs in bin/, shared
# libraries in lib/), so installed targets are linked with their installed
# search path from the start.  Otherwise the build-tree search path is
# padded with empty entries for the installation to rewrite in place, and
# the loader reads an empty entry as the current folder.
# (Programs are built into build/bin.)
get_filename_component(CMAKE_LIBRARY_OUTPUT_DIRECTORY
  ${CMAKE_BINARY_DIR}/bin/${KOVA_INSTALL_BIN_TO_LIB} ABSOLUTE)
# The C++ runtime a C program needs beside the static archives.
set(KOVA_CXX_RUNTIME ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
list(REMOVE_ITEM KOVA_CXX_RUNTIME ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})

# Imported targets that an installed library links must be visible from the
# top folder, where installation is set up: targets found with find_package
# are made global here; pkg_check_modules needs its GLOBAL keyword.
set(CMAKE_FIND_PACKAGE_TARGETS_GLOBAL ON)

# kova_pkg_modules(<PREFIX> <module>...): pkg_check_modules into the global
# imported target PkgConfig::<PREFIX>, remembered so that the installed
# CMake package looks the same modules up on the user's machine and the
# pkg-config files require them.
function(kova_pkg_modules prefix)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET GLOBAL ${ARGN})
  set_property(GLOBAL PROPERTY KOVA_PKG_MODULES_${prefix} ${ARGN})
endfunction()

option(KOVA_BUILD_MAN "Generate manual pages from the programs' -help" ON)
find_package(Python3 COMPONENTS Interpreter)

# ---------------------------------------------------------------- programs

# kova_install_program(<target> DESCRIPTION text [SYNOPSIS form...]
#                      [HELP_OPTION opt] [NO_MAN])
# Installs the program into bin/ and, unless NO_MAN, makes its manual page
# at build time from its own help (run as `<target> -help`, which must print
# the help and exit 0 without a display or any input) and the README's
# examples that run it, and installs it into section 1.  SYNOPSIS gives the usage forms when the help has no "Usage:"
# line of its own.
function(kova_install_program target)
  cmake_parse_arguments(P "NO_MAN" "DESCRIPTION;HELP_OPTION" "SYNOPSIS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY KOVA_PROGRAMS ${target})
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${KOVA_PROGRAM_RPATH}"
    BUILD_WITH_INSTALL_RPATH ON)
  if(P_NO_MAN OR NOT KOVA_BUILD_MAN)
    return()
  endif()
  if(NOT Python3_Interpreter_FOUND)
    message(FATAL_ERROR "manual pages need python3 (or configure with -DKOVA_BUILD_MAN=OFF)")
  endif()
  if(NOT P_DESCRIPTION)
    message(FATAL_ERROR "kova_install_program(${target}): DESCRIPTION is required for its manual page")
  endif()
  if(NOT P_HELP_OPTION)
    set(P_HELP_OPTION -help)
  endif()
  set(syn)
  foreach(form ${P_SYNOPSIS})
    list(APPEND syn --synopsis ${form})
  endforeach()
  kova_manual_page(${target} $<TARGET_FILE:${target}> "${P_DESCRIPTION}"
    HELP_OPTION ${P_HELP_OPTION} OPTIONS ${syn} DEPENDS ${target})
endfunction()


# kova_manual_page(<name> <program> <description> [HELP_OPTION opt]
#                  [OPTIONS generator options...] [DEPENDS what...])
# Makes and installs man1/<name>.1 from the program's help, with examples
# drawn from the README.
function(kova_manual_page name program description)
  cmake_parse_arguments(P "" "HELP_OPTION" "OPTIONS;DEPENDS" ${ARGN})
  if(NOT P_HELP_OPTION)
    set(P_HELP_OPTION -help)
  endif()
  set(page ${CMAKE_BINARY_DIR}/man/man1/${name}.1)
  set(gen ${CMAKE_SOURCE_DIR}/scripts/gen/manpage.py)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man/man1
    COMMAND ${Python3_EXECUTABLE} ${gen} --help-option=${P_HELP_OPTION} ${P_OPTIONS}
            --examples ${CMAKE_SOURCE_DIR}/README.md
            ${program} ${name} 1 ${KOVA_VERSION} ${description} ${page}
    DEPENDS ${P_DEPENDS} ${gen} ${CMAKE_SOURCE_DIR}/README.md
    COMMENT "Manual page ${name}.1"
    VERBATIM)
  add_custom_target(${name}_man ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${KOVA_INSTALL_MANDIR}/man1)
endfunction()

# kova_add_script(<name> <source> DESCRIPTION text): a program written as a
# script, copied into bin/ with @KOVA_VERSION@ filled in whenever it
# changes, and installed with its manual page.
function(kova_add_script name source)
  cmake_parse_arguments(P "" "DESCRIPTION" "" ${ARGN})
  set(out ${CMAKE_BINARY_DIR}/bin/${name})
  configure_file(${source} ${CMAKE_CURRENT_BINARY_DIR}/${name} @ONLY)
  file(COPY ${CMAKE_CURRENT_BINARY_DIR}/${name} DESTINATION ${CMAKE_BINARY_DIR}/bin
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
  add_custom_target(${name} ALL)
  install(PROGRAMS ${out} DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(KOVA_BUILD_MAN AND Python3_Interpreter_FOUND)
    kova_manual_page(${name} ${out} "${P_DESCRIPTION}"
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source})
  endif()
endfunction()


# ---------------------------------------------------------------- libraries

# kova_install_library(<target> HEADERS header... [DESCRIPTION text] [PC_NAME name])
# Registers a shared library for installation: lib<target>.so (versioned,
# with its SONAME) and lib<target>.a, the same for every library of this
# tree it links, the HEADERS and every header they include with "..." into
# include/kova/, the imported targets kova::<target> and
# kova::<target>_static into the CMake package `kova`, and lib<target>.pc
# (or PC_NAME.pc) for pkg-config.
function(kova_install_library target)
  cmake_parse_arguments(L "" "DESCRIPTION;PC_NAME" "HEADERS" ${ARGN})
  if(NOT L_HEADERS)
    message(FATAL_ERROR "kova_install_library(${target}): HEADERS is required")
  endif()
  set(headers)
  foreach(h ${L_HEADERS})
    get_filename_component(h ${h} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND headers ${h})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY KOVA_INSTALL_LIBRARIES ${target})
  set_property(TARGET ${target} PROPERTY KOVA_PUBLIC_HEADERS ${headers})
  if(L_PC_NAME)
    set_property(TARGET ${target} PROPERTY KOVA_PC_NAME ${L_PC_NAME})
  endif()
  if(L_DESCRIPTION)
    set_property(TARGET ${target} PROPERTY KOVA_DESCRIPTION ${L_DESCRIPTION})
  endif()
  get_property(armed GLOBAL PROPERTY KOVA_INSTALL_ARMED)
  if(NOT armed)
    set_property(GLOBAL PROPERTY KOVA_INSTALL_ARMED TRUE)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _kova_install_finish)
  endif()
endfunction()

# The direct link dependencies of the library `t`, by kind and reach, into
# <prefix>_<reach>_<kind>: reach `pub` (its users link them too) or `priv`;
# kind `own` (libraries of this tree), `imp` (imported targets of the
# system) or `raw` (library files, plain names, flags); and all of one
# reach, in their order, into <prefix>_<reach>_all.
function(_kova_deps t prefix)
  get_target_property(all ${t} LINK_LIBRARIES)
  get_target_property(pub ${t} INTERFACE_LINK_LIBRARIES)
  if(NOT all)
    set(all)
  endif()
  if(NOT pub)
    set(pub)
  endif()
  foreach(reach pub priv)
    foreach(kind own imp raw all)
      set(${reach}_${kind})
    endforeach()
  endforeach()
  set(items ${all} ${pub})
  list(REMOVE_DUPLICATES items)
  foreach(d ${items})
    set(reach priv)
    if(d IN_LIST pub)
      set(reach pub)
    endif()
    if(d MATCHES "^\\$<")
      message(FATAL_ERROR "${t}: cannot install the link item '${d}'")
    elseif(TARGET ${d})
      get_target_property(aliased ${d} ALIASED_TARGET)
      if(aliased)
        set(d ${aliased})
      endif()
      get_target_property(imported ${d} IMPORTED)
      if(imported)
        set(kind imp)
      else()
        set(kind own)
      endif()
    elseif(d MATCHES "::")
      message(FATAL_ERROR "${t} links ${d}, a target not visible where installation is set up: "
        "find it with find_package (targets are made global) or kova_pkg_modules")
    else()
      set(kind raw)
    endif()
    list(APPEND ${reach}_${kind} ${d})
    list(APPEND ${reach}_all ${kind}:${d})
  endforeach()
  foreach(reach pub priv)
    foreach(kind own imp raw all)
      set(${prefix}_${reach}_${kind} ${${reach}_${kind}} PARENT_SCOPE)
    endforeach()
  endforeach()
endfunction()

# The libraries of this tree that `roots` link, directly or not, roots
# included (users before what they use).
function(_kova_closure roots out)
  set(seen)
  set(stack ${roots})
  while(stack)
    list(POP_FRONT stack t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    _kova_deps(${t} d)
    list(APPEND stack ${d_pub_own} ${d_priv_own})
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# A system library named by its file, as a name the linker finds on the
# user's machine: /usr/lib/.../libXm.so -> Xm.  Flags and names stay.
function(_kova_raw_name item out)
  set(name ${item})
  if(IS_ABSOLUTE "${item}")
    get_filename_component(file ${item} NAME)
    if(NOT file MATCHES "^lib(.+)\\.(so|a)(\\..*)?$")
      message(FATAL_ERROR "cannot name the library ${item} for another machine")
    endif()
    set(name ${CMAKE_MATCH_1})
  endif()
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# A raw link item for a link interface: its file in the build, its name
# once installed.
function(_kova_raw_item item out)
  _kova_raw_name(${item} name)
  if(NOT name STREQUAL item)
    set(item "$<BUILD_INTERFACE:${item}>$<INSTALL_INTERFACE:${name}>")
  endif()
  set(${out} ${item} PARENT_SCOPE)
endfunction()

# pkg-config flag of a raw link item.
function(_kova_raw_flag item out)
  _kova_raw_name(${item} name)
  if(NOT name MATCHES "^-")
    set(name -l${name})
  endif()
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# How the user's machine finds the imported target `t`: CMake text for
# kovaConfig.cmake into `cmake_out`, pkg-config modules into `pc_out`.
# Targets of pkg-config modules come from kova_pkg_modules; other
# imported targets are named <Package>::<name> after their find module.
function(_kova_system_dep t cmake_out pc_out)
  if(t MATCHES "^PkgConfig::(.+)$")
    set(prefix ${CMAKE_MATCH_1})
    get_property(modules GLOBAL PROPERTY KOVA_PKG_MODULES_${prefix})
    if(NOT modules)
      message(FATAL_ERROR "${t} is linked by an installed library: look it up with "
        "kova_pkg_modules(${prefix} <module>...)")
    endif()
    string(JOIN " " words ${modules})
    set(text "if(NOT TARGET ${t})\n  find_dependency(PkgConfig)\n")
    string(APPEND text "  pkg_check_modules(${prefix} REQUIRED QUIET IMPORTED_TARGET ${words})\nendif()\n")
    set(pc ${modules})
  elseif(t MATCHES "^([A-Za-z0-9_]+)::(.+)$")
    set(text "find_dependency(${CMAKE_MATCH_1})\n")
    # The pkg-config modules of the find modules' targets.
    set(known ZLIB::ZLIB=zlib X11::X11=x11 X11::Xt=xt X11::Xext=xext X11::Xinerama=xinerama
      X11::Xtst=xtst PNG::PNG=libpng OpenMP::OpenMP_CXX=)
    set(pc)
    set(found FALSE)
    foreach(entry ${known})
      if(entry MATCHES "^${t}=(.*)$")
        set(pc ${CMAKE_MATCH_1})
        set(found TRUE)
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "${t} is linked by an installed library: name its pkg-config module "
        "in _kova_system_dep (cmake/KovaInstall.cmake)")
    endif()
  else()
    message(FATAL_ERROR "cannot tell how another machine finds ${t}")
  endif()
  set(${cmake_out} "${text}" PARENT_SCOPE)
  set(${pc_out} ${pc} PARENT_SCOPE)
endfunction()

# True when `path` lies in the source or build tree.
function(_kova_in_tree path out)
  set(in FALSE)
  foreach(root ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
    string(FIND "${path}/" "${root}/" at)
    if(at EQUAL 0)
      set(in TRUE)
    endif()
  endforeach()
  set(${out} ${in} PARENT_SCOPE)
endfunction()

# Include folders of `targets` in the tree or searched by the compiler
# anyway: for the build only, and include/kova once installed.  Other
# folders of the system stay as they are.
function(_kova_relocate_includes targets)
  foreach(t ${targets})
    get_target_property(dirs ${t} INTERFACE_INCLUDE_DIRECTORIES)
    set(fixed)
    if(dirs)
      foreach(d ${dirs})
        _kova_in_tree("${d}" in)
        if(d MATCHES "^\\$<" OR NOT (in OR d IN_LIST CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES))
          list(APPEND fixed "${d}")
        else()
          list(APPEND fixed "$<BUILD_INTERFACE:${d}>")
        endif()
      endforeach()
    endif()
    list(APPEND fixed "$<INSTALL_INTERFACE:${KOVA_INSTALL_INCLUDEDIR}>")
    set_property(TARGET ${t} PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${fixed}")
  endforeach()
endfunction()

# Plain include folders of `targets` (tree folders unwrapped).
function(_kova_include_dirs targets out)
  set(all)
  foreach(t ${targets})
    get_target_property(dirs ${t} INTERFACE_INCLUDE_DIRECTORIES)
    if(dirs)
      foreach(d ${dirs})
        if(d MATCHES "^\\$<BUILD_INTERFACE:(.*)>$")
          set(d ${CMAKE_MATCH_1})
        endif()
        if(NOT d MATCHES "^\\$<")
          list(APPEND all ${d})
        endif()
      endforeach()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES all)
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# The public headers and every header they include with "...", found in
# the folders `dirs` that lie in the tree.  A quoted include found in a
# system folder of `dirs` is left to the system; one found nowhere is an
# error: the installed header would not compile.
function(_kova_header_closure headers dirs out)
  set(done)
  set(todo ${headers})
  while(todo)
    list(POP_FRONT todo h)
    if(h IN_LIST done)
      continue()
    endif()
    list(APPEND done ${h})
    file(STRINGS ${h} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    get_filename_component(here ${h} DIRECTORY)
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" name "${line}")
      set(found)
      set(system)
      foreach(d ${here} ${dirs})
        _kova_in_tree("${d}" in)
        if(EXISTS ${d}/${name} AND in)
          set(found ${d}/${name})
          break()
        elseif(EXISTS ${d}/${name})
          set(system ${d}/${name})
        endif()
      endforeach()
      if(found)
        list(APPEND todo ${found})
      elseif(NOT system)
        message(FATAL_ERROR "${h} includes \"${name}\", which no linked library provides")
      endif()
    endforeach()
  endwhile()
  set(${out} ${done} PARENT_SCOPE)
endfunction()

# The pkg-config name of the library `t`.
function(_kova_pc_name t out)
  get_target_property(name ${t} KOVA_PC_NAME)
  if(NOT name)
    set(name lib${t})
  endif()
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# The file name stem of the library `t` (lib<stem>.so, lib<stem>.a).
function(_kova_output_name t out)
  get_target_property(name ${t} OUTPUT_NAME)
  if(NOT name)
    set(name ${t})
  endif()
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# The shared library `t` as installed: version and SONAME, its siblings
# found beside it, no symbol left for its user to provide, only what its
# public header declares exported (KOVA_EXPORT; everything else hidden), and
# system libraries of its link interface named for the user's machine.
function(_kova_shared_form t)
  set_target_properties(${t} PROPERTIES VERSION ${KOVA_VERSION} SOVERSION ${KOVA_SOVERSION}
    INSTALL_RPATH "${KOVA_LIBRARY_RPATH}" BUILD_WITH_INSTALL_RPATH ON
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # Copies that builds of an earlier layout left in the target's own folder
  # (with a search path holding empty entries) go.
  get_target_property(bin ${t} BINARY_DIR)
  _kova_output_name(${t} stem)
  if(NOT bin STREQUAL CMAKE_LIBRARY_OUTPUT_DIRECTORY)
    file(GLOB stale ${bin}/lib${stem}.so ${bin}/lib${stem}.so.*)
    if(stale)
      file(REMOVE ${stale})
    endif()
  endif()
  set_property(TARGET ${t} APPEND PROPERTY LINK_OPTIONS "LINKER:--no-undefined")
  # Public headers are C: no C++ name leaves a library, not even those the
  # compiler makes visible on its own (the resolvers of cloned functions).
  set(map ${CMAKE_BINARY_DIR}/kova_c_only.map)
  if(NOT EXISTS ${map})
    file(WRITE ${map} "{\n  local: _Z*;\n};\n")
  endif()
  set_property(TARGET ${t} APPEND PROPERTY LINK_OPTIONS "LINKER:--version-script=${map}")
  set_property(TARGET ${t} APPEND PROPERTY LINK_DEPENDS ${map})
  get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
  if(iface)
    set(fixed)
    foreach(item ${iface})
      if(NOT TARGET ${item} AND NOT item MATCHES "^\\$<")
        _kova_raw_item(${item} item)
      endif()
      list(APPEND fixed "${item}")
    endforeach()
    set_property(TARGET ${t} PROPERTY INTERFACE_LINK_LIBRARIES "${fixed}")
  endif()
endfunction()

# Link items of a static twin for the items `items` (kind:item, in order).
function(_kova_static_items items out)
  set(result)
  foreach(entry ${items})
    string(REGEX REPLACE "^([a-z]+):(.*)$" "\\1" kind "${entry}")
    string(REGEX REPLACE "^([a-z]+):(.*)$" "\\2" item "${entry}")
    if(kind STREQUAL "own")
      set(item ${item}_static)
    elseif(kind STREQUAL "raw")
      _kova_raw_item(${item} item)
    endif()
    list(APPEND result "${item}")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# <t>_static: the archive lib<t>.a of the shared library t's own objects,
# with the same usage requirements, linking the static twins of the
# libraries t links and the C++ runtime (a C program needs it).
function(_kova_static_twin t)
  _kova_deps(${t} d)
  _kova_output_name(${t} name)
  add_library(${t}_static STATIC $<TARGET_OBJECTS:${t}>)
  set_target_properties(${t}_static PROPERTIES OUTPUT_NAME ${name}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/static)
  foreach(prop INTERFACE_INCLUDE_DIRECTORIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES
               INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS)
    get_target_property(value ${t} ${prop})
    if(value)
      set_property(TARGET ${t}_static PROPERTY ${prop} "${value}")
    endif()
  endforeach()
  _kova_static_items("${d_pub_all}" pub)
  _kova_static_items("${d_priv_all}" priv)
  target_link_libraries(${t}_static PUBLIC ${pub} PRIVATE ${priv}
    INTERFACE ${KOVA_CXX_RUNTIME})
endfunction()

# The pkg-config file of the library `t` (its own name, Requires for the
# libraries its users link too, Requires.private and Libs.private for a
# static link), into `out`.
function(_kova_pc_text t out)
  _kova_deps(${t} d)
  _kova_pc_name(${t} pc)
  _kova_output_name(${t} name)
  get_target_property(desc ${t} KOVA_DESCRIPTION)
  if(NOT desc)
    set(desc "kova ${t} library")
  endif()
  foreach(reach pub priv)
    set(${reach}_requires)
    foreach(own ${d_${reach}_own})
      _kova_pc_name(${own} n)
      list(APPEND ${reach}_requires ${n})
    endforeach()
    foreach(imp ${d_${reach}_imp})
      _kova_system_dep(${imp} text modules)
      list(APPEND ${reach}_requires ${modules})
    endforeach()
    set(${reach}_libs)
    foreach(raw ${d_${reach}_raw})
      _kova_raw_flag(${raw} flag)
      list(APPEND ${reach}_libs ${flag})
    endforeach()
  endforeach()
  foreach(lib ${KOVA_CXX_RUNTIME})
    list(APPEND priv_libs -l${lib})
  endforeach()
  set(cflags "-I\${includedir}")
  get_target_property(dirs ${t} INTERFACE_INCLUDE_DIRECTORIES)
  foreach(dir ${dirs})
    if(NOT dir MATCHES "^\\$<" AND NOT dir IN_LIST CMAKE_C_IMPLICIT_INCLUDE_DIRECTORIES)
      list(APPEND cflags -I${dir})
    endif()
  endforeach()
  foreach(var pub_requires priv_requires pub_libs priv_libs cflags)
    list(REMOVE_DUPLICATES ${var})
    string(JOIN " " ${var} ${${var}})
  endforeach()
  file(RELATIVE_PATH up /p/${KOVA_INSTALL_PKGCONFIGDIR} /p)
  string(REGEX REPLACE "/$" "" up "${up}")
  set(text "prefix=\${pcfiledir}/${up}\nlibdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}\n")
  string(APPEND text "includedir=\${prefix}/${KOVA_INSTALL_INCLUDEDIR}\n")
  string(APPEND text "plugindir=\${prefix}/${KOVA_INSTALL_PLUGINDIR}\n\n")
  string(APPEND text "Name: ${pc}\nDescription: ${desc}\nVersion: ${KOVA_VERSION}\n")
  string(APPEND text "Requires: ${pub_requires}\nRequires.private: ${priv_requires}\n")
  string(APPEND text "Libs: -L\${libdir} -l${name} ${pub_libs}\nLibs.private: ${priv_libs}\n")
  string(APPEND text "Cflags: ${cflags}\n")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Run once at the end of the top folder: everything is defined by then.
function(_kova_install_finish)
  get_property(libraries GLOBAL PROPERTY KOVA_INSTALL_LIBRARIES)
  # Headers: each registered library's public headers and what they include.
  foreach(lib ${libraries})
    _kova_closure(${lib} own)
    _kova_include_dirs("${own}" dirs)
    get_target_property(headers ${lib} KOVA_PUBLIC_HEADERS)
    _kova_header_closure("${headers}" "${dirs}" closure)
    install(FILES ${closure} DESTINATION ${KOVA_INSTALL_INCLUDEDIR})
  endforeach()
  _kova_closure("${libraries}" all_own)
  foreach(t ${all_own})
    get_target_property(type ${t} TYPE)
    if(NOT type STREQUAL "SHARED_LIBRARY")
      message(FATAL_ERROR "${t} (${type}) is linked by an installed library: make it SHARED "
        "(it is then installed both shared and static)")
    endif()
  endforeach()
  _kova_relocate_includes("${all_own}")
  set(system_deps)
  set(twins)
  foreach(t ${all_own})
    _kova_pc_text(${t} pc)
    _kova_deps(${t} d)
    list(APPEND system_deps ${d_pub_imp} ${d_priv_imp})
    _kova_pc_name(${t} pc_name)
    set(pc_file ${CMAKE_BINARY_DIR}/pkgconfig/${pc_name}.pc)
    file(WRITE ${pc_file} "${pc}")
    install(FILES ${pc_file} DESTINATION ${KOVA_INSTALL_PKGCONFIGDIR})
    _kova_static_twin(${t})
    _kova_shared_form(${t})
    list(APPEND twins ${t}_static)
  endforeach()
  install(TARGETS ${all_own} ${twins} EXPORT kovaTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(EXPORT kovaTargets NAMESPACE kova:: DESTINATION ${KOVA_INSTALL_CMAKEDIR})

  # Each system package once, in the order first needed.
  set(KOVA_CONFIG_DEPENDENCIES "")
  list(REMOVE_DUPLICATES system_deps)
  foreach(imp ${system_deps})
    _kova_system_dep(${imp} text modules)
    string(FIND "${KOVA_CONFIG_DEPENDENCIES}" "${text}" at)
    if(at EQUAL -1)
      string(APPEND KOVA_CONFIG_DEPENDENCIES "${text}")
    endif()
  endforeach()
  configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/kovaConfig.cmake.in
    ${CMAKE_BINARY_DIR}/cmake/kovaConfig.cmake
    INSTALL_DESTINATION ${KOVA_INSTALL_CMAKEDIR}
    PATH_VARS KOVA_INSTALL_PLUGINDIR KOVA_INSTALL_INCLUDEDIR)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/kovaConfigVersion.cmake
    VERSION ${KOVA_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/cmake/kovaConfig.cmake
    ${CMAKE_BINARY_DIR}/cmake/kovaConfigVersion.cmake DESTINATION ${KOVA_INSTALL_CMAKEDIR})
endfunction()
