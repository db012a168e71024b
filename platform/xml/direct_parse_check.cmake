# Fails naming every call of TinyXML's Parse or LoadFile outside the bounded
# entry (platform/xml/bounded_xml.cpp): a call on a name the file declares
# with a TinyXML type, on a temporary document, or one passing a TinyXML
# encoding.
#
# Run as a script:
#   cmake -DVORLANE_SOURCE_DIR=<the source tree> -P direct_parse_check.cmake
#
# Left out: build trees (folders holding a CMakeCache.txt), hidden folders,
# tests (*_test.cpp: they parse their own literal text) and bench/, whose
# benchmark measures TinyXML itself against the facade.

cmake_minimum_required(VERSION 3.25)

if(NOT VORLANE_SOURCE_DIR)
  message(FATAL_ERROR "direct_parse_check.cmake: set VORLANE_SOURCE_DIR to the source tree")
endif()

set(kEntry "platform/xml/bounded_xml.cpp")
set(kName "[A-Za-z_][A-Za-z0-9_]*")
set(kSpace "[ \t\r\n]*")

# The folders to read: every top folder but build trees, hidden ones and bench.
file(GLOB tops LIST_DIRECTORIES true RELATIVE "${VORLANE_SOURCE_DIR}" "${VORLANE_SOURCE_DIR}/*")
set(files)
foreach(top IN LISTS tops)
  if(NOT IS_DIRECTORY "${VORLANE_SOURCE_DIR}/${top}" OR top MATCHES "^\\." OR top STREQUAL "bench"
     OR EXISTS "${VORLANE_SOURCE_DIR}/${top}/CMakeCache.txt")
    continue()
  endif()
  file(GLOB_RECURSE found RELATIVE "${VORLANE_SOURCE_DIR}"
    "${VORLANE_SOURCE_DIR}/${top}/*.cpp" "${VORLANE_SOURCE_DIR}/${top}/*.cc"
    "${VORLANE_SOURCE_DIR}/${top}/*.h" "${VORLANE_SOURCE_DIR}/${top}/*.hpp"
    "${VORLANE_SOURCE_DIR}/${top}/*.inc")
  list(APPEND files ${found})
endforeach()
list(SORT files)

# report_calls(<file> <content> <regex>): every match of regex, by line.
function(report_calls file content regex)
  set(found ${problems})
  set(seen ${locations})
  set(rest "${content}")
  set(line 1)
  while(TRUE)
    string(REGEX MATCH "${regex}" match "${rest}")
    if(match STREQUAL "")
      break()
    endif()
    string(FIND "${rest}" "${match}" at)
    # The character before a name is no part of the call.
    if(match MATCHES "^[^A-Za-z_.>-]")
      string(SUBSTRING "${match}" 1 -1 match)
      math(EXPR at "${at} + 1")
    endif()
    string(SUBSTRING "${rest}" 0 ${at} before)
    string(REGEX MATCHALL "\n" breaks "${before}")
    list(LENGTH breaks count)
    math(EXPR line "${line} + ${count}")
    string(REGEX MATCHALL "\n" breaks "${match}")
    string(REGEX REPLACE "[ \t\r\n]+" " " shown "${match}")
    # One call can match more than one pattern: each line is named once.
    if(NOT "${file}:${line}" IN_LIST seen)
      list(APPEND seen "${file}:${line}")
      list(APPEND found "${file}:${line}: ${shown}")
    endif()
    list(LENGTH breaks count)
    math(EXPR line "${line} + ${count}")
    string(LENGTH "${match}" length)
    math(EXPR at "${at} + ${length}")
    string(SUBSTRING "${rest}" ${at} -1 rest)
  endwhile()
  set(problems ${found} PARENT_SCOPE)
  set(locations ${seen} PARENT_SCOPE)
endfunction()

set(problems)
set(locations)
foreach(file IN LISTS files)
  if(file STREQUAL kEntry OR file MATCHES "_test\\.(cpp|cc)$")
    continue()
  endif()
  file(READ "${VORLANE_SOURCE_DIR}/${file}" content)
  if(NOT content MATCHES "TiXml|TIXML_")
    continue()
  endif()

  # Names declared with a TinyXML type: objects, pointers, references and
  # smart pointers ("TiXmlDocument doc", "const TiXmlNode* n",
  # "std::unique_ptr<TiXmlDocument> m_document").
  set(names)
  string(REGEX MATCHALL "TiXml[A-Za-z]*${kSpace}>?${kSpace}(const${kSpace})?[*&]*${kSpace}(const${kSpace})?${kName}"
    declarations "${content}")
  foreach(declaration IN LISTS declarations)
    string(REGEX MATCH "${kName}$" name "${declaration}")
    if(NOT name STREQUAL "const" AND NOT name MATCHES "^TiXml")
      list(APPEND names "${name}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)

  foreach(name IN LISTS names)
    report_calls("${file}" "${content}"
      "(^|[^A-Za-z0-9_])${name}${kSpace}(\\.|->)${kSpace}(Parse|LoadFile)${kSpace}\\(")
  endforeach()
  # A temporary document, or any call handing TinyXML an encoding.
  report_calls("${file}" "${content}"
    "TiXml[A-Za-z]*${kSpace}\\([^;]*\\)${kSpace}(\\.|->)${kSpace}(Parse|LoadFile)${kSpace}\\(")
  report_calls("${file}" "${content}" "(${kName}${kSpace})?(\\.|->)${kSpace}(Parse|LoadFile)${kSpace}\\([^;]*TIXML_ENCODING_")
endforeach()

if(problems)
  list(LENGTH problems count)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "TinyXML's parser called outside ${kEntry} (${count}):\n  ${text}\n"
    "Parse through BoundedXml::Parse or BoundedXml::LoadFile (platform/xml/bounded_xml.h).")
endif()
