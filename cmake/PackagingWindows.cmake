# The Windows build's install rules and its ZIP:
#
#   cmake --build --preset windows --target package   (or cpack in build-windows)
#   -> topcx-togif-1.0.0-win64.zip:
#        bin/topcx.exe, bin/togif.exe, bin/libgifpcx.dll
#        lib/libgifpcx.dll.a (import library), lib/libgifpcx.a (static)
#        include/gifpcx/gifpcx.h, include/gifpcx/io.h
#        README.md, LICENSE, doc/topcx.txt, doc/togif.txt, doc/gifpcx.txt
#
# The programs and the DLL need no DLL beyond Windows' own (the toolchain
# links the C++ runtime, the unwinder and the threads library in).

set(PACKAGE_NAME topcx-togif)

install(TARGETS topcx togif RUNTIME DESTINATION bin COMPONENT programs)
install(TARGETS gifpcx_shared
        RUNTIME DESTINATION bin COMPONENT programs
        ARCHIVE DESTINATION lib COMPONENT dev)
install(TARGETS gifpcx ARCHIVE DESTINATION lib COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/include/gifpcx/gifpcx.h ${PROJECT_SOURCE_DIR}/include/gifpcx/io.h
        DESTINATION include/gifpcx COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . COMPONENT programs)
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT programs)
endif()

# The manual pages as plain text, for a system without man: rendered by
# groff when it is there (Debian: groff-base), else shipped as their source.
find_program(GROFF_PROGRAM groff)
set(man_text_dir ${CMAKE_BINARY_DIR}/man-text)
set(man_texts)
foreach(page topcx.1 togif.1 gifpcx.3)
  string(REGEX REPLACE "\\.[0-9]$" ".txt" text ${page})
  set(source ${PROJECT_SOURCE_DIR}/man/${page})
  set(output ${man_text_dir}/${text})
  if(GROFF_PROGRAM)
    # UTF-8 with no overstriking: text any editor shows as it is.
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${man_text_dir}
      COMMAND ${CMAKE_COMMAND} -E env GROFF_NO_SGR=1
              ${GROFF_PROGRAM} -man -Tutf8 -P-c -P-b -P-u ${source} > ${output}
      DEPENDS ${source}
      COMMENT "Manual page ${page} as text"
      VERBATIM)
  else()
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${output}
      DEPENDS ${source}
      VERBATIM)
  endif()
  list(APPEND man_texts ${output})
endforeach()
add_custom_target(man_texts ALL DEPENDS ${man_texts})
install(FILES ${man_texts} DESTINATION doc COMPONENT programs)

set(CPACK_PACKAGE_NAME ${PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "The topcx/togif authors")
set(CPACK_PACKAGE_VERSION ${CMAKE_PROJECT_VERSION})
set(CPACK_SYSTEM_NAME win64)
set(CPACK_GENERATOR ZIP)
# One ZIP with everything, its files under topcx-togif-1.0.0-win64/.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR ZIP)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/out/")
include(CPack)
