/*
 * Checks that the scope changes number formatting for its own thread and puts it back, also when
 * scopes are nested, and that an unknown name changes nothing. The decimal mark printed by
 * snprintf shows which locale is in force.
 */
#include "foundation/util/locale_scope.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

std::string Formatted(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

// A locale with a decimal comma, built into the test's root.
bool MakeGermanLocale()
{
    // The locale is compiled into the test's folder, so the system needs only the source files and
    // the localedef tool, not an installed German locale.
    std::filesystem::path path = Vorlane::Testing::CurrentRoot() / "locale";
    std::filesystem::create_directories(path);
    std::string folder = path.string();
    std::string command = "localedef -i de_DE -f UTF-8 '" + folder + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return false;
    ::setenv("LOCPATH", folder.c_str(), 1);
    // A trial load: localedef can succeed while the C library still can't find the result through
    // LOCPATH.
    locale_t probe = ::newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
    if (probe == nullptr)
        return false;
    ::freelocale(probe);
    return true;
}

TEST(LocaleScope, ChangesOnlyTheCallingThreadForItsLifetime)
{
    if (!MakeGermanLocale())
        GTEST_SKIP() << "no de_DE locale source or localedef";
    ASSERT_EQ(Formatted(1.5), "1.5");
    {
        QVXUtl::CLocaleScope german(L"de_DE.UTF-8");
        EXPECT_EQ(Formatted(1.5), "1,5");
        std::string elsewhere;
        // A thread started inside the scope still formats with the process's global locale.
        std::thread other([&] { elsewhere = Formatted(1.5); });
        other.join();
        EXPECT_EQ(elsewhere, "1.5");
        {
            QVXUtl::CLocaleScope c(L"C");
            // 2.25 is exact in binary, so the tie rounds to the even digit and gives 2.2.
            EXPECT_EQ(Formatted(2.25), "2.2");
        }
        EXPECT_EQ(Formatted(1.5), "1,5");
    }
    EXPECT_EQ(Formatted(1.5), "1.5");
    ::unsetenv("LOCPATH");
}

TEST(LocaleScope, UnknownLocaleLeavesTheLocale)
{
    // A null argument only queries the thread's current locale.
    locale_t before = ::uselocale(static_cast<locale_t>(nullptr));
    {
        QVXUtl::CLocaleScope unknown(L"xx_NOWHERE.nothing");
        EXPECT_EQ(::uselocale(static_cast<locale_t>(nullptr)), before);
        EXPECT_EQ(Formatted(0.5), "0.5");
    }
    EXPECT_EQ(::uselocale(static_cast<locale_t>(nullptr)), before);
}

} // namespace
