// The build notice: the library's metrics object and ui::Notify on a recording notification backend.

#include "premiere-pro/ImporterLumivar/ImporterLumivar.h"
#include "premiere-pro/ImporterLumivar/ui/Notify.h"

#include "fixtures/core/LogCapture.h"
#include "fixtures/gpu/RecordingContext.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace velkor::lumivar;
using velkor::lumivar::testing::LogCapture;
using velkor::lumivar::testing::RecordingContext;

namespace {

// Plays the notification kit: records what it is asked, answers as the test sets.
struct RecordingBackend final : ui::INotificationBackend {
    // One Show call as the backend received it: title, optional text and duration.
    struct Shown {
        std::u16string title;
        std::optional<std::u16string> text;
        u32 duration;
    };
    bool compatible = true;
    bool initialises = true;
    // Initialise decrements this before throwing, so a value of 1 makes only the first call throw
    // and the next one go through.
    int initialiseThrows = 0; // the next this many initialisations throw
    i64 showResult = 0;
    bool showThrows = false;
    // Counts every Initialise call, including those that throw.
    int initialisations = 0;
    // Name and id from the last Initialise that did not throw, compared with what the metrics
    // object passes.
    std::u16string appName, appUserModelId;
    std::vector<Shown> shown;

    bool IsCompatible() override { return compatible; }
    // Records name and id only on a call that does not throw, and answers with initialises so a
    // test can make initialisation fail without an exception.
    bool Initialise(const std::u16string& name, const std::u16string& id) override {
        ++initialisations;
        if (initialiseThrows > 0) {
            --initialiseThrows;
            throw std::runtime_error("kit broken");
        }
        appName = name;
        appUserModelId = id;
        return initialises;
    }
    // A throwing Show records nothing; otherwise the call is stored and showResult becomes the
    // notification id handed back.
    i64 Show(const std::u16string& title, const std::optional<std::u16string>& text, u32 duration) override {
        if (showThrows)
            throw std::runtime_error("no shell");
        shown.push_back({title, text, duration});
        return showResult;
    }
};

// Installs a recording backend for the test and the default again afterwards.
struct Backend {
    // The test keeps its own reference to inspect what the installed backend recorded.
    std::shared_ptr<RecordingBackend> kit = std::make_shared<RecordingBackend>();
    Backend() { ui::SetNotificationBackend(kit); }
    ~Backend() { ui::SetNotificationBackend(nullptr); }
};

// Counts log lines that match both channel and text exactly, adding each comparison's true as 1.
int Count(const LogCapture& log, core::eLogChannel channel, const std::string& text) {
    int n = 0;
    for (const auto& [c, m] : log.Lines())
        n += c == channel && m == text;
    return n;
}

// The title and text the build notice must carry; the default backend's log line is built from the
// same two strings.
const std::u16string kTitle = u"Building GPU programs";
const std::u16string kText = u"This is required for first-time use and may take a few moments.";

} // namespace

// Each row gets a fresh backend, context and metrics object: OpenCL expects one notice with
// duration 0, CUDA one with duration 1, and any other API no notice and no notification id.
TEST(BuildNotice, OneNoticePerLibraryShortOnOpenClLongOnCudaNoneOtherwise) {
    LogCapture log;
    struct Row { gpu::eComputeApi api; std::optional<u32> duration; };
    const Row rows[] = {{gpu::COMPUTE_API_OPENCL, 0}, {gpu::COMPUTE_API_CUDA, 1}, {gpu::COMPUTE_API_HOST_OTHER, std::nullopt}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.api);
        Backend backend;
        RecordingContext context;
        context.api = row.api;
        vuzavoraziv::ImporterMetrics metrics;
        metrics.OnProgramBuild(context, "PipelineRaw");
        metrics.OnProgramBuild(context, "PipelineRawHalf"); // the second build of a library is silent
        if (!row.duration) {
            EXPECT_TRUE(backend.kit->shown.empty());
            EXPECT_FALSE(metrics.NotificationId());
            continue;
        }
        ASSERT_EQ(1u, backend.kit->shown.size());
        EXPECT_EQ(kTitle, backend.kit->shown[0].title);
        EXPECT_EQ(kText, backend.kit->shown[0].text.value_or(u""));
        EXPECT_EQ(*row.duration, backend.kit->shown[0].duration);
        EXPECT_EQ(u"VELKOR Lumivar", backend.kit->appName);
        EXPECT_EQ(u"VELKORFILM.VELKOR Lumivar", backend.kit->appUserModelId);
        // With showResult at its default of 0 the stored id is 0; value_or(-5) makes an absent id
        // fail instead of passing.
        EXPECT_EQ(0, metrics.NotificationId().value_or(-5));
        // A later library shows the notice again; the context is initialised once.
        vuzavoraziv::ImporterMetrics later;
        later.OnProgramBuild(context, "PipelineRaw");
        EXPECT_EQ(2u, backend.kit->shown.size());
        EXPECT_EQ(1, backend.kit->initialisations);
    }
}

// Frames of either intent add to the count, and a metrics object built on its own has no parent.
TEST(BuildNotice, FrameCountsStillReachTheMetrics) {
    vuzavoraziv::ImporterMetrics metrics;
    metrics.OnFrame(decoders::INTENT_GENERAL);
    metrics.OnFrame(decoders::INTENT_SPECIFIC);
    EXPECT_EQ(2u, metrics.GetFrameCount());
    EXPECT_EQ(nullptr, metrics.GetParent());
}

// With initialisation failing, the id becomes -1 and the info line appears once over two builds;
// an incompatible backend is never initialised, a compatible one exactly once, and nothing is
// shown either way.
TEST(BuildNotice, AnUnavailableContextLogsOnceAndKeepsMinusOne) {
    for (bool compatible : {false, true}) {
        LogCapture log;
        Backend backend;
        backend.kit->compatible = compatible;
        backend.kit->initialises = false;
        RecordingContext context;
        vuzavoraziv::ImporterMetrics metrics;
        metrics.OnProgramBuild(context, "A");
        metrics.OnProgramBuild(context, "B");
        // value_or(0) keeps an absent id from matching -1.
        EXPECT_EQ(-1, metrics.NotificationId().value_or(0));
        EXPECT_EQ(1, Count(log, core::LOG_CHANNEL_INFO, "Unable to initialise toast notification context"));
        EXPECT_TRUE(backend.kit->shown.empty());
        EXPECT_EQ(compatible ? 1 : 0, backend.kit->initialisations);
    }
}

// Notify hands a negative id from Show straight back and logs an error; a Show that throws becomes
// -1 with the same error, bringing the count to 2.
TEST(BuildNotice, AFailingShowLogsAndReturnsItsId) {
    LogCapture log;
    Backend backend;
    backend.kit->showResult = -3;
    EXPECT_EQ(-3, ui::Notify(kTitle, kText, 0));
    EXPECT_EQ(1, Count(log, core::LOG_CHANNEL_ERROR, "Failed to create toast notification"));
    backend.kit->showThrows = true;
    EXPECT_EQ(-1, ui::Notify(kTitle, std::nullopt, 1));
    EXPECT_EQ(2, Count(log, core::LOG_CHANNEL_ERROR, "Failed to create toast notification"));
}

// An initialisation that throws fails its call and leaves the next call free to initialise (a
// once-flag whose initialiser throws may hang the next call).
TEST(BuildNotice, AThrowingInitialisationIsTriedAgainByTheNextCall) {
    LogCapture log;
    Backend backend;
    backend.kit->initialiseThrows = 1;
    backend.kit->showResult = 4;
    // The first call fails at initialisation before reaching Show, so nothing is shown until the
    // second call initialises again and shows with id 4.
    EXPECT_EQ(-1, ui::Notify(kTitle, kText, 0));
    EXPECT_EQ(1, Count(log, core::LOG_CHANNEL_ERROR, "Failed to create toast notification"));
    EXPECT_EQ(4, ui::Notify(kTitle, kText, 0));
    EXPECT_EQ(2, backend.kit->initialisations);
    EXPECT_EQ(1u, backend.kit->shown.size());
}

TEST(BuildNotice, TheDefaultBackendLogsOneLineAndCountsItsIds) {
    LogCapture log;
    ui::SetNotificationBackend(nullptr);
    // Ids come from a counter in this backend object, giving 0, 1 and 2 over three calls; the log
    // line joins title and text with " - ", or is the title alone when the text is absent.
    const auto backend = ui::DefaultNotificationBackend();
    EXPECT_TRUE(backend->IsCompatible());
    EXPECT_EQ(0, backend->Show(kTitle, kText, 0));
    EXPECT_EQ(1, backend->Show(kTitle, kText, 1));
    EXPECT_EQ(2, backend->Show(u"T", std::nullopt, 0));
    EXPECT_EQ(2, Count(log, core::LOG_CHANNEL_INFO,
                       "Notification: Building GPU programs - This is required for first-time use and may take a few "
                       "moments."));
    EXPECT_EQ(1, Count(log, core::LOG_CHANNEL_INFO, "Notification: T"));
}

// Valid UTF-8 widens character by character, so the two-byte sequence becomes a single UTF-16
// unit; one invalid byte empties the whole result rather than dropping just that byte.
TEST(BuildNotice, WidenStringIsStrict) {
    EXPECT_EQ(u"VELKOR Lumivar", ui::WidenString("VELKOR Lumivar"));
    EXPECT_EQ(u"\u00e9", ui::WidenString("\xc3\xa9"));
    EXPECT_EQ(u"", ui::WidenString("bad \xff text"));
    EXPECT_EQ(u"", ui::WidenString(""));
}
