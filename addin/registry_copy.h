#pragma once
// Copies a registry key with its values and sub-keys into another key, with
// options for merging, overwriting, a depth limit and sub-keys to skip.
// Results are the codes below; keys opened by a step are closed on every path.

#include "platform/win32/registry.h"

#include <vector>

class QVRegistryCopy {
public:
    // Option bits.
    static constexpr int kCopyValues = 1;          // without it only keys are made
    static constexpr int kMergeExistingKeys = 2;   // descend into existing destination sub-keys
    static constexpr int kOverwriteValues = 4;     // replace destination values of the same name
    static constexpr int kExcludeWholeName = 8;    // an excluded name must equal the sub-key's (else: contained in it)
    static constexpr int kExcludeMatchCase = 16;   // compare excluded names with regard to case

    // Result codes.
    static constexpr int kSuccess = 0;
    static constexpr int kNoSource = 1;
    static constexpr int kNoDestination = 2;
    static constexpr int kBadExcludedName = 3;
    static constexpr int kSourceNotOpened = 4;
    static constexpr int kDestinationNotOpened = 5;
    static constexpr int kSourceSubKeyNotOpened = 6;
    static constexpr int kDestinationSubKeyNotCreated = 7;
    static constexpr int kSubKeysIncomplete = 8;
    static constexpr int kValueNotRead = 9;
    static constexpr int kValueNotWritten = 11;
    static constexpr int kDestinationInsideSource = 12;
    static constexpr int kDoneWithoutInitialize = 13;
    static constexpr int kDeclinedWithoutInitialize = 14;
    static constexpr int kTooDeep = 15;

    // maxDepth 0: no limit; else the key levels below the source whose
    // sub-keys are copied.
    explicit QVRegistryCopy(int maxDepth = 0, int options = 0);
    virtual ~QVRegistryCopy() = default;

    void Initialize(int maxDepth, int options);

    // sourceRoot\sourcePath into destinationRoot\destinationPath (opened, or
    // made), with this depth limit, these options and these excluded sub-key
    // names for this call; the object's own settings are restored after it.
    // 12 when both roots are one handle and the destination path is the
    // source path or lies below it.
    int CopyKey(const wchar_t* sourcePath, const wchar_t* destinationPath, int maxDepth, HKEY sourceRoot,
                HKEY destinationRoot, int options, const wchar_t** excluded = nullptr, unsigned excludedCount = 0);
    int CopyKeyRecursive(HKEY source, HKEY destination);
    int CopyValues(HKEY source, HKEY destination);

    // The steps on keys the caller opened, with the object's own settings.
    // On an object not made ready by construction or Initialize the user is
    // asked first (No gives 14; a step that then succeeds gives 13).
    int CopyKeyChecked(HKEY source, HKEY destination);
    int CopyValuesChecked(HKEY source, HKEY destination);

    bool IsReady() const { return ready != 0; }

private:
    int Checked(HKEY source, HKEY destination, int (QVRegistryCopy::*step)(HKEY, HKEY));
    bool IsExcluded(const wchar_t* name) const;

    int ready = 1;
    unsigned depth = 0;
    unsigned recursionLimit = 256;
    int options = 0;
    int maxDepth = 0;
    std::vector<const wchar_t*> excluded; // sorted without regard to case; not owned
};
