# Install rules and the Debian packages.
#
#   cmake --install <build> [--prefix /usr/local]    (DESTDIR is honoured)
#   cpack --config <build>/CPackConfig.cmake -G DEB  -> three packages:
#     topcx-togif_1.0.0_<arch>.deb     the programs and their manual pages
#     libgifpcx1_1.0.0_<arch>.deb      the shared library (libgifpcx.so.1*)
#     libgifpcx-dev_1.0.0_<arch>.deb   headers, libgifpcx.a, the .so link,
#                                      pkg-config and CMake files, gifpcx(3)
#
# Install components, one a package: programs, libs, dev.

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

install(TARGETS topcx togif RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)

# ---- The library ------------------------------------------------------------
# The two library targets are made of the object files of the internal ones
# and link none of them, so the export set holds these two alone.
set(gifpcx_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/gifpcx)
set_target_properties(gifpcx_shared PROPERTIES EXPORT_NAME gifpcx)
set_target_properties(gifpcx PROPERTIES EXPORT_NAME gifpcx_static)
# The static library holds C++ objects: a C program that links it needs the
# C++ runtime, which its C compiler does not add by itself.
target_link_libraries(gifpcx INTERFACE "$<INSTALL_INTERFACE:stdc++;m>")
# Shared libraries are not programs: mode 644, as Debian wants them.
install(TARGETS gifpcx_shared EXPORT gifpcx-targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libs NAMELINK_COMPONENT dev
                PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS gifpcx EXPORT gifpcx-targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/gifpcx/gifpcx.h ${PROJECT_SOURCE_DIR}/include/gifpcx/io.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/gifpcx COMPONENT dev)

include(CMakePackageConfigHelpers)
install(EXPORT gifpcx-targets NAMESPACE gifpcx:: DESTINATION ${gifpcx_cmake_dir} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/config/gifpcx-config.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/gifpcx-config.cmake INSTALL_DESTINATION ${gifpcx_cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/gifpcx-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/gifpcx-config.cmake ${CMAKE_BINARY_DIR}/cmake/gifpcx-config-version.cmake
        DESTINATION ${gifpcx_cmake_dir} COMPONENT dev)

# pkg-config: the file is written when installing, so that it names the
# prefix installed to (cmake --install --prefix), not the configured one.
set(pc_file ${CMAKE_BINARY_DIR}/pkgconfig/gifpcx.pc)
set(pc_libdir "\${exec_prefix}/${CMAKE_INSTALL_LIBDIR}")
set(pc_includedir "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(pc_libdir "${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(pc_includedir "${CMAKE_INSTALL_INCLUDEDIR}")
endif()
install(CODE "
  set(pc_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(pc_libdir [[${pc_libdir}]])
  set(pc_includedir [[${pc_includedir}]])
  set(PROJECT_VERSION ${PROJECT_VERSION})
  configure_file([[${CMAKE_CURRENT_LIST_DIR}/config/gifpcx.pc.in]] [[${pc_file}]] @ONLY)
" COMPONENT dev)
install(FILES ${pc_file} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# Manual pages, gzipped as Debian policy asks (-n: no name or time stamp, so
# the result is reproducible). Without gzip they are installed as they are.
find_program(GZIP_PROGRAM gzip)
set(man_pages topcx.1 togif.1 gifpcx.3)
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
  # The programs' pages go with the programs, the library's with -dev.
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  if(section STREQUAL "1")
    set(component programs)
  else()
    set(component dev)
  endif()
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endforeach()
if(GZIP_PROGRAM)
  add_custom_target(man_pages ALL DEPENDS ${man_outputs})
endif()

# Debian wants the copyright notice of every package in its doc directory,
# in its machine-readable format. The licence is the MIT licence of LICENSE,
# which Debian names Expat; its text is taken from that file, so the two
# cannot differ, and laid out as the format asks: each line after a space,
# an empty line as " .".
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
string(REGEX REPLACE "^.*Copyright \\(c\\)[^\n]*\n\n" "" license_body "${license_text}")
string(REGEX REPLACE "\n+$" "" license_body "${license_body}")
string(REPLACE "\n\n" "\n.\n" license_body "${license_body}")
string(REPLACE "\n" "\n " license_body " ${license_body}")
set(copyright_file ${CMAKE_BINARY_DIR}/copyright)
file(CONFIGURE OUTPUT ${copyright_file} @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: @PACKAGE_NAME@

Files: *
Copyright: The topcx/togif authors
License: Expat

License: Expat
@license_body@
")
set(LIB_PACKAGE_NAME libgifpcx${PROJECT_VERSION_MAJOR})
set(DEV_PACKAGE_NAME libgifpcx-dev)
install(FILES ${copyright_file}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PACKAGE_NAME} COMPONENT programs)
install(FILES ${copyright_file}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${LIB_PACKAGE_NAME} COMPONENT libs)
install(FILES ${copyright_file}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${DEV_PACKAGE_NAME} COMPONENT dev)

# ---- CPack ----------------------------------------------------------------
set(CPACK_PACKAGE_NAME ${PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "The topcx/togif authors")
set(CPACK_PACKAGE_VERSION ${CMAKE_PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${PACKAGE_MAINTAINER}")
# One package a component. Each component's description starts with its own
# summary line, so no package-wide summary is set (CPack would put that
# before every component's text).
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs libs dev)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME ${PACKAGE_NAME})
set(CPACK_DEBIAN_LIBS_PACKAGE_NAME ${LIB_PACKAGE_NAME})
set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${DEV_PACKAGE_NAME})
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_LIBS_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)

set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION
"convert pictures between the GIF and PCX formats
topcx translates GIF files into PCX files and togif translates PCX files
into GIF87a files. Both are small console programs: they take picture
names on the command line, supply the file extension themselves, convert
the files one after another and report progress on the console. They can
write into another directory (-d), and read standard input and write
standard output for pipes (- and -c).

topcx reads every GIF version, sequential and interlaced images alike (of
an animation, the first image). By default it writes pictures of 2 to 16
colours in the planar form, 1 to 4 bit planes with the palette in the
header, as DOS programs read them, and pictures of 32 to 256 colours as
8-bit PCX with a 256-colour palette at the end of the file. With -8 it
writes every picture in the 8-bit form, which today's readers all show
with the right colours.

togif reads 1 to 4 bit planes; packed 2- and 4-bit pixels in one plane
(CGA and EGA pictures); 8-bit pixels with the 256-colour palette at the
end of the file; and 24-bit (three planes) and 32-bit RGBA (four planes,
the alpha ignored) pictures, which it reduces to 256 colours when they
hold more. Files may be run-length coded or uncompressed (encoding 0).
It writes one-image GIF87a files.

A name is looked up as typed, then upper-cased, then in any case; new
files get upper-cased names, as on the systems these formats come from.")

set(gifpcx_description_tail
"The gifpcx library decodes GIF and reads PCX pictures in memory, writes
both formats, reduces 24-bit pictures to 256 colours, and performs the
conversions of the topcx and togif programs byte for byte. Its C
interface reads from memory or from caller-supplied callbacks, keeps no
global state, prints nothing and refuses pictures beyond set limits.")
set(CPACK_DEBIAN_LIBS_DESCRIPTION
"GIF and PCX picture library (shared library)
${gifpcx_description_tail}

This package holds the shared library.")
set(CPACK_DEBIAN_DEV_DESCRIPTION
"GIF and PCX picture library (development files)
${gifpcx_description_tail}

This package holds the headers, the static library, the pkg-config and
CMake package files and the gifpcx(3) manual page.")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${LIB_PACKAGE_NAME} (= ${PROJECT_VERSION})")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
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
# without it the libraries are named unversioned. The -dev package holds no
# program or library of its own to ask about: it depends on the library's.
find_program(DPKG_SHLIBDEPS_PROGRAM dpkg-shlibdeps)
if(ENABLE_SANITIZERS)
  set(runtime_depends "libc6, libstdc++6")
else()
  set(runtime_depends "libc6")
endif()
if(DPKG_SHLIBDEPS_PROGRAM)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_LIBS_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS "${runtime_depends}")
  set(CPACK_DEBIAN_LIBS_PACKAGE_DEPENDS "${runtime_depends}")
endif()

# The shared library's package declares what it provides (a shlibs file, so
# that programs built against it depend on this version or later) and runs
# ldconfig when installed.
find_program(FILE_PROGRAM file)
find_program(READELF_PROGRAM readelf)
if(FILE_PROGRAM AND READELF_PROGRAM)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
endif()

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/out/")

include(CPack)
