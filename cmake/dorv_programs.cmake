# The programs, their manual pages and the player package, each declared once
# in its own folder. From the declarations come the `programs` target, the
# install rules, the player build of the package's programs, the manual page
# rules (man/) and ${PROJECT_BINARY_DIR}/player-package.txt, the package's
# content list that scripts/package-player and scripts/test-package read.
include(GNUInstallDirs)

# Every program that cmake --install installs: what scripts/demo builds, so
# that the README's commands work after it.
add_custom_target(programs)

# dorv_program(<name> SOURCES <files...> [LIBRARIES <targets...>]
#              [PLAYER [ALLOCATES_NOTHING] | PC_TOOL] [MANUALS <pages...>])
# A program: an executable of SOURCES linked with LIBRARIES, installed into
# bin/ and built by the `programs` target.
#   PLAYER             one of the player package's programs (bin/<name>). No
#                      exception passes through its code (errors are values),
#                      so in cross builds it and every library of this project
#                      that it links carry no exception or unwind tables and
#                      no type information, and it gets allocation functions
#                      and std::string members without the C++ library's
#                      exception machinery (platform/allocation.cpp,
#                      platform/string_members.cpp).
#   ALLOCATES_NOTHING  a PLAYER program that allocates nothing: its code only
#                      loses the tables.
#   PC_TOOL            a tool for the simulated player: installed and built
#                      by `programs` only in the simulation build.
#   MANUALS            its pages in man/ (name.section): installed under
#                      share/man, render-checked, and in the package (man/)
#                      beside a PLAYER program.
function(dorv_program name)
  cmake_parse_arguments(P "PLAYER;ALLOCATES_NOTHING;PC_TOOL" "" "SOURCES;LIBRARIES;MANUALS" ${ARGN})
  if(P_UNPARSED_ARGUMENTS OR NOT P_SOURCES)
    message(FATAL_ERROR "dorv_program(${name}): SOURCES are needed; not understood: ${P_UNPARSED_ARGUMENTS}")
  endif()
  if((P_PLAYER AND P_PC_TOOL) OR (P_ALLOCATES_NOTHING AND NOT P_PLAYER))
    message(FATAL_ERROR "dorv_program(${name}): PLAYER and PC_TOOL exclude each other; ALLOCATES_NOTHING needs PLAYER")
  endif()
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBRARIES})
  if(NOT P_PC_TOOL OR DORV_PLATFORM STREQUAL "simulation")
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    add_dependencies(programs ${name})
  endif()
  if(P_PLAYER)
    set_property(GLOBAL APPEND PROPERTY DORV_PLAYER_PROGRAMS ${name})
    set_property(TARGET ${name} PROPERTY DORV_ALLOCATES_NOTHING ${P_ALLOCATES_NOTHING})
    dorv_package_entry(program ${CMAKE_INSTALL_BINDIR}/${name} bin/${name})
  endif()
  foreach(page ${P_MANUALS})
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/man/${page} OR NOT page MATCHES "\\.([0-9])$")
      message(FATAL_ERROR "dorv_program(${name}): no manual page man/${page} (name.section)")
    endif()
    set_property(GLOBAL APPEND PROPERTY DORV_MANUALS ${page})
    if(P_PLAYER)
      set(section man${CMAKE_MATCH_1})
      dorv_package_entry(manual ${CMAKE_INSTALL_MANDIR}/${section}/${page} man/${section}/${page})
    endif()
  endforeach()
endfunction()

# dorv_document(<file> [PLAYER_BUILD_ONLY])
# A file of the current folder installed with the documentation and put at
# the top of the player package. PLAYER_BUILD_ONLY: installed by the player
# build only (the package is always one).
function(dorv_document file)
  cmake_parse_arguments(D "PLAYER_BUILD_ONLY" "" "" ${ARGN})
  if(D_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "dorv_document(${file}): not understood: ${D_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT D_PLAYER_BUILD_ONLY OR DORV_PLATFORM STREQUAL "player")
    install(FILES ${file} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
  get_filename_component(name ${file} NAME)
  dorv_package_entry(document ${CMAKE_INSTALL_DOCDIR}/${name} ${name})
endfunction()

# dorv_manual_pages(<out>): the declared manual pages (name.section), in the
# order of the declarations, into the variable out. man/ takes them; the end
# of the configuration fails if a page is declared after that.
function(dorv_manual_pages out)
  get_property(pages GLOBAL PROPERTY DORV_MANUALS)
  set_property(GLOBAL PROPERTY DORV_MANUALS_TAKEN "${pages}")
  set(${out} ${pages} PARENT_SCOPE)
endfunction()

# One line of the package's content list: kind (program, manual, document),
# the path under the install prefix, the path in the package.
function(dorv_package_entry kind installed packaged)
  set_property(GLOBAL APPEND PROPERTY DORV_PACKAGE_ENTRIES "${kind} ${installed} ${packaged}")
endfunction()

# The libraries of this project that target links, directly or through other
# libraries, appended to the list named by out.
function(dorv_own_libraries target out)
  set(found ${${out}})
  get_target_property(links ${target} LINK_LIBRARIES)
  foreach(link ${links})
    if(link MATCHES "^\\$<" OR NOT TARGET ${link} OR link IN_LIST found)
      continue()
    endif()
    get_target_property(imported ${link} IMPORTED)
    get_target_property(aliased ${link} ALIASED_TARGET)
    get_target_property(type ${link} TYPE)
    if(imported OR aliased OR NOT type MATCHES "^(STATIC|OBJECT)_LIBRARY$")
      continue()
    endif()
    list(APPEND found ${link})
    dorv_own_libraries(${link} found)
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# At the end of the configuration, when every program and library is known:
# the player build of the package's programs, and the package's content list.
function(dorv_finish_programs)
  get_property(pages GLOBAL PROPERTY DORV_MANUALS)
  get_property(taken GLOBAL PROPERTY DORV_MANUALS_TAKEN)
  if(NOT "${pages}" STREQUAL "${taken}")
    message(FATAL_ERROR "Manual pages declared after man/ was configured: add the program's folder before man/")
  endif()
  get_property(players GLOBAL PROPERTY DORV_PLAYER_PROGRAMS)
  if(CMAKE_CROSSCOMPILING)
    set(code ${players})
    foreach(program ${players})
      dorv_own_libraries(${program} code)
      get_target_property(allocates_nothing ${program} DORV_ALLOCATES_NOTHING)
      if(NOT allocates_nothing)
        target_sources(${program} PRIVATE ${PROJECT_SOURCE_DIR}/platform/allocation.cpp
                                          ${PROJECT_SOURCE_DIR}/platform/string_members.cpp)
      endif()
    endforeach()
    list(REMOVE_DUPLICATES code)
    foreach(target ${code})
      target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti -fno-unwind-tables
                                               -fno-asynchronous-unwind-tables)
    endforeach()
  endif()
  get_property(entries GLOBAL PROPERTY DORV_PACKAGE_ENTRIES)
  set(text "# The player package, from the declarations of cmake/dorv_programs.cmake; do not edit.\n")
  string(APPEND text "# Each line: kind, the path under the install prefix, the path in the package.\n")
  foreach(entry ${entries})
    string(APPEND text "${entry}\n")
  endforeach()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/player-package.txt CONTENT "${text}")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL dorv_finish_programs)
