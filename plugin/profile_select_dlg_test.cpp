// The profile dialog with a real controller against a scripted uploader on
// the pipe: the profile list and its layouts, the Submit rule, what Submit
// keeps, and Log out.
#include "plugin/profile_select_dlg.h"

#include "plugin/call_thread.h"
#include "plugin/controller.h"
#include "plugin/controller_test_support.h"
#include "plugin/plugin_strings.h"
#include "plugin/resources/plugin_resources.h"

#include "foundation/util/window_utils.h"
#include "platform/mfc/win_app.h"
#include "platform/shell/launch.h"
#include "platform/ui/dialogs/dialog.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/test_api.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"
#include "recorder/upload/cached_login.h"
#include "recorder/upload/upload_test_support.h"
#include "testing/golden.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace YarbekPlugin {
namespace {

using RecorderUploadTest::FakeUploaderPipe;
using RecorderUploadTest::ReceivedRequest;
using namespace std::chrono_literals;

// The reply lists Seminars before Lectures while the list test expects Lectures first, so a combo
// that kept the order of the reply would fail.
constexpr wchar_t kTwoProfiles[] = L"<rsp stat=\"ok\"><profileList><profile title=\"Seminars\" id=\"s-2\"/>"
                                   L"<profile title=\"Lectures\" id=\"l-1\"/></profileList></rsp>";
constexpr wchar_t kOneProfile[] = L"<rsp stat=\"ok\"><profileList><profile title=\"Lectures\" id=\"l-1\"/>"
                                  L"</profileList></rsp>";
// An empty list is still a good reply: the dialog then offers only the decide-later entry, whose
// profile id is "-1".
constexpr wchar_t kNoProfile[] = L"<rsp stat=\"ok\"><profileList></profileList></rsp>";
// Answers GetLoginType when a run wants browser sign-in; an empty reply stands for the other
// method.
constexpr wchar_t kBrowserLoginType[] =
    L"<VorlaneLogin><Enabled>true</Enabled><LoginPage>https://s.example/Login</LoginPage></VorlaneLogin>";
// The address already has a query, so the sign-out flag has to be joined to it with an ampersand;
// the Log out test compares the whole string.
constexpr wchar_t kLoginUrl[] = L"https://s.example/Login?apiKey=K-1";

std::wstring TextOf(HWND window)
{
    // The extra character is room for the terminator that GetWindowTextW writes. The second resize
    // cuts the string to the count really copied, so an empty window gives an empty string.
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

HWND Item(HWND dialog, int id) { return ::GetDlgItem(dialog, id); }

// Reads the entries by index, in the order the combo shows them, so comparing the result with a
// vector checks the sorting as well as the contents.
std::vector<std::wstring> ListItems(HWND combo)
{
    std::vector<std::wstring> items;
    const int count = static_cast<int>(::SendMessageW(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        // CB_GETLBTEXTLEN does not count the terminator that CB_GETLBTEXT writes, hence one more
        // character here and the cut to the returned length afterwards.
        std::wstring text(static_cast<std::size_t>(::SendMessageW(combo, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
        text.resize(static_cast<std::size_t>(
            ::SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()))));
        items.push_back(text);
    }
    return items;
}

// CB_SETCURSEL does not notify the parent, so the CBN_SELCHANGE is sent by hand; without it the
// dialog would not learn of the new choice. The index counts in the sorted list: with two profiles
// 0 is the prompt, 1 Lectures, 2 Seminars and 3 the decide-later entry.
void Select(HWND dialog, int index)
{
    const HWND combo = Item(dialog, IDC_PROFILE_LIST);
    ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_PROFILE_LIST, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
}

// Sends the button's notification straight to the dialog and returns when the handler has
// finished. The button itself is bypassed, so this works even while it is disabled and does not
// toggle a check box.
void Press(HWND dialog, int id)
{
    ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(Item(dialog, id)));
}

bool Enabled(HWND dialog, int id) { return ::IsWindowEnabled(Item(dialog, id)) != FALSE; }
// IsWindowVisible also wants the parents to be visible, so the answer means something only while
// the dialog itself is on the screen.
bool Visible(HWND dialog, int id) { return ::IsWindowVisible(Item(dialog, id)) != FALSE; }
RECT PlaceOf(HWND dialog, int id) { return GetChildWindowRect(dialog, Item(dialog, id)); }

// The uploader's side: the profile list, the sign-in method and the alive poll.
FakeUploaderPipe::Script Uploader(const wchar_t* profiles, bool browserSignIn = false)
{
    // Captures by value because the script is used after this function has returned. The profiles
    // pointer is kept, not the text, so it must point to something that lives as long as the pipe,
    // such as the constants above.
    return [profiles, browserSignIn](const ReceivedRequest& request) {
        if (request.taskName == L"GetUserProfilesRecordSettings")
            return FakeUploaderPipe::Reply(profiles);
        if (request.taskName == L"GetLoginType")
            return FakeUploaderPipe::Reply(browserSignIn ? kBrowserLoginType : L"");
        if (request.taskName == L"IsManagerAlive")
            return FakeUploaderPipe::Reply(L"Alive");
        // Other tasks get an empty reply, so a call that a test does not care about is still
        // answered.
        return FakeUploaderPipe::Reply(L"");
    };
}

// What one run of the dialog saw and left behind.
struct Seen {
    // The fields down to profileId, except this one, are taken before act runs; the stored texts
    // are read after the dialog has closed.
    INT_PTR result = 0;
    std::vector<std::wstring> items;
    // Also the value of CB_ERR, so a combo without a selection reads the same as a run that
    // recorded nothing.
    int selectedIndex = -1;
    bool listShown = false;
    bool labelShown = false;
    bool submitEnabled = false;
    bool checked = false;
    std::wstring title;
    std::wstring account;
    CString profileId;
    CString storedTitle;
    CString storedDescription;
};

// What the host and the uploader bring to one run. The tests fill it by position, as in {profiles,
// title, description, browserSignIn}, so the order of the fields matters.
struct Production {
    const wchar_t* profiles = kTwoProfiles;
    CString title;       // the host's
    CString description; // the host's
    bool browserSignIn = false;
};

// Run drives one complete dialog: it prepares a controller, waits in the modal loop for the first
// results, takes a snapshot, lets the test act and then reads what the controller kept. The clock
// mode and AllowAnyTitleCharacters are global, so SetUp and TearDown put them back around each
// test.
class ProfileSelectDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterPluginStrings(nullptr);
        // Set before any dialog runs, because the 720p choice is read and written through the
        // application's profile, which this key locates.
        app.SetRegistryKey(L"Brisolt\\Editor");
        Win32::SetManualTicks(true); // the uploader polls the dialog queues never fall due
        AllowAnyTitleCharacters = 0;
    }
    void TearDown() override
    {
        // Repeated here because a test may leave the switch at 1, and the next user of the global
        // may be outside this fixture.
        AllowAnyTitleCharacters = 0;
        Win32::ResetClock();
    }

    // Runs the dialog for production; act runs in its loop once the list is
    // filled and the account shown, and closes the dialog (Cancel when it
    // leaves it open).
    Seen Run(const Production& production, const std::function<void(HWND, Controller&)>& act)
    {
        // Declared before the controller and so destroyed after it: the call thread has an
        // uploader to talk to for as long as the controller exists.
        FakeUploaderPipe pipe(Uploader(production.profiles, production.browserSignIn));
        Seen seen;
        Controller controller;
        controller.LoginUrl() = kLoginUrl;
        controller.MetaData().title = production.title;
        controller.MetaData().description = production.description;
        controller.QueueCall(std::make_unique<CallGetLoginTypeRecord>());
        // The user name queued here is what the callback below waits to see in the account field.
        controller.QueueUseSavedLogin(L"ann", L"ann@x.example", L"CODE-1", L"Ann");
        // The sign-in method is known before the dialog, as after the preparing dialog.
        PluginTest::PumpUntil([&] {
            // When browserSignIn is false the second condition can hold before any reply has come,
            // so the empty queue is needed too.
            return controller.QueuedKinds().empty() && controller.IsBrowserSignIn() == production.browserSignIn;
        });
        {
            CProfileSelectDlg dialog(&controller, nullptr);
            // Shared with the callback, which outlives this run when the dialog
            // closed before its loop was idle.
            const auto state = std::make_shared<std::pair<Seen*, const std::function<void(HWND, Controller&)>*>>(
                &seen, &act);
            // A copy of the pointer is captured, not a reference to a local. It may dangle in a
            // late callback, which is why state->first is tested before the pointer is used.
            Controller* const owner = &controller;
            Ui::Test::RunInNextModalLoop([state, owner](HWND window) {
                if (!state->first)
                    return;
                Seen& out = *state->first;
                // The results arrive as messages to the dialog, so this wait has to pump them. A
                // filled list alone is not enough, since the account name comes from another call.
                PluginTest::PumpUntil([&] {
                    return ::SendMessageW(Item(window, IDC_PROFILE_LIST), CB_GETCOUNT, 0, 0) > 0 &&
                           TextOf(Item(window, IDC_PROFILE_ACCOUNT)) == L"ann";
                });
                // The snapshot is complete before act runs, so it shows what the dialog chose by
                // itself and not the effect of the test's clicks.
                out.items = ListItems(Item(window, IDC_PROFILE_LIST));
                const HWND list = Item(window, IDC_PROFILE_LIST);
                out.selectedIndex = static_cast<int>(::SendMessageW(list, CB_GETCURSEL, 0, 0));
                // Needs both: a list that is hidden or merely disabled counts as not shown.
                out.listShown = Visible(window, IDC_PROFILE_LIST) && Enabled(window, IDC_PROFILE_LIST);
                out.labelShown = Visible(window, IDC_PROFILE_LABEL);
                out.submitEnabled = Enabled(window, IDC_PROFILE_SUBMIT);
                out.checked = ::SendMessageW(Item(window, IDC_PROFILE_SEND_AS_720P), BM_GETCHECK, 0, 0) == BST_CHECKED;
                out.title = TextOf(Item(window, IDC_PROFILE_TITLE));
                out.account = TextOf(Item(window, IDC_PROFILE_ACCOUNT));
                out.profileId = owner->ProfileId();
                (*state->second)(window, *owner);
                if (::IsWindow(window))
                    ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
            });
            seen.result = dialog.DoModal();
            // Disarms a callback that is still waiting. A later modal loop could otherwise run it
            // with pointers to the locals of this run.
            state->first = nullptr;
        }
        // Read only now because Submit writes the texts back to the controller; after Cancel they
        // are still the host's.
        seen.storedTitle = controller.MetaData().title;
        seen.storedDescription = controller.MetaData().description;
        controller.StopCallThread();
        return seen;
    }

    // Googletest builds a new fixture object for each test, so this application exists before
    // SetUp gives it a registry key and is not shared between tests.
    CWinApp app{L"OvantaPlugin"};
};

// Each case opens two dialogs, one with the case's profiles and one without a controller, and
// compares the places of the rows. With two profiles no row may move; with one or none the rows
// must close the gap that the hidden profile row leaves.
TEST_F(ProfileSelectDialog, ListsTheProfilesAndLaysOutTheRowsForOneOrMore)
{
    const struct Case {
        const char* name;
        const wchar_t* profiles;
        std::vector<std::wstring> items;
        bool listShown;
        const wchar_t* selectedId; // right after the list was filled
    } cases[] = {
        {"two profiles",
         kTwoProfiles,
         {L"Select a profile...", L"Lectures", L"Seminars", L"Upload and Decide Later"},
         true,
         L""},
        {"one profile", kOneProfile, {L"Lectures"}, false, L"l-1"},
        {"no profile", kNoProfile, {L"Upload and Decide Later"}, false, L"-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Row 0 is the profile label. The checks below address the others by fixed index: 1 title
        // label, 2 title, 3 description label, 4 description, 5 check box. A new row in the array
        // shifts these numbers.
        constexpr int kRows = 6;
        RECT template_[kRows]{};
        RECT moved[kRows]{};
        const int rows[kRows] = {IDC_PROFILE_LABEL,       IDC_PROFILE_TITLE_LABEL, IDC_PROFILE_TITLE,
                                 IDC_PROFILE_DESCRIPTION_LABEL, IDC_PROFILE_DESCRIPTION, IDC_PROFILE_SEND_AS_720P};
        int units[9]{}; // vertical dialog units in pixels
        const Seen seen = Run({c.profiles, L"Week 1", L"", false}, [&](HWND window, Controller&) {
            for (int i = 0; i < kRows; ++i)
                moved[i] = PlaceOf(window, rows[i]);
            for (int n = 0; n < 9; ++n) {
                // MapDialogRect turns the bottom edge from dialog units into pixels for the
                // dialog's own font. With a font whose vertical base unit is 16, n = 2, 3 and 8
                // give 4, 6 and 16 pixels, so the expected gaps follow the font.
                RECT rect{0, 0, 0, n};
                ::MapDialogRect(window, &rect);
                units[n] = rect.bottom;
            }
        });
        // Where the template puts the rows (the dialog as created).
        {
            // Without a controller no profile list arrives, so nothing triggers the one-profile
            // layout and the rows stay where they were created.
            CProfileSelectDlg fresh(nullptr, nullptr);
            Ui::Test::RunInNextModalLoop([&](HWND window) {
                for (int i = 0; i < kRows; ++i)
                    template_[i] = PlaceOf(window, rows[i]);
                ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
            });
            // Returns after the callback has filled template_, which the checks below need.
            fresh.DoModal();
        }
        EXPECT_EQ(seen.items, c.items);
        // The first entry is selected in each case: the prompt, the sole profile, or the
        // decide-later entry.
        EXPECT_EQ(seen.selectedIndex, 0);
        EXPECT_EQ(seen.listShown, c.listShown);
        EXPECT_EQ(seen.labelShown, c.listShown);
        // The prompt stands for no profile, so its id is empty, while a sole entry is taken at
        // once with its own id.
        EXPECT_EQ(seen.profileId, CString(c.selectedId));
        EXPECT_EQ(seen.account, L"ann");
        if (c.listShown) {
            for (int i = 0; i < kRows; ++i)
                EXPECT_EQ(CRect(moved[i]), CRect(template_[i])) << "row " << rows[i] << " stays";
            continue;
        }
        const RECT& label = moved[1];
        const RECT& title = moved[2];
        const RECT& descriptionLabel = moved[3];
        const RECT& description = moved[4];
        const RECT& check = moved[5];
        EXPECT_EQ(label.top, template_[0].top) << "the title row takes the profile row's place";
        EXPECT_EQ(title.top, label.bottom + units[2]);
        EXPECT_EQ(descriptionLabel.top, title.bottom + units[8]);
        EXPECT_EQ(description.top, descriptionLabel.bottom + units[2]);
        // The bottom edge stays while the top moves up, so this field takes up the height that the
        // hidden row frees, and the check box below it needs no new place.
        EXPECT_EQ(description.bottom, template_[4].bottom) << "the description grows taller";
        EXPECT_LT(description.top, template_[4].top);
        EXPECT_EQ(check.top, description.bottom + units[3]);
        // Starts at 1 because row 0 is hidden in this layout. The move is purely vertical: the
        // left and right edges stay, and so does the height of each row except the description.
        for (int i = 1; i < kRows; ++i) {
            EXPECT_EQ(moved[i].left, template_[i].left);
            EXPECT_EQ(moved[i].right, template_[i].right);
            if (rows[i] != IDC_PROFILE_DESCRIPTION) {
                EXPECT_EQ(moved[i].bottom - moved[i].top, template_[i].bottom - template_[i].top) << "row " << rows[i];
            }
        }
    }
}

// Submit needs two things at once, a selection other than the prompt and a title that is not the
// placeholder. The cases switch one of them at a time. The last one types the placeholder's word
// in another case, which must count as a real title, so a comparison that ignores case would fail.
TEST_F(ProfileSelectDialog, SubmitNeedsARealProfileAndARealTitle)
{
    const struct Case {
        const char* name;
        const wchar_t* profiles;
        const wchar_t* hostTitle;
        // An index for Select, so it counts in the sorted list; 2 is Seminars although the reply
        // names it first.
        int select;          // -1: leave the selection
        const wchar_t* type; // typed into the title field afterwards; null: nothing
        bool before;         // Submit enabled before typing
        bool after;
    } cases[] = {
        {"host title, prompt selected", kTwoProfiles, L"Week 1", -1, nullptr, false, false},
        {"host title, profile chosen", kTwoProfiles, L"Week 1", 2, nullptr, true, true},
        {"host title, back to the prompt", kTwoProfiles, L"Week 1", 0, nullptr, false, false},
        {"host title, decide later", kTwoProfiles, L"Week 1", 3, nullptr, true, true},
        {"one profile, host title at once", kOneProfile, L"Week 1", -1, nullptr, true, true},
        {"placeholder only", kOneProfile, L"", -1, nullptr, false, false},
        {"placeholder, then typed", kTwoProfiles, L"", 1, L"Intro", false, true},
        {"placeholder typed in another case", kOneProfile, L"", -1, L"rEQUIRED", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool before = false, after = false;
        std::wstring shownTitle;
        const Seen seen = Run({c.profiles, c.hostTitle, L"", false}, [&](HWND window, Controller&) {
            if (c.select >= 0)
                Select(window, c.select);
            before = Enabled(window, IDC_PROFILE_SUBMIT);
            if (c.type) {
                ::SetFocus(Item(window, IDC_PROFILE_TITLE));
                // The typing goes to the focused title field. The final text must equal the typed
                // text alone, so the placeholder has to be gone by the time the first character
                // arrives.
                Ui::Test::TypeText(c.type);
                Ui::Test::PumpMessages();
            }
            after = Enabled(window, IDC_PROFILE_SUBMIT);
            shownTitle = TextOf(Item(window, IDC_PROFILE_TITLE));
        });
        // With no title from the host the field starts with the placeholder, which a plain read of
        // the window text returns like any other text.
        EXPECT_EQ(seen.title, *c.hostTitle ? std::wstring(c.hostTitle) : std::wstring(L"Required"));
        // Compares addresses, not texts, which works because the cases use the constant itself.
        // The snapshot dates from before Select, when the prompt is still selected.
        EXPECT_FALSE(seen.submitEnabled && c.profiles == kTwoProfiles) << "never with the prompt selected";
        EXPECT_EQ(before, c.before);
        EXPECT_EQ(after, c.after);
        if (c.type) {
            EXPECT_EQ(shownTitle, c.type);
        }
    }
}

TEST_F(ProfileSelectDialog, EnterOrSubmitWithoutARealTitleKeepsTheDialogOpen)
{
    // Enter arrives as IDOK and the button as its own id. Both are sent directly to the dialog, so
    // the disabled button does not stop them and the handlers must check the title themselves.
    for (const int command : {IDOK, static_cast<int>(IDC_PROFILE_SUBMIT)}) {
        SCOPED_TRACE(command);
        bool open = false;
        const Seen seen = Run({kOneProfile, L"", L"", false}, [&](HWND window, Controller&) {
            ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(command, BN_CLICKED), 0);
            Ui::Test::PumpMessages();
            open = ::IsWindowVisible(window) != FALSE;
        });
        EXPECT_TRUE(open);
        // This comes from the Cancel that Run posts at the end, so neither command has ended the
        // dialog with a result of its own.
        EXPECT_EQ(seen.result, IDCANCEL);
        EXPECT_TRUE(seen.storedTitle.IsEmpty()) << "the placeholder is never a title";
    }
}

// Two steps are checked together: characters that are not allowed are dropped, then the rest is
// escaped for XML. In the second case the title loses the slash, the colon and both quotes, which
// leaves "ab c". The description loses the line break and the ampersand, so "one" and "two" join
// and two spaces remain, while the apostrophes are allowed and come out as entities.
TEST_F(ProfileSelectDialog, SubmitKeepsTheTextsFilteredAndEscaped)
{
    const struct Case {
        const char* name;
        int anyCharacters;
        const wchar_t* title;
        const wchar_t* description;
        const wchar_t* storedTitle;
        const wchar_t* storedDescription;
    } cases[] = {
        {"plain", 0, L"Week 1", L"Basics", L"Week 1", L"Basics"},
        {"invalid characters removed", 0, L"a/b: \"c\"", L"one\r\ntwo & 'three'", L"ab c",
         L"onetwo  &apos;three&apos;"},
        {"any character allowed", 1, L"R&D <1>", L"'x' & \"y\"", L"R&amp;D &lt;1&gt;",
         L"&apos;x&apos; &amp; &quot;y&quot;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the dialog is created, so the host's texts are also shown under this rule.
        // With 1 nothing is dropped and only the escaping remains.
        AllowAnyTitleCharacters = c.anyCharacters;
        const Seen seen = Run({kOneProfile, c.title, c.description, false}, [&](HWND window, Controller&) {
            Press(window, IDC_PROFILE_SUBMIT);
        });
        EXPECT_EQ(seen.result, IDOK);
        EXPECT_EQ(seen.storedTitle, CString(c.storedTitle));
        EXPECT_EQ(seen.storedDescription, CString(c.storedDescription));
    }
}

// The order matters: the first loop needs a profile with nothing stored, and each later step
// starts from what the step before it has stored.
TEST_F(ProfileSelectDialog, TheSendAs720pChoiceIsKeptAndIsTheNextDefault)
{
    // Submit stores 0 or 1, so the default of -1 tells a missing value from an unchecked box. The
    // cast is needed because GetProfileInt returns an unsigned number.
    const auto stored = [&] { return static_cast<int>(app.GetProfileInt(kSendAs720pSection, kSendAs720pValue, -1)); };
    // Nothing stored: the default follows the sign-in method.
    for (const bool browser : {false, true}) {
        SCOPED_TRACE(browser);
        const Seen seen = Run({kOneProfile, L"Week 1", L"", browser}, [](HWND, Controller&) {});
        EXPECT_EQ(seen.checked, browser);
        EXPECT_EQ(stored(), -1) << "Cancel keeps nothing";
    }
    // Each Submit stores the box; the next run starts as stored, whatever the method.
    const struct Step {
        // Traced through: with nothing stored, browser sign-in starts checked and a click stores
        // 0. The second run starts unchecked in spite of browser sign-in. In the third a click
        // stores 1, and the fourth starts checked although the method would say unchecked.
        bool browser;
        bool click; // toggle the box before Submit
        bool startsChecked;
        int stores;
    } steps[] = {
        {true, true, true, 0},
        {true, false, false, 0},
        {false, true, false, 1},
        {false, false, true, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.stores);
        const Seen seen = Run({kOneProfile, L"Week 1", L"", step.browser}, [&](HWND window, Controller&) {
            // BM_CLICK makes the box toggle itself; Press would only send the notification and
            // leave the check mark as it was.
            if (step.click)
                ::SendMessageW(Item(window, IDC_PROFILE_SEND_AS_720P), BM_CLICK, 0, 0);
            Press(window, IDC_PROFILE_SUBMIT);
        });
        EXPECT_EQ(seen.result, IDOK);
        EXPECT_EQ(seen.checked, step.startsChecked);
        EXPECT_EQ(stored(), step.stores);
    }
}

// Besides the cleared login and the opened page, this covers a clash between two threads: the call
// thread is handing a finished poll to the dialog while Log out runs. The handler for that poll
// must still be able to queue its successor, or the two threads would wait for each other.
TEST_F(ProfileSelectDialog, LogOutClearsTheSignInOpensTheSignOutPageAndDropsTheCredentials)
{
    Win32::LaunchRecorder launches;
    // The starting values are the opposite of what is expected at the end, so a step that does not
    // run makes the test fail.
    bool savedBefore = false, savedAfter = true;
    bool handlerQueued = false;
    CString userAfter = L"?";
    CString urlAfter;
    {
        Seen seen;
        FakeUploaderPipe pipe(Uploader(kTwoProfiles));
        Controller controller;
        controller.LoginUrl() = kLoginUrl;
        CCachedLogin saved;
        saved.userName = L"ann";
        saved.email = L"ann@x.example";
        saved.authCode = L"CODE-1";
        controller.SaveLogin(saved);
        CCachedLogin loaded;
        // Shows that there is a saved login to clear; without this the later check could pass on
        // an empty store.
        savedBefore = controller.LoadSavedLogin(loaded);
        controller.QueueUseSavedLogin(L"ann", L"ann@x.example", L"CODE-1", L"Ann");
        CProfileSelectDlg dialog(&controller, nullptr);
        // Also set to the failing values: if the callback does not run, handlerQueued stays false.
        bool queuedBefore = true, queuedAfter = false;
        Ui::Test::RunInNextModalLoop([&](HWND window) {
            PluginTest::PumpUntil(
                [&] { return ::SendMessageW(Item(window, IDC_PROFILE_LIST), CB_GETCOUNT, 0, 0) > 0; });
            // A finished poll is being handed to the dialog when Log out starts
            // (this thread serves nothing meanwhile): its handler queues the next
            // poll while Log out holds the lock.
            controller.QueueCall(std::make_unique<CallIsManagerAliveRecord>());
            // Looks at the requests the uploader has received, which needs no messages and so does
            // not let the dialog handle the poll too early.
            const auto polled = [&] {
                const auto requests = pipe.Requests();
                return std::any_of(requests.begin(), requests.end(),
                                   [](const ReceivedRequest& r) { return r.taskName == L"IsManagerAlive"; });
            };
            // Sleeps instead of pumping, because pumping would deliver the finished poll before
            // Log out is pressed. The limit of five seconds keeps a lost request from hanging the
            // test.
            for (const auto limit = std::chrono::steady_clock::now() + 5s;
                 !polled() && std::chrono::steady_clock::now() < limit;)
                std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(200ms); // the call thread reaches its send
            const auto alivePolls = [&] {
                const auto kinds = controller.QueuedKinds();
                return std::count(kinds.begin(), kinds.end(), CallIsManagerAlive);
            };
            // The count is 0 here, since the poll has left the queue and its handler has not yet
            // run. Finding exactly 1 right after Press means that the handler ran inside Log out.
            queuedBefore = alivePolls() > 0;
            Press(window, IDC_PROFILE_LOG_OUT);
            queuedAfter = alivePolls() == 1;
        });
        seen.result = dialog.DoModal();
        EXPECT_EQ(seen.result, CProfileSelectDlg::kLoggedOut);
        handlerQueued = !queuedBefore && queuedAfter;
        controller.StopCallThread(); // runs the sign-out first
        // Read after the call thread has stopped, when the sign-out has run, and before the block
        // destroys the controller.
        userAfter = controller.Service().GetUserName();
        urlAfter = controller.LoginUrl();
        CCachedLogin after;
        savedAfter = controller.LoadSavedLogin(after);
    }
    EXPECT_TRUE(savedBefore);
    EXPECT_FALSE(savedAfter) << "the saved sign-in is cleared";
    EXPECT_TRUE(app.GetProfileString(L"Ovanta", L"UserName", L"").IsEmpty());
    EXPECT_TRUE(handlerQueued) << "the poll handed over during Log out queued its successor there";
    EXPECT_TRUE(userAfter.IsEmpty()) << "the sign-out call ran";
    EXPECT_EQ(urlAfter, CString(kLoginUrl) + L"&logout=true");
    const auto opened = launches.Launches();
    // An assertion that ends the test, because the next lines index the first launch.
    ASSERT_EQ(opened.size(), 1u);
    ASSERT_FALSE(opened[0].arguments.empty());
    EXPECT_EQ(opened[0].arguments[0], std::wstring(kLoginUrl) + L"&logout=true");
}

// Hands finished records to the dialog by message, as the call thread would, and compares the
// queue before and after. Polls that must go on are queued again; a known endpoint ends its poll,
// and a record without a user name leaves the account as it was.
TEST_F(ProfileSelectDialog, TakesEveryResultAndQueuesTheNextPollsOnlyWhereDue)
{
    const auto userName = [](const wchar_t* name) {
        auto record = std::make_unique<CallGetUserNameRecord>();
        record->userName = std::make_unique<CString>(name);
        return std::unique_ptr<IBaseCalls>(std::move(record));
    };
    const auto endpoint = [](const wchar_t* address) {
        auto record = std::make_unique<CallGetLastEndpointRecord>();
        record->endpoint = address;
        return std::unique_ptr<IBaseCalls>(std::move(record));
    };
    const struct Case {
        const char* name;
        std::function<std::unique_ptr<IBaseCalls>()> make;
        // CallUpload can serve as the mark for none because no case here expects the dialog to
        // queue an upload.
        PluginCallType queued; // the kind the dialog queues in answer; CallUpload: none
        const wchar_t* account;
    } cases[] = {
        {"alive poll", [] { return std::unique_ptr<IBaseCalls>(std::make_unique<CallIsManagerAliveRecord>()); },
         CallIsManagerAlive, L"ann"},
        {"no endpoint yet", [&] { return endpoint(L""); }, CallGetLastEndpoint, L"ann"},
        {"endpoint known", [&] { return endpoint(L"https://s.example/"); }, CallUpload, L"ann"},
        {"user name", [&] { return userName(L"bob & co"); }, CallUpload, L"bob & co"},
        {"user name missing", [] { return std::unique_ptr<IBaseCalls>(std::make_unique<CallGetUserNameRecord>()); },
         CallUpload, L"ann"},
        {"restart uploads", [] { return std::unique_ptr<IBaseCalls>(std::make_unique<CallRestartUploadsRecord>()); },
         CallUpload, L"ann"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LRESULT taken = 0;
        std::vector<PluginCallType> added;
        std::wstring account;
        Run({kOneProfile, L"Week 1", L"", false}, [&](HWND window, Controller& controller) {
            const auto before = controller.QueuedKinds();
            // The release gives the record to the dialog, which has to delete it; the pointer must
            // not be used here afterwards.
            taken = ::SendMessageW(window, WM_PLUGIN_CALL_DONE, reinterpret_cast<WPARAM>(c.make().release()), 0);
            Ui::Test::PumpMessages();
            const auto after = controller.QueuedKinds();
            // New calls are taken to be those past the old length. The call thread may have
            // removed some meanwhile, so the start is limited to the new size: with 2 before and 1
            // after it is 1, which is the end, and nothing counts as added.
            added.assign(after.begin() + static_cast<std::ptrdiff_t>(std::min(before.size(), after.size())),
                         after.end());
            account = TextOf(Item(window, IDC_PROFILE_ACCOUNT));
        });
        EXPECT_EQ(taken, 1) << "the dialog owns every record it gets";
        EXPECT_EQ(added, c.queued == CallUpload ? std::vector<PluginCallType>{} : std::vector{c.queued});
        // The name with an ampersand must read back unchanged, neither doubled nor shortened.
        EXPECT_EQ(account, c.account);
    }
}

TEST_F(ProfileSelectDialog, HoveringSubmitShowsItsToolTip)
{
    FakeUploaderPipe pipe(Uploader(kOneProfile));
    Controller controller;
    controller.MetaData().title = L"Week 1";
    CProfileSelectDlg dialog(&controller, nullptr);
    // The mouse moves go through the dialog's own loop, which hands them to
    // the tool tip; each step runs when that loop is idle again.
    struct Hover {
        std::wstring shown;
        int steps = 0;
    };
    const auto hover = std::make_shared<Hover>();
    // The callback registers itself again for the next idle moment, so it holds step by reference;
    // step must stay alive until DoModal has returned.
    std::function<void(HWND)> step = [hover, &step](HWND window) {
        if (!::IsWindow(window))
            return;
        // The first pass waits until Submit is enabled and moves the mouse to its centre. Later
        // passes only advance the manual clock, since the tool tip's delay would not run out by
        // itself.
        if (hover->steps == 0) {
            PluginTest::PumpUntil([&] { return ::IsWindowEnabled(Item(window, IDC_PROFILE_SUBMIT)) != FALSE; });
            RECT submit{};
            ::GetWindowRect(Item(window, IDC_PROFILE_SUBMIT), &submit);
            Ui::Test::MoveMouse((submit.left + submit.right) / 2, (submit.top + submit.bottom) / 2);
        } else {
            Ui::Test::AdvanceTicks(200);
        }
        // Tool tips are top-level windows and other windows may have some too, so the search goes
        // through them until it finds a visible one owned by this dialog.
        for (HWND tip = ::FindWindowExW(nullptr, nullptr, TOOLTIPS_CLASS, nullptr); tip && hover->shown.empty();
             tip = ::FindWindowExW(nullptr, tip, TOOLTIPS_CLASS, nullptr)) {
            if (::IsWindowVisible(tip) && ::GetWindow(tip, GW_OWNER) == window) {
                TTTOOLINFOW tool{};
                tool.cbSize = sizeof(tool);
                tool.hwnd = window;
                // The tool is identified by the dialog together with the button's handle, so both
                // must match the way the tool tip registered it.
                tool.uId = reinterpret_cast<UINT_PTR>(Item(window, IDC_PROFILE_SUBMIT));
                wchar_t text[128] = {};
                tool.lpszText = text;
                ::SendMessageW(tip, TTM_GETTEXTW, 128, reinterpret_cast<LPARAM>(&tool));
                hover->shown = text;
            }
        }
        // Gives up at the 21st pass. The first moved the mouse and the other 20 advanced the clock
        // by 200 each, so the tip has 4000 ticks to appear before the dialog is closed and the
        // comparison fails.
        if (!hover->shown.empty() || ++hover->steps > 20)
            ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
        else
            Ui::Test::RunInNextModalLoop(step);
    };
    Ui::Test::RunInNextModalLoop(step);
    dialog.DoModal();
    controller.StopCallThread();
    EXPECT_EQ(hover->shown, L"Send presentation to the Vorlane Ovanta Server.");
}

// The first picture has the full layout with the host's texts, the second the moved rows with the
// placeholder and browser sign-in.
TEST_F(ProfileSelectDialog, MatchesTheReviewedPicturesOfBothLayouts)
{
    const struct Case {
        const char* golden;
        Production production;
    } cases[] = {
        {"profile_select_two_profiles", {kTwoProfiles, L"Week 1 - Introduction", L"The first lecture.", false}},
        {"profile_select_one_profile", {kOneProfile, L"", L"", true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        Run(c.production, [&](HWND window, Controller&) {
            // Lets pending paint messages finish, so that the picture shows the dialog fully
            // drawn.
            Ui::Test::PumpMessages();
            Vorlane::Testing::ExpectMatchesGolden(window, VORLANE_PLUGIN_GOLDEN_DIR, c.golden);
        });
    }
}

// Goes through Controller::SelectProfile instead of creating the dialog here, so it checks that
// the application's main window becomes the owner and that the dialog's result is passed back.
TEST_F(ProfileSelectDialog, SelectProfileRunsTheDialogOverTheMainWindow)
{
    FakeUploaderPipe pipe(Uploader(kOneProfile));
    CWnd mainWindow;
    ASSERT_TRUE(mainWindow.CreateEx(0, L"STATIC", L"Editor", WS_OVERLAPPEDWINDOW, 10, 10, 300, 200, nullptr, nullptr));
    const HWND mainHwnd = mainWindow.m_hWnd;
    app.m_pMainWnd = &mainWindow;
    HWND owner = nullptr;
    int result = 0;
    {
        Controller controller;
        controller.MetaData().title = L"Week 1";
        Ui::Test::RunInNextModalLoop([&](HWND window) {
            // Submit is enabled only once the sole profile has arrived and been selected, so
            // pressing it earlier would leave the dialog open.
            PluginTest::PumpUntil([&] { return ::IsWindowEnabled(Item(window, IDC_PROFILE_SUBMIT)) != FALSE; });
            owner = ::GetWindow(window, GW_OWNER);
            Press(window, IDC_PROFILE_SUBMIT);
        });
        result = controller.SelectProfile();
        controller.StopCallThread();
    }
    // The window is a local of this test, so the application must drop its pointer before the
    // window goes away.
    app.m_pMainWnd = nullptr;
    mainWindow.DestroyWindow();
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(owner, mainHwnd);
}

} // namespace
} // namespace YarbekPlugin
