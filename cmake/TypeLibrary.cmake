# vorlane_type_library(<target> <file>)
#
# Embeds the type library described in <file> (our XML description format,
# platform/com/typelib_description.h) in an executable or shared library, in
# the ELF section ".vorlane_typelib", for LoadTypeLib and LoadTypeLibEx
# (platform/com/typelib.h). One type library per target.

function(vorlane_type_library target file)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "vorlane_type_library: no target ${target}")
  endif()
  get_target_property(done ${target} VORLANE_TYPE_LIBRARY)
  if(done)
    message(FATAL_ERROR "vorlane_type_library(${target}): one type library per target")
  endif()
  set_property(TARGET ${target} PROPERTY VORLANE_TYPE_LIBRARY ON)
  get_filename_component(source "${file}" ABSOLUTE)
  if(NOT EXISTS "${source}")
    message(FATAL_ERROR "vorlane_type_library(${target}): no file ${source}")
  endif()
  file(READ "${source}" description)
  string(FIND "${description}" ")vorlane_typelib\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "vorlane_type_library(${target}): ${source} contains the text's end marker")
  endif()
  string(LENGTH "${description}" bytes)
  if(bytes GREATER 1048576)
    message(FATAL_ERROR "vorlane_type_library(${target}): ${source} is over 1 MiB")
  endif()
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}_type_library.cpp")
  file(CONFIGURE OUTPUT "${output}" CONTENT
"// The type library of @target@, written by vorlane_type_library() from
// @source@. Read back from the file by LoadTypeLib (platform/com/typelib.h).

namespace {

[[gnu::section(\".vorlane_typelib\"), gnu::used, gnu::retain]]
const char kTypeLibrary[] = R\"vorlane_typelib(@description@)vorlane_typelib\";

} // namespace
" @ONLY)
  target_sources(${target} PRIVATE "${output}")
  set_source_files_properties("${output}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
endfunction()
