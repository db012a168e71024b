/*
 * Checks the multipart body byte for byte, the texts and parts of single parameters, and the
 * percent-encoding of values. Bodies are built from real parameters, drained through ReadAllOf in
 * blocks of chosen sizes, and compared with stored files or literals. The block sizes matter
 * because a body is many small streams in a row, and a read may end inside one or run across
 * several.
 */
#include "uploader/api/rest_parameter.h"
#include "uploader/api/url_utility.h"

#include "platform/win32/errors.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Reads from the current position until a read succeeds with a count of 0, which is how a stream
// reports its end. The block must not be 0, or the result is empty at once.
std::string ReadAllOf(IByteStream& stream, ULONGLONG block)
{
    std::string bytes;
    std::string buffer(block, '\0');
    for (;;) {
        ULONGLONG count = block;
        EXPECT_EQ(stream.Read(reinterpret_cast<BYTE*>(buffer.data()), &count), 0u);
        if (count == 0)
            return bytes;
        bytes.append(buffer.data(), count);
    }
}

std::string Golden(const char* name) { return Vorlane::Testing::ReadFile(std::string(UPLOADER_API_TEST_DATA) + "/" + name); }

TEST(RestParameterStream, OneStringParameterGivesTheEightyOneByteBody)
{
    // One byte at a time, a size that falls out of step with the streams' ends, exactly the whole
    // body, and far more than the body.
    for (ULONGLONG block : {1ull, 5ull, 81ull, 4096ull}) {
        CRestParameterString a(L"a", L"b", true);
        CRestParameterStream body({&a});
        ASSERT_EQ(body.Open(), 0u);
        ULONGLONG size = 0;
        ASSERT_EQ(body.StreamSize(&size), 0u);
        // A 17-byte boundary line, the 47-byte part (44 of header and empty line, 1 of value, 2 of
        // CR LF) and another 17-byte line.
        EXPECT_EQ(size, 81u);
        EXPECT_EQ(ReadAllOf(body, block), Golden("body_one_string.bin")) << block;
    }
}

TEST(RestParameterStream, ABinaryPartCarriesItsDataBetweenHeaderAndTrailer)
{
    // A zero byte and FF would expose text handling of the data, and the last four bytes are CR LF
    // and two dashes, the way a boundary line begins.
    const BYTE data[] = {0, 1, 2, 0xFF, 0x0D, 0x0A, 0x2D, 0x2D};
    CBufferByteStream chunk(data, sizeof(data));
    CRestParameterString id(L"fileId", L"5000", true);
    CRestParameterBinary file(L"fileData", &chunk);
    // Declared after the parameters so that it is destroyed before them, as it points at them.
    CRestParameterStream body;
    ASSERT_EQ(body.AddParameter(&id), 0u);
    ASSERT_EQ(body.AddParameter(&file), 0u);
    ASSERT_EQ(body.Open(), 0u);
    const std::string golden = Golden("body_with_binary_part.bin");
    ULONGLONG size = 0;
    ASSERT_EQ(body.StreamSize(&size), 0u);
    EXPECT_EQ(size, golden.size());
    // Seven is shorter than a boundary line, so reads stop in the middle of lines, header and
    // data.
    EXPECT_EQ(ReadAllOf(body, 7), golden);
    // Nothing can be added while it is open.
    CRestParameterString late(L"late", L"1", true);
    EXPECT_EQ(body.AddParameter(&late), static_cast<DWORD>(ERROR_BUSY));
    // Refused as well, so the body is still whole when its destructor closes it and then removes
    // the streams.
    EXPECT_EQ(body.RemoveAllStreams(), static_cast<DWORD>(ERROR_BUSY));
}

TEST(RestParameter, EachParameterKnowsItsThreeForms)
{
    CString text;
    // U+00E9 is C3 A9 in UTF-8, and each byte is encoded separately.
    CRestParameterString encoded(L"title", L"a b\u00e9", true);
    encoded.GetSignatureText(text);
    EXPECT_EQ(text, L"titlea%20b%C3%A9");
    encoded.GetQueryText(text);
    EXPECT_EQ(text, L"title=a%20b%C3%A9");

    CRestParameterString plain(L"method", L"a b", false);
    plain.GetSignatureText(text);
    EXPECT_EQ(text, L"methoda b");
    plain.GetQueryText(text);
    EXPECT_EQ(text, L"method=a b");

    // The part holds the value unencoded, in UTF-8, and is the parameter itself.
    IByteStream* part = nullptr;
    ASSERT_EQ(encoded.GetPart(&part), 0u);
    EXPECT_EQ(part, &encoded);
    EXPECT_EQ(ReadAllOf(*part, 100), "Content-Disposition: form-data; name=\"title\"\r\n\r\na b\xC3\xA9\r\n");
    // Released, it is made anew from the start.
    encoded.Release();
    ASSERT_EQ(encoded.GetPart(&part), 0u);
    EXPECT_EQ(ReadAllOf(*part, 100), "Content-Disposition: form-data; name=\"title\"\r\n\r\na b\xC3\xA9\r\n");

    CBufferByteStream data(reinterpret_cast<const BYTE*>("xyz"), 3);
    CRestParameterBinary binary(L"fileData", &data);
    // Filled beforehand, so an empty result proves that the call cleared it.
    text = L"x";
    binary.GetSignatureText(text);
    EXPECT_TRUE(text.IsEmpty());
    binary.GetQueryText(text);
    EXPECT_TRUE(text.IsEmpty());
}

TEST(RestParameter, ABinaryPartWhoseFileIsMissingFailsWithTwoAndIsRetried)
{
    const auto path = Vorlane::Testing::CurrentRoot() / "chunk.bin";
    CFileByteStream file(path.wstring().c_str());
    CRestParameterBinary binary(L"fileData", &file);
    IByteStream* part = nullptr;
    // GetPart opens the data stream itself, so the missing file is reported without a body or a
    // read.
    EXPECT_EQ(binary.GetPart(&part), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    Vorlane::Testing::WriteFile(path, "data");
    // The failed attempt released its half-made part, so this call builds and opens a new one.
    ASSERT_EQ(binary.GetPart(&part), 0u);
    // The blank line ends the part's header, the data follows, and the last CR LF is the trailer.
    EXPECT_NE(ReadAllOf(*part, 100).find("\r\n\r\ndata\r\n"), std::string::npos);
}

TEST(UrlEncode, ParameterValuesAreEncodedByteByByte)
{
    // Letters, digits, '-', '.' and '_' stay plain while '~' does not. Tab, 01 and 7F pass
    // unchanged, but CR and LF are encoded. A character outside the basic plane becomes one
    // four-byte sequence, not two encoded surrogates.
    const struct {
        const wchar_t* value;
        const wchar_t* encoded;
    } cases[] = {
        {L" \u00e9", L"%20%C3%A9"},
        {L"ABCXYZabcxyz0189-._", L"ABCXYZabcxyz0189-._"},
        {L"~", L"%7E"},
        {L"%", L"%25"},
        {L"\"#<>[\\]^`{|}", L"%22%23%3C%3E%5B%5C%5D%5E%60%7B%7C%7D"},
        {L"$&+,/:;=?@", L"%24%26%2B%2C%2F%3A%3B%3D%3F%40"},
        {L"!*()'\r\n", L"%21%2A%28%29%27%0D%0A"},
        {L"\t\x01\x7f", L"\t\x01\x7f"},
        {L"\u20ac", L"%E2%82%AC"},
        {L"\U0001F600", L"%F0%9F%98%80"},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UrlEncode(c.value), CString(c.encoded)) << c.encoded;
}

TEST(UrlEncode, TheGeneralFormTakesOptionsAndLists)
{
    UrlEncodeOptions lower;
    // Affects the hexadecimal digits of the escapes, not the text.
    lower.SetUpperCase(false);
    EXPECT_EQ(UrlEncode(L"\u00e9/", lower, true, nullptr, nullptr), CString(L"%c3%a9%2f"));

    const UrlEncodeOptions defaults;
    // Reserved characters only with the switch; the keep list wins over
    // reserved and extra characters but never over the unsafe ones.
    EXPECT_EQ(UrlEncode(L"a/b c", defaults, false, nullptr, nullptr), CString(L"a/b%20c"));
    // The fourth argument adds characters to encode and the fifth keeps characters plain: '/' is
    // reserved and '!' is extra, yet both are kept, while '~' becomes %7E although it is listed.
    EXPECT_EQ(UrlEncode(L"a/b!~", defaults, true, L"!", L"/!~"), CString(L"a/b!%7E"));
    // The extra list applies even with the reserved switch off.
    EXPECT_EQ(UrlEncode(L"x!", defaults, false, L"!", nullptr), CString(L"x%21"));

    UrlEncodeOptions narrow;
    // 'b' is 62, one above the limit, so it is encoded though it is a letter.
    narrow.SetHighestPlainCharacter('a');
    EXPECT_EQ(UrlEncode(L"ab", narrow, false, nullptr, nullptr), CString(L"a%62"));
}

} // namespace
