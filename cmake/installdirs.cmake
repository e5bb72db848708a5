# installdirs.cmake -- run by the install before it writes any file: adds
# the folders that this install is about to create (DESTDIR applied) to
# install_dirs.txt in the build folder, so that "make uninstall" removes
# them again once they are empty and leaves alone the folders that were
# there before. Folders recorded by an earlier install stay recorded while
# they exist. Set by the install: VOK_BINARY_DIR, and VOK_INSTALL_DESTS,
# the destinations (relative to the prefix, or absolute).
set(record "${VOK_BINARY_DIR}/install_dirs.txt")
set(dirs)
if(EXISTS "${record}")
  file(STRINGS "${record}" recorded)
  foreach(d IN LISTS recorded)
    if(IS_DIRECTORY "${d}")
      list(APPEND dirs "${d}")
    endif()
  endforeach()
endif()
foreach(dest IN LISTS VOK_INSTALL_DESTS)
  if(NOT IS_ABSOLUTE "${dest}")
    set(dest "${CMAKE_INSTALL_PREFIX}/${dest}")
  endif()
  get_filename_component(d "$ENV{DESTDIR}${dest}" ABSOLUTE)
  while(NOT EXISTS "${d}")
    list(APPEND dirs "${d}")
    get_filename_component(parent "${d}" DIRECTORY)
    if(parent STREQUAL d)
      break()
    endif()
    set(d "${parent}")
  endwhile()
endforeach()
set(text "")
if(dirs)
  list(REMOVE_DUPLICATES dirs)
  string(REPLACE ";" "\n" text "${dirs}\n")
endif()
file(WRITE "${record}" "${text}")
