# Hardening for the targets that link project_options, in every build but the sanitizers' (whose run-time
# checks stand in for it), so that a binary built anywhere is hardened: each measure the given flags (CXXFLAGS and
# LDFLAGS, dpkg-buildflags' in the package) leave out is added where the compiler and linker have it. A measure
# the flags name is left as they set it, on or off (-fno-stack-protector, -Wl,-z,lazy, -U_FORTIFY_SOURCE ...),
# so that nothing is doubled or undone.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
set(given_compile_flags " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}} ")
set(given_link_flags " ${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${build_type}} ")

# Each: the flag, then what in the given flags shows that the measure was chosen already.
foreach(measure
    "-fstack-protector-strong;-f(no-)?stack-protector"
    "-fstack-clash-protection;-f(no-)?stack-clash-protection"
    "-fcf-protection;-fcf-protection")  # x86 only: elsewhere the compiler refuses it and it is left out
  list(GET measure 0 flag)
  list(GET measure 1 chosen)
  string(MAKE_C_IDENTIFIER "compiler_has${flag}" has_flag)
  if(NOT given_compile_flags MATCHES " ${chosen}")
    check_cxx_compiler_flag(${flag} ${has_flag})
    if(${has_flag})
      target_compile_options(project_options INTERFACE ${flag})
    endif()
  endif()
endforeach()
foreach(measure "-Wl,-z,relro;-z[, ]*(no)?relro" "-Wl,-z,now;-z[, ]*(now|lazy)")
  list(GET measure 0 flag)
  list(GET measure 1 chosen)
  string(MAKE_C_IDENTIFIER "linker_has${flag}" has_flag)
  if(NOT given_link_flags MATCHES "${chosen}")
    check_linker_flag(CXX ${flag} ${has_flag})
    if(${has_flag})
      target_link_options(project_options INTERFACE ${flag})
    endif()
  endif()
endforeach()

# A position-independent executable, where the compiler does not make one by default (Debian's does).
check_cxx_source_compiles("#ifndef __PIE__\n#error not PIE\n#endif\nint main() {}" compiler_makes_pie)
if(NOT compiler_makes_pie AND NOT given_compile_flags MATCHES " -f(no-)?(pie|PIE) "
   AND NOT given_link_flags MATCHES " -(no-)?pie ")
  target_compile_options(project_options INTERFACE -fPIE)
  target_link_options(project_options INTERFACE -pie)
endif()

# Checked library calls: level 3 (object sizes known at run time) needs g++ 12 or clang 16 with glibc 2.34;
# where that is missing, level 2. glibc acts on _FORTIFY_SOURCE only in optimised code and warns elsewhere, so
# a target that its own options leave unoptimised says so with the property UNOPTIMIZED (the unit tests).
if(NOT given_compile_flags MATCHES "_FORTIFY_SOURCE"
   AND (build_type MATCHES "^(RELEASE|RELWITHDEBINFO|MINSIZEREL)$" OR given_compile_flags MATCHES " -O[1-3sgz]? "))
  set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
  check_cxx_source_compiles("#include <cstring>\n#if __USE_FORTIFY_LEVEL < 3\n#error\n#endif\nint main() {}"
                            fortify_level_3)
  unset(CMAKE_REQUIRED_FLAGS)
  set(fortify_level 2)
  if(fortify_level_3)
    set(fortify_level 3)
  endif()
  target_compile_options(project_options INTERFACE
    "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:UNOPTIMIZED>>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=${fortify_level}>")
endif()
