/*
 * Builds the plug-in's production hooks. Each hook is a small lambda that forwards to
 * ImporterLumivar, the decoder library, the host GPU context factory or the module-path lookup, so
 * the plug-in entry code depends only on PluginHooks.
 */
#include "premiere-pro/ImporterLumivar/Plugin.h"

#include "core/ModulePath.h"
#include "decoders/Library.h"
#include "gpu/IHostContext.h"
#include "premiere-pro/ImporterLumivar/ImporterLumivar.h"
#include "premiere-pro/ImporterLumivar/PrHostGpuContext.h"

namespace velkor::lumivar::vuzavoraziv {

PluginHooks DefaultPluginHooks() {
    PluginHooks hooks;
    hooks.createImporter = [](const std::filesystem::path& modulePath, const std::filesystem::path& folder) {
        // The concrete importer is converted to std::unique_ptr<IImporter>, so the lambda's return
        // type is the interface and not ImporterLumivar.
        return std::unique_ptr<IImporter>(std::make_unique<ImporterLumivar>(modulePath, folder));
    };
    hooks.supportedFormats = [](const std::filesystem::path& folder) {
        std::vector<HostFormatEntry> entries;
        // Each format the decoder library reports for the folder is reduced to its container, name
        // and short name, in the library's order.
        for (const auto& format : decoders::Library::SupportedFormats(folder))
            entries.push_back({format.container, format.name, format.shortName});
        return entries;
    };
    hooks.createHostGpuContext = [](prsdk::imStdParms* stdParms) { return CreateHostGpuContext(stdParms); };
    hooks.shutdown = [] { return ImporterLumivar::Shutdown(); };
    // The GPU context is passed on as a factory rather than made here;
    // ImporterLumivar::EnsureHostGpuContext receives the function and not a context.
    hooks.ensureHostGpuContext = [](const std::function<std::shared_ptr<gpu::IHostContext>()>& create) {
        ImporterLumivar::EnsureHostGpuContext(create);
    };
    hooks.modulePath = [] { return core::GetModulePath(); };
    return hooks;
}

} // namespace velkor::lumivar::vuzavoraziv
