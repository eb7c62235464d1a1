# Included after the top-level project() by the wasm preset
# (CMAKE_PROJECT_INCLUDE): the conversion page and its browser test in web/.
# The same build makes the native topcx and togif, whose outputs the test
# compares the page's with; the other presets' tests are not built here.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()
enable_testing()
add_subdirectory(${CMAKE_SOURCE_DIR}/web ${CMAKE_BINARY_DIR}/web)
