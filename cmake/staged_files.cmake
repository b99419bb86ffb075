# Run by cpack on the staged files before it makes a package. The programs lose the sections a
# package leaves out of them, as Debian's packages do (.comment and .note, beside the symbols that
# cpack strips). A Debian package keeps its man pages and its README compressed, its license as
# `copyright`, its one changelog as `changelog.gz`, and a note for lintian on the question file.
set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

if(CPACK_HEMQUIZ_STRIP)
  file(GLOB programs "${staged}/${CPACK_HEMQUIZ_BINDIR}/*")
  foreach(program ${programs})
    execute_process(
      COMMAND ${CPACK_HEMQUIZ_STRIP} --remove-section=.comment --remove-section=.note "${program}"
      COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

find_program(HEMQUIZ_GZIP gzip REQUIRED)

# Every man page that an install() rule put there, whichever program it belongs to.
file(GLOB_RECURSE man_pages "${staged}/${CPACK_HEMQUIZ_MANDIR}/*")
foreach(page ${man_pages})
  if(NOT page MATCHES "\\.gz$")
    # -n: no name or time stamp in the result, so that the same page gives the same bytes.
    execute_process(COMMAND ${HEMQUIZ_GZIP} -9nf "${page}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()

set(docs "${staged}/${CPACK_HEMQUIZ_DOCDIR}")
file(RENAME "${docs}/LICENSE" "${docs}/copyright")
# Documents of more than a few kilobytes are kept compressed (Debian Policy 12.3).
execute_process(COMMAND ${HEMQUIZ_GZIP} -9nf "${docs}/README.md" COMMAND_ERROR_IS_FATAL ANY)
# The changelog below is the package's one changelog.
file(REMOVE "${docs}/CHANGELOG.md")

# lintian takes a .txt file below /usr/share for documentation.
set(overrides "${staged}/share/lintian/overrides")
file(MAKE_DIRECTORY "${overrides}")
file(WRITE "${overrides}/hemquiz"
  "# The question file is not documentation but the program's data: the choice texts it reads\n"
  "# at every start when the current folder has no question file of its own.\n"
  "hemquiz: package-contains-documentation-outside-usr-share-doc "
  "[usr/${CPACK_HEMQUIZ_DATADIR}/hemquiz/qfile.txt]\n")
file(CHMOD "${staged}/share/lintian" "${overrides}" DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(CHMOD "${overrides}/hemquiz" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# CHANGELOG.md in the form of a Debian changelog: each "## <version> (<date>)" section is one
# entry, each "- " item one change.
find_program(HEMQUIZ_DATE date REQUIRED)
# A semicolon would split a line of the list: it is held as a mark until the end.
file(READ "${CPACK_HEMQUIZ_CHANGELOG}" changelog_text)
string(REPLACE ";" "<semicolon>" changelog_text "${changelog_text}")
string(REPLACE "\n" ";" changelog_lines "${changelog_text}")
set(debian_changelog "")
set(entry_end "")
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^## ([^ ]+) \\(([0-9-]+)\\)")
    set(version "${CMAKE_MATCH_1}")
    execute_process(COMMAND ${HEMQUIZ_DATE} -u -R -d "${CMAKE_MATCH_2}"
      OUTPUT_VARIABLE released OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(APPEND debian_changelog "${entry_end}hemquiz (${version}) unstable; urgency=medium\n\n")
    set(entry_end "\n -- ${CPACK_HEMQUIZ_MAINTAINER}  ${released}\n\n")
  elseif(entry_end AND line MATCHES "^- (.*)")
    string(APPEND debian_changelog "  * ${CMAKE_MATCH_1}\n")
  elseif(entry_end AND line MATCHES "^  +(.*)")
    string(APPEND debian_changelog "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
string(REGEX REPLACE "\n\n$" "\n" debian_changelog "${debian_changelog}${entry_end}")
string(REPLACE "<semicolon>" ";" debian_changelog "${debian_changelog}")
file(WRITE "${docs}/changelog" "${debian_changelog}")
execute_process(COMMAND ${HEMQUIZ_GZIP} -9nf "${docs}/changelog" COMMAND_ERROR_IS_FATAL ANY)
