#pragma once
// Stand-in for the Tallybird analytics library: the tb functions, with the
// library's result codes, and no network. Every call is recorded with its
// arguments and result, in the process and as a line of
// <root>/tallybird/calls.log; tests can script any result.
//
// Results: 1 success; -5 no configuration yet; -6 configuration already
// made; -7 not started (events and sessions); -9 unknown instance or
// missing text. tbStop of any live instance succeeds.

#include <cstdint>
#include <string>
#include <vector>

using TB_INSTANCE = std::int32_t;

#define TB_OK 1
#define TB_FUNCTION_NOT_AVAIL (-1)
#define TB_CONN_ERROR (-2)
#define TB_AUTH_FAILURE (-3)
#define TB_SERVER_ERROR (-4)
#define TB_CONFIG_NOT_CREATED (-5)
#define TB_CONFIG_ALREADY_CREATED (-6)
#define TB_NOT_STARTED (-7)
#define TB_INVALID_PARAMETER (-9)
#define TB_INTERNAL_ERROR (-99)

extern "C" {
TB_INSTANCE tbCreateInstance();
int tbDestroyInstance(TB_INSTANCE instance);
int tbCreateConfig(TB_INSTANCE instance, const wchar_t* serverUrl, const wchar_t* productId,
                   const wchar_t* version, const wchar_t* build, int reserved);
int tbSetFilePath(TB_INSTANCE instance, const wchar_t* path);
int tbSetProductEdition(TB_INSTANCE instance, const wchar_t* edition);
int tbSetProductLanguage(TB_INSTANCE instance, const wchar_t* language);
int tbStart(TB_INSTANCE instance, int reserved);
int tbStop(TB_INSTANCE instance, int reserved);
int tbSessionStart(TB_INSTANCE instance, int reserved);
int tbSessionStop(TB_INSTANCE instance, int reserved);
int tbEventTrack(TB_INSTANCE instance, const wchar_t* category, const wchar_t* event, int reserved1,
                 int reserved2);
int tbEventTrackNum(TB_INSTANCE instance, const wchar_t* category, const wchar_t* event, double value,
                    int reserved1, int reserved2);
int tbEventTrackTxt(TB_INSTANCE instance, const wchar_t* category, const wchar_t* event, const wchar_t* text,
                    int reserved1, int reserved2);
}

namespace Tallybird {

struct Call {
    std::string function;               // "tbStart"
    std::vector<std::string> arguments; // as logged: numbers, "quoted" texts, null
    int result = 0;

    // The log line: tbStart(1, 0) -> 1
    std::string Line() const;
};

// The calls of this process since the last Reset, in order.
std::vector<Call> Calls();
// The function names of Calls().
std::vector<std::string> CallNames();

// The next calls of function return these results, one each, before it works
// normally again; the call has no other effect. A scripted tbCreateInstance
// result other than 0 becomes a working instance with that number.
void ScriptResults(const std::string& function, std::vector<int> results);

// Instances created and not yet destroyed.
int LiveInstances();

// Forgets instances, calls and scripts (not the log file).
void Reset();

} // namespace Tallybird
