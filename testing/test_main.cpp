// GoogleTest main shared by every test executable: each test runs with a
// fresh VORLANE_ROOT that is removed when the test ends.

#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>
#include <clocale>
#include <memory>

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
    std::setlocale(LC_ALL, "");
    if (int code = 0; Vorlane::Testing::RunChildMainIfAsked(argc, argv, code))
        return code;
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshRootListener);
    return RUN_ALL_TESTS();
}
