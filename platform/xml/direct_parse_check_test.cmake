# Runs the direct-parse check on small trees of its own and fails when it
# lets a direct call pass, refuses a tree without one, or names the wrong line.
#
#   cmake -DVORLANE_PARSE_CHECK=<direct_parse_check.cmake> -DVORLANE_WORK_DIR=<scratch folder> -P direct_parse_check_test.cmake

cmake_minimum_required(VERSION 3.25)

foreach(variable VORLANE_PARSE_CHECK VORLANE_WORK_DIR)
  if(NOT ${variable})
    message(FATAL_ERROR "direct_parse_check_test.cmake: set ${variable}")
  endif()
endforeach()

set(failures)

# parse_case(<name> PASS|FAIL [REPORTS <text>...] [SILENT <text>...] FILES <path> <content> ...)
# Lays the files down in a fresh tree, runs the check on it and compares.
function(parse_case name verdict)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "" "REPORTS;SILENT;FILES")
  set(tree "${VORLANE_WORK_DIR}/${name}")
  file(REMOVE_RECURSE "${tree}")
  file(MAKE_DIRECTORY "${tree}")
  list(LENGTH ARG_FILES length)
  math(EXPR last "${length} - 1")
  foreach(index RANGE 0 ${last} 2)
    math(EXPR next "${index} + 1")
    list(GET ARG_FILES ${index} path)
    list(GET ARG_FILES ${next} content)
    file(WRITE "${tree}/${path}" "${content}\n")
  endforeach()
  execute_process(COMMAND "${CMAKE_COMMAND}" -DVORLANE_SOURCE_DIR=${tree} -P "${VORLANE_PARSE_CHECK}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(problem)
  if(verdict STREQUAL "PASS" AND NOT result EQUAL 0)
    set(problem "refused a right tree:\n${output}")
  elseif(verdict STREQUAL "FAIL" AND result EQUAL 0)
    set(problem "let a wrong tree pass")
  endif()
  foreach(text IN LISTS ARG_REPORTS)
    string(FIND "${output}" "${text}" at)
    if(at EQUAL -1)
      string(APPEND problem " does not name \"${text}\" in:\n${output}")
    endif()
  endforeach()
  foreach(text IN LISTS ARG_SILENT)
    string(FIND "${output}" "${text}" at)
    if(NOT at EQUAL -1)
      string(APPEND problem " names \"${text}\" in:\n${output}")
    endif()
  endforeach()
  if(problem)
    set(failures ${failures} "${name}: ${problem}" PARENT_SCOPE)
  endif()
endfunction()

parse_case(parse_on_a_document FAIL
  REPORTS "platform/devices/machine.cpp:4: doc.Parse("
  FILES
    platform/devices/machine.cpp "#include <tinyxml.h>\nvoid Read(const char* t)\n{\n    TiXmlDocument doc\; doc.Parse(t)\;\n}")

parse_case(load_file_through_pointers_and_smart_pointers FAIL
  REPORTS "tools/server/a.cpp:3: m_document->LoadFile(" "tools/server/a.cpp:5: node ->Parse("
  FILES
    tools/server/a.cpp "std::unique_ptr<TiXmlDocument> m_document\;\nvoid A(const TiXmlNode* node) {\nm_document->LoadFile(\"x.xml\")\;\n\n  node ->Parse(p, 0, e)\;\n}")

parse_case(call_split_over_lines_and_on_a_temporary FAIL
  REPORTS "foundation/b.cpp:3: document . Parse(" "foundation/b.cpp:6: TiXmlDocument().LoadFile("
  FILES
    foundation/b.cpp "TiXmlDocument& document = Get()\;\n\n  document\n      . Parse(text.c_str())\;\n\n  TiXmlDocument().LoadFile(path)\;")

parse_case(any_call_with_an_encoding FAIL
  REPORTS "uploader/c.cpp:2: doc.Parse(text, nullptr, TIXML_ENCODING_"
  FILES
    uploader/c.cpp "#include <tinyxml.h>\nholder.doc.Parse(text, nullptr, TIXML_ENCODING_UTF8)\;")

parse_case(calls_on_other_types_the_entry_and_left_out_files PASS
  FILES
    # The facade's own LoadFile, a URL's Parse and the bounded entry's calls.
    uploader/config.cpp "#include <tinyxml.h>\nXmlParsing::CXmlParser document\;\ndocument.LoadFile(path)\;\nconst TiXmlElement* root = document.GetRootElement()\;\nm_url.Parse(text)\;\nBoundedXml::Parse(doc, text)\;\nBoundedXml::LoadFile(doc, path)\;"
    platform/xml/bounded_xml.cpp "TiXmlDocument& document\;\ndocument.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8)\;"
    foundation/settings/user_info_test.cpp "TiXmlDocument document\;\ndocument.Parse(xml.c_str())\;"
    bench/xml_bench.cpp "TiXmlDocument d\;\nd.LoadFile(path)\;"
    build/CMakeCache.txt ""
    build/generated.cpp "TiXmlDocument d\;\nd.Parse(x)\;"
    .hidden/a.cpp "TiXmlDocument d\;\nd.Parse(x)\;")

parse_case(a_name_declared_with_tinyxml_in_another_file_is_not_tinyxml_here PASS
  FILES
    a/one.cpp "TiXmlDocument parser\;"
    a/two.cpp "TiXmlElement* e\;\nXmlParsing::CXmlParser parser\;\nparser.LoadFile(path)\;")

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "The direct-parse check is wrong:\n${text}")
endif()
