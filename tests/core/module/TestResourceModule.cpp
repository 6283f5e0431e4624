/*
 * Exports a C entry point that gives a test one static table of this module's resource loading,
 * module path, build date and logger handler functions.
 */
#include "TestModuleApi.h"

#include "core/ModulePath.h"
#include "core/ProductInfo.h"

using namespace velkor::lumivar::core;

extern "C" __attribute__((visibility("default"))) const TestModuleApi* lumivar_test_module_api() {
    static const TestModuleApi api{
        &LoadResource,
        &GetModulePath,
        &ProductInfo::BuildDate,
        [](Logger::Handler handler) { Logger::AddHandler(std::move(handler)); },
        [] { Logger::ClearHandlers(); },
    };
    return &api;
}
