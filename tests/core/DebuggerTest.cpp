/*
 * Checks debugger detection in two layers: ParseTracerPid on hand-written status text, and
 * IsDebuggerPresent both in this process and in a forked child that asks to be traced. The rows
 * pin the parser's rules. A line beginning with TracerPid must hold only digits, not all zero, to
 * count as traced. CRLF endings and a missing final newline still parse.
 */
#include "core/Debugger.h"

#include <gtest/gtest.h>

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velkor::lumivar::core;

namespace {

TEST(Debugger, ParsesTheTracerPidLine) {
    struct Row { std::string status; bool attached; const char* why; };
    const Row rows[] = {
        {"", false, "empty text"},
        {"Name:\tx\nState:\tR (running)\n", false, "no TracerPid line"},
        {"Name:\tx\nTracerPid:\t0\nUid:\t0\n", false, "no tracer"},
        {"Name:\tx\nTracerPid:\t4242\nUid:\t0\n", true, "traced"},
        {"TracerPid:\t17", true, "last line without line end"},
        {"TracerPid:\t000\n", false, "zero with leading zeros"},
        {"TracerPid:\t99999999999999999999999999999999\n", true, "a number too large for any integer"},
        {"TracerPid:\tjunk\n", false, "not a number"},
        {"TracerPid:\t12x\n", false, "trailing junk"},
        {"TracerPid:\n", false, "no value"},
        {"TracerPid:\t-5\n", false, "a sign is not a pid"},
        {"XTracerPid:\t5\nTracerPid:\t0\n", false, "key must start the line"},
        {"State:\tR\r\nTracerPid:\t9\r\n", true, "CRLF line ends"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ParseTracerPid(row.status), row.attached) << row.why;
    }
}

TEST(Debugger, ReadsDetachedInThisProcess) {
    EXPECT_FALSE(IsDebuggerPresent()) << "tests are not expected to run under a debugger";
}

TEST(Debugger, ReadsAttachedInATracedChild) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // PTRACE_TRACEME makes the parent the child's tracer, so the child should see itself as
        // attached. Exit code 77 reports that ptrace was refused.
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            ::_exit(77);
        }
        ::_exit(IsDebuggerPresent() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "ptrace is refused here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
