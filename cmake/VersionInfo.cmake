# vorlane_version_info(<target>
#     FILE_VERSION <a[.b[.c[.d]]]>     numbers 0-65535; also the FileVersion text
#     [PRODUCT_VERSION <a[.b[.c[.d]]]>] default: FILE_VERSION; also the ProductVersion text
#     [COMPANY <text>]                 CompanyName
#     [DESCRIPTION <text>]             FileDescription
#     [PRODUCT <text>]                 ProductName
#     [COPYRIGHT <text>]               LegalCopyright
#     [INTERNAL_NAME <text>]           InternalName; default: the target's name
#     [ORIGINAL_FILENAME <text>])      OriginalFilename; default: the target's file name
#
# Embeds version information in an executable or shared library, in the ELF
# section ".vorlane_version", for GetFileVersionInfo and VerQueryValue
# (platform/win32/version_resource.h). Texts are UTF-8; the translation is
# U.S. English, Unicode (040904b0).

# Appends one key and value to VI_ENTRIES as C++ string literals; "$" becomes
# an octal escape so that file(GENERATE) reads no generator expression into it.
function(_vorlane_version_entry key value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  string(REPLACE "\r" "\\r" value "${value}")
  string(REPLACE "$" "\\044" value "${value}")
  set(VI_ENTRIES "${VI_ENTRIES}    \"${key}\\0\" \"${value}\\0\"\n" PARENT_SCOPE)
endfunction()

function(vorlane_version_info target)
  cmake_parse_arguments(PARSE_ARGV 1 VI ""
    "FILE_VERSION;PRODUCT_VERSION;COMPANY;DESCRIPTION;PRODUCT;COPYRIGHT;INTERNAL_NAME;ORIGINAL_FILENAME" "")
  if(VI_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vorlane_version_info(${target}): unknown arguments ${VI_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "vorlane_version_info: no target ${target}")
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(file_type 1)
  elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    set(file_type 2)
  else()
    message(FATAL_ERROR "vorlane_version_info(${target}): only executables and shared libraries carry version information")
  endif()
  get_target_property(done ${target} VORLANE_VERSION_INFO)
  if(done)
    message(FATAL_ERROR "vorlane_version_info(${target}): given twice")
  endif()
  set_property(TARGET ${target} PROPERTY VORLANE_VERSION_INFO ON)

  if(NOT DEFINED VI_FILE_VERSION)
    message(FATAL_ERROR "vorlane_version_info(${target}): FILE_VERSION is required")
  endif()
  if(NOT DEFINED VI_PRODUCT_VERSION)
    set(VI_PRODUCT_VERSION "${VI_FILE_VERSION}")
  endif()
  foreach(version IN ITEMS "${VI_FILE_VERSION}" "${VI_PRODUCT_VERSION}")
    if(NOT version MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
      message(FATAL_ERROR "vorlane_version_info(${target}): \"${version}\" is not a version of 1 to 4 numbers")
    endif()
    string(REPLACE "." ";" parts "${version}")
    foreach(part IN LISTS parts)
      string(LENGTH "${part}" digits)
      if(digits GREATER 5 OR part GREATER 65535)
        message(FATAL_ERROR "vorlane_version_info(${target}): \"${version}\" has a number above 65535")
      endif()
    endforeach()
  endforeach()
  if(NOT DEFINED VI_INTERNAL_NAME)
    set(VI_INTERNAL_NAME "${target}")
  endif()

  set(VI_ENTRIES "")
  _vorlane_version_entry(.FileVersion "${VI_FILE_VERSION}")
  _vorlane_version_entry(.ProductVersion "${VI_PRODUCT_VERSION}")
  _vorlane_version_entry(.FileType "${file_type}")
  _vorlane_version_entry(.Translation "040904b0")
  _vorlane_version_entry(FileVersion "${VI_FILE_VERSION}")
  _vorlane_version_entry(ProductVersion "${VI_PRODUCT_VERSION}")
  _vorlane_version_entry(InternalName "${VI_INTERNAL_NAME}")
  if(DEFINED VI_COMPANY)
    _vorlane_version_entry(CompanyName "${VI_COMPANY}")
  endif()
  if(DEFINED VI_DESCRIPTION)
    _vorlane_version_entry(FileDescription "${VI_DESCRIPTION}")
  endif()
  if(DEFINED VI_PRODUCT)
    _vorlane_version_entry(ProductName "${VI_PRODUCT}")
  endif()
  if(DEFINED VI_COPYRIGHT)
    _vorlane_version_entry(LegalCopyright "${VI_COPYRIGHT}")
  endif()
  if(DEFINED VI_ORIGINAL_FILENAME)
    _vorlane_version_entry(OriginalFilename "${VI_ORIGINAL_FILENAME}")
  else()
    string(APPEND VI_ENTRIES "    \"OriginalFilename\\0\" \"$<TARGET_FILE_NAME:${target}>\\0\"\n")
  endif()

  set(VI_TARGET "${target}")
  file(READ "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/VersionInfo.cpp.in" template)
  string(CONFIGURE "${template}" content @ONLY)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}_version_info.cpp")
  file(GENERATE OUTPUT "${output}" CONTENT "${content}")
  target_sources(${target} PRIVATE "${output}")
  set_source_files_properties("${output}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/VersionInfo.cpp.in")
endfunction()
