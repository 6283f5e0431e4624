/*
 * Checks the fixed product strings and version, how Version parses dotted text and what it logs,
 * and how GetAppDataFolder picks a folder from XDG_DATA_HOME and HOME. LogCapture collects log
 * lines per channel around each parse, and ScopedEnv sets or unsets one environment variable for a
 * table row, so every row runs against the environment it describes.
 */
#include "core/AppFolder.h"
#include "core/ProductInfo.h"

#include "fixtures/core/LogCapture.h"
#include "fixtures/core/ScopedEnv.h"

#include <gtest/gtest.h>

#include <regex>

using namespace velkor::lumivar;
using namespace velkor::lumivar::core;
using velkor::lumivar::testing::LogCapture;
using velkor::lumivar::testing::ScopedEnv;

namespace {

TEST(ProductInfo, FixedStrings) {
    EXPECT_EQ(ProductInfo::CompanyName, "VELKORFILM");
    EXPECT_EQ(ProductInfo::ProductName, "VELKOR Lumivar");
    EXPECT_EQ(ProductInfo::SourceSettingsMatchName, u"ADBE LumivarSourceSettings");
    EXPECT_EQ(ProductInfo::ProductVersion().ToString(), "1.1.2");
    EXPECT_TRUE(ProductInfo::ProductVersion().valid);
    // BuildDate must match a three-letter month, a space-padded day, a four-digit year and a
    // 24-hour time; the failure message prints the actual value.
    EXPECT_TRUE(std::regex_match(ProductInfo::BuildDate(),
                                 std::regex(R"(^[A-Z][a-z]{2} [ 123]\d \d{4} \d\d:\d\d:\d\d$)")))
        << ProductInfo::BuildDate();
}

// Each row gives the text, the three expected parts, validity and whether exactly one error line
// is logged; one info line with the product name and the parsed version appears for every row,
// valid or not.
TEST(Version, ParsesLikeStoiAndLogsEveryOutcome) {
    struct Row { std::string text; u32 major, minor, patch; bool valid; bool failureLine; };
    // Rows show that text without two dots is left at zero silently, that a leading minus wraps to
    // the largest u32, and that a part too large for u32 fails from the first part on.
    const Row rows[] = {
        {"1.1.2", 1, 1, 2, true, false},
        {"1.1", 0, 0, 0, false, false},        // no second "." : nothing parsed, nothing said
        {"", 0, 0, 0, false, false},
        {"112", 0, 0, 0, false, false},
        {"a.b.c", 0, 0, 0, false, true},
        {"1.x.3", 1, 0, 0, false, true},       // the parts before the failure stay
        {" 2.+3.4abc", 2, 3, 4, true, false},  // blanks, a sign and trailing junk are accepted
        {"-1.0.0", 4294967295u, 0, 0, true, false},
        {"99999999999.1.1", 0, 0, 0, false, true},
        {"1.2.3.4", 1, 2, 3, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("\"" + row.text + "\"");
        LogCapture capture;
        const Version version(row.text);
        EXPECT_EQ(version.major, row.major);
        EXPECT_EQ(version.minor, row.minor);
        EXPECT_EQ(version.patch, row.patch);
        EXPECT_EQ(version.valid, row.valid);
        const auto errors = capture.Messages(LOG_CHANNEL_ERROR);
        if (row.failureLine) {
            EXPECT_EQ(errors, std::vector<std::string>{"Failed to parse version string: " + row.text});
        } else {
            EXPECT_TRUE(errors.empty());
        }
        EXPECT_EQ(capture.Messages(LOG_CHANNEL_INFO), std::vector<std::string>{"VELKOR Lumivar " + version.ToString()});
    }
    // Checked at compile time, so Version can be copied as plain bytes.
    static_assert(std::is_trivially_copyable_v<Version>);
}

TEST(AppFolder, FollowsTheEnvironmentOnEveryCall) {
    const std::filesystem::path unchanged = "/untouched";
    // An absolute XDG_DATA_HOME wins; an empty or relative one falls back to HOME plus
    // .local/share, and with no absolute HOME either the call fails.
    struct Row { std::optional<std::string> xdg; std::optional<std::string> home; std::optional<std::string> expected; };
    const Row rows[] = {
        {"/data/xdg", "/home/u", "/data/xdg/VELKORFILM/VELKOR Lumivar"},
        {"relative/xdg", "/home/u", "/home/u/.local/share/VELKORFILM/VELKOR Lumivar"},
        {"", "/home/u", "/home/u/.local/share/VELKORFILM/VELKOR Lumivar"},
        {std::nullopt, "/home/u", "/home/u/.local/share/VELKORFILM/VELKOR Lumivar"},
        {std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, "relative-home", std::nullopt},
        {"/data/xdg", std::nullopt, "/data/xdg/VELKORFILM/VELKOR Lumivar"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.xdg.value_or("(unset)") + " / " + row.home.value_or("(unset)"));
        // Both variables are set or unset for every row, because GetAppDataFolder reads them on
        // each call.
        ScopedEnv xdg("XDG_DATA_HOME", row.xdg);
        ScopedEnv home("HOME", row.home);
        // Starts from a sentinel so the row can check that a failed call leaves the output
        // argument untouched.
        std::filesystem::path folder = unchanged;
        EXPECT_EQ(GetAppDataFolder(folder), row.expected.has_value());
        EXPECT_EQ(folder, row.expected ? std::filesystem::path(*row.expected) : unchanged);
    }
}

} // namespace
