#pragma once
// The resolution restriction switch a media source manager hands to the
// camera configurations and groups it makes: while set, only frame sizes
// whose sides are multiples of 4 are chosen.

struct IResolutionRestrictions {
    virtual bool GetResolutionRestricted() = 0;
    virtual void SetResolutionRestricted(bool restricted) = 0;

protected:
    ~IResolutionRestrictions() = default;
};
