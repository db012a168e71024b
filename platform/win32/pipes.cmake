# Named pipes over Unix domain sockets: server instances, the client's
# transaction, access lists on the peer's credentials.
find_library(VORLANE_LOG4CXX_LIBRARY log4cxx REQUIRED)
list(APPEND PLATFORM_WIN32_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/named_pipe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipe_access.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipe_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipe_io.cpp)
list(APPEND PLATFORM_WIN32_LIBS ${VORLANE_LOG4CXX_LIBRARY})
list(APPEND PLATFORM_WIN32_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/named_pipe_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipe_access_test.cpp)
