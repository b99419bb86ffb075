# Run by cpack on the staged files before it makes a package. A Debian package keeps its man pages
# compressed, its license as `copyright` and its changelog as `changelog.gz` beside the documents.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

find_program(HEMQUIZ_GZIP gzip REQUIRED)
set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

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
