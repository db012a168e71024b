/*
 * Tests the media queries against a fake provider that looks paths up in a map, and a holder that
 * forwards text to a view. The fixture fills the map and installs the fake before each test, then
 * puts back the provider it replaced. The fake counts its calls and copies the last query, so
 * tests can check which outputs were asked for as well as what came back. The tests outside the
 * fixture install no provider or work on a record or the holder alone.
 */
#include "foundation/presentation/media_file_info.h"

#include "foundation/presentation/timeline_view_holder.h"
#include "platform/mmtypes/dshow_guids.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

// What the service knows of a file.
struct FakeMedia {
    bool video = false;
    bool audio = false;
    // Lengths are in seconds here; the fake turns them into 100 ns units when it answers.
    double videoSeconds = 0;
    double audioSeconds = 0;
    int width = 0;
    int height = 0;
    double frameRate = 0;
    int bitDepth = 0;
    DWORD codec = 0;
    int rate = 0;
    int streams = 0;
    // Copied as a whole into the query's extra output, which must therefore have room for nine
    // values.
    int matrix[9] = {};
};

// The service's contract: E_FAIL leaves every output alone; S_OK clears the
// set outputs, then writes them.
class FakeService {
public:
    static HRESULT GetMediaFileInfo(MediaFileQuery* query, CString path)
    {
        ++calls;
        // Copied before the lookup, so a query for an unknown file is recorded too. The copied
        // pointers may lead to locals that are gone once the query returns; tests compare them
        // with null and don't follow them.
        lastQuery = *query;
        const auto found = files.find(std::wstring(path.GetString()));
        if (found == files.end())
            return E_FAIL;
        const FakeMedia& m = found->second;
        // Also zeroes outputs that are not filled below, such as audioBits and audioRate.
        query->Clear(false);
        // Generic in both parameters because the outputs have different types; an output that is
        // null is skipped.
        auto set = [](auto* output, auto value) {
            if (output)
                *output = value;
        };
        set(query->hasVideo, m.video ? 1 : 0);
        set(query->hasAudio, m.audio ? 1 : 0);
        // A zero type takes the video length, or the audio length if there is no video. A type
        // that is neither video nor audio gives 0. For 93.5 seconds the result is 935000000.
        if (query->duration) {
            double seconds = 0;
            if (IsEqualGUID(query->wantedType, GUID_NULL))
                seconds = m.videoSeconds > 0 ? m.videoSeconds : m.audioSeconds;
            else if (IsEqualGUID(query->wantedType, MEDIATYPE_Video))
                seconds = m.videoSeconds;
            else if (IsEqualGUID(query->wantedType, MEDIATYPE_Audio))
                seconds = m.audioSeconds;
            *query->duration = static_cast<LONGLONG>(seconds * 10000000);
        }
        set(query->width, m.width);
        set(query->height, m.height);
        set(query->frameRate, m.frameRate);
        set(query->bitDepth, m.bitDepth);
        set(query->compression, m.codec);
        set(query->bitRate, m.rate);
        set(query->streamCount, m.streams);
        if (query->extra)
            std::memcpy(query->extra, m.matrix, sizeof m.matrix);
        return S_OK;
    }

    // Static, because the provider is a plain function pointer and can carry no object with it.
    static inline std::map<std::wstring, FakeMedia> files;
    static inline int calls = 0;
    // SetUp does not reset this one, so it means something just after a query in the same test.
    static inline MediaFileQuery lastQuery;
};

class MediaQueries : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeService::files.clear();
        FakeService::calls = 0;
        FakeMedia video;
        video.video = video.audio = true;
        // The two lengths differ so that a test can tell which stream was asked for.
        video.videoSeconds = 93.5;
        video.audioSeconds = 93.25;
        video.width = 1920;
        video.height = 1080;
        video.frameRate = 30;
        video.bitDepth = 24;
        video.codec = MAKEFOURCC('H', '2', '6', '4');
        video.rate = 4000000;
        video.streams = 2;
        FakeService::files[L"/r/video.mp4"] = video;
        FakeMedia sound;
        // The video length stays 0, which makes this the audio-only case.
        sound.audio = true;
        sound.audioSeconds = 60.01;
        sound.streams = 1;
        FakeService::files[L"/r/sound.m4a"] = sound;
        // Kept for TearDown, so the fake does not stay installed for tests that follow.
        m_previous = SetMediaFileInfoProvider(&FakeService::GetMediaFileInfo);
    }
    void TearDown() override { SetMediaFileInfoProvider(m_previous); }

private:
    MediaFileInfoProvider m_previous = nullptr;
};

TEST_F(MediaQueries, DurationsAskForTheirStreamType)
{
    EXPECT_EQ(GetMediaVideoDuration(L"/r/video.mp4"), 935000000);
    EXPECT_TRUE(IsEqualGUID(FakeService::lastQuery.wantedType, MEDIATYPE_Video));
    EXPECT_EQ(GetMediaAudioDuration(L"/r/video.mp4"), 932500000);
    EXPECT_TRUE(IsEqualGUID(FakeService::lastQuery.wantedType, MEDIATYPE_Audio));
    // An audio-only file has no video length.
    EXPECT_EQ(GetMediaVideoDuration(L"/r/sound.m4a"), 0);
    // 60.01 has no exact binary form, but the product must still come out whole after the fake's
    // truncating cast.
    EXPECT_EQ(GetMediaAudioDuration(L"/r/sound.m4a"), 600100000);
    EXPECT_EQ(GetMediaVideoDuration(L"/r/missing.mp4"), 0);
    // Only the duration is asked for.
    const MediaFileQuery& q = FakeService::lastQuery;
    // The last query was the one for the missing file, which shows that the fake records failing
    // ones as well.
    EXPECT_NE(q.duration, nullptr);
    // The casts bring pointers of different types into one list.
    for (const void* output : {static_cast<const void*>(q.hasVideo), static_cast<const void*>(q.width),
                               static_cast<const void*>(q.frameRate), static_cast<const void*>(q.compression),
                               static_cast<const void*>(q.extra)})
        EXPECT_EQ(output, nullptr);
}

TEST_F(MediaQueries, StreamDetailsFillOnlyTheOutputsGiven)
{
    // Start values that the fake never returns for this file, so a match proves that the output
    // was written.
    int width = -1, height = -1;
    EXPECT_EQ(GetMediaStreamDetails(&width, &height, L"/r/video.mp4", nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);
    // A reference to the shared record, not a copy: these checks must come before the next query
    // overwrites it.
    const MediaFileQuery& q = FakeService::lastQuery;
    EXPECT_EQ(q.frameRate, nullptr);
    EXPECT_EQ(q.bitDepth, nullptr);
    EXPECT_EQ(q.bitRate, nullptr);
    EXPECT_EQ(q.duration, nullptr);

    double rate = -1;
    int depth = -1, bits = -1;
    EXPECT_EQ(GetMediaStreamDetails(&width, &height, L"/r/video.mp4", &rate, &depth, &bits), S_OK);
    EXPECT_EQ(rate, 30.0);
    EXPECT_EQ(depth, 24);
    EXPECT_EQ(bits, 4000000);

    // A failing service leaves the caller's values.
    width = height = depth = bits = 7;
    // The value 7 differs from what the fake holds and from 0, so both a write and a clearing
    // would be noticed.
    rate = 7;
    EXPECT_EQ(GetMediaStreamDetails(&width, &height, L"/r/missing.mp4", &rate, &depth, &bits), E_FAIL);
    EXPECT_EQ(width, 7);
    EXPECT_EQ(height, 7);
    EXPECT_EQ(rate, 7.0);
    EXPECT_EQ(depth, 7);
    EXPECT_EQ(bits, 7);
}

TEST_F(MediaQueries, AHolderWithoutTokenNeverAsksTheService)
{
    CMediaFileInfo with;
    DWORD codec = 0;
    int width = 0;
    EXPECT_EQ(with.GetVideoDuration(L"/r/video.mp4"), 935000000);
    EXPECT_EQ(with.GetMediaDetails(L"/r/video.mp4", &codec), S_OK);
    EXPECT_EQ(codec, MAKEFOURCC('H', '2', '6', '4'));
    EXPECT_EQ(with.GetVideoDetails(L"/r/video.mp4", &width, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(width, 1920);
    // With a token the provider's own error comes through unchanged.
    EXPECT_EQ(with.GetMediaDetails(L"/r/missing.mp4", &codec), E_FAIL);

    // Taken after the queries with a token; an equal count at the end proves that the holder
    // without one made no call.
    const int calls = FakeService::calls;
    CMediaFileInfo without(nullptr);
    codec = 5;
    width = 5;
    EXPECT_EQ(without.GetVideoDuration(L"/r/video.mp4"), 0);
    EXPECT_EQ(without.GetVideoDetails(L"/r/video.mp4", &width, nullptr, nullptr, nullptr, nullptr), E_OUTOFMEMORY);
    EXPECT_EQ(without.GetMediaDetails(L"/r/video.mp4", &codec), E_OUTOFMEMORY);
    EXPECT_EQ(E_OUTOFMEMORY, static_cast<HRESULT>(0x8007000Eu));
    EXPECT_EQ(FakeService::calls, calls);
    EXPECT_EQ(codec, 5u);
    EXPECT_EQ(width, 5);
}

TEST(MediaQueriesWithoutService, FailAsForAMissingFile)
{
    // There is no fixture here, so the test removes the provider itself and must reinstall it in
    // its last line.
    const MediaFileInfoProvider previous = SetMediaFileInfoProvider(nullptr);
    int width = 3;
    DWORD codec = 3;
    EXPECT_EQ(GetMediaVideoDuration(L"/r/video.mp4"), 0);
    EXPECT_EQ(GetMediaAudioDuration(L"/r/video.mp4"), 0);
    EXPECT_EQ(GetMediaStreamDetails(&width, nullptr, L"/r/video.mp4", nullptr, nullptr, nullptr), E_FAIL);
    // This temporary object has a token, so the failure comes from the absent provider and is not
    // E_OUTOFMEMORY.
    EXPECT_EQ(CMediaFileInfo().GetMediaDetails(L"/r/video.mp4", &codec), E_FAIL);
    MediaFileQuery query;
    query.Init();
    query.width = &width;
    EXPECT_EQ(AskMediaFileInfo(&query, L"/r/video.mp4"), E_FAIL);
    // The null query is caught before the provider is looked at, hence a different error than in
    // the line above.
    EXPECT_EQ(AskMediaFileInfo(nullptr, L"/r/video.mp4"), E_POINTER);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(codec, 3u);
    SetMediaFileInfoProvider(previous);
}

TEST(MediaFileQueryRecord, InitAndClear)
{
    BOOL hasVideo = 1, hasAudio = 1;
    LONGLONG duration = 9;
    int width = 9, height = 9, depth = 9, bitRate = 9, streams = 9, bits = 9, channels = 9, samples = 9;
    double rate = 9;
    DWORD codec = 9;
    int matrix[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

    MediaFileQuery query;
    // Fills the record with a non-null pattern, so the checks below pass only if Init really
    // overwrites it.
    std::memset(static_cast<void*>(&query), 0xAB, sizeof query);
    query.Init();
    EXPECT_EQ(query.duration, nullptr);
    EXPECT_EQ(query.extra, nullptr);
    EXPECT_TRUE(IsEqualGUID(query.wantedType, GUID_NULL)) << "zero: the service reads it as video";
    query.Clear(false); // nothing set, nothing written

    // The values follow the order in which the struct declares its fields; moving a field there
    // breaks this list.
    query = MediaFileQuery{&hasVideo, &hasAudio, &duration, MEDIATYPE_Audio, &width, &height, &rate, &depth,
                           &codec, &bitRate, &streams, &bits, &channels, &samples, matrix};
    query.Clear(false);
    for (int value : {hasVideo, hasAudio, width, height, depth, bitRate, streams, bits, channels, samples})
        EXPECT_EQ(value, 0);
    EXPECT_EQ(duration, 0);
    EXPECT_EQ(rate, 0.0);
    EXPECT_EQ(codec, 0u);
    EXPECT_EQ(matrix[0], 0);
    EXPECT_EQ(matrix[1], 2) << "only the first 4 bytes of the matrix";
    EXPECT_EQ(matrix[8], 9);

    query.Clear(true);
    EXPECT_EQ(query.hasVideo, nullptr);
    EXPECT_EQ(query.frameRate, nullptr);
    EXPECT_EQ(query.audioRate, nullptr);
    EXPECT_EQ(query.extra, nullptr);
    // The type outlives the clearing of the pointers.
    EXPECT_TRUE(IsEqualGUID(query.wantedType, MEDIATYPE_Audio));
}

TEST(TimelineViewHolder, ForwardsTheTextAndZeroAndReturnsTheViewsResult)
{
    // Returns 42 to stand apart from the 0 a holder gives without a view, and starts lastFlags at
    // -1 so that a forwarded 0 can be seen.
    class View : public ITimelineXmlView {
    public:
        int SetTimelineXml(const CString& text, int flags) override
        {
            ++calls;
            lastText = text;
            lastFlags = flags;
            return 42;
        }
        int calls = 0;
        CString lastText;
        int lastFlags = -1;
    } view;

    CTimelineViewHolder holder;
    EXPECT_EQ(holder.NotifyListenerWithPath(L"<video src=\"/r/a.mp4\" />"), 0);
    holder.SetTimelineView(&view);
    EXPECT_EQ(holder.NotifyListenerWithPath(L"<video src=\"/r/\u00E4.mp4\" />"), 42);
    EXPECT_EQ(view.lastText, L"<video src=\"/r/\u00E4.mp4\" />");
    EXPECT_EQ(view.lastFlags, 0);
    // An empty text is forwarded like any other, which makes it the second call.
    EXPECT_EQ(holder.NotifyListenerWithPath(CString()), 42);
    EXPECT_TRUE(view.lastText.IsEmpty());
    EXPECT_EQ(view.calls, 2);
    holder.SetTimelineView(nullptr);
    EXPECT_EQ(holder.NotifyListenerWithPath(L"x"), 0);
    // The count stays at 2, so a detached view is no longer called.
    EXPECT_EQ(view.calls, 2);
}

} // namespace
