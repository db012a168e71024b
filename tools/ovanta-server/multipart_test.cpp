#include "tools/ovanta-server/multipart.h"

#include "tools/ovanta-server/test_requests.h"

#include <gtest/gtest.h>

namespace Vorlane::OvantaServer {
namespace {

const std::string kLine = "--7d44e178b0434\r\n";

TEST(Multipart, ReadsStringAndBinaryPartsByteForByte)
{
    const std::string data("\x00\x01\r\n--7d44e178b043\xFF", 20);
    const std::string body = Testing::MultipartBody({{"a", "b"}, {"fileData", data, true}, {"empty", ""}});
    const auto parsed = ParseMultipart(body);
    ASSERT_TRUE(parsed.problems.empty()) << parsed.problems.front();
    EXPECT_FALSE(parsed.closingDelimiter);
    ASSERT_EQ(parsed.parameters.size(), 3u);
    EXPECT_EQ(parsed.parameters[0].name, "a");
    EXPECT_EQ(parsed.parameters[0].raw, "b");
    EXPECT_FALSE(parsed.parameters[0].binary);
    EXPECT_EQ(parsed.parameters[1].raw, data);
    EXPECT_TRUE(parsed.parameters[1].binary);
    EXPECT_EQ(parsed.parameters[2].raw, "");
}

TEST(Multipart, OneStringPartIsEightyOneBytes)
{
    const std::string body = Testing::MultipartBody({{"a", "b"}});
    EXPECT_EQ(body.size(), 81u);
    EXPECT_EQ(ParseMultipart(body).parameters.size(), 1u);
}

TEST(Multipart, RefusesWhatTheClientNeverWrites)
{
    const std::string part = "Content-Disposition: form-data; name=\"a\"\r\n\r\nb\r\n";
    const struct {
        std::string name;
        std::string body;
        bool closing;
    } cases[] = {
        {"closing delimiter", kLine + part + "--7d44e178b0434--\r\n", true},
        {"no leading boundary", part + kLine, false},
        {"other boundary", "--other\r\n" + part + "--other\r\n", false},
        {"missing final boundary", kLine + part, false},
        {"extra part header", kLine + "Content-Disposition: form-data; name=\"a\"\r\nX-Extra: 1\r\n\r\nb\r\n" + kLine, false},
        {"lower-case disposition", kLine + "content-disposition: form-data; name=\"a\"\r\n\r\nb\r\n" + kLine, false},
        {"other file name", kLine + "Content-Disposition: form-data; name=\"fileData\"; filename=\"x.bin\"\r\n"
                                    "Content-Type: application/octet-stream\r\n\r\nb\r\n" + kLine, false},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseMultipart(c.body);
        EXPECT_EQ(parsed.closingDelimiter, c.closing) << c.name;
        EXPECT_EQ(parsed.problems.empty(), c.closing) << c.name;
    }
}

TEST(Multipart, TellsTheMethodFromTheFirstBytes)
{
    const std::string body = Testing::MultipartBody({{"method", "Ovanta.File.AppendData"}, {"x", "y"}});
    EXPECT_EQ(MethodFromBodyPrefix(body.substr(0, 120)), "Ovanta.File.AppendData");
    EXPECT_EQ(MethodFromBodyPrefix(body.substr(0, 70)), "");
    EXPECT_EQ(MethodFromBodyPrefix(Testing::MultipartBody({{"x", "y"}})), "");
}

} // namespace
} // namespace Vorlane::OvantaServer
