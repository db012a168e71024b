/*
 * Checks the cursor data reader, the time lookups and the icon table against files built in memory
 * or on disk. The read tests assemble bytes with CursorFile and Record, pass them through
 * ReadBytes and compare both the result and the records kept, since a failed read keeps what came
 * before the fault. The lookup tests cover the choice of a record and the conversion of query
 * times. The icon tests write icons of different sizes, so that the size tells which file filled
 * an entry.
 */
#include "timeline/cursor/cursor_data.h"

#include "timeline/cursor/byte_source.h"
#include "timeline/cursor/cursor_test_files.h"

#include "platform/gdi/gdi.h"
#include "platform/ui/message_box.h"
#include "platform/ui/messages.h"
#include "platform/ui/test_api.h"
#include "platform/win32/file_api.h"
#include "platform/win32/handle.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace CursorData;
using namespace CursorTest;

// The source borrows the bytes for this call only; the records are decoded into data, so the bytes
// may go afterwards.
int ReadBytes(CCursorDataBase& data, const Bytes& bytes)
{
    CMemoryByteSource source(bytes.data(), bytes.size());
    return data.Read(source);
}

// One record of each type that ReadRecord decodes, with times 10 to 19 to tell them apart.
// Negative 16-bit inputs have to keep their sign when widened, while 32-bit values with the top
// bit set have to stay unsigned.
TEST(CursorDataRead, ReadsEveryRecordTypeWithItsWidening)
{
    // The type 203 record is put together from parts: 4 bytes of time, the flag byte, then a
    // Record whose time slot supplies the first of the five values, 4 + 1 + 20 = 25 bytes in all.
    const Bytes file = CursorFile()
                           .Block(1, 1, Record(10, {-40, -20, 7, -8}))
                           .Block(2, 1, Record(11, {-1, 2, -3, 4}))
                           .Block(3, 1, Record(12, {-5, -3, 2}))
                           .Block(4, 1, Record(13, {}, {0xFFFFFFFFu, 9}))
                           .Block(5, 1, Record(14, {-32768, 32767, 0, -2}))
                           .Block(200, 1, Record(15, {-100, 50}))
                           .Block(201, 1, Record(16, {-1, 3}, {0x80000000u, 4}))
                           .Block(202, 1, Record(17, {}, {0x01020304u, 0xA0B0C0D0u}))
                           .Block(203, 1, Join({Record(18, {}), Bytes{0xFE}, Record(1, {}, {2, 3, 4, 0xFFFFFFFFu})}))
                           .Block(301, 1, Record(19, {}, {1, 2, 3, 4, 5, 0xFFFFFFFEu}))
                           .bytes;
    CCursorDataBase data;
    ASSERT_EQ(ReadBytes(data, file), 1);
    ASSERT_EQ(data.m_pans.size(), 1u);
    EXPECT_EQ(data.m_pans[0].time, 10);
    EXPECT_EQ(data.m_pans[0].left, -40);
    EXPECT_EQ(data.m_pans[0].top, -20);
    EXPECT_EQ(data.m_pans[0].more[1], -8);
    ASSERT_EQ(data.m_activeWindows.size(), 1u);
    EXPECT_EQ(data.m_activeWindows[0].values[0], -1);
    EXPECT_EQ(data.m_activeWindows[0].values[3], 4);
    ASSERT_EQ(data.m_iconRecords.size(), 1u);
    // A negative icon number is kept as read; GetIconAt is where it is turned down.
    EXPECT_EQ(data.m_iconRecords[0].icon, -5);
    EXPECT_EQ(data.m_iconRecords[0].hotspotX, -3);
    EXPECT_EQ(data.m_iconRecords[0].hotspotY, 2);
    ASSERT_EQ(data.m_movieOps.size(), 1u);
    EXPECT_EQ(data.m_movieOps[0].values[0], 0xFFFFFFFFu);
    ASSERT_EQ(data.m_carets.size(), 1u);
    EXPECT_EQ(data.m_carets[0].values[0], -32768);
    EXPECT_EQ(data.m_carets[0].values[1], 32767);
    ASSERT_EQ(data.m_positions.size(), 1u);
    EXPECT_EQ(data.m_positions[0].time, 15);
    EXPECT_EQ(data.m_positions[0].x, -100);
    EXPECT_EQ(data.m_positions[0].y, 50);
    ASSERT_EQ(data.m_buttons.size(), 1u);
    EXPECT_EQ(data.m_buttons[0].values[0], -1);
    EXPECT_EQ(data.m_buttons[0].more[0], 0x80000000u);
    ASSERT_EQ(data.m_clipInfo.size(), 1u);
    EXPECT_EQ(data.m_clipInfo[0].values[0], 0x01020304u);
    EXPECT_EQ(data.m_clipInfo[0].values[1], 0xA0B0C0D0u);
    ASSERT_EQ(data.m_clipInfo2.size(), 1u);
    EXPECT_EQ(data.m_clipInfo2[0].time, 18);
    EXPECT_EQ(data.m_clipInfo2[0].flag, 0xFE);
    EXPECT_EQ(data.m_clipInfo2[0].values[0], 1u);
    EXPECT_EQ(data.m_clipInfo2[0].values[4], 0xFFFFFFFFu);
    ASSERT_EQ(data.m_keys.size(), 1u);
    EXPECT_EQ(data.m_keys[0].values[5], 0xFFFFFFFEu);
}

// ReadRecord takes just 4 bytes for a type it does not know, so the three records end 12 bytes
// into the block's data. The length of 20 then carries Read past the 0xEE padding; going on from
// the current position would take those bytes for a block header.
TEST(CursorDataRead, SkipsUnknownRecordsByTheirTimeAndFindsTheNextBlockByLength)
{
    // Three 4-byte times, then 8 bytes of padding that the length covers.
    const Bytes file = CursorFile()
                           .Block(999, 3, Join({Record(1, {}), Record(2, {}), Record(3, {}), Bytes(8, 0xEE)}))
                           .Block(200, 1, Record(5, {7, 8}))
                           .bytes;
    CCursorDataBase data;
    EXPECT_EQ(ReadBytes(data, file), 1);
    ASSERT_EQ(data.m_positions.size(), 1u);
    EXPECT_EQ(data.m_positions[0].x, 7);
}

TEST(CursorDataRead, VersionsAndTheirResults)
{
    const Bytes records = Record(0, {1, 2});
    struct Case {
        std::uint32_t version;
        int result;
        std::size_t positions;
    };
    // Versions up to 3 are read, 0 included. The two largest values would be negative as signed
    // numbers and slip under the limit, so they check the unsigned comparison. Version 1 has its
    // own test because it opens a box.
    const Case cases[] = {{0, 1, 1}, {2, 1, 1}, {3, 1, 1}, {4, 0, 0}, {0xFFFFFFFFu, 0, 0}, {0x80000000u, 0, 0}};
    for (const Case& c : cases) {
        CCursorDataBase data;
        EXPECT_EQ(ReadBytes(data, CursorFile(c.version).Block(200, 1, records).bytes), c.result) << c.version;
        EXPECT_EQ(data.m_positions.size(), c.positions) << c.version;
    }
}

TEST(CursorDataRead, VersionOneWarnsInABoxAndIsRead)
{
    // Has to be in place before Read, which does not go on until the box is answered.
    Ui::Test::MessageBoxResponder responder;
    responder.Expect(IDOK, L"relative coordinates");
    CCursorDataBase data;
    EXPECT_EQ(ReadBytes(data, CursorFile(1).Block(200, 1, Record(0, {1, 2})).bytes), 1);
    EXPECT_EQ(data.m_positions.size(), 1u);
    ASSERT_EQ(responder.Calls().size(), 1u);
    EXPECT_EQ(responder.Calls()[0].text, L"Warning -- cursor data in this file uses relative coordinates!!");
    EXPECT_EQ(responder.Calls()[0].owner, nullptr);
    // The mask leaves only the button set, so other style flags do not affect the check.
    EXPECT_EQ(responder.Calls()[0].type & MB_TYPEMASK, MB_OK);
}

// Each case pairs a damaged or borderline file with the result and the number of positions kept; a
// result of 0 does not discard the records already read.
TEST(CursorDataRead, MalformedLengthsOffsetsAndCountsEndWithoutLooping)
{
    // Two records of 8 bytes each, so the matching block length is 16. A count of 0x7FFFFFFF over
    // them stops at the third record, with both kept.
    const Bytes two = Join({Record(0, {1, 1}), Record(10, {2, 2})});
    struct Case {
        const char* what;
        Bytes file;
        int result;
        std::size_t positions;
    };
    // In the zero length case the second header consists of the 8-byte record and the first 8
    // bytes of the next block. The time 0 becomes the length, and the next block's type, 200,
    // lands in the count. Only 16 bytes remain, enough for 4 of those 200 time-only records, so
    // Read returns 0 with the one position from the first block.
    const Case cases[] = {
        {"a header ending at the end", CursorFile().bytes, 1, 0},
        {"a block header ending at the end", CursorFile().Block(200, 5, {}).bytes, 1, 0},
        {"a partial block header at the end", CursorFile().Raw({1, 2, 3}).bytes, 1, 0},
        {"a short file header", Bytes{1, 2, 3, 4, 5}, 0, 0},
        {"an empty file", Bytes{}, 0, 0},
        {"a negative length", CursorFile().Block(200, 2, two, -16).Block(200, 2, two).bytes, 0, 2},
        {"the most negative length", CursorFile().Block(200, 1, two, INT32_MIN).bytes, 0, 1},
        // The records are read again as the next block header: 16 bytes a block.
        {"a zero length", CursorFile().Block(200, 1, Record(0, {1, 1}), 0).Block(200, 1, Record(5, {3, 3})).bytes, 0, 1},
        {"a first block beyond the end", CursorFile(2, 1000).Block(200, 2, two).bytes, 0, 0},
        {"a first block at the end", CursorFile(2, 12).bytes, 1, 0},
        {"a next block beyond the end", CursorFile().Block(200, 2, two, 0x7FFFFFFF).bytes, 0, 2},
        {"a record cut short", CursorFile().Block(200, 3, Join({two, Bytes{9, 9, 9}})).bytes, 0, 2},
        {"a count beyond the records", CursorFile().Block(200, 0x7FFFFFFF, two).bytes, 0, 2},
        {"a negative count", CursorFile().Block(200, -3, two).Block(200, 1, Record(4, {5, 5})).bytes, 1, 1},
    };
    for (const Case& c : cases) {
        CCursorDataBase data;
        EXPECT_EQ(ReadBytes(data, c.file), c.result) << c.what;
        EXPECT_EQ(data.m_positions.size(), c.positions) << c.what;
    }
}

// Each block takes 16 + 8 = 24 bytes and leads straight to the next, so the work grows in step
// with the file.
TEST(CursorDataRead, ManyTinyBlocksAreReadInOnePass)
{
    CursorFile file;
    // x wraps past 32767, which does no harm here: only the number of positions is compared.
    for (int i = 0; i < 100000; ++i)
        file.Block(200, 1, Record(i, {static_cast<std::int16_t>(i), 0}));
    CCursorDataBase data;
    EXPECT_EQ(ReadBytes(data, file.bytes), 1);
    EXPECT_EQ(data.m_positions.size(), 100000u);
    // A second read starts from empty arrays.
    EXPECT_EQ(ReadBytes(data, CursorFile().Block(200, 1, Record(0, {1, 1})).bytes), 1);
    EXPECT_EQ(data.m_positions.size(), 1u);
}

TEST(CursorDataLookup, FindsTheRecordInForce)
{
    CCursorDataBase data;
    // x numbers the records, so a case names the one it expects: 1 at 0 ms, 2 at 1000 ms, 3 at
    // 2000 ms.
    ASSERT_EQ(ReadBytes(data, CursorFile().Block(200, 3, Join({Record(0, {1, 0}), Record(1000, {2, 0}),
                                                                 Record(2000, {3, 0})}))
                                   .bytes),
              1);
    struct Case {
        std::int64_t time;
        int x;
    };
    // 9999999 / 10000 is 999, still the first record, while 10000000 gives exactly 1000 and so
    // already the second. Times before the first record, kNoTime among them, fall back to it;
    // INT64_MAX saturates and finds the last.
    const Case cases[] = {
        {15000000, 2},  {-1, 1}, {50000000, 3}, {9999999, 1}, {10000000, 2}, {-50000000, 1},
        {kNoTime, 1},   {INT64_MAX, 3},         {-INT64_MAX, 1},
    };
    for (const Case& c : cases) {
        const CursorPos* found = data.GetPosAt(c.time);
        ASSERT_NE(found, nullptr) << c.time;
        EXPECT_EQ(found->x, c.x) << c.time;
    }
    // The file has no pan or icon records, and an empty array gives null, as there is no first
    // record to fall back to.
    EXPECT_EQ(data.GetPanAt(0), nullptr);
    int hx = 0, hy = 0;
    EXPECT_EQ(data.GetIconAt(0, hx, hy), nullptr);
}

TEST(CursorDataLookup, QueryTimesBecomeMillisecondsSaturated)
{
    EXPECT_EQ(ToRecordTime(15000000), 1500);
    // Truncated toward zero; rounding down would give -2.
    EXPECT_EQ(ToRecordTime(-19999), -1);
    EXPECT_EQ(ToRecordTime(kNoTime), INT32_MIN);
    EXPECT_EQ(ToRecordTime(INT64_MAX), INT32_MAX);
    EXPECT_EQ(ToRecordTime(-INT64_MAX), INT32_MIN);
}

// Gives each test a folder to fill with icons. Its path ends in a slash because LoadIcons joins it
// to the pattern and the file names as it stands.
class CursorIconFolder : public testing::Test {
protected:
    void SetUp() override
    {
        folder = Root() + "/cursors/";
        std::filesystem::create_directories(folder);
    }
    // The icons share one colour, so the size is what tells them apart.
    void Icon(const std::string& name, int size)
    {
        WriteFile(folder + name, IconFile(size, size, [](int, int) { return 0xFF112233u; }));
    }
    // Widens byte by byte, which suits ASCII paths.
    CString Folder() const { return CString(std::wstring(folder.begin(), folder.end()).c_str()); }

    std::string folder;
};

SIZE IconSizeOf(HICON icon)
{
    SIZE size{};
    Gdi::GetIconSize(icon, &size);
    return size;
}

TEST_F(CursorIconFolder, NumbersIconsByTheFirstDigitsOfTheirNames)
{
    Icon("cur12.ico", 8);
    Icon("3.ico", 6);
    Icon("cur99999999.ico", 4);
    Icon("cur32768.ico", 4);
    Icon("a7.ico", 4);
    Icon("b7.ico", 5); // later in byte order: replaces a7
    Icon("none.ico", 3);
    Icon("upper.ICO", 4);
    WriteFile(folder + "x9.ico", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'c', 'o', 'n'});
    std::filesystem::create_directories(folder + "20.ico");

    CCursorDataBase data;
    data.LoadIcons(Folder());
    // Entry 12 is the highest one accepted: 32768 and 99999999 are beyond the limit and 20.ico is
    // a folder, so the table has 12 + 1 entries.
    ASSERT_EQ(data.m_icons.size(), 13u);
    EXPECT_EQ(IconSizeOf(data.m_icons[12].icon).cx, 8);
    EXPECT_EQ(IconSizeOf(data.m_icons[3].icon).cx, 6);
    EXPECT_EQ(IconSizeOf(data.m_icons[7].icon).cx, 5);
    // none.ico has no digits and so takes number 0. upper.ICO would take it too and come later, so
    // a size of 3 shows that the pattern does not match it here.
    EXPECT_EQ(IconSizeOf(data.m_icons[0].icon).cx, 3);
    EXPECT_EQ(data.m_icons[9].icon, nullptr); // holds no icon
    // No file has this number; the entry exists only as a gap below higher ones.
    EXPECT_EQ(data.m_icons[5].icon, nullptr);

    // The record at 0 ms names the icon in entry 12; the one at 1000 ms names the empty entry 5,
    // so the last lookup, at 10000000 units, finds a record but no icon.
    ASSERT_EQ(ReadBytes(data, CursorFile().Block(3, 2, Join({Record(0, {12, 1, 2}), Record(1000, {5, 0, 0})})).bytes),
              1);
    data.LoadIcons(Folder()); // Read empties the icon table
    int hx = 0, hy = 0;
    HICON icon = data.GetIconAt(0, hx, hy);
    ASSERT_NE(icon, nullptr);
    EXPECT_NE(icon, data.m_icons[12].icon); // a duplicate
    EXPECT_EQ(hx, 1);
    EXPECT_EQ(hy, 2);
    DestroyIcon(icon);
    EXPECT_EQ(data.GetIconAt(10000000, hx, hy), nullptr);
}

TEST_F(CursorIconFolder, IconsAreReleasedWithTheData)
{
    Icon("1.ico", 4);
    Icon("2.ico", 4);
    // Counted before the first load. The inner block ends the life of data, so the count has to
    // come back to this value; a loaded handle or a copy left behind would raise it.
    const int before = Gdi::LiveObjectCount();
    {
        CCursorDataBase data;
        data.LoadIcons(Folder());
        // Loading again has to free the icons of the first load as the table is cleared.
        data.LoadIcons(Folder());
        EXPECT_GT(Gdi::LiveObjectCount(), before);
    }
    EXPECT_EQ(Gdi::LiveObjectCount(), before);
}

TEST_F(CursorIconFolder, LoadsFromFilesAndStillLoadsIconsWhenTheFileCannotBeOpened)
{
    Icon("4.ico", 4);
    const std::string path = Root() + "/cursor.dat";
    WriteFile(path, CursorFile().Block(200, 1, Record(0, {1, 2})).bytes);
    const CString widePath(std::wstring(path.begin(), path.end()).c_str());

    std::unique_ptr<CCursorDataBase> data = LoadCursorData(widePath, Folder());
    EXPECT_EQ(data->m_positions.size(), 1u);
    // 4.ico is the only icon, so entries 0 to 3 are gaps: 4 + 1.
    EXPECT_EQ(data->m_icons.size(), 5u);

    // An exclusive writer denies the read.
    HANDLE writer = CreateFileW(widePath.GetString(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // Read does not run this time, yet the result is an object with its icons and no positions.
    data = LoadCursorData(widePath, Folder());
    EXPECT_TRUE(data->m_positions.empty());
    EXPECT_EQ(data->m_icons.size(), 5u);
    CloseHandle(writer);

    // Neither path exists: the pointer is still usable, and a listing that cannot start leaves the
    // icon table empty.
    data = LoadCursorData(L"/no/such/file", L"/no/such/folder/");
    EXPECT_TRUE(data->m_positions.empty());
    EXPECT_TRUE(data->m_icons.empty());
}

} // namespace
