/*
 * Exercises the AVI file source against a real clip: reads at chosen offsets, the byte stream
 * beneath the filter, loading and reloading, refused names, sharing and a complete run through a
 * graph. The fixture writes the clip, keeps its bytes in memory as the expected answer and holds
 * the filter with its file interface. A test has to load a file before it asks for the reader,
 * because the filter has no pin until a load succeeds. Interfaces obtained in a test are released
 * there, while the fixture releases its own.
 */
#include "filters/async_filter.h"
#include "filters/async_filter_test_support.h"
#include "platform/com/memory.h"
#include "platform/win32/file_api.h"
#include "platform/win32/handle.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace Velmora;
using namespace Velmora::Testing;
using DShow::Testing::Held;
using DShow::Testing::TestGraph;
namespace fs = std::filesystem;

namespace {

using AsyncFilter = AsyncFilterTest;

TEST_F(AsyncFilter, ReadsTheFilesBytesSyncAndQueuedAtChosenOffsets)
{
    // Loading comes first: the reader is queried from the output pin, which a successful load
    // creates.
    ASSERT_EQ(Load(), S_OK);
    IAsyncReader* reader = Reader(filter.get());
    ASSERT_NE(reader, nullptr);
    LONGLONG total = 0, available = 0;
    ASSERT_EQ(reader->Length(&total, &available), S_OK);
    EXPECT_EQ(total, static_cast<LONGLONG>(bytes.size()));
    EXPECT_EQ(available, total);

    const LONGLONG size = total;
    // Offset 1 checks that no alignment is demanded, and size - 100 ends exactly on the last byte.
    // The fixture guarantees more than 1000 bytes, so none of these ranges is negative or too
    // long.
    for (LONGLONG offset : {LONGLONG{0}, LONGLONG{1}, size / 2, size - 100}) {
        std::vector<BYTE> got(100);
        ASSERT_EQ(reader->SyncRead(offset, 100, got.data()), S_OK) << offset;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + offset)) << offset;
    }
    // A read past the end returns the remainder.
    std::vector<BYTE> tail(100, 0xEE);
    // Only 10 of the 100 bytes exist, so the answer is S_FALSE. That is a success code, so the
    // exact value has to be compared.
    EXPECT_EQ(reader->SyncRead(size - 10, 100, tail.data()), S_FALSE);
    EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 10, bytes.end() - 10));

    // Queued requests complete with the bytes of their ranges.
    OneSample first(4096), second(4096);
    // Queued requests carry their byte range as sample times, at 10,000,000 units a byte. This one
    // covers bytes 4096 to 8191.
    REFERENCE_TIME start = 4096 * 10'000'000LL, stop = 8192 * 10'000'000LL;
    first.sample->SetTime(&start, &stop);
    // The range is again 4096 bytes long but starts 1000 before the end, so 3096 of them lie past
    // the file.
    start = (size - 1000) * 10'000'000LL;
    stop = (size + 3096) * 10'000'000LL;
    second.sample->SetTime(&start, &stop);
    ASSERT_EQ(reader->Request(first.sample, 1), S_OK);
    ASSERT_EQ(reader->Request(second.sample, 2), S_OK);
    // Completions may arrive in either order, so the cookie given to Request (1 or 2) picks the
    // expectation, not the loop count.
    for (int i = 0; i < 2; ++i) {
        IMediaSample* done = nullptr;
        DWORD_PTR user = 0;
        const HRESULT hr = reader->WaitForNext(5000, &done, &user);
        ASSERT_NE(done, nullptr);
        BYTE* data = nullptr;
        done->GetPointer(&data);
        if (user == 1) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(done->GetActualDataLength(), 4096);
            EXPECT_TRUE(std::equal(data, data + 4096, bytes.begin() + 4096));
        } else {
            // A shortened read may be reported by a success code other than S_OK, so the length
            // and the bytes decide here.
            EXPECT_TRUE(SUCCEEDED(hr));
            EXPECT_EQ(done->GetActualDataLength(), 1000);
            EXPECT_TRUE(std::equal(data, data + 1000, bytes.end() - 1000));
        }
    }
    reader->Release();
}

TEST_F(AsyncFilter, TheStreamStopsAtItsLengthAndReportsWhatTheFileGave)
{
    // The stream is driven directly, without a filter or pin around it.
    CMemStream stream;
    ASSERT_EQ(stream.Open(path.wstring().c_str()), S_OK);
    const LONGLONG size = static_cast<LONGLONG>(bytes.size());
    // The end itself is a valid position, one byte further is not. Refusals are S_FALSE, which
    // SUCCEEDED would let through.
    EXPECT_EQ(stream.SetPointer(size), S_OK);
    EXPECT_EQ(stream.SetPointer(size + 1), S_FALSE);
    EXPECT_EQ(stream.SetPointer(-1), S_FALSE);
    EXPECT_EQ(stream.Alignment(), 1u);

    // The file shortened after the open: the count is what is there, and the
    // position moves by it only.
    ASSERT_EQ(::truncate(path.c_str(), size - 50), 0);
    std::vector<BYTE> got(100, 0xEE);
    // An arbitrary start value shows that Read writes the count itself.
    DWORD read = 12345;
    ASSERT_EQ(stream.SetPointer(size - 100), S_OK);
    ASSERT_EQ(stream.Read(got.data(), 100, FALSE, &read), S_OK);
    // The file now ends at size - 50 and reading began at size - 100, so 50 bytes are left. The
    // 0xEE at index 50 proves the rest of the buffer was not touched.
    EXPECT_EQ(read, 50u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 50, bytes.end() - 100));
    EXPECT_EQ(got[50], 0xEE);
    // The position is now size - 50, the new end. Reading there succeeds with a count of 0; it is
    // not an error.
    ASSERT_EQ(stream.Read(got.data(), 100, FALSE, &read), S_OK);
    EXPECT_EQ(read, 0u);
}

TEST_F(AsyncFilter, LoadForcesTheStreamTypeAndKeepsTheName)
{
    EXPECT_EQ(filter->GetPinCount(), 0);
    // A deliberately wrong type: the load accepts it, yet the filter goes on to report stream and
    // AVI.
    CMediaType video(&MEDIATYPE_Video);
    video.SetSubtype(&MEDIASUBTYPE_RGB32);
    ASSERT_EQ(file->Load(path.wstring().c_str(), &video), S_OK);
    EXPECT_EQ(filter->GetPinCount(), 1);
    LPWSTR name = nullptr;
    AM_MEDIA_TYPE type{};
    ASSERT_EQ(file->GetCurFile(&name, &type), S_OK);
    EXPECT_EQ(std::wstring(name), path.wstring());
    EXPECT_TRUE(IsEqualGUID(type.majortype, MEDIATYPE_Stream));
    EXPECT_TRUE(IsEqualGUID(type.subtype, MEDIASUBTYPE_Avi));
    CoTaskMemFree(name);
    // This struct is on the stack, so only what it owns is freed. The one from Next below is
    // itself allocated and needs DeleteMediaType.
    FreeMediaType(type);

    CMediaType offered;
    IPin* pin = static_cast<IPin*>(filter->GetPin(0));
    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(pin->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* first = nullptr;
    ASSERT_EQ(types->Next(1, &first, nullptr), S_OK);
    EXPECT_TRUE(IsEqualGUID(first->majortype, MEDIATYPE_Stream));
    EXPECT_TRUE(IsEqualGUID(first->subtype, MEDIASUBTYPE_Avi));
    DeleteMediaType(first);
    types->Release();

    // A second load reads the second file.
    const fs::path other = Vorlane::Testing::CurrentRoot() / "other.avi";
    Vorlane::Testing::WriteFile(other, "RIFF0000AVI other");
    ASSERT_EQ(file->Load(other.wstring().c_str(), nullptr), S_OK);
    IAsyncReader* reader = Reader(filter.get());
    LONGLONG total = 0, available = 0;
    reader->Length(&total, &available);
    // "RIFF0000AVI other" is 17 characters, and offset 12 is the "o" of "other", so four bytes
    // from there give "othe".
    EXPECT_EQ(total, 17);
    std::vector<BYTE> got(4);
    EXPECT_EQ(reader->SyncRead(12, 4, got.data()), S_OK);
    EXPECT_EQ(std::string(got.begin(), got.end()), "othe");
    reader->Release();
}

TEST_F(AsyncFilter, RefusesWhatItCannotOpenAndLeavesTheLoadedFile)
{
    // The folder has an .avi name, so its extension cannot be why it is refused.
    const fs::path folder = Vorlane::Testing::CurrentRoot() / "folder.avi";
    fs::create_directories(folder);
    const fs::path unreadable = Vorlane::Testing::CurrentRoot() / "unreadable.avi";
    Vorlane::Testing::WriteFile(unreadable, "RIFF");
    fs::permissions(unreadable, fs::perms::none);
    const bool root = ::geteuid() == 0; // root reads files of any mode
    const std::wstring longName = (Vorlane::Testing::CurrentRoot() / std::string(300, 'a')).wstring();
    // 259 letters and the leading slash make 260 characters, the shortest length this test expects
    // to be refused.
    const std::wstring exactly260 = std::wstring(259, L'b').insert(0, L"/");

    // A good file is loaded before the refusals, so the end of the test can show that they left it
    // in place.
    ASSERT_EQ(Load(), S_OK);
    struct Case {
        const char* what;
        std::wstring name;
        HRESULT expected;
    };
    std::vector<Case> cases = {
        {"a missing file", (Vorlane::Testing::CurrentRoot() / "missing.avi").wstring(), E_FAIL},
        {"a folder", folder.wstring(), E_FAIL},
        {"a long name", longName, HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)},
        {"a name of 260 characters", exactly260, HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)},
    };
    // For root the load would succeed despite the empty mode, so the case is added for other users
    // only.
    if (!root)
        cases.push_back({"an unreadable file", unreadable.wstring(), E_FAIL});
    for (const Case& c : cases)
        EXPECT_EQ(file->Load(c.name.c_str(), nullptr), c.expected) << c.what;
    EXPECT_EQ(file->Load(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(file->GetCurFile(nullptr, nullptr), E_POINTER);

    // The first file is still the one loaded.
    LPWSTR name = nullptr;
    ASSERT_EQ(file->GetCurFile(&name, nullptr), S_OK);
    EXPECT_EQ(std::wstring(name), path.wstring());
    CoTaskMemFree(name);
    IAsyncReader* reader = Reader(filter.get());
    std::vector<BYTE> got(16);
    EXPECT_EQ(reader->SyncRead(0, 16, got.data()), S_OK);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin()));
    reader->Release();
}

TEST_F(AsyncFilter, AFileHeldOpenForWritingIsRefused)
{
    // Share mode 0 denies other opens while this handle lives, so the load must fail and leave the
    // filter without a pin. Closing the handle is enough for the same filter to load.
    HANDLE writer = CreateFileW(path.wstring().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Load(), E_FAIL);
    EXPECT_EQ(filter->GetPinCount(), 0);
    CloseHandle(writer);
    EXPECT_EQ(Load(), S_OK);
}

TEST_F(AsyncFilter, APullSinkReceivesTheWholeFile)
{
    ASSERT_EQ(Load(), S_OK);
    Held<TestGraph> graph;
    Held<DShow::Testing::PullSink> sink(64 * 1024, 4);
    // Both filters must be in the graph before their pins are connected, and the file must be
    // loaded for the source pin to exist.
    ASSERT_EQ(graph->AddFilter(filter.Filter(), L"avi"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.Filter(), L"sink"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(filter.Pin(), sink.Pin(0), nullptr), S_OK);
    ASSERT_EQ(DShow::Testing::RunToEndOfStream(graph.get()), S_OK);
    EXPECT_EQ(sink->Received(), bytes);
}

} // namespace
