/*
 * Checks the multipart reader with bodies built by Testing::MultipartBody and bodies written out
 * by hand. A body goes in whole through ParseMultipart or cut up through ParseInPieces, which
 * drives one MultipartReader with Feed and then Finish, and both ways must give the same result.
 * Further tests send a binary part to a spool file and copy it on to a target, and read the method
 * name from the start of a body.
 */
#include "tools/ovanta-server/multipart.h"

#include "tools/ovanta-server/signature.h"
#include "tools/ovanta-server/test_requests.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace Vorlane::OvantaServer {
namespace {

// 17 bytes: two dashes, the 13 of the boundary, CR LF. It opens a part and, after the last part,
// ends the body.
const std::string kLine = "--7d44e178b0434\r\n";

TEST(Multipart, ReadsStringAndBinaryPartsByteForByte)
{
    // The explicit length keeps the leading zero byte, which would otherwise end the string at
    // once. It also takes in the literal's closing null: 19 written bytes and one zero make 20.
    // The text inside stops one character short of a real delimiter, so it must stay content.
    const std::string data("\x00\x01\r\n--7d44e178b043\xFF", 20);
    const std::string body = Testing::MultipartBody({{"a", "b"}, {"fileData", data, true}, {"empty", ""}});
    const auto parsed = ParseMultipart(body);
    // The message after << is evaluated only when the assertion fails, so front() is not called on
    // an empty list.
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

// Pins the framing: 17 bytes of boundary line, 44 of header with its blank line, 3 for "b" and CR
// LF, and 17 for the last boundary line make 81.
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
        // A closing delimiter is reported by its flag alone and must not be listed as a problem as
        // well; the other bodies must list at least one problem and leave the flag unset.
        EXPECT_EQ(parsed.problems.empty(), c.closing) << c.name;
    }
}

// The same body fed in pieces of the given size.
MultipartParse ParseInPieces(const std::string& body, size_t piece, const MultipartReader::SpoolChooser& chooser = {})
{
    MultipartReader reader(chooser);
    // substr clips the last piece to what is left. An empty body skips the loop, so Finish runs
    // with nothing fed. The piece size must not be 0, or the loop would not advance.
    for (size_t at = 0; at < body.size(); at += piece)
        reader.Feed(std::string_view(body).substr(at, piece));
    return reader.Finish();
}

TEST(Multipart, ReadsTheSameInAnyPiecesAsWhole)
{
    // Data that holds every beginning of the delimiter, and ends in one.
    std::string data = "\r\n--7d44e178b043\r\r\n-\r\n--7d44";
    // The content ends in 16 of the delimiter's 17 bytes and the real delimiter follows directly,
    // so the reader has to give the held bytes back as content and start matching again.
    data += std::string(300, 'x') + "\r\n--7d44e178b043";
    const std::string good = Testing::MultipartBody({{"method", "Ovanta.File.AppendData"}, {"fileData", data, true}, {"empty", ""}});
    const std::string part = "Content-Disposition: form-data; name=\"a\"\r\n\r\nb\r\n";
    // Besides the good body, these stop or go wrong at different points: without the last LF,
    // inside the last part's header, inside the first boundary line, and with various bytes after
    // a delimiter.
    const std::string bodies[] = {
        good,
        good.substr(0, good.size() - 1),
        good.substr(0, good.size() - 20),
        good.substr(0, 10),
        "",
        kLine + part + "--7d44e178b0434--\r\n",
        kLine + part + "--7d44e178b0434--xx",
        kLine + part + "--7d44e178b0434",
        kLine + part + "--7d44e178b0434\r",
        kLine + part + "--7d44e178b0434XY",
        kLine + "Content-Disposition: form-data; name=\"a\"",
        "--other\r\n" + part,
    };
    for (const auto& body : bodies) {
        const MultipartParse whole = ParseMultipart(body);
        // A delimiter with its leading CR LF is 17 bytes, so 16, 17 and 18 lie just around it,
        // while 1 splits it at every position.
        for (size_t piece : {size_t(1), size_t(2), size_t(7), size_t(16), size_t(17), size_t(18), size_t(64)}) {
            const MultipartParse pieces = ParseInPieces(body, piece);
            // The texts are compared too, so a problem's wording must not depend on how the body
            // was cut.
            EXPECT_EQ(pieces.problems, whole.problems) << "pieces of " << piece << " of " << body.size() << " bytes";
            EXPECT_EQ(pieces.closingDelimiter, whole.closingDelimiter);
            // Stops here on a mismatch, since the loop below indexes both lists by the length of
            // one.
            ASSERT_EQ(pieces.parameters.size(), whole.parameters.size());
            for (size_t i = 0; i < whole.parameters.size(); ++i) {
                EXPECT_EQ(pieces.parameters[i].name, whole.parameters[i].name);
                EXPECT_EQ(pieces.parameters[i].raw, whole.parameters[i].raw) << "piece " << piece << ", part " << i;
                EXPECT_EQ(pieces.parameters[i].binary, whole.parameters[i].binary);
            }
        }
    }
    // Agreement alone would also hold if both ways were wrong alike, so the good body is checked
    // against its known content.
    const MultipartParse parsed = ParseMultipart(good);
    ASSERT_EQ(parsed.parameters.size(), 3u);
    EXPECT_EQ(parsed.parameters[1].raw, data);
    EXPECT_TRUE(parsed.problems.empty());
}

TEST(Multipart, SpoolsBinaryPartsWithTheirSizeAndDigest)
{
    std::string data(200000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7919) >> 3);
    const std::string body = Testing::MultipartBody({{"method", "m"}, {"fileData", data, true}, {"after", "z"}});
    const auto spoolDir = Vorlane::Testing::CurrentRoot() / "spool";
    std::filesystem::create_directories(spoolDir);
    int chosen = 0;
    // The 200000-byte part spans about fifty pieces, yet the chooser must run once, with the
    // part's name already set, and not for the two string parts.
    const MultipartParse parsed = ParseInPieces(body, 4093, [&](const Parameter& part) {
        ++chosen;
        EXPECT_EQ(part.name, "fileData");
        return SpoolFile::Create(spoolDir);
    });
    ASSERT_TRUE(parsed.problems.empty()) << parsed.problems.front();
    EXPECT_EQ(chosen, 1);
    ASSERT_EQ(parsed.parameters.size(), 3u);
    const Parameter& file = parsed.parameters[1];
    ASSERT_TRUE(file.spool);
    // Spooled bytes are not held in memory as well; Size() then answers from the spool.
    EXPECT_TRUE(file.raw.empty());
    EXPECT_EQ(file.Size(), data.size());
    EXPECT_EQ(file.spool->Sha256(), Sha256Hex(data));
    EXPECT_EQ(parsed.parameters[2].decoded, "z");

    // Appended after what the target holds; the spool leaves no file behind.
    const auto target = Vorlane::Testing::CurrentRoot() / "target";
    Vorlane::Testing::WriteFile(target, "head");
    std::string error;
    // 4 is the length of "head". Only the first 1000 bytes of the spool are copied.
    ASSERT_TRUE(file.spool->AppendTo(target, 4, 1000, error)) << error;
    EXPECT_TRUE(Vorlane::Testing::ReadFile(target) == "head" + data.substr(0, 1000));
    // The target now holds 4 + 1000 = 1004 bytes. The copy starts at the spool's first byte again,
    // so one spool can be appended more than once.
    ASSERT_TRUE(file.spool->AppendTo(target, 1004, data.size(), error)) << error;
    EXPECT_TRUE(Vorlane::Testing::ReadFile(target) == "head" + data.substr(0, 1000) + data);
    // Asks for one byte more than the spool holds.
    EXPECT_FALSE(file.spool->AppendTo(target, 0, data.size() + 1, error));
    // parsed still owns the spool here, so the folder is empty even while the spool is in use.
    EXPECT_TRUE(std::filesystem::is_empty(spoolDir));
}

TEST(Multipart, TellsTheMethodFromTheFirstBytes)
{
    const std::string body = Testing::MultipartBody({{"method", "Ovanta.File.AppendData"}, {"x", "y"}});
    // The value starts at byte 66 (17 of boundary line, 49 of header) and is 22 long, so 120 bytes
    // hold it and the delimiter after it.
    EXPECT_EQ(MethodFromBodyPrefix(body.substr(0, 120)), "Ovanta.File.AppendData");
    // 70 bytes end after "Ovan"; a value without its delimiter must not be returned cut short.
    EXPECT_EQ(MethodFromBodyPrefix(body.substr(0, 70)), "");
    EXPECT_EQ(MethodFromBodyPrefix(Testing::MultipartBody({{"x", "y"}})), "");
}

} // namespace
} // namespace Vorlane::OvantaServer
