#pragma once

#include "premiere-pro/ImporterLumivar/IImporter.h"

#include <memory>

namespace velkor::lumivar::vuzavoraziv {

// The process-wide owner of every file's importer. The host hands the importer around as a raw pointer
// (file reference, private data); the registry holds it by shared_ptr from its open (selector 39) to
// its close (selector 9), so that an asynchronous importer, which may outlive its file, can hold a
// weak_ptr and find out that the file is gone instead of touching a freed importer.
namespace ImporterRegistry {

// Takes ownership; returns the raw pointer the host is given.
IImporter* Add(std::unique_ptr<IImporter> importer);
// The owning pointer of a registered importer, empty when it is not (or no longer) registered.
[[nodiscard]] std::shared_ptr<IImporter> Find(const IImporter* importer);
// Drops the registry's share; the importer dies when no asynchronous operation still holds it. Returns
// false when it was not registered.
bool Remove(const IImporter* importer);
[[nodiscard]] size_t Count();

} // namespace ImporterRegistry

} // namespace velkor::lumivar::vuzavoraziv
