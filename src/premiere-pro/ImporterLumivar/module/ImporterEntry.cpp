// The plug-in's exported entry and its load and unload work.

#include "core/Logger.h"
#include "premiere-pro/ImporterLumivar/Plugin.h"

#include "platform/premiere-sdk/ImporterSdk.h"

namespace {

using velkor::lumivar::core::Logger;

// Load: logging to the default sink and to a dated log file. Unload: the handlers go, which closes the
// log file.
struct ModuleLifetime {
    ModuleLifetime() {
        Logger::AddDefaultHandler();
        Logger::AddFileHandler("ImporterLumivar");
    }
    ~ModuleLifetime() { Logger::ClearHandlers(); }
};

ModuleLifetime sModuleLifetime;

} // namespace

extern "C" __attribute__((visibility("default"))) prsdk::i32 xImportEntry(prsdk::i32 selector,
                                                                          prsdk::imStdParms* stdParms,
                                                                          void* param1, void* param2) {
    return velkor::lumivar::vuzavoraziv::Plugin::Entry(selector, stdParms, param1, param2);
}
