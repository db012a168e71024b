// Accelerator tables compiled in and made at run time, and the key messages
// that TranslateAccelerator turns into commands.
#include "platform/ui/accelerators.h"

#include "platform/ui/hotkeys.h"
#include "platform/ui/test_api.h"
#include "platform/ui/ui.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Built during static initialisation, so the resource is registered before the tests run. The two
// F6 entries differ only in FSHIFT, so telling 503 from 504 depends on modifiers being matched
// exactly.
const Ui::AcceleratorResource g_table(4321, {
    {FVIRTKEY | FALT, 'S', 501},
    {FVIRTKEY | FCONTROL, VK_INSERT, 502},
    {FVIRTKEY | FSHIFT, VK_F6, 503},
    {FVIRTKEY, VK_F6, 504},
    {FVIRTKEY | FALT, 'S', 505},   // shadowed by the first
});

// Holds the whole wParam, so a test checks the 1 in the high word along with the command: command
// 501 arrives as 0x101F5.
std::vector<WPARAM> g_acceleratorCommands;

LRESULT AcceleratorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND) {
        g_acceleratorCommands.push_back(wParam);
        return 0;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

// Gives each test a visible popup with the foreground and the focus, so that injected keys are
// directed at it.
class Accelerators : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_acceleratorCommands.clear();
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &AcceleratorProc;
        wc.lpszClassName = L"AcceleratorTestWindow";
        // Runs before each test, while the class outlives the test that first registered it. The
        // result is therefore not checked; the assertion on the window below catches a real
        // failure.
        RegisterClassEx(&wc);
        window = CreateWindowEx(0, L"AcceleratorTestWindow", L"Keys", WS_POPUP | WS_VISIBLE, 10, 10, 200, 100,
                                nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        SetForegroundWindow(window);
        SetFocus(window);
    }
    void TearDown() override { DestroyWindow(window); }

    // Presses the key and runs every key message of the queue through the
    // table, the way a message loop does; the commands it gave.
    std::vector<WPARAM> Press(HACCEL table, UINT key, UINT modifiers)
    {
        // Cleared here as well as in SetUp, because one test presses many keys and each result
        // must hold that press alone.
        g_acceleratorCommands.clear();
        Ui::Test::PressKey(key, modifiers);
        MSG msg{};
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // A message that gave a command goes no further. Passing it to TranslateMessage as
            // well could produce a character from the same key press. Everything else in the queue
            // is dispatched as usual.
            if (!TranslateAccelerator(window, table, &msg)) {
                TranslateMessage(&msg);
                DispatchMessage(&msg);
            }
        }
        return g_acceleratorCommands;
    }

    HWND window = nullptr;
};

TEST_F(Accelerators, ACompiledTableTurnsItsKeysIntoCommands)
{
    const HACCEL table = LoadAccelerators(nullptr, MAKEINTRESOURCE(4321));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(LoadAccelerators(nullptr, MAKEINTRESOURCE(4321)), table) << "one handle per table";
    // All 5 entries count, including the shadowed one: decoding keeps duplicates, and only the
    // search order decides between them.
    EXPECT_EQ(CopyAcceleratorTable(table, nullptr, 0), 5);

    struct Case {
        UINT key;
        UINT modifiers;
        std::vector<WPARAM> commands;
    };
    // 'S' alone lacks Alt and 'S' with Alt and Control has one modifier too many, so neither gives
    // a command. Alt+S gives 501 once and not 505 as well, since the search stops at the first
    // match.
    const Case cases[] = {
        {'S', MOD_ALT, {MAKEWPARAM(501, 1)}},
        {'S', 0, {}},
        {'S', MOD_ALT | MOD_CONTROL, {}},
        {VK_INSERT, MOD_CONTROL, {MAKEWPARAM(502, 1)}},
        {VK_F6, MOD_SHIFT, {MAKEWPARAM(503, 1)}},
        {VK_F6, 0, {MAKEWPARAM(504, 1)}},
        {'Q', MOD_ALT, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Press(table, c.key, c.modifiers), c.commands) << c.key << " with " << c.modifiers;
}

TEST_F(Accelerators, TablesThatDoNotExistOrAreNotTheCallersStayOut)
{
    EXPECT_EQ(LoadAccelerators(nullptr, MAKEINTRESOURCE(4322)), nullptr);
    const HACCEL loaded = LoadAccelerators(nullptr, MAKEINTRESOURCE(4321));
    EXPECT_FALSE(DestroyAcceleratorTable(loaded)) << "a compiled table is not freed";
    MSG msg{window, WM_KEYDOWN, 'S', 0, 0, {}};
    // Each of these three calls returns on its null argument, before the table is looked up or the
    // message read.
    EXPECT_EQ(TranslateAccelerator(window, nullptr, &msg), 0);
    EXPECT_EQ(TranslateAccelerator(nullptr, loaded, &msg), 0);
    EXPECT_EQ(TranslateAccelerator(window, loaded, nullptr), 0);
}

TEST_F(Accelerators, ARunTimeTableMatchesCharactersAndIsFreed)
{
    // Without FVIRTKEY these entries match characters, so the messages below can be built by hand
    // and no key state matters.
    const ACCEL entries[] = {{0, L'x', 601}, {FALT, L'y', 602}};
    const HACCEL table = CreateAcceleratorTable(entries, 2);
    ASSERT_NE(table, nullptr);
    MSG plain{window, WM_CHAR, L'x', 0, 0, {}};
    MSG sys{window, WM_SYSCHAR, L'y', 0, 0, {}};
    // The character fits the first entry, but WM_SYSCHAR implies Alt and that entry has no FALT.
    MSG wrong{window, WM_SYSCHAR, L'x', 0, 0, {}};
    EXPECT_EQ(TranslateAccelerator(window, table, &plain), 1);
    EXPECT_EQ(TranslateAccelerator(window, table, &sys), 1);
    EXPECT_EQ(TranslateAccelerator(window, table, &wrong), 0);
    // SendMessage has already run the window procedure by the time it returns, so no message loop
    // is needed here. The message that did not match added nothing.
    EXPECT_EQ(g_acceleratorCommands, (std::vector<WPARAM>{MAKEWPARAM(601, 1), MAKEWPARAM(602, 1)}));
    ACCEL copy[2]{};
    EXPECT_EQ(CopyAcceleratorTable(table, copy, 2), 2);
    EXPECT_EQ(copy[1].cmd, 602);
    EXPECT_TRUE(DestroyAcceleratorTable(table));
    // The handle has left the map, so the same message that matched before now gives 0.
    EXPECT_EQ(TranslateAccelerator(window, table, &plain), 0);
    EXPECT_EQ(CreateAcceleratorTable(entries, 0), nullptr);
}

} // namespace
