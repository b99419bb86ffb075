# Run by cpack after it made the packages. The .tar.gz is made again from its own contents, each
# entry owned by root (0/0) whoever built it, files 0644 and programs and folders 0755, with an
# entry for the one top folder that everything is in: unpacked by root, it hands nothing to the
# builder's account, and it unpacks into a folder of its own.
if(NOT CPACK_GENERATOR STREQUAL "TGZ")
  return()
endif()

find_program(HEMQUIZ_TAR tar REQUIRED)
find_program(HEMQUIZ_GZIP gzip REQUIRED)
execute_process(COMMAND ${HEMQUIZ_TAR} --version OUTPUT_VARIABLE tar_version ERROR_QUIET)
if(tar_version MATCHES "GNU tar")
  set(owner_options --owner=root:0 --group=root:0 --mode=u=rwX,go=rX --sort=name)
elseif(tar_version MATCHES "bsdtar")
  set(owner_options --uid 0 --gid 0 --uname root --gname root)
else()
  message(FATAL_ERROR "${HEMQUIZ_TAR} is neither GNU tar nor bsdtar: the archive's owners "
                      "cannot be set")
endif()

foreach(archive IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(top "${archive}" NAME)
  string(REGEX REPLACE "\\.tar\\.gz$" "" top "${top}")
  set(work "${CPACK_TOPLEVEL_DIRECTORY}/archive_owners")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  file(ARCHIVE_EXTRACT INPUT "${archive}" DESTINATION "${work}")
  if(NOT IS_DIRECTORY "${work}/${top}")
    message(FATAL_ERROR "${archive} does not hold the one folder ${top}")
  endif()
  # bsdtar takes no --mode: the modes are set on the files themselves.
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${work}/${top}/*")
  foreach(entry "${work}/${top}" ${entries})
    if(IS_DIRECTORY "${entry}")
      file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
           GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
  execute_process(
    COMMAND ${HEMQUIZ_TAR} -C "${work}" ${owner_options} -cf - "${top}"
    COMMAND ${HEMQUIZ_GZIP} -9n
    OUTPUT_FILE "${archive}"
    COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${work}")
endforeach()
