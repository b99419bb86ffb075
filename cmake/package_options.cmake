# Read by cpack for each generator it runs. The programs find their files from their own folder,
# so a package may hold them under any prefix, whatever the build was configured for: a Debian
# package puts them in /usr; the archive holds one folder to be unpacked where its user wants.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
