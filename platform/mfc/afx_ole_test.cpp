// The framework's OLE: AfxOleInit makes a fresh thread a single-threaded
// apartment once and refuses one of the multithreaded apartment, leaving it
// as it was; the application's end undoes it; the application locks of a
// module state count up and down, never below zero.

#include "platform/com/apartment.h"
#include "platform/mfc/afx_ole.h"
#include "platform/mfc/module_state.h"
#include "platform/mfc/win_app.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

template <class Body>
void OnFreshThread(Body body)
{
    std::thread(body).join();
}

TEST(AfxOle, InitMakesAFreshThreadAnApartmentOnceAndTermUndoesIt)
{
    OnFreshThread([] {
        EXPECT_EQ(Com::CurrentApartment(), Com::Apartment::None);
        EXPECT_TRUE(AfxOleInit());
        EXPECT_EQ(Com::CurrentApartment(), Com::Apartment::SingleThreaded);
        EXPECT_TRUE(AfxOleInit()) << "a second call keeps the first";
        AfxOleTerm();
        EXPECT_EQ(Com::CurrentApartment(), Com::Apartment::None) << "undone once, for both calls";
        AfxOleTerm();
        EXPECT_EQ(Com::CurrentApartment(), Com::Apartment::None);
    });
    // A thread that was already a single-threaded apartment keeps its own count.
    OnFreshThread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_TRUE(AfxOleInit());
        AfxOleTerm();
        EXPECT_EQ(Com::CurrentApartment(), Com::Apartment::SingleThreaded);
        CoUninitialize();
        EXPECT_EQ(Com::CurrentApartment(), Com::Apartment::None);
    });
}

TEST(AfxOle, InitRefusesAThreadOfTheMultithreadedApartmentAndLeavesNothing)
{
    OnFreshThread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_FALSE(AfxOleInit());
        EXPECT_EQ(Com::CurrentApartment(), Com::Apartment::MultiThreaded);
        AfxOleTerm(); // nothing of the framework's to undo
        EXPECT_EQ(Com::CurrentApartment(), Com::Apartment::MultiThreaded);
        CoUninitialize();
        EXPECT_EQ(Com::CurrentApartment(), Com::Apartment::None) << "one CoUninitialize ends it: nothing was added";
        EXPECT_TRUE(AfxOleInit()) << "the same thread, out of the apartment, can start again";
        AfxOleTerm();
    });
}

TEST(AfxOle, TheApplicationsEndUndoesItsThreadsOle)
{
    OnFreshThread([] {
        CWinApp app(L"OleApp");
        ASSERT_TRUE(AfxOleInit());
        app.ExitInstance();
        EXPECT_EQ(Com::CurrentApartment(), Com::Apartment::None);
        app.ExitInstance();
        EXPECT_EQ(Com::CurrentApartment(), Com::Apartment::None);
    });
}

TEST(AfxOle, LocksCountInTheCurrentModuleStateAndNeverBelowZero)
{
    EXPECT_TRUE(AfxOleCanExitApp());
    AfxOleUnlockApp(); // without a lock: logged, nothing changes
    EXPECT_TRUE(AfxOleCanExitApp());
    AfxOleLockApp();
    AfxOleLockApp();
    EXPECT_FALSE(AfxOleCanExitApp());
    {
        // A module's state keeps a count of its own.
        AFX_MODULE_STATE moduleState;
        moduleState.m_bDLL = TRUE;
        AFX_MANAGE_STATE(&moduleState);
        EXPECT_TRUE(AfxOleCanExitApp());
        AfxOleLockApp();
        EXPECT_FALSE(AfxOleCanExitApp());
        AfxOleUnlockApp();
        EXPECT_TRUE(AfxOleCanExitApp());
    }
    AfxOleUnlockApp();
    EXPECT_FALSE(AfxOleCanExitApp());
    AfxOleUnlockApp();
    EXPECT_TRUE(AfxOleCanExitApp());
    AfxOleUnlockApp();
    EXPECT_EQ(AfxGetModuleState()->m_nObjectCount.load(), 0);
    AfxOleLockApp();
    EXPECT_FALSE(AfxOleCanExitApp()) << "one lock after an extra unlock still counts";
    AfxOleUnlockApp();
    EXPECT_TRUE(AfxOleCanExitApp());
}

} // namespace
