/*
 * Parses a frame title by trying the exact titles first, then the elapsed-time form, then the page
 * titles with a user. Each form is matched in full before the result is filled in, so a near miss
 * returns the defaults with kind Unknown.
 */
#include "tools/recorder-demo/demo_titles.h"

#include <cwctype>

namespace RecorderDemo {
namespace {

constexpr wchar_t kRecorder[] = L"Vorlane Ovanta Recorder";
constexpr wchar_t kReview[] = L"Vorlane Ovanta Recorder Review";
constexpr wchar_t kSelfHosted[] = L" (Self-Hosted)";
constexpr wchar_t kDash[] = L" \u2014 ";
constexpr wchar_t kNotLoggedIn[] = L"Not Logged In";

// A text shorter than head compares unequal, so no length check is needed.
bool StartsWith(const std::wstring& text, const std::wstring& head) { return text.compare(0, head.size(), head) == 0; }

// "[hh:mm:ss] " at the start: the seconds, or -1.
int Elapsed(const std::wstring& title, std::wstring* text)
{
    // The length test comes first and keeps the fixed indexes in range.
    if (title.size() < 11 || title[0] != L'[' || title[3] != L':' || title[6] != L':' || title[9] != L']'
        || title[10] != L' ')
        return -1;
    int parts[3];
    for (int i = 0; i < 3; ++i) {
        // The digit pairs start at 1, 4 and 7, stepping over the colons.
        const wchar_t a = title[1 + 3 * i], b = title[2 + 3 * i];
        if (!std::iswdigit(a) || !std::iswdigit(b))
            return -1;
        parts[i] = (a - L'0') * 10 + (b - L'0');
    }
    if (parts[1] > 59 || parts[2] > 59)
        return -1;
    *text = title.substr(1, 8);
    // "[01:02:03] " gives 3600 + 120 + 3 = 3723.
    return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

} // namespace

FrameTitle ReadFrameTitle(const std::wstring& title)
{
    FrameTitle result;
    if (title == kRecorder) {
        result.kind = TitleKind::Opening;
        return result;
    }
    if (title == L"Stopped") {
        result.kind = TitleKind::Stopped;
        return result;
    }
    std::wstring elapsed;
    if (const int seconds = Elapsed(title, &elapsed); seconds >= 0) {
        const std::wstring rest = title.substr(11);
        if (rest == L"Recording..." || rest == L"Paused") {
            result.kind = rest == L"Paused" ? TitleKind::Paused : TitleKind::Recording;
            result.elapsedSeconds = seconds;
            result.elapsedText = elapsed;
        }
        return result;
    }
    std::wstring rest;
    TitleKind kind = TitleKind::Unknown;
    // Has to be tried before kRecorder, which is a prefix of it.
    if (StartsWith(title, kReview)) {
        kind = TitleKind::Review;
        rest = title.substr(std::wstring(kReview).size());
    } else if (StartsWith(title, kRecorder)) {
        kind = TitleKind::Start;
        rest = title.substr(std::wstring(kRecorder).size());
    } else {
        return result;
    }
    bool selfHosted = false;
    if (StartsWith(rest, kSelfHosted)) {
        selfHosted = true;
        rest = rest.substr(std::wstring(kSelfHosted).size());
    }
    // A title without the dash, or with nothing after it, stays Unknown; kind and selfHosted are
    // copied only past this point.
    if (!StartsWith(rest, kDash) || rest.size() == std::wstring(kDash).size())
        return result;
    rest = rest.substr(std::wstring(kDash).size());
    result.kind = kind;
    result.selfHosted = selfHosted;
    // Leaves user empty when nobody is signed in.
    if (rest != kNotLoggedIn)
        result.user = rest;
    return result;
}

} // namespace RecorderDemo
