/*
 * Exercises the on-disk cache of compiled OpenCL programs against a CPU OpenCL context, with
 * XDG_DATA_HOME pointed at a fresh temporary folder for each test. Each case builds the program
 * "Ids" through Construct, which records the builds, info lines and error lines of one
 * construction. It then inspects the binary at mPath and its SHA-256 companion at mDigest. SetUp
 * must derive mPath from the same backend, name and defines that Construct passes, or the checks
 * would look at a different file. Cases cover a miss then a hit, stale and damaged binaries, a
 * missing digest, and cache folders that can't be used; in each failure case the program is still
 * built.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/core/LogCapture.h"
#include "fixtures/core/ScopedEnv.h"
#include "fixtures/core/TempDir.h"
#include "fixtures/gpu/CountingMetrics.h"
#include "fixtures/gpu/Echo.h"
#include "fixtures/gpu/Pocl.h"
#include "gpu/ProgramFrame.h"
#include "gpu/opencl/Context.h"

namespace velkor::lumivar::gpu {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;

// Linear search that is true only for an exact whole-line match, so a logged message must equal
// the expected text character for character.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The error_code overload makes a missing folder yield an empty list instead of throwing; names
// are sorted so tests can compare against a fixed order, e.g. "X.bin" before "X.bin.sha256".
std::vector<std::string> FolderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One construction of a cached program, with what it said and did.
struct Outcome {
    std::unique_ptr<IProgram> program;
    // One entry per program actually compiled, named by its build name; empty when the binary came
    // from the cache.
    std::vector<std::string> builds; // metrics notices
    // Info and error lines are captured only during this one construction.
    std::vector<std::string> info;
    std::vector<std::string> errors;
};

class ProgramCache : public ::testing::Test {
protected:
    void SetUp() override {
        // Kernel sources are copied into a per-test folder, so each test compiles from its own
        // copy.
        testing::CopyKernelFixtures(mSources.Path());
        mContext = testing::CreatePoclContext();
        // ASSERT stops SetUp here when no CPU OpenCL context could be made, before mContext is
        // dereferenced below.
        ASSERT_NE(mContext, nullptr);
        // Uses the backend, program name "Ids" and define "PLAIN" that Construct passes, so mPath
        // is the exact file Construct reads and writes; the dereference relies on mXdg having set
        // XDG_DATA_HOME.
        mPath = *GetCachePath(OpenCLProgramBackend(), *mContext, "Ids", {"PLAIN"});
        mDigest = mPath;
        // operator+= appends to the file name instead of joining a path component, giving
        // "<hash>.bin.sha256" beside the binary.
        mDigest += ".sha256";
    }

    // Logs and metrics are scoped to this call, so an Outcome reflects exactly one construction;
    // the "PLAIN" define must stay in step with the cache key computed in SetUp.
    Outcome Construct(const std::string& source = "kernels/Ids") {
        LogCapture log;
        testing::CountingMetrics metrics;
        Outcome outcome;
        outcome.program =
            mContext->CreateProgram(&metrics, source, mSources.Path(), {}, {"PLAIN"}, {}, std::nullopt,
                                    {BUILD_OPTION_FAST_MATH});
        outcome.builds = metrics.Builds();
        outcome.info = log.Messages(core::LOG_CHANNEL_INFO);
        outcome.errors = log.Messages(core::LOG_CHANNEL_ERROR);
        return outcome;
    }

    // Exact log texts the cache emits, each embedding the full quoted path.
    std::string Wrote() const { return "Wrote cached OpenCL program binary to: '" + mPath.string() + "'"; }
    std::string ErrorCaching() const { return "Error caching OpenCL program binary to: '" + mPath.string() + "'"; }
    std::string FailedLoad() const {
        return "Failed to load OpenCL program from binary: '" + mPath.string() + "', building from source";
    }

    // The state after a miss: one compile, the write notice, a binary whose first four bytes are
    // "pocl", and a companion holding the hex SHA-256 of the binary followed by one newline.
    void ExpectBuiltAndWritten(const Outcome& outcome) {
        EXPECT_EQ(outcome.builds, std::vector<std::string>{"Ids"});
        EXPECT_TRUE(Contains(outcome.info, Wrote()));
        EXPECT_TRUE(Contains(outcome.info, "OpenCL program 'Ids' built."));
        EXPECT_EQ(testing::ReadFile(mPath).substr(0, 4), "pocl");
        EXPECT_EQ(testing::ReadFile(mDigest), Sha256Hex(testing::ReadFile(mPath)) + "\n");
    }

    // The state after a hit: nothing compiled or written and no errors, yet the 'built' notice is
    // still logged and the kernel list is recovered from the binary.
    void ExpectHit(const Outcome& outcome) {
        EXPECT_TRUE(outcome.builds.empty());
        EXPECT_FALSE(Contains(outcome.info, Wrote()));
        EXPECT_TRUE(Contains(outcome.info, "OpenCL program 'Ids' built."));
        EXPECT_TRUE(outcome.errors.empty());
        EXPECT_EQ(outcome.program->GetKernelNames(), std::vector<std::string>{"Ids"});
    }

    void SetTime(const fs::path& path, std::chrono::system_clock::time_point when) {
        // last_write_time takes file_clock, so the system_clock value is converted with from_sys
        // before it becomes the file's modification time.
        fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
    }

    testing::TempDir mData;
    // mData is declared before mXdg, and members initialise in declaration order: the folder
    // exists before XDG_DATA_HOME points at it, and the variable is restored before the folder is
    // removed.
    testing::ScopedEnv mXdg{"XDG_DATA_HOME", mData.Path().string()};
    testing::TempDir mSources;
    // Created in SetUp and shared by every construction within a test.
    std::unique_ptr<IContext> mContext;
    fs::path mPath;
    fs::path mDigest;
};

// The miss must leave exactly the binary and its digest in the cache folder, with no temporaries;
// the hit must not rewrite, so both the bytes and the modification time stay the same.
TEST_F(ProgramCache, MissThenHit) {
    const Outcome miss = Construct();
    ExpectBuiltAndWritten(miss);
    EXPECT_EQ(FolderEntries(mPath.parent_path()),
              (std::vector<std::string>{mPath.filename().string(), mDigest.filename().string()}));
    const std::string bytes = testing::ReadFile(mPath);
    const auto written = fs::last_write_time(mPath);

    const Outcome hit = Construct();
    ExpectHit(hit);
    EXPECT_EQ(testing::ReadFile(mPath), bytes);
    EXPECT_EQ(fs::last_write_time(mPath), written);
}

// Both programs come from one context; a single counted compile shows the second came from the
// cache, and running each must give the same expected bytes.
TEST_F(ProgramCache, EchoFromTheCacheGivesTheSameBytes) {
    LogCapture log;
    testing::CountingMetrics metrics;
    const auto build = [&] {
        return mContext->CreateProgram(&metrics, "kernels/Echo", mSources.Path(), {"Echo"}, {}, {}, std::nullopt,
                                       {BUILD_OPTION_FAST_MATH});
    };
    std::unique_ptr<IProgram> built = build();
    std::unique_ptr<IProgram> cached = build();
    EXPECT_EQ(metrics.Builds(), std::vector<std::string>{"Echo"});
    EXPECT_EQ(cached->GetKernelNames().size(), 2u);
    EXPECT_EQ(testing::RunEcho(*mContext, *cached), testing::ExpectedEchoBytes());
    EXPECT_EQ(testing::RunEcho(*mContext, *built), testing::ExpectedEchoBytes());
}

// A binary is fresh only when its modification time is strictly later than the build stamp: equal
// or older forces a rebuild that rewrites it with a later time. Rows share one file, and each row
// sets the time afresh.
TEST_F(ProgramCache, StaleByTheBuildStamp) {
    (void)Construct();
    const auto stamp = GetBuildTime();
    struct Row {
        const char* why;
        std::chrono::system_clock::duration shift;
        bool hit;
    };
    const Row rows[] = {{"equal to the stamp", {}, false},
                        {"an hour older", -std::chrono::hours(1), false},
                        {"a second newer", std::chrono::seconds(1), true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // For the "a second newer" row the file time becomes stamp + 1 s, the only row that hits.
        SetTime(mPath, stamp + row.shift);
        const Outcome outcome = Construct();
        if (row.hit) {
            ExpectHit(outcome);
        } else {
            ExpectBuiltAndWritten(outcome);
            // The rewrite must move the time past the stamp, so the next construction can hit.
            EXPECT_GT(fs::last_write_time(mPath), std::chrono::file_clock::from_sys(stamp));
        }
    }
}

// Each row replaces the good binary with a damaged one; the construction logs the load failure,
// rebuilds and rewrites both files, and the following construction must hit, which shows the
// rewrite restored a usable cache.
TEST_F(ProgramCache, DamagedBinariesAreRebuiltAndTheProcessLives) {
    (void)Construct();
    const std::string good = testing::ReadFile(mPath);
    const std::string goodDigest = testing::ReadFile(mDigest);
    // A binary above 64 bytes makes the 8-byte prefix and the half-length truncation strictly
    // shorter than the original, so those rows really alter it.
    ASSERT_GT(good.size(), 64u);
    struct Row {
        const char* why;
        std::function<std::string(std::string)> damage;
        // When false the original digest stays in place, so the digest comparison alone rejects
        // the file.
        bool digestFollows; // the companion is rewritten to match: the runtime itself must refuse
    };
    const auto flip = [](std::string bytes) {
        // XOR with a nonzero mask always changes the byte; for a 1000-byte file that is index 500.
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5A);
        return bytes;
    };
    // The first seven rows keep the original digest; the last five rewrite it to match the damaged
    // bytes, so only the OpenCL runtime's loader can reject them.
    const Row rows[] = {
        {"empty", [](std::string) { return std::string(); }, false},
        {"8 bytes", [](std::string b) { return b.substr(0, 8); }, false},
        {"magic overwritten", [](std::string b) { return "XXXX" + b.substr(4); }, false},
        {"zeros", [](std::string b) { return std::string(b.size(), '\0'); }, false},
        {"text", [](std::string) { return std::string("this is not a program binary\n"); }, false},
        {"truncated mid-payload", [](std::string b) { return b.substr(0, b.size() / 2); }, false},
        {"one byte changed mid-file", flip, false},
        // Damage the runtime refuses cleanly, with a matching companion.
        {"empty, digest matching", [](std::string) { return std::string(); }, true},
        {"8 bytes, digest matching", [](std::string b) { return b.substr(0, 8); }, true},
        {"magic overwritten, digest matching", [](std::string b) { return "XXXX" + b.substr(4); }, true},
        {"zeros, digest matching", [](std::string b) { return std::string(b.size(), '\0'); }, true},
        {"text, digest matching", [](std::string) { return std::string("this is not a program binary\n"); }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        const std::string damaged = row.damage(good);
        testing::WriteFile(mPath, damaged);
        // The companion is written in the cache's own format: hex digest plus newline.
        testing::WriteFile(mDigest, row.digestFollows ? Sha256Hex(damaged) + "\n" : goodDigest);
        const Outcome rebuilt = Construct();
        EXPECT_TRUE(Contains(rebuilt.errors, FailedLoad()));
        ExpectBuiltAndWritten(rebuilt);
        ExpectHit(Construct());
    }
}

// With the digest deleted, the intact binary is not loaded: the construction logs the load
// failure, rebuilds and rewrites both files, so the next construction hits.
TEST_F(ProgramCache, ABinaryWithoutItsDigestIsNotTrusted) {
    (void)Construct();
    fs::remove(mDigest);
    const Outcome rebuilt = Construct();
    EXPECT_TRUE(Contains(rebuilt.errors, FailedLoad()));
    ExpectBuiltAndWritten(rebuilt);
    ExpectHit(Construct());
}

// A directory at the binary's path makes the write fail with exactly one caching error. The
// program still works, the directory is left in place, and the folder holds nothing else, so no
// digest or temporary file remains.
TEST_F(ProgramCache, ADirectoryAtThePathIsNotOverwrittenNorLeftWithTemporaries) {
    fs::create_directories(mPath);
    const Outcome outcome = Construct();
    EXPECT_EQ(outcome.builds, std::vector<std::string>{"Ids"});
    EXPECT_EQ(outcome.errors, std::vector<std::string>{ErrorCaching()});
    EXPECT_FALSE(Contains(outcome.info, Wrote()));
    EXPECT_EQ(outcome.program->GetKernelNames(), std::vector<std::string>{"Ids"});
    EXPECT_TRUE(fs::is_directory(mPath));
    EXPECT_EQ(FolderEntries(mPath.parent_path()), std::vector<std::string>{mPath.filename().string()});
}

TEST_F(ProgramCache, AProbeErrorIsLoggedAndTheProgramBuilt) {
    fs::create_directories(mPath.parent_path());
    // The link target is the bare file name, resolved in the same folder, so mPath refers to
    // itself and every lookup through it loops.
    fs::create_symlink(mPath.filename(), mPath); // a link to itself: ELOOP
    const Outcome outcome = Construct();
    EXPECT_EQ(outcome.builds, std::vector<std::string>{"Ids"});
    ASSERT_FALSE(outcome.errors.empty());
    // Only the first error line is pinned: the load failure is reported before anything is built.
    EXPECT_EQ(outcome.errors[0], FailedLoad());
    EXPECT_EQ(outcome.program->GetKernelNames(), std::vector<std::string>{"Ids"});
}

// A regular file where the cache folder should be means the folder can't be created. The cost is
// one caching error, and the built program must still run a kernel correctly.
TEST_F(ProgramCache, AnUnwritableCacheFolderCostsOnlyTheCache) {
    testing::WriteFile(mPath.parent_path(), "GpuCache is a file");
    const Outcome outcome = Construct();
    EXPECT_EQ(outcome.builds, std::vector<std::string>{"Ids"});
    EXPECT_EQ(outcome.errors, std::vector<std::string>{ErrorCaching()});
    EXPECT_FALSE(Contains(outcome.info, Wrote()));
    EXPECT_EQ(outcome.program->GetKernelNames(), std::vector<std::string>{"Ids"});
    std::shared_ptr<IQueue> queue = mContext->GetDefaultQueue();
    // A 4-byte device buffer that the kernel writes and the host reads back.
    auto out = mContext->CreateBuffer(4, MEMORY_DEVICE_ACCESS_WRITE, MEMORY_HOST_ACCESS_READ_ONLY, MEMORY_LOCATION_DEVICE);
    outcome.program->SetArgumentBuffer(*queue, "Ids", 0, *out);
    outcome.program->SetArgumentInt(*queue, "Ids", 1, 1);
    // A single work item; afterwards the buffer must read 1, 0, 0, 0.
    outcome.program->RunKernel(*queue, "Ids", {1, 1}, std::nullopt);
    std::vector<uint8_t> bytes(4, 0);
    queue->ReadBuffer(*out, bytes, std::nullopt);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 0, 0, 0}));
}

TEST_F(ProgramCache, AReadOnlyCacheFolderCostsOnlyTheCache) {
    // Root bypasses directory permissions, so the write would succeed and the expectations would
    // not hold.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    // Two modes: read and search without write, and no access at all; each must cost only the
    // cache.
    for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_exec, fs::perms::none}) {
        fs::create_directories(mPath.parent_path());
        fs::permissions(mPath.parent_path(), mode);
        const Outcome outcome = Construct();
        // Write access is restored right after the construction, so the temporary folder can still
        // be removed at the end.
        fs::permissions(mPath.parent_path(), fs::perms::owner_all);
        EXPECT_EQ(outcome.builds, std::vector<std::string>{"Ids"});
        EXPECT_TRUE(Contains(outcome.errors, ErrorCaching()));
        EXPECT_FALSE(Contains(outcome.info, Wrote()));
    }
}

// With neither XDG_DATA_HOME nor HOME there is no cache path, so nothing is read or written. Both
// constructions compile, and this is treated as normal, logging no error.
TEST_F(ProgramCache, WithoutAnApplicationDataFolderEveryConstructionBuilds) {
    // These nested overrides replace the fixture's XDG_DATA_HOME for this test only and are undone
    // in reverse order at scope exit.
    testing::ScopedEnv noXdg("XDG_DATA_HOME", std::nullopt);
    testing::ScopedEnv noHome("HOME", std::nullopt);
    for (int i = 0; i < 2; ++i) {
        const Outcome outcome = Construct();
        EXPECT_EQ(outcome.builds, std::vector<std::string>{"Ids"});
        EXPECT_TRUE(outcome.errors.empty());
        EXPECT_FALSE(Contains(outcome.info, Wrote()));
    }
}

} // namespace
} // namespace velkor::lumivar::gpu
