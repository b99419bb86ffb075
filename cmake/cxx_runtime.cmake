# How the two programs get the C++ runtime. Loading libstdc++ (with libgcc_s and libm) and
# resolving its some thousand symbols costs a program that is otherwise quick more than
# everything it does before its first screen; linked in, only the few parts used come along.
# Debian's GoogleTest is a shared library built against the shared libstdc++, so the tests keep
# that; so do sanitized builds, whose runtime replaces the allocator; and libc++ builds.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles([[
#include <version>
#ifndef __GLIBCXX__
#error not libstdc++
#endif
int main() { return 0; }
]] HEMQUIZ_HAS_LIBSTDCXX)

option(HEMQUIZ_STATIC_CXX_RUNTIME
  "Link libstdc++ and libgcc into the programs (only with libstdc++, not with the sanitizers)" ON)

function(hemquiz_link_cxx_runtime target)
  if(HEMQUIZ_STATIC_CXX_RUNTIME AND HEMQUIZ_HAS_LIBSTDCXX AND NOT HEMQUIZ_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
