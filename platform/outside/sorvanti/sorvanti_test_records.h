/*
 * Lets a test struct travel wherever a CSystemDevice pointer is expected. Record() recasts the
 * struct's address and Of() casts it back, while the function table lets module code reach the
 * fields without knowing the real type. InstallTestRecords has to run before code that goes
 * through the installed functions.
 */
#pragma once
// A stand-in for the system's device record in the module's tests: a plain
// value the installed record functions read, copy and clone.

#include "platform/outside/sorvanti/sorvanti.h"

#include <string>
#include <vector>

namespace SorvantiTest {

struct TestRecord {
    struct Bar {
        std::wstring path;
        long videoIn, videoOut, audioIn, audioOut;
    };
    std::wstring path, name;
    unsigned flags = 0;
    std::vector<Bar> bars;

    DunveyDsUtils::CSystemDevice* Record() { return reinterpret_cast<DunveyDsUtils::CSystemDevice*>(this); }
    const DunveyDsUtils::CSystemDevice* Record() const
    {
        return reinterpret_cast<const DunveyDsUtils::CSystemDevice*>(this);
    }
    // Valid only for pointers that came from Record(), since the cast checks nothing.
    static const TestRecord* Of(const DunveyDsUtils::CSystemDevice* device)
    {
        return reinterpret_cast<const TestRecord*>(device);
    }
};

inline const Sorvanti::DeviceRecordFunctions& TestRecordFunctions()
{
    using DunveyDsUtils::CSystemDevice;
    // Entries are matched to the members by position, so their order matters. The strings returned
    // point into the record and last only as long as it does. A clone comes from new and must go
    // back through the delete entry, which must not receive a record on the stack.
    static const Sorvanti::DeviceRecordFunctions functions{
        [](const CSystemDevice* d) { return TestRecord::Of(d)->path.c_str(); },
        [](const CSystemDevice* d) { return TestRecord::Of(d)->name.c_str(); },
        [](const CSystemDevice* d) { return TestRecord::Of(d)->flags; },
        [](const CSystemDevice* from, CSystemDevice* to) {
            *reinterpret_cast<TestRecord*>(to) = *TestRecord::Of(from);
            return true;
        },
        [](const CSystemDevice* d) { return (new TestRecord(*TestRecord::Of(d)))->Record(); },
        [](CSystemDevice* d) { delete reinterpret_cast<TestRecord*>(d); },
        [](const CSystemDevice* d, int level, Sorvanti::CrossbarRoute* route) {
            const TestRecord* r = TestRecord::Of(d);
            // With two bars, levels 0 and 1 succeed; level 2 returns false and leaves the route
            // untouched.
            if (level < 0 || static_cast<size_t>(level) >= r->bars.size())
                return false;
            const TestRecord::Bar& b = r->bars[static_cast<size_t>(level)];
            *route = {b.path.c_str(), b.videoIn, b.videoOut, b.audioIn, b.audioOut};
            return true;
        }};
    return functions;
}

// Installs the test records' functions (once per process).
inline void InstallTestRecords() { Sorvanti::InstallDeviceRecordFunctions(TestRecordFunctions()); }

} // namespace SorvantiTest
