#pragma once
// NativeTogglery: feature switches for the programs of the suite.
//
// A provider answers switches by name. Defaults registered through any provider
// belong to the process and outlive it. The provider "RegistryProvider" reads
// the REG_DWORD value <name> under Software\Vorlane\Features\<program> (the
// executable's name without extension), in HKEY_CURRENT_USER first, then in
// HKEY_LOCAL_MACHINE; nonzero is true. Without such a value the answer is the
// registered default, and a switch never registered is false. Every query reads
// the registry again. Other provider names answer defaults only. Names compare
// without regard to case. Any thread may call.

#define TOGGLERY_API __attribute__((visibility("default")))

namespace Togglery {

class TOGGLERY_API Provider {
public:
    // asynchronous has no effect.
    Provider(const wchar_t* name, bool asynchronous);
    ~Provider();
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;

    // Registers (or replaces) the process's default for a switch.
    void registerFeature(const wchar_t* name, bool defaultValue);
    // The switch's current value.
    bool isFeatureEnabled(const wchar_t* name) const;

private:
    bool m_readsRegistry;
};

} // namespace Togglery
