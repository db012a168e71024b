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

set(CHECK_SCRIPT "${VORLANE_PARSE_CHECK}")
set(CHECK_TREE_VARIABLE VORLANE_SOURCE_DIR)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/check_cases.cmake)

check_case(parse_on_a_document FAIL
  REPORTS "platform/devices/machine.cpp:4: doc.Parse("
  FILES
    platform/devices/machine.cpp "#include <tinyxml.h>\nvoid Read(const char* t)\n{\n    TiXmlDocument doc\; doc.Parse(t)\;\n}")

check_case(load_file_through_pointers_and_smart_pointers FAIL
  REPORTS "tools/server/a.cpp:3: m_document->LoadFile(" "tools/server/a.cpp:5: node ->Parse("
  FILES
    tools/server/a.cpp "std::unique_ptr<TiXmlDocument> m_document\;\nvoid A(const TiXmlNode* node) {\nm_document->LoadFile(\"x.xml\")\;\n\n  node ->Parse(p, 0, e)\;\n}")

check_case(call_split_over_lines_and_on_a_temporary FAIL
  REPORTS "foundation/b.cpp:3: document . Parse(" "foundation/b.cpp:6: TiXmlDocument().LoadFile("
  FILES
    foundation/b.cpp "TiXmlDocument& document = Get()\;\n\n  document\n      . Parse(text.c_str())\;\n\n  TiXmlDocument().LoadFile(path)\;")

check_case(any_call_with_an_encoding FAIL
  REPORTS "uploader/c.cpp:2: doc.Parse(text, nullptr, TIXML_ENCODING_"
  FILES
    uploader/c.cpp "#include <tinyxml.h>\nholder.doc.Parse(text, nullptr, TIXML_ENCODING_UTF8)\;")

check_case(calls_on_other_types_the_entry_and_left_out_files PASS
  FILES
    # The facade's own LoadFile, a URL's Parse and the bounded entry's calls.
    uploader/config.cpp "#include <tinyxml.h>\nXmlParsing::CXmlParser document\;\ndocument.LoadFile(path)\;\nconst TiXmlElement* root = document.GetRootElement()\;\nm_url.Parse(text)\;\nBoundedXml::Parse(doc, text)\;\nBoundedXml::LoadFile(doc, path)\;"
    platform/xml/bounded_xml.cpp "TiXmlDocument& document\;\ndocument.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8)\;"
    foundation/settings/user_info_test.cpp "TiXmlDocument document\;\ndocument.Parse(xml.c_str())\;"
    bench/xml_bench.cpp "TiXmlDocument d\;\nd.LoadFile(path)\;"
    build/CMakeCache.txt ""
    build/generated.cpp "TiXmlDocument d\;\nd.Parse(x)\;"
    .hidden/a.cpp "TiXmlDocument d\;\nd.Parse(x)\;")

check_case(a_name_declared_with_tinyxml_in_another_file_is_not_tinyxml_here PASS
  FILES
    a/one.cpp "TiXmlDocument parser\;"
    a/two.cpp "TiXmlElement* e\;\nXmlParsing::CXmlParser parser\;\nparser.LoadFile(path)\;")

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "The direct-parse check is wrong:\n${text}")
endif()
