/*
 * Finds COM classes declared in assembly manifests, so that they can be used without being
 * registered. The first lookup loads the application's manifest and gathers its classes and those
 * of the assemblies it depends on into one list; later lookups by CLSID or ProgID search that
 * list. One mutex guards the shared state, loading included. SetApplicationManifest discards the
 * list, so the next lookup loads the new manifest.
 */
#include "platform/com/manifest.h"

#include "platform/com/activation.h"
#include "platform/win32/text.h"
#include "platform/xml/bounded_xml.h"

#include <log4cxx/logger.h>
#include <tinyxml.h>

#include <cwctype>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

log4cxx::LoggerPtr ManifestLog() { return log4cxx::Logger::getLogger("Com.Manifest"); }

// The application's manifest is depth 0. One at depth 16 still contributes its classes, but its
// own dependencies are not followed.
constexpr int kMaxDepth = 16;

struct State {
    std::mutex mutex;
    std::string application; // empty: the program's (a string: a path's parts tag their pointers)
    bool loaded = false;
    std::vector<Com::ManifestClass> classes;
};

// The first call creates the state; C++ makes that safe when several threads arrive together.
State& TheState()
{
    static State* state = new State; // outlives static destructors in modules
    return *state;
}

// The running program's path with ".manifest" appended: /opt/app/tool gives
// /opt/app/tool.manifest. Empty when the link cannot be read, which EnsureLoaded takes as having
// no manifest.
fs::path ProgramManifest()
{
    std::string buffer(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0)
        return {};
    // readlink writes no terminating null; the length it returns is what ends the text.
    buffer.resize(static_cast<std::size_t>(n));
    return fs::path(buffer + ".manifest");
}

// Changes A to Z only and does not depend on the locale, so assembly names compare alike in any
// environment.
std::string LowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Element names without a namespace prefix.
bool IsNamed(const TiXmlElement* element, const char* name)
{
    // "asmv1:file" and "file" both match "file"; the prefix is dropped without checking which
    // namespace it stands for.
    const std::string value = element->ValueStr();
    const std::size_t colon = value.find(':');
    return (colon == std::string::npos ? value : value.substr(colon + 1)) == name;
}

// Visits direct children only, in document order; deeper levels need a nested call.
template <class Visit>
void ForEachChild(const TiXmlElement* parent, const char* name, Visit visit)
{
    for (const TiXmlElement* child = parent->FirstChildElement(); child; child = child->NextSiblingElement())
        if (IsNamed(child, name))
            visit(child);
}

// A missing attribute and an empty one look the same to callers.
std::string Attribute(const TiXmlElement* element, const char* name)
{
    const char* value = element->Attribute(name);
    return value ? value : "";
}

struct Identity {
    std::string name;
    std::string version;
};

// The first assemblyIdentity with a name counts; later ones are ignored. The result is empty when
// there is none.
Identity IdentityOf(const TiXmlElement* parent)
{
    Identity identity;
    ForEachChild(parent, "assemblyIdentity", [&](const TiXmlElement* element) {
        if (identity.name.empty()) {
            identity.name = Attribute(element, "name");
            identity.version = Attribute(element, "version");
        }
    });
    return identity;
}

// The manifest's root element, or null (logged) when it cannot be read.
const TiXmlElement* Load(const fs::path& path, TiXmlDocument& document)
{
    const BoundedXml::Result loaded = BoundedXml::LoadFile(document, path.string());
    if (loaded.outcome == BoundedXml::Outcome::Unreadable) {
        LOG4CXX_DEBUG(ManifestLog(), "Load(): no manifest " << path.string());
        return nullptr;
    }
    const TiXmlElement* root = document.RootElement();
    if (!loaded || !root || !IsNamed(root, "assembly")) {
        LOG4CXX_WARN(ManifestLog(), "Load(): " << path.string()
                                          << " is no assembly manifest: " << BoundedXml::Describe(loaded, document));
        return nullptr;
    }
    return root;
}

// Adds the classes of one manifest, then recurses into its dependencies. A manifest's own classes
// thus come before those of its dependencies, and since lookups take the first match, they win
// when a CLSID or ProgID is declared twice. File names are relative to the manifest's folder.
void Collect(const fs::path& path, const TiXmlElement* assembly, int depth, std::set<std::string>& bound,
             std::vector<Com::ManifestClass>& classes)
{
    const fs::path folder = path.parent_path();
    ForEachChild(assembly, "file", [&](const TiXmlElement* file) {
        std::wstring name = Win32::WideFromUtf8(Attribute(file, "name"));
        // Manifests may use Windows separators: "sub\a.dll" becomes "sub/a.dll".
        for (wchar_t& c : name)
            if (c == L'\\')
                c = L'/';
        if (name.empty())
            return;
        fs::path module;
        try {
            module = Com::ResolveModulePath((folder / fs::path(name)).wstring());
        } catch (const fs::filesystem_error&) {
            // Wide paths convert through the C library's locale, which may not
            // hold the name's characters (or the bytes are no UTF-8 at all).
            LOG4CXX_WARN(ManifestLog(), "Collect(): " << path.string() << ": the file name \"" << Attribute(file, "name")
                                                 << "\" is no usable path; its classes are left out");
            return;
        }
        ForEachChild(file, "comClass", [&](const TiXmlElement* comClass) {
            Com::ManifestClass entry;
            const std::wstring clsid = Win32::WideFromUtf8(Attribute(comClass, "clsid"));
            // A bad class identifier costs that one class; the file's other classes are still
            // taken.
            if (FAILED(CLSIDFromString(clsid.c_str(), &entry.clsid)) || IsEqualCLSID(entry.clsid, CLSID_NULL)) {
                LOG4CXX_WARN(ManifestLog(), "Collect(): " << path.string() << ": bad clsid \"" << Attribute(comClass, "clsid")
                                                     << "\"");
                return;
            }
            entry.file = module;
            entry.threadingModel = Win32::WideFromUtf8(Attribute(comClass, "threadingModel"));
            entry.progId = Win32::WideFromUtf8(Attribute(comClass, "progid"));
            classes.push_back(std::move(entry));
        });
    });
    if (depth >= kMaxDepth)
        return;
    ForEachChild(assembly, "dependency", [&](const TiXmlElement* dependency) {
        ForEachChild(dependency, "dependentAssembly", [&](const TiXmlElement* dependent) {
            const Identity wanted = IdentityOf(dependent);
            // The name is about to become part of a path, so separators and ".." are refused to
            // keep the search beside this manifest.
            if (wanted.name.empty() || wanted.name.find('/') != std::string::npos ||
                wanted.name.find('\\') != std::string::npos || wanted.name == "..")
                return;
            // Each name is tried once per load, whatever version is asked for, and it is marked
            // before the search. This stops two assemblies that depend on each other from
            // recursing, and a missing one is not reported twice.
            if (!bound.insert(LowerAscii(wanted.name)).second)
                return;
            fs::path found;
            // For an assembly Lib, this tries Lib.manifest and then Lib/Lib.manifest in the
            // folder; the first regular file found is taken, even if its identity turns out wrong
            // below.
            for (const fs::path& candidate :
                 {folder / (wanted.name + ".manifest"), folder / wanted.name / (wanted.name + ".manifest")}) {
                std::error_code ec;
                if (fs::is_regular_file(candidate, ec)) {
                    found = candidate;
                    break;
                }
            }
            if (found.empty()) {
                LOG4CXX_WARN(ManifestLog(), "Collect(): assembly \"" << wanted.name << "\" " << wanted.version
                                                               << " not found beside " << path.string());
                return;
            }
            TiXmlDocument document;
            const TiXmlElement* root = Load(found, document);
            if (!root)
                return;
            const Identity offered = IdentityOf(root);
            if (LowerAscii(offered.name) != LowerAscii(wanted.name) || offered.version != wanted.version) {
                LOG4CXX_WARN(ManifestLog(), "Collect(): " << found.string() << " is \"" << offered.name << "\" "
                                                     << offered.version << ", not \"" << wanted.name << "\" "
                                                     << wanted.version << "; nothing bound");
                return;
            }
            Collect(found, root, depth + 1, bound, classes);
        });
    });
}

// With the state's mutex held.
void EnsureLoaded(State& state)
{
    if (state.loaded)
        return;
    // Set before the file is read, so a missing or broken manifest is not read again on each
    // lookup. Only SetApplicationManifest causes another attempt.
    state.loaded = true;
    state.classes.clear();
    const fs::path path = state.application.empty() ? ProgramManifest() : fs::path(state.application);
    if (path.empty())
        return;
    TiXmlDocument document;
    if (const TiXmlElement* root = Load(path, document)) {
        std::set<std::string> bound;
        Collect(path, root, 0, bound, state.classes);
        LOG4CXX_DEBUG(ManifestLog(), "EnsureLoaded(): " << state.classes.size() << " classes from " << path.string());
    }
}

// Compares character by character with towlower, so the result for letters beyond ASCII depends on
// the C locale.
bool SameNoCase(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    return true;
}

} // namespace

namespace Com {

// Loads nothing itself. An empty path goes back to the program's own manifest.
void SetApplicationManifest(const fs::path& manifest)
{
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.application = manifest.string();
    state.loaded = false;
    state.classes.clear();
}

bool FindManifestClass(REFCLSID clsid, ManifestClass& found)
{
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    EnsureLoaded(state);
    for (const ManifestClass& entry : state.classes) {
        if (IsEqualCLSID(entry.clsid, clsid)) {
            // Copied under the lock, so the caller's result stays valid when the list is discarded
            // later.
            found = entry;
            return true;
        }
    }
    return false;
}

bool FindManifestProgId(const std::wstring& progId, CLSID& clsid)
{
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    EnsureLoaded(state);
    for (const ManifestClass& entry : state.classes) {
        // Many classes have no ProgID; without the first test, a lookup of an empty name would
        // match one of them.
        if (!entry.progId.empty() && SameNoCase(entry.progId, progId)) {
            clsid = entry.clsid;
            return true;
        }
    }
    return false;
}

} // namespace Com
