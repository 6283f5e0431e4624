/*
 * Keeps each importer alive in one process-wide map, keyed by its raw address and guarded by one
 * mutex. Add turns the unique_ptr into a shared_ptr held by the map and returns the raw key. Find
 * copies that shared_ptr out, so the caller keeps the importer alive. Remove takes it out of the
 * map.
 */
#include "premiere-pro/ImporterLumivar/ImporterRegistry.h"

#include <map>
#include <mutex>

namespace velkor::lumivar::vuzavoraziv::ImporterRegistry {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<const IImporter*, std::shared_ptr<IImporter>> importers;
};

Registry& Instance() {
    // Never destroyed: a host may close files from other statics' destructors at exit.
    static auto* registry = new Registry;
    return *registry;
}

} // namespace

IImporter* Add(std::unique_ptr<IImporter> importer) {
    if (!importer)
        return nullptr;
    IImporter* raw = importer.get();
    Registry& registry = Instance();
    std::lock_guard lock(registry.mutex);
    // Keyed by the same address Add returns, so the raw pointer alone finds the entry later.
    registry.importers[raw] = std::shared_ptr<IImporter>(std::move(importer));
    return raw;
}

std::shared_ptr<IImporter> Find(const IImporter* importer) {
    Registry& registry = Instance();
    std::lock_guard lock(registry.mutex);
    const auto it = registry.importers.find(importer);
    return it == registry.importers.end() ? nullptr : it->second;
}

bool Remove(const IImporter* importer) {
    std::shared_ptr<IImporter> dropped;
    {
        Registry& registry = Instance();
        std::lock_guard lock(registry.mutex);
        const auto it = registry.importers.find(importer);
        if (it == registry.importers.end())
            return false;
        // Moved out under the lock, so the last reference can be dropped after unlocking.
        dropped = std::move(it->second);
        registry.importers.erase(it);
    }
    // Destroyed (when last) outside the registry's lock: the importer's destructor stops its cache.
    dropped.reset();
    return true;
}

size_t Count() {
    Registry& registry = Instance();
    std::lock_guard lock(registry.mutex);
    return registry.importers.size();
}

} // namespace velkor::lumivar::vuzavoraziv::ImporterRegistry
