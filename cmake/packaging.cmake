# Packages made from the build folder with `cpack -G DEB` and `cpack -G TGZ`. They hold whatever
# the install() rules install, so a program or a man page added with its own install() rule is
# packaged too.
set(HEMQUIZ_PACKAGE_MAINTAINER "the hemquiz authors <hemquiz@example.org>"
  CACHE STRING "Maintainer named in the packages (name <address>)")

set(CPACK_PACKAGE_NAME hemquiz)
set(CPACK_PACKAGE_VENDOR "the hemquiz authors")
set(CPACK_PACKAGE_CONTACT "${HEMQUIZ_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "questionnaire on left-brain and right-brain thinking")
set(CPACK_PACKAGE_DESCRIPTION
  "hemquiz asks 36 questions with three choices each in a text terminal and
estimates from the answers whether the person leans towards left-brain ways of
thinking (labels and symbols, linear problems, rational reasoning), right-brain
ways (images, divergent problems, creative reasoning) or a balance of both. It
shows the percentages and a verdict for six groups of questions, and appends
the name and the results to a text file in the current folder.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${HEMQUIZ_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The echo of the questions goes to the printer through lp.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS cups-client)

# Settings per generator, read by cpack when it runs, the finishing of the staged files and of
# the archive.
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/package_options.cmake")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/staged_files.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/archive_owners.cmake")
set(CPACK_HEMQUIZ_STRIP "${CMAKE_STRIP}")
set(CPACK_HEMQUIZ_BINDIR "${CMAKE_INSTALL_BINDIR}")
set(CPACK_HEMQUIZ_DATADIR "${CMAKE_INSTALL_DATADIR}")
set(HEMQUIZ_CHANGELOG "${PROJECT_SOURCE_DIR}/CHANGELOG.md")
set(CPACK_HEMQUIZ_CHANGELOG "${HEMQUIZ_CHANGELOG}")
set(CPACK_HEMQUIZ_MAINTAINER "${HEMQUIZ_PACKAGE_MAINTAINER}")
set(CPACK_HEMQUIZ_DOCDIR "${CMAKE_INSTALL_DOCDIR}")
set(CPACK_HEMQUIZ_MANDIR "${CMAKE_INSTALL_MANDIR}")

include(CPack)
