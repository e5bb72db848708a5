# The Tcl 9 package, built from the same sources beside the Tcl 8.6 one:
# libtcl9vok<version>.so (the name Tcl 9 looks for) and its stub library
# libtcl9vokstub.a. tools/tcl9.sh finds the system's Tcl 9 or fetches one
# into build-tcl9/; VOK_TCL9 says whether to look (AUTO, ON: required, OFF).
# CI (CI=true) requires it. VOK_TCL9_DIR is the folder tools/tcl9.sh
# fetches into (a package build from a copy of the tree names the one of the
# tree, so that the copy does not fetch again).
set(VOK_TCL9_DIR ${CMAKE_SOURCE_DIR}/build-tcl9 CACHE PATH "Where tools/tcl9.sh puts a fetched Tcl 9")
if("$ENV{CI}" STREQUAL "true")
  set(VOK_TCL9 ON CACHE STRING "Build the Tcl 9 package too: AUTO, ON (fail without a Tcl 9) or OFF")
else()
  set(VOK_TCL9 AUTO CACHE STRING "Build the Tcl 9 package too: AUTO, ON (fail without a Tcl 9) or OFF")
endif()
set(VOK_HAVE_TCL9 OFF)
if(NOT VOK_TCL9 STREQUAL "OFF")
  # The first configure without a system Tcl 9 downloads one: say so while
  # it happens.
  if(NOT EXISTS /usr/include/tcl9.0/tcl.h
     AND NOT EXISTS ${VOK_TCL9_DIR}/root/usr/lib/tcl9.0/init.tcl)
    message(STATUS "Tcl 9: none on the system; tools/tcl9.sh fetches Debian 13's Tcl 9 "
      "packages (about 12 MB) into ${VOK_TCL9_DIR} (once; about 35 MB unpacked)")
  endif()
  execute_process(COMMAND sh ${CMAKE_SOURCE_DIR}/tools/tcl9.sh ${VOK_TCL9_DIR}
    RESULT_VARIABLE tcl9_rc OUTPUT_VARIABLE tcl9_out ERROR_VARIABLE tcl9_err)
  if(tcl9_rc EQUAL 0)
    string(REPLACE "\n" ";" tcl9_lines "${tcl9_out}")
    foreach(line ${tcl9_lines})
      if(line MATCHES "^(TCL9_[A-Z_]+|TCLSH9)=(.*)$")
        set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}" CACHE INTERNAL "")
      endif()
    endforeach()
    set(VOK_HAVE_TCL9 ON)
    message(STATUS "Tcl 9: ${TCLSH9} (headers ${TCL9_INCLUDE_DIR})")
  elseif(VOK_TCL9 STREQUAL "ON")
    message(FATAL_ERROR "No Tcl 9 for the Tcl 9 package:\n${tcl9_err}")
  else()
    message(STATUS "No Tcl 9: building the Tcl 8.6 package only\n${tcl9_err}")
  endif()
endif()

set(VOK_LIB9 tcl9vok${VOK_VERSION})
if(NOT VOK_HAVE_TCL9)
  return()
endif()

vok_objects(vokobj9 ${TCL9_INCLUDE_DIR} ${VOK_ZLIB_NAME} ${VOK_BZ2_NAME} ${VOK_CRYPTO_NAME})

add_library(vok9 SHARED ${vokobj9_OBJECTS})
set_target_properties(vok9 PROPERTIES OUTPUT_NAME ${VOK_LIB9} PREFIX "lib"
  INSTALL_RPATH "\$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
target_link_libraries(vok9 PRIVATE ${TCL9_STUB_LIBRARY} ${CMAKE_DL_LIBS})
target_link_options(vok9 PRIVATE -Wl,--no-undefined -Wl,-z,defs)
add_dependencies(vok9 vokbz2)

# The same objects as a static archive, for the C++ unit tests.
add_library(vokcore9 STATIC ${vokobj9_OBJECTS})
target_include_directories(vokcore9 PUBLIC ${VOK_INCLUDES} ${TCL9_INCLUDE_DIR})
target_link_libraries(vokcore9 PUBLIC ${TCL9_STUB_LIBRARY} ${CMAKE_DL_LIBS})

add_library(vokstub9 STATIC generic/vokStubLib.c)
set_target_properties(vokstub9 PROPERTIES OUTPUT_NAME tcl9vokstub)
target_include_directories(vokstub9 PUBLIC ${CMAKE_SOURCE_DIR}/generic ${TCL9_INCLUDE_DIR})
target_compile_definitions(vokstub9 PUBLIC USE_TCL_STUBS=1 USE_VOK_STUBS=1)
target_compile_options(vokstub9 PRIVATE ${VOK_WARN})
