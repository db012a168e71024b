// What the post-recording page shows, against reviewed pictures: the normal
// page, the test recording's reduced page and the portable edition's page,
// each over the first frame of a short recording. Headless, and on an X
// display whose screen must show exactly what the page renders.

#include "recorder/app/views/post_recorder_resources.h"
#include "recorder/app/views/post_recorder_test_support.h"

#include "platform/mfc/mfc_test_support.h"
#include "testing/golden.h"

#include <gtest/gtest.h>

#include <cstdlib>

using PostPageTest::PostPageFixture;
using PostPageTest::TestPostRecorderView;

namespace {

struct Look {
    const char* name;
    bool testRecording;
    bool portable;
};

constexpr Look kLooks[] = {
    {"post_recorder_normal", false, false},
    {"post_recorder_test", true, false},
    {"post_recorder_portable", false, true},
};

class PostRecordingPageLook : public PostPageFixture {
protected:
    // The page of that kind, loaded, paused on the first frame and painted.
    TestPostRecorderView* Settle(const Look& look)
    {
        communicator.profiles.Add(CProfileCacheData{L"Lectures", 7, true, true});
        current.title = L"Week 3: Sorting";
        current.description = L"Merge sort and quicksort, with the exercises.";
        TestPostRecorderView* page = ShowPostPage(look.testRecording, true, look.portable);
        EXPECT_TRUE(WaitUntilLoaded(page)) << look.name;
        if (!page)
            return nullptr;
        IMoviePreview* preview = page->GetPreview();
        EXPECT_TRUE(PumpUntil([&] { return preview && preview->IsReady() && !preview->IsRunning(); })) << look.name;
        // The caret would blink into the picture.
        ::SetFocus(page->playPauseButton.m_hWnd);
        page->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        // The renderer paints the frame on its own thread: the render settles
        // once the preview's middle shows the first frame's colour.
        CRect previewRect;
        page->GetDlgItem(IDC_POST_PREVIEW)->GetWindowRect(&previewRect);
        page->ScreenToClient(&previewRect);
        const CPoint middle = previewRect.CenterPoint();
        BYTE rgb[3];
        EngineTesting::ScreenFrameRgb(0, rgb);
        Ui::Test::Image last;
        int same = 0;
        EXPECT_TRUE(PumpUntil([&] {
            MfcTest::Pump();
            const Ui::Test::Image now = Ui::Test::RenderWindow(page->m_hWnd);
            const COLORREF shown = now.At(middle.x, middle.y);
            const bool framed = shown != CLR_INVALID && std::abs(GetRValue(shown) - rgb[0]) < 24 &&
                                std::abs(GetGValue(shown) - rgb[1]) < 24 && std::abs(GetBValue(shown) - rgb[2]) < 24;
            same = framed && !last.Empty() && Ui::Test::CountDifferentPixels(now, last) == 0 ? same + 1 : 0;
            last = now;
            return same >= 3;
        })) << look.name << ": the first frame is shown";
        return page;
    }
};

} // namespace

#ifndef VORLANE_POST_LOOK_ON_X

TEST_F(PostRecordingPageLook, EachKindShowsItsReviewedPicture)
{
    UseScreenFile();
    for (const Look& look : kLooks) {
        TestPostRecorderView* page = Settle(look);
        ASSERT_TRUE(page) << look.name;
        Vorlane::Testing::ExpectMatchesGolden(page->m_hWnd, VORLANE_POST_GOLDEN_DIR, look.name, {24, 0.01});
    }
}

#else

TEST_F(PostRecordingPageLook, DISABLED_ShownOnTheDisplayAsRendered)
{
    UseScreenFile();
    for (const Look& look : kLooks) {
        TestPostRecorderView* page = Settle(look);
        ASSERT_TRUE(page) << look.name;
        Vorlane::Testing::ExpectDisplayShows(page->m_hWnd, VORLANE_POST_GOLDEN_DIR, look.name, {24, 0.01});
    }
}

TEST(PostRecordingPageOnX, TheDisplayShowsTheReviewedPictures)
{
    Vorlane::Testing::ExpectPassesOnX("PostRecordingPageLook.DISABLED_ShownOnTheDisplayAsRendered");
}

#endif
