# Image file codecs: PNG, JPEG, GIF, BMP and ICO behind image_decode.h.

find_package(PkgConfig REQUIRED)
pkg_check_modules(CODEC_DEPS REQUIRED IMPORTED_TARGET libpng libjpeg libgif)

set(CODEC_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/image_decode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/png_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jpeg_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gif_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bmp_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ico_codec.cpp)
set(CODEC_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/codec_fixtures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/png_codec_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jpeg_codec_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gif_codec_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bmp_codec_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ico_codec_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bad_input_test.cpp)

# Compiled once for the library, the codec tests and the fuzz targets.
add_library(platform_gdi_codecs OBJECT ${CODEC_SOURCES})
target_link_libraries(platform_gdi_codecs PUBLIC PkgConfig::CODEC_DEPS)
list(APPEND PLATFORM_GDI_SOURCES $<TARGET_OBJECTS:platform_gdi_codecs>)
list(APPEND PLATFORM_GDI_TESTS ${CODEC_TESTS})
list(APPEND PLATFORM_GDI_LIBS PkgConfig::CODEC_DEPS)

# The codec tests alone, on the codec sources alone, for quick runs; CTest
# runs the same tests in platform_gdi_test.
add_executable(platform_gdi_codecs_test EXCLUDE_FROM_ALL ${CODEC_TESTS})
target_link_libraries(platform_gdi_codecs_test PRIVATE testing_main platform_gdi_codecs)

# libFuzzer targets, one per format; CTest runs each briefly from its seeds:
# tiny pictures of each format's pixel layouts and the images the tests use.
foreach(format Png Jpeg Gif Bmp Ico)
  string(TOLOWER ${format} name)
  vorlane_fuzz_target(platform_gdi_${name}_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_fuzz.cpp
    LIBRARIES platform_gdi_codecs DEFINITIONS FUZZ_DECODER=Decode${format}
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/testdata/fuzz/${name} ${CMAKE_CURRENT_LIST_DIR}/../testdata)
endforeach()
