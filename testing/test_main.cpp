// GoogleTest main shared by every test executable: each test runs with a
// fresh VORLANE_ROOT that is removed when the test ends. Tests and the
// programs they start keep the embedded devices and the headless display
// unless a test says otherwise: a recorder started on a desktop would take
// the desktop's.

#include "testing/child_process.h"
#include "testing/process_guard.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>
#include <clocale>
#include <cstdlib>
#include <memory>

#ifdef VORLANE_UBSAN_SUPPRESSIONS
// The sanitizer tree's suppressions of undefined-behaviour reports
// (cmake/ubsan.supp), for each test program and, through the environment
// main sets, for the programs it starts.
#define VORLANE_UBSAN_OPTIONS "suppressions=" VORLANE_UBSAN_SUPPRESSIONS ":print_stacktrace=1"
extern "C" const char* __ubsan_default_options() { return VORLANE_UBSAN_OPTIONS; }
#endif
#ifdef VORLANE_TSAN_SUPPRESSIONS
// The thread sanitizer tree's suppressions (cmake/tsan.supp), alike.
#define VORLANE_TSAN_OPTIONS "suppressions=" VORLANE_TSAN_SUPPRESSIONS
extern "C" const char* __tsan_default_options() { return VORLANE_TSAN_OPTIONS; }
#endif

namespace {

class FreshRootListener : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { m_root = std::make_unique<Vorlane::Testing::TempRoot>(); }
    void OnTestEnd(const ::testing::TestInfo&) override { m_root.reset(); }

private:
    std::unique_ptr<Vorlane::Testing::TempRoot> m_root;
};

} // namespace

int main(int argc, char** argv)
{
    Vorlane::Testing::GuardProcessTree(argv);
    std::setlocale(LC_ALL, "");
#ifdef VORLANE_UBSAN_OPTIONS
    ::setenv("UBSAN_OPTIONS", VORLANE_UBSAN_OPTIONS, 0);
#endif
#ifdef VORLANE_TSAN_OPTIONS
    ::setenv("TSAN_OPTIONS", VORLANE_TSAN_OPTIONS, 0);
#endif
    ::setenv("VORLANE_DISPLAY", "headless", 0);
    ::setenv("VORLANE_DEVICES", "embedded", 0);
    ::setenv("VORLANE_SCREEN", "embedded", 0);
    if (int code = 0; Vorlane::Testing::RunChildMainIfAsked(argc, argv, code))
        return code;
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshRootListener);
    return RUN_ALL_TESTS();
}
