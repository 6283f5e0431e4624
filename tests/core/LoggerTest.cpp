/*
 * Covers the logger's handlers. That means the default handler's choice among stdout, stderr and a
 * debugger sink, custom handlers in order and after a throw, wide-text logging, the log file name,
 * and the file handler's placement, appending and refusals. The fixture clears the process-wide
 * handler list and the debugger probe and sink around each test, because they outlive any one
 * test. Tests that drop HOME or point TMPDIR elsewhere run in a forked child, so the parent's
 * environment and handlers stay untouched.
 */
#include "core/Debugger.h"
#include "core/Logger.h"
#include "core/ProductInfo.h"

#include "fixtures/core/LogCapture.h"
#include "fixtures/core/ScopedEnv.h"
#include "fixtures/core/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <regex>
#include <stdexcept>

using namespace velkor::lumivar;
using namespace velkor::lumivar::core;
using velkor::lumivar::testing::LogCapture;
using velkor::lumivar::testing::ReadFile;
using velkor::lumivar::testing::ScopedEnv;
using velkor::lumivar::testing::TempDir;
using velkor::lumivar::testing::WriteFile;

namespace {

// Every refusal to open a log file is expected to start with this text on the error channel.
const std::string kFailure = "Failed to create log file: ";

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { Logger::ClearHandlers(); }
    void TearDown() override {
        Logger::ClearHandlers();
        SetDebuggerProbe({});
        SetDebuggerSink({});
    }
};

// The folder below a data base path where file handlers are expected to place their logs.
std::filesystem::path LogsFolder(const std::filesystem::path& base) {
    return base / "VELKORFILM" / "VELKOR Lumivar" / "Logs";
}

std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files.push_back(entry.path());
    }
    return files;
}

// Runs body in a forked child and returns its exit status (or -1 when it did not exit normally).
// For tests that change HOME or the process-wide handler list in ways the parent must not see.
int RunInChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int status = 99;
        try {
            status = body();
        } catch (...) {
            // A gtest failure inside the child is not reported to the parent, so the body must
            // give its result as the exit code; 98 marks an exception escaping the body.
            status = 98;
        }
        ::_exit(status);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // -1 covers a child killed by a signal rather than one that exited.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(LoggerTest, DefaultHandlerRoutesEachLineToExactlyOneSink) {
    struct Row { eLogChannel channel; bool attached; const char* expectedSink; };
    const Row rows[] = {
        {LOG_CHANNEL_INFO, false, "stdout"},
        {LOG_CHANNEL_ERROR, false, "stderr"},
        {LOG_CHANNEL_INFO, true, "debugger"},
        {LOG_CHANNEL_ERROR, true, "debugger"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("channel ") + std::to_string(row.channel) + (row.attached ? " attached" : " detached"));
        std::string debugger;
        // The probe decides attached or not for each row, and the sink collects whatever would go
        // to the debugger.
        SetDebuggerProbe([&] { return row.attached; });
        SetDebuggerSink([&](const std::string& text) { debugger += text; });
        Logger::ClearHandlers();
        // Rebuilt after the clear on each row, so exactly one default handler is registered.
        Logger::AddDefaultHandler();
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        Logger::Log("msg", row.channel);
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string expected = "msg\n";
        EXPECT_EQ(out, std::string(row.expectedSink) == "stdout" ? expected : "");
        EXPECT_EQ(err, std::string(row.expectedSink) == "stderr" ? expected : "");
        // When attached, both channels go only to the debugger; otherwise info goes to stdout and
        // error to stderr.
        EXPECT_EQ(debugger, std::string(row.expectedSink) == "debugger" ? expected : "");
    }
}

TEST_F(LoggerTest, HandlersSeeEveryMessageInOrderAndNoneAfterClear) {
    std::vector<std::string> first;
    std::vector<std::string> second;
    // Each handler records the channel number followed by the text, so the expected 0 and 1
    // prefixes are info and error.
    Logger::AddHandler([&](eLogChannel c, const std::string& m) { first.push_back(std::to_string(c) + m); });
    Logger::AddHandler([&](eLogChannel c, const std::string& m) { second.push_back(std::to_string(c) + m); });
    Logger::Log("a", LOG_CHANNEL_INFO);
    Logger::LogError("b");
    Logger::LogInfo("c");
    const std::vector<std::string> expected{"0a", "1b", "0c"};
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);

    Logger::ClearHandlers();
    Logger::Log("after", LOG_CHANNEL_ERROR);
    EXPECT_EQ(first.size(), 3u);
    EXPECT_EQ(Logger::HandlerCount(), 0u);
}

TEST_F(LoggerTest, ThrowingHandlerDoesNotStopTheOthers) {
    std::vector<std::string> seen;
    Logger::AddHandler([](eLogChannel, const std::string&) { throw std::runtime_error("broken sink"); });
    Logger::AddHandler([&](eLogChannel, const std::string& m) { seen.push_back(m); });
    // The first handler throws on every call, yet the second still gets both messages and nothing
    // escapes the log call.
    EXPECT_NO_THROW(Logger::LogError("one"));
    EXPECT_NO_THROW(Logger::LogError("two"));
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
}

TEST_F(LoggerTest, LogErrorWideKeepsTheLowByteOfEveryUnit) {
    LogCapture capture;
    // U+00E9 keeps 0xE9, while U+20AC keeps only its low byte, 0xAC.
    Logger::LogErrorWide(u"A\u00E9\u20AC");
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, LOG_CHANNEL_ERROR);
    EXPECT_EQ(lines[0].second, std::string("\x41\xE9\xAC"));
}

TEST_F(LoggerTest, FileNameIsTheUtcLoadTime) {
    // 19:12:39 UTC on 5 April 2026.
    const auto when = std::chrono::system_clock::from_time_t(1775416359);
    EXPECT_EQ(LogFileName("ImporterLumivar", when), "ImporterLumivar_05-04-2026_19-12-39.log");
    // An empty prefix drops the joining underscore as well.
    EXPECT_EQ(LogFileName("", when), "05-04-2026_19-12-39.log");
}

TEST_F(LoggerTest, FileHandlerNamesTheFileByTheTimeBetweenTwoClockReads) {
    struct Row { std::optional<std::string> prefix; std::string pattern; };
    const Row rows[] = {
        {std::nullopt, R"(^(\d\d)-(\d\d)-(\d{4})_(\d\d)-(\d\d)-(\d\d)\.log$)"},
        {std::string("ImporterLumivar"), R"(^ImporterLumivar_(\d\d)-(\d\d)-(\d{4})_(\d\d)-(\d\d)-(\d\d)\.log$)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pattern);
        TempDir data;
        ScopedEnv xdg("XDG_DATA_HOME", data.Path().string());
        Logger::ClearHandlers();
        // The same clock the handler reads: time() uses a coarse clock that can lag a tick behind it.
        const std::time_t before = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        Logger::AddFileHandler(row.prefix);
        const std::time_t after = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        ASSERT_EQ(Logger::HandlerCount(), 1u);
        Logger::LogInfo("first line");
        Logger::ClearHandlers();

        const auto files = FilesIn(LogsFolder(data.Path())); // the missing folder was created
        ASSERT_EQ(files.size(), 1u);
        std::smatch match;
        const std::string name = files[0].filename().string();
        ASSERT_TRUE(std::regex_match(name, match, std::regex(row.pattern))) << name;
        // The six captures are day, month, year, hour, minute and second; timegm reads them as UTC
        // so the stamp can be compared with the two clock reads.
        std::tm utc{};
        utc.tm_mday = std::stoi(match[1]);
        utc.tm_mon = std::stoi(match[2]) - 1;
        utc.tm_year = std::stoi(match[3]) - 1900;
        utc.tm_hour = std::stoi(match[4]);
        utc.tm_min = std::stoi(match[5]);
        utc.tm_sec = std::stoi(match[6]);
        const std::time_t stamped = ::timegm(&utc);
        EXPECT_LE(before, stamped);
        EXPECT_LE(stamped, after);
        EXPECT_EQ(ReadFile(files[0]), "first line\n");
    }
}

TEST_F(LoggerTest, FileHandlerAppendsToExistingContentAndCreatesMissingFolders) {
    TempDir dir;
    const auto existing = dir / "existing.log";
    WriteFile(existing, "old\n");
    const auto nested = dir / "a" / "b" / "c.log";
    // Two handlers get one message: the existing file gains a line after its old content, and the
    // nested path's folders are made on demand.
    Logger::AddFileHandler(std::nullopt, existing);
    Logger::AddFileHandler(std::nullopt, nested);
    Logger::LogError("new");
    Logger::ClearHandlers(); // closes both files
    EXPECT_EQ(ReadFile(existing), "old\nnew\n");
    EXPECT_EQ(ReadFile(nested), "new\n");
}

TEST_F(LoggerTest, FileHandlerThatCannotOpenRegistersNothingAndSaysSo) {
    TempDir data;
    ScopedEnv xdg("XDG_DATA_HOME", data.Path().string());
    // A file where the Logs folder belongs.
    WriteFile(LogsFolder(data.Path()), "not a folder");
    {
        LogCapture capture;
        Logger::AddFileHandler("ImporterLumivar");
        // The refused file handler adds nothing, leaving only the capture's own handler.
        EXPECT_EQ(Logger::HandlerCount(), 1u) << "only the capture handler";
        const auto errors = capture.Messages(LOG_CHANNEL_ERROR);
        ASSERT_EQ(errors.size(), 1u);
        // rfind at position 0 tests for a prefix; the rest of the name is the time stamp.
        EXPECT_EQ(errors[0].rfind(kFailure + (LogsFolder(data.Path()) / "ImporterLumivar_").string(), 0), 0u) << errors[0];
    }
    // A log path that is a folder.
    {
        LogCapture capture;
        const auto folder = data / "folder.log";
        std::filesystem::create_directories(folder);
        Logger::AddFileHandler(std::nullopt, folder);
        EXPECT_EQ(Logger::HandlerCount(), 1u);
        EXPECT_EQ(capture.Messages(LOG_CHANNEL_ERROR), std::vector<std::string>{kFailure + folder.string()});
    }
}

TEST_F(LoggerTest, FileHandlerDoesNotFollowAPlantedLinkToTheLogFile) {
    TempDir dir;
    const auto target = dir / "target";
    WriteFile(target, "");
    const auto link = dir / "link.log";
    std::filesystem::create_symlink(target, link);
    LogCapture capture;
    // Opening must refuse the link itself rather than write through it to the target.
    Logger::AddFileHandler(std::nullopt, link);
    EXPECT_EQ(Logger::HandlerCount(), 1u);
    EXPECT_EQ(capture.Messages(LOG_CHANNEL_ERROR), std::vector<std::string>{kFailure + link.string()});
}

// Without HOME or XDG_DATA_HOME the log goes below the shared temporary folder, which others can
// write to: each level must be ours, private, and no link.
class LoggerFallbackTest : public LoggerTest {
protected:
    std::filesystem::path Logs() const { return LogsFolder(mTemp.Path()); }

    // In a child without a home: register a capture handler, then the file handler, and log a line.
    // Exit 0: file handler registered; 1: refused with the failure line; 2: anything else.
    int LogWithoutHome() { return LogWithoutHome(mTemp.Path(), (Logs() / "ImporterLumivar_").string()); }
    // The given folder becomes TMPDIR in the child, and a refusal must start with
    // failedPathPrefix. All environment changes stay in the child.
    int LogWithoutHome(const std::filesystem::path& temp, const std::string& failedPathPrefix) {
        return RunInChild([&] {
            ::unsetenv("HOME");
            ::unsetenv("XDG_DATA_HOME");
            ::setenv("TMPDIR", temp.c_str(), 1);
            LogCapture capture;
            Logger::AddFileHandler("ImporterLumivar");
            Logger::LogInfo("line");
            const auto errors = capture.Messages(LOG_CHANNEL_ERROR);
            // Two handlers means the capture plus the file handler.
            if (Logger::HandlerCount() == 2 && errors.empty()) {
                return 0;
            }
            const std::string expected = kFailure + failedPathPrefix;
            if (Logger::HandlerCount() == 1 && errors.size() == 1 && errors[0].rfind(expected, 0) == 0) {
                return 1;
            }
            return 2;
        });
    }

    TempDir mTemp;
};

TEST_F(LoggerFallbackTest, LogsUnderTheTemporaryFolderWithPrivateLevels) {
    ASSERT_EQ(LogWithoutHome(), 0);
    // lstat does not follow links, so each of the three levels must be a real folder with mode
    // 0700.
    for (const auto& level : {mTemp / "VELKORFILM", mTemp / "VELKORFILM" / "VELKOR Lumivar", Logs()}) {
        struct stat info {};
        ASSERT_EQ(::lstat(level.c_str(), &info), 0) << level;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << level;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << level;
    }
    const auto files = FilesIn(Logs());
    ASSERT_EQ(files.size(), 1u);
    struct stat info {};
    ASSERT_EQ(::lstat(files[0].c_str(), &info), 0);
    // The log file itself must be mode 0600 and hold the logged line.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile(files[0]), "line\n");
}

TEST_F(LoggerFallbackTest, RefusesAPlantedLogsLink) {
    const TempDir elsewhere;
    // Only the levels above Logs are real folders; Logs itself is a link to a foreign folder.
    std::filesystem::create_directories(Logs().parent_path());
    std::filesystem::create_directory_symlink(elsewhere.Path(), Logs());
    EXPECT_EQ(LogWithoutHome(), 1);
    // Nothing was written through the link.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.Path()));
}

TEST_F(LoggerFallbackTest, AnUnusableTemporaryFolderIsReportedNotThrown) {
    // temp_directory_path raises for a TMPDIR that is no folder; that must stay inside.
    const auto notAFolder = mTemp / "file";
    WriteFile(notAFolder, "");
    // Here the expected failure line starts with the file prefix alone, with no folder path before
    // it.
    EXPECT_EQ(LogWithoutHome(notAFolder, "ImporterLumivar_"), 1);
}

TEST_F(LoggerFallbackTest, RefusesALevelOwnedBySomeoneElse) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making a folder owned by another user needs root";
    }
    const auto company = mTemp / "VELKORFILM";
    std::filesystem::create_directories(company);
    // Hands the top level to a uid and gid other than root's, which the fallback is expected to
    // refuse.
    ASSERT_EQ(::chown(company.c_str(), 65534, 65534), 0);
    EXPECT_EQ(LogWithoutHome(), 1);
}

} // namespace
