# The reply cache, the server-information wrappers
# and the report of failed system calls, built into uploader_service_core.

target_sources(uploader_service_core PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/uploader_reply_cache.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/uploader_server_info.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/uploader_error_message.cpp)
# The cache file names follow the recorder's request cache.
target_link_libraries(uploader_service_core PRIVATE foundation_settings)

vorlane_test(uploader_service_replies_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/uploader_reply_cache_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/uploader_server_info_test.cpp
  LIBS uploader_service_core testing_ovanta_server)
