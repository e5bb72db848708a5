# The package's compile settings, written once: its layers and their
# include paths, warnings, language flags, definitions and the sanitizer
# and allocator choices. Used by the main build (cmake/tcl9.cmake and
# tests/ too) and by the fuzz build.
#
# VOK_SANITIZE: OFF, ON or address (AddressSanitizer and UBSan), thread
# (ThreadSanitizer). VOK_SYSTEM_ALLOC: package memory from the system
# allocator rather than Tcl's (set by either sanitizer).
set(VOK_SANITIZE OFF CACHE STRING "Sanitizer build: OFF, ON or address (ASan and UBSan), thread (TSan)")
option(VOK_SYSTEM_ALLOC "Package memory from the system allocator" OFF)

get_filename_component(VOK_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(VOK_GENERIC ${VOK_ROOT}/generic)

set(VOK_WARN -Wall -Wextra)
set(VOK_CXX_FLAGS -fno-exceptions -fno-rtti)
# Every function starts on a 64-byte boundary: the Tcl 8.6 and the Tcl 9
# library hold the same machine code at different addresses, and a hot
# loop that straddles a fetch line in one of them and not in the other
# runs up to a fifth slower there. Aligned, a function's loops sit at the
# same place in their lines in both.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  list(APPEND VOK_CXX_FLAGS -falign-functions=64)
endif()
set(VOK_SAN_ADDRESS OFF)
set(VOK_SAN_THREAD OFF)
if(VOK_SANITIZE STREQUAL "thread")
  set(VOK_SAN_THREAD ON)
  set(VOK_SAN_FLAGS -fsanitize=thread -g -O1)
elseif(VOK_SANITIZE)
  set(VOK_SAN_ADDRESS ON)
  set(VOK_SAN_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
endif()
if(VOK_SAN_FLAGS)
  add_compile_options(${VOK_SAN_FLAGS})
  add_link_options(${VOK_SAN_FLAGS})
  set(VOK_SYSTEM_ALLOC ON)
endif()
if(VOK_SYSTEM_ALLOC)
  add_compile_definitions(VOK_SYSTEM_ALLOC=1)
endif()

# The layers. The algorithms (generic/algo) include no Tcl header: they
# are compiled without Tcl's include path. The base (allocation,
# assertions, the lock) and the transformer modules (codecs, digests, the
# loader and the platform layer) see the public header, the base, the codec
# kit and the loader, never the core or the channel driver: they are
# compiled without those folders on their include path. The core and the
# driver see everything.
file(GLOB VOK_ALGO_SOURCES CONFIGURE_DEPENDS ${VOK_GENERIC}/algo/*.cpp)
file(GLOB VOK_MODULE_SOURCES CONFIGURE_DEPENDS ${VOK_GENERIC}/base/*.cpp
  ${VOK_GENERIC}/codecs/*.cpp ${VOK_GENERIC}/digests/*.cpp ${VOK_GENERIC}/loader/*.cpp ${VOK_ROOT}/unix/*.cpp)
file(GLOB VOK_CORE_SOURCES CONFIGURE_DEPENDS ${VOK_GENERIC}/core/*.cpp
  ${VOK_GENERIC}/channel/*.cpp)
set(VOK_ALGO_INCLUDES ${VOK_GENERIC}/algo)
set(VOK_MODULE_INCLUDES ${VOK_GENERIC} ${VOK_GENERIC}/base ${VOK_GENERIC}/codecs
  ${VOK_GENERIC}/digests ${VOK_GENERIC}/loader ${VOK_ALGO_INCLUDES} ${VOK_ROOT}/unix)
set(VOK_INCLUDES ${VOK_MODULE_INCLUDES} ${VOK_GENERIC}/core ${VOK_GENERIC}/channel)

# The algorithms' objects, the same for every Tcl.
add_library(vokalgo OBJECT ${VOK_ALGO_SOURCES})
target_include_directories(vokalgo PRIVATE ${VOK_ALGO_INCLUDES})
target_compile_options(vokalgo PRIVATE ${VOK_WARN} ${VOK_CXX_FLAGS})

# Compiles an object target of the package's sources seeing the folders
# in the list INCLUDES and one Tcl's headers, opening the libraries of the
# given file names at run time.
function(vok_compile target includes tclinc zlib bz2 crypto)
  target_include_directories(${target} PRIVATE ${includes} ${tclinc})
  target_compile_definitions(${target} PRIVATE USE_TCL_STUBS=1 BUILD_vok=1 TCL_THREADS=1
    VOK_ZLIB_NAME="${zlib}" VOK_BZ2_NAME="${bz2}" VOK_CRYPTO_NAME="${crypto}"
    PACKAGE_VERSION="${VOK_VERSION}")
  target_compile_options(${target} PRIVATE ${VOK_WARN} $<$<COMPILE_LANGUAGE:CXX>:${VOK_CXX_FLAGS}>)
endfunction()

# The package's objects for one Tcl: the object targets NAMEmod (the
# transformer modules, on the narrower include path) and NAMEcore, with
# vokalgo. Sets ${NAME}_OBJECTS to their objects and ${NAME}_TARGETS to the
# two targets, for the caller.
function(vok_objects name tclinc zlib bz2 crypto)
  add_library(${name}mod OBJECT ${VOK_MODULE_SOURCES})
  vok_compile(${name}mod "${VOK_MODULE_INCLUDES}" "${tclinc}" ${zlib} ${bz2} ${crypto})
  add_library(${name}core OBJECT ${VOK_CORE_SOURCES})
  vok_compile(${name}core "${VOK_INCLUDES}" "${tclinc}" ${zlib} ${bz2} ${crypto})
  set(${name}_OBJECTS $<TARGET_OBJECTS:${name}mod> $<TARGET_OBJECTS:${name}core>
    $<TARGET_OBJECTS:vokalgo> PARENT_SCOPE)
  set(${name}_TARGETS ${name}mod ${name}core PARENT_SCOPE)
endfunction()
