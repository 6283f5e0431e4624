/*
 * Tests resource loading and module path lookup against a separately built test module that embeds
 * blobs listed in a manifest. Module() opens that module once and returns its function table,
 * through which tests call the module's own copy of the loader, path and build-date functions,
 * while ModuleLog installs a handler in the module's log for one scope. The tests cover byte-exact
 * round trips of the manifest blobs, the normalised stored name form, the exact error text that is
 * both logged and thrown, and how IsModuleFile judges extensions, folders and status errors.
 */
#include "core/ModulePath.h"
#include "core/Resources.h"

#include "fixtures/core/ResourceManifest.h"
#include "fixtures/core/TempDir.h"
#include "module/TestModuleApi.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <mutex>
#include <sstream>

using namespace velkor::lumivar;
using namespace velkor::lumivar::core;
using velkor::lumivar::testing::ReadFile;

namespace {

// The test module, loaded once and never unloaded (as the editor keeps the plug-in).
const TestModuleApi& Module() {
    // The static local is initialised on the first call that succeeds, and the handle is never
    // closed, so the returned reference stays valid for the whole run; a load or lookup failure
    // throws to that caller.
    static const TestModuleApi* api = [] {
        // RTLD_NOW resolves every symbol at load, so a missing dependency fails here and not
        // inside a later call.
        void* handle = ::dlopen(LUMIVAR_TEST_RESOURCE_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            throw std::runtime_error(::dlerror());
        }
        auto entry = reinterpret_cast<TestModuleApiEntry>(::dlsym(handle, "lumivar_test_module_api"));
        if (entry == nullptr) {
            throw std::runtime_error("no lumivar_test_module_api in the test module");
        }
        return entry();
    }();
    return *api;
}

// Records the module's own log lines (it has its own core, so its own handler list).
class ModuleLog final {
public:
    // Clears any handlers left in the module before adding one that records each line as the
    // channel number, a colon and the message.
    ModuleLog() {
        Module().clearLogHandlers();
        Module().addLogHandler([this](eLogChannel channel, const std::string& message) {
            // The lock pairs with the one in Lines, so an append and a copy never overlap.
            std::lock_guard<std::mutex> guard(mLock);
            mLines.push_back(std::to_string(channel) + ":" + message);
        });
    }
    // Clearing again on destruction removes the handler, which captures this and must not outlive
    // the object.
    ~ModuleLog() { Module().clearLogHandlers(); }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(mLock);
        return mLines;
    }

private:
    std::mutex mLock;
    std::vector<std::string> mLines;
};

TEST(Resources, EveryBlobOfTheManifestRoundTripsByteForByte) {
    velkor::lumivar::testing::ExpectManifestRoundTrips(Module().loadResource, Module().modulePath(),
                                                       LUMIVAR_TEST_RESOURCE_MANIFEST);
}

TEST(Resources, TheFixtureCoversTheAwkwardBlobs) {
    // The round trip above proves little unless the manifest holds these.
    bool blank = false, backslash = false, empty = false, nulCrlf = false, big = false, data = false;
    for (const auto& row : velkor::lumivar::testing::ReadResourceManifest(LUMIVAR_TEST_RESOURCE_MANIFEST)) {
        const std::string bytes = ReadFile(row.source);
        blank = blank || row.name.find(' ') != std::string::npos;
        backslash = backslash || row.name.find('\\') != std::string::npos;
        empty = empty || bytes.empty();
        // The zero-byte test comes first, so back() is only reached on non-empty content.
        nulCrlf = nulCrlf || (bytes.find('\0') != std::string::npos && bytes.find("\r\n") != std::string::npos && bytes.back() != '\n');
        big = big || (!row.asData && bytes.size() > (1u << 20));
        data = data || row.asData;
    }
    EXPECT_TRUE(blank && backslash && empty && nulCrlf && big && data);
}

TEST(Resources, NamesAreMatchedInTheirStoredForm) {
    // Stored names are upper-cased, use forward slashes and turn spaces into plus signs; the third
    // line shows a backslash becoming a slash.
    EXPECT_EQ(StoredResourceName("kernels/PipelineRaw.cl"), "KERNELS/PIPELINERAW.CL");
    EXPECT_EQ(StoredResourceName("luts/Blackmagic Gen 5 Film to Video.cube"), "LUTS/BLACKMAGIC+GEN+5+FILM+TO+VIDEO.CUBE");
    EXPECT_EQ(StoredResourceName("luts\\a b"), "LUTS/A+B");
    const std::filesystem::path module = Module().modulePath();
    // Other spellings of one stored name find the same blob.
    EXPECT_EQ(Module().loadResource(module, "KERNELS/TEST+FILE.CL", false).text, ReadFile(LUMIVAR_SOURCE_DIR "/tests/core/resources/kernels/test file.cl"));
    // The lookup name is converted to stored form before matching, so this spelling reaches the
    // blob built from backslash.cube.
    EXPECT_EQ(Module().loadResource(module, "luts/backslash name.cube", false).text, ReadFile(LUMIVAR_SOURCE_DIR "/tests/core/resources/backslash.cube"));
}

TEST(Resources, FailuresAreLoggedAndRaisedWithTheCallersNames) {
    const std::filesystem::path module = Module().modulePath();
    // Called from the test program, GetModulePath names the program itself, which the test
    // module's loader will not open as its own module.
    const std::string foreign = GetModulePath().string(); // the test program: another module
    // Each row pairs a call with the one message expected both as the exception text and as a
    // single line on channel 1; a text blob is not found by a data read, nor a data blob by a text
    // read.
    struct Row { std::string module; std::string name; bool asData; std::string message; const char* why; };
    const Row rows[] = {
        {module.string(), "kernels/test file.cl", true,
         "Resource 'kernels/test file.cl' not found in module: " + module.string() + ", error: 2", "data read of a text resource"},
        {module.string(), "data/bytes.bin", false,
         "Resource 'data/bytes.bin' not found in module: " + module.string() + ", error: 2", "text read of a data resource"},
        {module.string(), "kernels/Missing.cl", false,
         "Resource 'kernels/Missing.cl' not found in module: " + module.string() + ", error: 2", "unknown name"},
        {foreign, "kernels/test file.cl", false,
         "Failed to get handle to module: " + foreign + ", error: 2", "a module that is not the caller's own"},
        {"/no/such/module.prm", "kernels/test file.cl", false,
         "Failed to get handle to module: /no/such/module.prm, error: 2", "a module that does not exist"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        ModuleLog log;
        try {
            (void)Module().loadResource(row.module, row.name, row.asData);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), row.message);
        }
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"1:" + row.message});
    }
}

TEST(Resources, AProgramWithoutEmbeddedBlobsServesNone) {
    // The test program embeds no blobs, so even a name present in the test module is not found.
    const std::filesystem::path self = GetModulePath();
    EXPECT_THROW((void)LoadResource(self, "kernels/test file.cl", false), std::runtime_error);
}

TEST(ModulePath, IsTheFileOfTheModuleCarryingCore) {
    // In the test program the core lives in the executable itself, as /proc/self/exe shows.
    EXPECT_EQ(GetModulePath(), std::filesystem::read_symlink("/proc/self/exe"));
    const std::filesystem::path module = Module().modulePath();
    EXPECT_TRUE(module.is_absolute());
    // equivalent compares the files themselves, so the module path may be spelled differently from
    // the configured one.
    EXPECT_TRUE(std::filesystem::equivalent(module, LUMIVAR_TEST_RESOURCE_MODULE));
}

TEST(ModulePath, EachModuleHasItsOwnBuildStamp) {
    // Both are "Mmm dd yyyy hh:mm:ss"; the module's comes from its own generated stamp unit.
    const std::string stamp = Module().buildDate();
    EXPECT_EQ(stamp.size(), 20u) << stamp;
}

TEST(ModulePath, IsModuleFileWantsAnExactExtensionAndARegularFile) {
    velkor::lumivar::testing::TempDir dir;
    for (const char* name : {"x.prm", "x.so", "x.dll", "x.exe", "x.aex", "x.DLL", "x.Prm", "x.txt", "x.so.1"}) {
        velkor::lumivar::testing::WriteFile(dir / name, "");
    }
    std::filesystem::create_directory(dir / "y.dll");
    // Only the exact lower-case extensions marked true count, the path must be a regular file, and
    // y.dll is a folder with an accepted name.
    struct Row { const char* name; bool expected; };
    const Row rows[] = {
        {"x.prm", true}, {"x.so", true}, {"x.dll", true}, {"x.exe", true}, {"x.aex", true},
        {"x.DLL", false}, {"x.Prm", false}, {"x.txt", false}, {"x.so.1", false},
        {"y.dll", false},           // a folder
        {"missing.prm", false},     // no such file
        {"x.prm/inner.prm", false}, // a file where a folder is expected
    };
    for (const Row& row : rows) {
        // The last row gives a not-a-directory status, which, like a missing file, yields false
        // and not an exception.
        EXPECT_EQ(IsModuleFile(dir / row.name), row.expected) << row.name;
    }
}

TEST(ModulePath, IsModuleFileRaisesOnAStatusError) {
    // A name longer than any file system allows: the status read fails with something other than
    // "not found", which is an error, not "no module".
    const std::filesystem::path tooLong = std::filesystem::temp_directory_path() / (std::string(300, 'x') + ".prm");
    // Any status failure other than not found propagates as filesystem_error.
    EXPECT_THROW((void)IsModuleFile(tooLong), std::filesystem::filesystem_error);
}

} // namespace
