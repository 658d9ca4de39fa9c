# Warnings and sanitizers, set on the targets the project builds rather than
# on every compilation in the tree: xrblib_apply_build_flags() walks the
# directories once they are all added and gives each target the flags.
#
#   -Wall -Wextra                       every target
#   -fsanitize=${XRBLIB_SANITIZE} ...   every target, when XRBLIB_SANITIZE is
#                                       set (e.g. address,undefined; thread)

set(XRBLIB_WARNING_FLAGS -Wall -Wextra)
set(XRBLIB_SANITIZER_COMPILE_FLAGS)
set(XRBLIB_SANITIZER_LINK_FLAGS)
if(XRBLIB_SANITIZE)
  set(XRBLIB_SANITIZER_COMPILE_FLAGS -fsanitize=${XRBLIB_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  set(XRBLIB_SANITIZER_LINK_FLAGS -fsanitize=${XRBLIB_SANITIZE})
endif()

# Gives every target built in `dir` and the directories below it the flags.
function(xrblib_apply_build_flags dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_compile_options(${target} PRIVATE ${XRBLIB_WARNING_FLAGS} ${XRBLIB_SANITIZER_COMPILE_FLAGS})
      if(NOT type STREQUAL "OBJECT_LIBRARY" AND NOT type STREQUAL "STATIC_LIBRARY")
        target_link_options(${target} PRIVATE ${XRBLIB_SANITIZER_LINK_FLAGS})
      endif()
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    xrblib_apply_build_flags(${subdirectory})
  endforeach()
endfunction()
