// A module planted as Sorvanti.so where a library search would look (the
// search path, the working folder): loading it leaves "planted-module-loaded"
// in the root, and it serves no class.

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

__attribute__((constructor)) void MarkLoaded()
{
    if (const char* root = std::getenv("VORLANE_ROOT"))
        std::ofstream(std::string(root) + "/planted-module-loaded") << "loaded\n";
}

} // namespace

extern "C" __attribute__((visibility("default"))) long DllGetClassObject(const void*, const void*, void** object)
{
    if (object)
        *object = nullptr;
    return static_cast<long>(0x80004005L); // E_FAIL
}
