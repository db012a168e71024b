/*
 * Pins the encoder's choice of bytes, the decoder's tolerance and the strict check built from
 * both, by tables of values and by single calls.
 */
#include "tools/ovanta-server/percent_encoding.h"

#include <gtest/gtest.h>

namespace Vorlane::OvantaServer {
namespace {

TEST(PercentEncoding, EncodesAsTheClientDoes)
{
    const struct {
        std::string raw;
        std::string encoded;
    } cases[] = {
        {" \xC3\xA9", "%20%C3%A9"},
        {"AZaz09-._", "AZaz09-._"},
        {"~", "%7E"},
        {"a+b", "a%2Bb"},
        {"%", "%25"},
        {"\"#<>[\\]^`{|}", "%22%23%3C%3E%5B%5C%5D%5E%60%7B%7C%7D"},
        {"$&+,/:;=?@", "%24%26%2B%2C%2F%3A%3B%3D%3F%40"},
        {"!*()'\r\n", "%21%2A%28%29%27%0D%0A"},
        {std::string("\t\x01\x7F", 3), std::string("\t\x01\x7F", 3)}, // other control characters stay
    };
    for (const auto& c : cases)
        EXPECT_EQ(PercentEncode(c.raw), c.encoded) << c.raw;
}

// Each refused value breaks one rule: "Ann+Lee" and "~" leave a byte bare, "%c3%a9" and "%7e" use
// lower-case hex, "%41" escapes a letter, and "%", "%4" and "%GG" do not decode. The empty value
// encodes to itself.
TEST(PercentEncoding, CanonicalOnlyWhenExactlyTheClientsEncoding)
{
    const struct {
        std::string raw;
        bool canonical;
    } cases[] = {
        {"Ann%20Lee", true}, {"Ann+Lee", false},   {"%c3%a9", false}, {"%C3%A9", true},
        {"%7e", false},      {"~", false},         {"%41", false},    {"%", false},
        {"%4", false},       {"%GG", false},       {"", true},        {"plain.text_1-2", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsCanonicalEncoding(c.raw), c.canonical) << c.raw;
}

TEST(PercentEncoding, DecodesEitherCaseAndKeepsPlus)
{
    std::string decoded;
    // The escaped plus and the bare one both come out as "+".
    ASSERT_TRUE(PercentDecode("a%2bb+c%2F", decoded));
    EXPECT_EQ(decoded, "a+b+c/");
    // Only one digit follows the percent sign.
    EXPECT_FALSE(PercentDecode("trailing%2", decoded));
}

} // namespace
} // namespace Vorlane::OvantaServer
