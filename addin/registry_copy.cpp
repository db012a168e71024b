/*
 * Copies a registry key into another by recursion, governed by option bits, a depth limit and a
 * list of sub-key names to skip. The path-based entry opens and checks both ends, installs its
 * settings for the one call and starts the recursion, which copies the values of a key before
 * going into its sub-keys. The handle-based entries go through one gate that asks the user when
 * the object is not ready. A finished run uses the readiness up, so Initialize has to come before
 * each further checked step that should run without a question.
 */
#include "addin/registry_copy.h"

#include "addin/registry_values.h"

#include "platform/ui/message_box.h"
#include "platform/ui/messages.h"
#include "platform/win32/cstring.h"
#include "platform/win32/resources.h"

#include <algorithm>
#include <cwctype>
#include <string>

namespace {

constexpr REGSAM kDestinationAccess = KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE;

constexpr UINT kNotReadyTextId = 10310;
constexpr UINT kNotReadyCaptionId = 10311;
constexpr wchar_t kNotReadyText[] =
    L"Initialize was not called before attempting to copy the registry data.\r\n"
    L"It is highly recommended that Initialize() be called before copying begins, otherwise damage to the "
    L"registry may occur.\r\nDo you wish to continue?";
constexpr wchar_t kNotReadyCaption[] = L"Registry Copy WARNING";

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

// Sorting the excluded names and searching them both rely on this one order, so the two uses must
// stay on the same comparison.
int CompareNoCase(const wchar_t* a, const wchar_t* b)
{
    return Lower(a).compare(Lower(b));
}

// The path without the "\" that may end it, lower-cased.
std::wstring KeyPathForm(const wchar_t* path)
{
    std::wstring text = Lower(path);
    while (!text.empty() && text.back() == L'\\')
        text.pop_back();
    return text;
}

// The destination is the source itself or one of its sub-keys.
bool IsSameOrBelow(const wchar_t* destinationPath, const wchar_t* sourcePath)
{
    const std::wstring destination = KeyPathForm(destinationPath);
    const std::wstring source = KeyPathForm(sourcePath);
    if (destination == source)
        return true;
    // The character after the shared beginning must be a backslash: software\test\sourceolder
    // begins like software\test\source but has an "o" there, so it is another key. The size test
    // comes first, so that there is a character to look at.
    return destination.size() > source.size() && destination.compare(0, source.size(), source) == 0 &&
           destination[source.size()] == L'\\';
}

CString LoadedOr(UINT id, const wchar_t* fallback)
{
    CString text;
    if (!text.LoadString(AfxGetResourceHandle(), id))
        text = fallback;
    return text;
}

} // namespace

QVRegistryCopy::QVRegistryCopy(int maxDepth, int options) : options(options), maxDepth(maxDepth)
{
}

void QVRegistryCopy::Initialize(int newMaxDepth, int newOptions)
{
    maxDepth = newMaxDepth;
    options = newOptions;
    depth = 0;
    ready = 1;
}

int QVRegistryCopy::CopyKey(const wchar_t* sourcePath, const wchar_t* destinationPath, int copyMaxDepth,
                            HKEY sourceRoot, HKEY destinationRoot, int copyOptions, const wchar_t** excludedNames,
                            unsigned excludedCount)
{
    excluded.clear();
    if (!sourcePath || !*sourcePath)
        return kNoSource;
    HKEY source = nullptr;
    if (RegOpenKeyExW(sourceRoot, sourcePath, 0, KEY_READ, &source) != ERROR_SUCCESS)
        return kSourceNotOpened;
    if (!destinationPath || !*destinationPath) {
        RegCloseKey(source);
        return kNoDestination;
    }
    // Tested before the destination is made: a new key below the source would be listed as one of
    // its sub-keys and so be copied into itself.
    if (sourceRoot == destinationRoot && IsSameOrBelow(destinationPath, sourcePath)) {
        RegCloseKey(source);
        return kDestinationInsideSource;
    }
    HKEY destination = nullptr;
    if (RegOpenKeyExW(destinationRoot, destinationPath, 0, kDestinationAccess, &destination) != ERROR_SUCCESS &&
        RegCreateKeyExW(destinationRoot, destinationPath, 0, nullptr, REG_OPTION_NON_VOLATILE, kDestinationAccess,
                        nullptr, &destination, nullptr) != ERROR_SUCCESS) {
        RegCloseKey(source);
        return kDestinationNotOpened;
    }
    if (excludedCount > 0) {
        // A null array, a null entry or an empty entry refuses the whole call. An empty entry
        // would be found in every name by the substring search and exclude all sub-keys.
        bool valid = excludedNames != nullptr;
        for (unsigned i = 0; valid && i < excludedCount; ++i)
            valid = excludedNames[i] && *excludedNames[i];
        if (!valid) {
            RegCloseKey(source);
            RegCloseKey(destination);
            return kBadExcludedName;
        }
        // Only the pointers are copied, so the sort leaves the caller's array in its order, and
        // the texts must stay alive until the call ends.
        excluded.assign(excludedNames, excludedNames + excludedCount);
        std::sort(excluded.begin(), excluded.end(),
                  [](const wchar_t* a, const wchar_t* b) { return CompareNoCase(a, b) < 0; });
    }
    const int savedMaxDepth = maxDepth;
    const int savedOptions = options;
    Initialize(copyMaxDepth, copyOptions);
    const int result = CopyKeyRecursive(source, destination);
    RegCloseKey(source);
    RegCloseKey(destination);
    maxDepth = savedMaxDepth;
    options = savedOptions;
    // The object is left not ready even if it was ready before, so a checked step after this asks
    // unless Initialize comes first.
    ready = 0;
    excluded.clear();
    return result;
}

bool QVRegistryCopy::IsExcluded(const wchar_t* name) const
{
    const bool matchCase = (options & kExcludeMatchCase) != 0;
    if (options & kExcludeWholeName) {
        // The sorted list is walked up to the first entry that does not sort
        // before the name; entries equal to it without regard to case are
        // all looked at.
        for (const wchar_t* entry : excluded) {
            const int order = CompareNoCase(entry, name);
            if (order < 0)
                continue;
            if (order > 0)
                return false;
            // With case regarded, "alpha" and "Alpha" are equal in the sort order, but only the
            // second matches the name "Alpha"; a mismatch in case therefore goes on to the next
            // entry.
            if (!matchCase || std::wstring(entry) == name)
                return true;
        }
        return false;
    }
    const std::wstring text = matchCase ? std::wstring(name) : Lower(name);
    for (const wchar_t* entry : excluded) {
        const std::wstring part = matchCase ? std::wstring(entry) : Lower(entry);
        if (text.find(part) != std::wstring::npos)
            return true;
    }
    return false;
}

int QVRegistryCopy::CopyKeyRecursive(HKEY source, HKEY destination)
{
    if (!source)
        return kNoSource;
    if (!destination)
        return kNoDestination;
    // Values go first, so a key whose sub-keys lie beyond maxDepth still receives its own values.
    // A failure here ends the work on this key before its sub-keys are touched.
    int result = CopyValues(source, destination);
    if (result != kSuccess)
        return result;
    // The key the copy starts from is level 1, so level 257 is refused, with its values already
    // copied. Both ways out below take the count back, which keeps it right for the sibling keys
    // that follow.
    if (++depth > recursionLimit) {
        --depth;
        return kTooDeep;
    }
    // With maxDepth 5, keys at levels 1 to 5 have their sub-keys copied; the call for level 6
    // copies values and stops.
    if (maxDepth == 0 || static_cast<unsigned>(maxDepth) >= depth) {
        const DWORD count = RegistryValues::SubKeyCount(source);
        for (DWORD index = 0; index < count; ++index) {
            std::wstring name;
            if (!RegistryValues::SubKeyName(source, index, name))
                continue;
            if (IsExcluded(name.c_str()))
                continue;
            HKEY sourceSub = nullptr;
            if (RegOpenKeyExW(source, name.c_str(), 0, KEY_READ, &sourceSub) != ERROR_SUCCESS) {
                result = kSourceSubKeyNotOpened;
            } else {
                HKEY destinationSub = nullptr;
                // Without the merge bit, a sub-key the destination already has is passed over with
                // everything below it, and that is no error. It is opened only to learn that it
                // exists.
                if (!(options & kMergeExistingKeys) &&
                    RegOpenKeyExW(destination, name.c_str(), 0, KEY_READ, &destinationSub) == ERROR_SUCCESS) {
                    RegCloseKey(destinationSub);
                    RegCloseKey(sourceSub);
                    continue;
                }
                if (RegCreateKeyExW(destination, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    kDestinationAccess, nullptr, &destinationSub, nullptr) != ERROR_SUCCESS) {
                    result = kDestinationSubKeyNotCreated;
                } else {
                    result = CopyKeyRecursive(sourceSub, destinationSub);
                    RegCloseKey(destinationSub);
                }
                RegCloseKey(sourceSub);
            }
            if (result != kSuccess) {
                // The first failure ends the loop. With three sub-keys, a failure at index 0 or 1
                // becomes kSubKeysIncomplete because others were left undone; at index 2 the
                // original code is returned.
                if (index + 1 < count)
                    result = kSubKeysIncomplete;
                break;
            }
        }
    }
    --depth;
    return result;
}

int QVRegistryCopy::CopyValues(HKEY source, HKEY destination)
{
    if (!(options & kCopyValues))
        return kSuccess;
    DWORD count = 0;
    if (!RegistryValues::ValueCount(source, count))
        return kSuccess;
    const bool overwrite = (options & kOverwriteValues) != 0;
    int result = kSuccess;
    for (DWORD index = 0; index < count; ++index) {
        std::wstring name;
        DWORD size = 0;
        // Passes over the unnamed value, which is handled after the loop, and named values without
        // data; neither counts as a failure.
        if (!RegistryValues::ValueName(source, index, name, &size) || name.empty() || size == 0)
            continue;
        RegistryValues::Value value;
        if (RegistryValues::Read(source, name.c_str(), value) != ERROR_SUCCESS) {
            // The loop goes on after a failed value, so the last failure decides the code
            // returned.
            result = kValueNotRead;
            continue;
        }
        if ((overwrite || !RegistryValues::Exists(destination, name.c_str())) &&
            RegistryValues::Write(destination, name.c_str(), value) != ERROR_SUCCESS)
            result = kValueNotWritten;
    }
    // Copied by the same overwrite rule as the named values. A failed read is no error here, since
    // a key need not have this value.
    RegistryValues::Value defaultValue;
    if (RegistryValues::Read(source, L"", defaultValue) == ERROR_SUCCESS &&
        (overwrite || !RegistryValues::Exists(destination, L"")) &&
        RegistryValues::Write(destination, L"", defaultValue) != ERROR_SUCCESS)
        result = kValueNotWritten;
    return result;
}

int QVRegistryCopy::CopyKeyChecked(HKEY source, HKEY destination)
{
    return Checked(source, destination, &QVRegistryCopy::CopyKeyRecursive);
}

int QVRegistryCopy::CopyValuesChecked(HKEY source, HKEY destination)
{
    return Checked(source, destination, &QVRegistryCopy::CopyValues);
}

int QVRegistryCopy::Checked(HKEY source, HKEY destination, int (QVRegistryCopy::*step)(HKEY, HKEY))
{
    const bool wasReady = ready != 0;
    if (!wasReady) {
        const CString text = LoadedOr(kNotReadyTextId, kNotReadyText);
        const CString caption = LoadedOr(kNotReadyCaptionId, kNotReadyCaption);
        // Only a Yes goes on: No, the default, and a box that could not be shown decline.
        if (MessageBox(nullptr, text, caption, MB_YESNO | MB_DEFBUTTON2 | MB_ICONWARNING) != IDYES)
            return kDeclinedWithoutInitialize;
    }
    if (!source)
        return kNoSource;
    if (!destination)
        return kNoDestination;
    int result = (this->*step)(source, destination);
    // Only success is replaced; a failing step keeps its own code even after a Yes. The returns
    // above leave ready as it was, so a null handle does not use it up.
    if (!wasReady && result == kSuccess)
        result = kDoneWithoutInitialize;
    ready = 0;
    return result;
}
