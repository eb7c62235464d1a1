# Install rules and the Debian package.
#
#   cmake --install <build> [--prefix /usr/local]    (DESTDIR is honoured)
#   cpack --config <build>/CPackConfig.cmake -G DEB  -> topcx-togif_1.0.0_<arch>.deb

include(GNUInstallDirs)

set(PACKAGE_NAME topcx-togif)
set(PACKAGE_MAINTAINER "The topcx/togif authors <topcx-togif@invalid>"
    CACHE STRING "Maintainer field of the Debian package: Name <address>")

# The unwinder the programs need for their clean-up paths (_Unwind_Resume)
# otherwise ties them to libgcc_s.so.1 and the package to libgcc-s1. Linked
# statically it costs about 30 KiB. Both programs also link the C++ runtime in
# (topcx/ and togif/, for their resident memory), so libc6 is the only
# run-time dependency. The sanitizer runtimes bring libgcc_s anyway.
option(PACKAGE_STATIC_LIBGCC "Link the unwinder statically (no libgcc-s1 dependency)" ON)
if(PACKAGE_STATIC_LIBGCC AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT ENABLE_SANITIZERS)
  target_link_options(topcx PRIVATE -static-libgcc)
  target_link_options(togif PRIVATE -static-libgcc)
endif()

install(TARGETS topcx togif RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages, gzipped as Debian policy asks (-n: no name or time stamp, so
# the result is reproducible). Without gzip they are installed as they are.
find_program(GZIP_PROGRAM gzip)
set(man_pages topcx.1 togif.1)
set(man_build_dir ${CMAKE_BINARY_DIR}/man)
set(man_outputs)
foreach(page IN LISTS man_pages)
  set(source ${CMAKE_SOURCE_DIR}/man/${page})
  if(GZIP_PROGRAM)
    set(output ${man_build_dir}/${page}.gz)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${man_build_dir}
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${man_build_dir}/${page}
      COMMAND ${GZIP_PROGRAM} -n -9 -f ${man_build_dir}/${page}
      DEPENDS ${source}
      COMMENT "Compressing manual page ${page}"
      VERBATIM)
  else()
    set(output ${source})
  endif()
  list(APPEND man_outputs ${output})
endforeach()
if(GZIP_PROGRAM)
  add_custom_target(man_pages ALL DEPENDS ${man_outputs})
endif()
install(FILES ${man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Debian wants the copyright notice of every package in its doc directory.
set(copyright_file ${CMAKE_BINARY_DIR}/copyright)
file(CONFIGURE OUTPUT ${copyright_file} @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: @PACKAGE_NAME@

Files: *
Copyright: The topcx/togif authors
License: free-to-use
 This program is free software; use it and pass it on.
")
install(FILES ${copyright_file}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PACKAGE_NAME})

# ---- CPack ----------------------------------------------------------------
set(CPACK_PACKAGE_NAME ${PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "The topcx/togif authors")
set(CPACK_PACKAGE_VERSION ${CMAKE_PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert pictures between the GIF and PCX formats")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"topcx translates GIF files into PCX files and togif translates PCX files
into GIF87a files. Both are small console programs: they take picture
names on the command line, supply the file extension themselves, convert
the files one after another and report progress on the console.

topcx writes pictures of 2 to 16 colours as bit-planar PCX with the
palette in the header, and pictures of 32 to 256 colours as 8-bit PCX
with a 256-entry palette at the end of the file. It reads every GIF
version, sequential and interlaced images alike. togif reads monochrome,
planar 16-colour and 8-bit 256-colour PCX files and writes one-image
GIF87a files.

File names are matched without regard to case, as on the systems these
formats come from.")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_PACKAGE_NAME ${PACKAGE_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PACKAGE_MAINTAINER}")

# Left alone, CPack guesses i386 when dpkg is missing.
find_program(DPKG_PROGRAM dpkg)
if(DPKG_PROGRAM)
  execute_process(COMMAND ${DPKG_PROGRAM} --print-architecture
                  OUTPUT_VARIABLE deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE deb_arch_result)
endif()
if(NOT DPKG_PROGRAM OR NOT deb_arch_result EQUAL 0 OR deb_arch STREQUAL "")
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" deb_arch)
  if(deb_arch MATCHES "^(x86_64|amd64)$")
    set(deb_arch amd64)
  elseif(deb_arch MATCHES "^(aarch64|arm64)$")
    set(deb_arch arm64)
  elseif(deb_arch MATCHES "^i.86$")
    set(deb_arch i386)
  elseif(deb_arch MATCHES "^(ppc64le|powerpc64le)$")
    set(deb_arch ppc64el)
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch})

# dpkg-shlibdeps (dpkg-dev) works out the versioned library dependencies;
# without it the libraries are named unversioned.
find_program(DPKG_SHLIBDEPS_PROGRAM dpkg-shlibdeps)
if(DPKG_SHLIBDEPS_PROGRAM)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(ENABLE_SANITIZERS)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
endif()

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/out/")

include(CPack)
