# Compiler warnings as a target that the project's own targets link, so that
# imported targets (GoogleTest, Google Benchmark) and any project that adds
# this one as a subdirectory keep their own flags.
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(WARNINGS_AS_ERRORS)
  target_compile_options(project_warnings INTERFACE -Werror)
endif()

# Links project_warnings into every compiled target defined in `dir` and the
# directories below it.
function(link_project_warnings dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      # Build only: an installed static library must not ask its users for it.
      target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:project_warnings>)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    link_project_warnings(${subdir})
  endforeach()
endfunction()
