/*
 * Checks that Decode reports a failure for input without any bytes.
 */
#include "platform/gdi/codecs/image_decode.h"

#include <gtest/gtest.h>

namespace Gdi::Codecs {
namespace {

TEST(ImageDecode, RefusesEmptyInput)
{
    Image image;
    EXPECT_NE(Decode({}, image), DecodeStatus::Ok);
}

} // namespace
} // namespace Gdi::Codecs
