/*
 * Checks LoadLibrarySymbols against two small test libraries and against paths that cannot load.
 * Symbol binds each name to a function pointer in a local table. The pinned rules are: success
 * clears the error text; a missing symbol leaves every pointer null and is named in the error; a
 * file that is no library is named by its file name; the first candidate in the list that loads is
 * used; and when none loads, each candidate's name appears in the error.
 */
#include "core/DynamicLibrary.h"

#include "fixtures/core/TempDir.h"

#include <gtest/gtest.h>

using namespace velkor::lumivar::core;
using velkor::lumivar::testing::TempDir;
using velkor::lumivar::testing::WriteFile;

namespace {

// Each pointer starts null, so a test can see which ones the loader wrote.
struct Table {
    int (*add)(int, int) = nullptr;
    const char* (*name)() = nullptr;
    // Bound only in the test that expects loading to fail.
    void (*missing)() = nullptr;
};

TEST(DynamicLibrary, ACompleteTableResolvesAndIsCallable) {
    Table table;
    // A stale text checks that a successful load clears the error.
    std::string error = "stale";
    ASSERT_TRUE(LoadLibrarySymbols({LUMIVAR_TEST_LOADER_A},
                                   {Symbol("lumivar_test_add", table.add), Symbol("lumivar_test_name", table.name)}, error))
        << error;
    EXPECT_TRUE(error.empty());
    ASSERT_NE(table.add, nullptr);
    EXPECT_EQ(table.add(2, 3), 5);
    EXPECT_STREQ(table.name(), "a");
}

TEST(DynamicLibrary, AMissingSymbolSetsNothingAndIsNamed) {
    Table table;
    std::string error;
    EXPECT_FALSE(LoadLibrarySymbols({LUMIVAR_TEST_LOADER_A},
                                    {Symbol("lumivar_test_add", table.add), Symbol("lumivar_test_name", table.name),
                                     Symbol("lumivar_test_missing", table.missing)},
                                    error));
    // All three stay null, so the two symbols that do exist are not bound on their own when a
    // third is missing.
    EXPECT_EQ(table.add, nullptr);
    EXPECT_EQ(table.name, nullptr);
    EXPECT_EQ(table.missing, nullptr);
    EXPECT_NE(error.find("lumivar_test_missing"), std::string::npos) << error;
}

TEST(DynamicLibrary, RefusesWhatIsNoLibrary) {
    TempDir dir;
    const auto text = dir / "libtext.so";
    WriteFile(text, "this is not an ELF file\n");
    struct Row { std::string path; const char* why; };
    const Row rows[] = {
        {(dir / "libmissing.so").string(), "no such file"},
        {text.string(), "a text file named .so"},
        {"libsurely-not-installed-lumivar.so.7", "an unknown soname"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        Table table;
        std::string error;
        EXPECT_FALSE(LoadLibrarySymbols({row.path}, {Symbol("lumivar_test_add", table.add)}, error));
        EXPECT_EQ(table.add, nullptr);
        EXPECT_NE(error.find(std::filesystem::path(row.path).filename().string()), std::string::npos) << error;
    }
}

TEST(DynamicLibrary, TheFirstCandidateThatLoadsWins) {
    struct Row { std::vector<std::string> candidates; const char* expected; };
    const Row rows[] = {
        {{LUMIVAR_TEST_LOADER_A, LUMIVAR_TEST_LOADER_B}, "a"},
        {{LUMIVAR_TEST_LOADER_B, LUMIVAR_TEST_LOADER_A}, "b"},
        {{"/no/such/libfirst.so", "libsurely-not-installed-lumivar.so.13", LUMIVAR_TEST_LOADER_B}, "b"},
    };
    for (const Row& row : rows) {
        Table table;
        std::string error;
        const std::vector<LibrarySymbol> symbols{Symbol("lumivar_test_name", table.name)};
        ASSERT_TRUE(LoadLibrarySymbols(row.candidates, symbols, error)) << error;
        EXPECT_STREQ(table.name(), row.expected);
    }
}

TEST(DynamicLibrary, NoCandidateGivesEveryReason) {
    Table table;
    std::string error;
    EXPECT_FALSE(LoadLibrarySymbols({"/no/such/libone.so", "/no/such/libtwo.so"}, {Symbol("x", table.add)}, error));
    EXPECT_NE(error.find("libone.so"), std::string::npos) << error;
    EXPECT_NE(error.find("libtwo.so"), std::string::npos) << error;
}

} // namespace
