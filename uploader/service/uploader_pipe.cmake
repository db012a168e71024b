# The pipe server, the trusted clients and the pipe
# tasks, built into uploader_service_core.

target_sources(uploader_service_core PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/uploader_allowed_clients.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/uploader_pipe_server.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/uploader_pipe_tasks.cpp)

vorlane_test(uploader_service_pipe_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/uploader_pipe_tasks_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/uploader_pipe_server_test.cpp
  LONG PipeServer.ASilentClientDelaysNoOneAndIsDroppedAfterTheRequestTimeOut PipeServer.SixtyFourClientsAtOnceAreServed
  LIBS uploader_service_core testing_ovanta_server)

# Fuzz target for the requests: their framing and the payloads the tasks read,
# seeded with a request of every task.
vorlane_fuzz_target(uploader_pipe_request_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/pipe_request_fuzz.cpp
  LIBRARIES foundation_presentation foundation_util foundation_xml platform_win32 log4cxx
  SEED_WRITER ${CMAKE_CURRENT_SOURCE_DIR}/pipe_request_seeds.cpp ${PROJECT_SOURCE_DIR}/foundation/util/uploader_pipe.cpp
  SEED_LIBRARIES platform_win32 log4cxx)
