# The hardening flags of Debian's packages, for the programs that get installed: fortified string
# and memory calls, a stack protector, format checks, relocations made read-only (relro) once they
# are all resolved at start (bindnow), and a position-independent executable. Where dpkg-buildflags
# is there, the flags are its own (with every hardening feature on); elsewhere the same by hand.
# Every flag of this kind is set here: the target hemquiz_hardening carries them.
option(HEMQUIZ_HARDENING "Build the installed programs with the hardening flags of Debian packages" ON)
add_library(hemquiz_hardening INTERFACE)
if(NOT HEMQUIZ_HARDENING)
  return()
endif()

include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

find_program(HEMQUIZ_DPKG_BUILDFLAGS dpkg-buildflags)
mark_as_advanced(HEMQUIZ_DPKG_BUILDFLAGS)
function(hemquiz_dpkg_buildflags kind result)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${HEMQUIZ_DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${result} ${flags} PARENT_SCOPE)
endfunction()

if(HEMQUIZ_DPKG_BUILDFLAGS)
  hemquiz_dpkg_buildflags(CPPFLAGS preprocessor_flags)
  hemquiz_dpkg_buildflags(CXXFLAGS compile_flags)
  hemquiz_dpkg_buildflags(LDFLAGS link_flags)
  # The build type keeps the say on optimization and debugging information, and the build folder
  # its own paths in that information.
  list(FILTER compile_flags EXCLUDE REGEX "^-(g|O).*|^-f(file|debug|macro)-prefix-map=")
else()
  set(preprocessor_flags -D_FORTIFY_SOURCE=2)
  set(compile_flags -fstack-protector-strong -Wformat -Werror=format-security)
  set(link_flags -Wl,-z,relro -Wl,-z,now)
endif()

# Fortified calls need an optimizing build: without one the C library warns, which -Werror stops.
set(fortify_flags ${preprocessor_flags})
list(FILTER fortify_flags INCLUDE REGEX "^-D_FORTIFY_SOURCE")
list(FILTER preprocessor_flags EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
target_compile_options(hemquiz_hardening INTERFACE ${preprocessor_flags} ${compile_flags}
  "$<$<NOT:$<CONFIG:Debug>>:${fortify_flags}>")
target_link_options(hemquiz_hardening INTERFACE ${link_flags})
list(JOIN preprocessor_flags " " shown_preprocessor_flags)
list(JOIN compile_flags " " shown_compile_flags)
list(JOIN link_flags " " shown_link_flags)
message(STATUS "Hardening the installed programs: ${shown_preprocessor_flags} ${fortify_flags} "
               "(optimizing builds) ${shown_compile_flags} ${shown_link_flags}, PIE")
