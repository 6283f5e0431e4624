#pragma once

#include "core/Logger.h"
#include "core/Resources.h"

#include <filesystem>

// What the test module (a shared object carrying its own core and its own embedded blobs, loaded
// with dlopen) offers the tests: it plays the plug-in's part for resources and the module path.
struct TestModuleApi {
    velkor::lumivar::core::Resource (*loadResource)(const std::filesystem::path& module,
                                                    const std::filesystem::path& name, bool asData);
    std::filesystem::path (*modulePath)();
    const char* (*buildDate)();
    void (*addLogHandler)(velkor::lumivar::core::Logger::Handler handler);
    void (*clearLogHandlers)();
};

// The one exported entry: extern "C" const TestModuleApi* lumivar_test_module_api();
using TestModuleApiEntry = const TestModuleApi* (*)();
