# Kernel objects and handles, events and waits, critical sections, threads,
# interlocked counters, named mutexes and shared blocks, time.
list(APPEND PLATFORM_WIN32_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/handle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wait.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/named_objects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/time.cpp)
list(APPEND PLATFORM_WIN32_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/handle_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sync_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interlocked_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/named_objects_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/time_test.cpp)
