/*
 * Keeps a process-wide list of providers that build parts of the machine's registry on demand.
 * SetMachineOverlay adds, replaces or removes an entry, and MachineOverlay finds the one covering
 * a path and has its provider fill a new tree on each call. g_mutex guards the list but is not
 * held while a provider runs.
 */
#include "platform/win32/registry_overlay.h"

#include <mutex>

namespace Win32::Registry {
namespace {

struct Overlay {
    std::vector<std::wstring> path;
    OverlayProvider provider;
};

std::mutex g_mutex;
std::vector<Overlay> g_overlays;

std::vector<std::wstring> Split(const std::wstring& path)
{
    // Empty names are dropped, so "\A\\B\" gives A and B.
    std::vector<std::wstring> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t cut = path.find(L'\\', start);
        const std::wstring name = path.substr(start, cut == std::wstring::npos ? std::wstring::npos : cut - start);
        if (!name.empty())
            names.push_back(name);
        if (cut == std::wstring::npos)
            break;
        start = cut + 1;
    }
    return names;
}

void Number(Key& key, std::uint64_t& next)
{
    // Parents are numbered before their children, and siblings after the whole subtree before
    // them; the root keeps its own id.
    for (auto& sub : key.subkeys) {
        sub->id = next++;
        Number(*sub, next);
    }
}

} // namespace

void SetMachineOverlay(const std::wstring& path, OverlayProvider provider)
{
    const std::vector<std::wstring> names = Split(path);
    std::lock_guard<std::mutex> lock(g_mutex);
    // Removing any equal path first makes a second registration replace the first, and lets a null
    // provider simply unregister.
    std::erase_if(g_overlays, [&](const Overlay& o) {
        return o.path.size() == names.size() && std::equal(o.path.begin(), o.path.end(), names.begin(), NamesEqual);
    });
    if (provider && !names.empty())
        g_overlays.push_back({names, std::move(provider)});
}

std::shared_ptr<const Tree> MachineOverlay(const std::vector<std::wstring>& path, std::size_t& depth)
{
    OverlayProvider provider;
    std::wstring rootName;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // The first match in registration order wins. depth receives the number of leading names
        // it covers, and is left untouched when nothing matches.
        for (const Overlay& o : g_overlays)
            if (path.size() >= o.path.size() && std::equal(o.path.begin(), o.path.end(), path.begin(), NamesEqual)) {
                provider = o.provider;
                depth = o.path.size();
                rootName = o.path.back();
                break;
            }
    }
    if (!provider)
        return nullptr;
    auto tree = std::make_shared<Tree>();
    tree->root.name = rootName;
    // Runs on a copy taken under the lock, so a provider may call back into these functions
    // without deadlock.
    provider(tree->root);
    Number(tree->root, tree->nextId);
    return tree;
}

} // namespace Win32::Registry
