# The pipe server, its request framing, the trusted clients and the pipe
# tasks, built into uploader_service_core.

target_sources(uploader_service_core PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/pipe_request.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/uploader_allowed_clients.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/uploader_pipe_server.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/uploader_pipe_tasks.cpp)

vorlane_test(uploader_service_pipe_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/uploader_pipe_tasks_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/uploader_pipe_server_test.cpp
  LIBS uploader_service_core testing_ovanta_server)

# libFuzzer target for the request framing (clang only).
if(VORLANE_FUZZ)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(uploader_pipe_request_fuzz
      ${CMAKE_CURRENT_SOURCE_DIR}/pipe_request_fuzz.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/pipe_request.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/pipe_reply.cpp)
    target_compile_options(uploader_pipe_request_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(uploader_pipe_request_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(uploader_pipe_request_fuzz PRIVATE platform_win32)
    add_executable(uploader_pipe_request_seeds
      ${CMAKE_CURRENT_SOURCE_DIR}/pipe_request_seeds.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/pipe_request.cpp)
    target_link_libraries(uploader_pipe_request_seeds PRIVATE platform_win32)
    vorlane_fuzz_smoke(uploader_pipe_request_fuzz
      SEEDS uploader_pipe_request_seeds ${CMAKE_CURRENT_BINARY_DIR}/pipe_request_seeds)
  else()
    message(STATUS "uploader_pipe_request_fuzz not built: libFuzzer needs clang (-fsanitize=fuzzer)")
  endif()
endif()
