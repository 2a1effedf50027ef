/*
 * Runs the status command against a temporary data directory that holds, or lacks, a health
 * report, a signed rule file and an event file, and checks both the text report and the --json
 * object. Each run parses the arguments, then sets the rule public key to the fixture's generated
 * key pair before runStatus, so rule files signed with that pair verify. The clock is fixed at
 * kNowUnix and the zone at +00:00. Health reports carry Unix seconds, while rule expiry and event
 * timestamps use reference seconds from kNowReference.
 */
#include "commands/StatusCommand.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "netfilter/rules/RuleTestSupport.h"
#include "platform/DataDirectory.h"
#include "support/TestSupport.h"

namespace varnel {
namespace {

using test::kNowReference;
using test::kNowUnix;

const FixedOffsetTimeZone kZone(0);

struct CommandRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Builds a health report with configuration version 5 and fail-open true; only the time and the
// active flag vary between tests.
std::string healthReport(double updatedAt, bool active = true)
{
    nlohmann::json report = {
        {"active", active}, {"updatedAt", updatedAt}, {"configurationVersion", 5}, {"failOpen", true}};
    return report.dump();
}

class StatusCommandTest : public ::testing::Test {
protected:
    void write(const char* name, const std::string& text) { test::writeFile(directory.path() / name, text); }

    CommandRun run(std::vector<std::string> arguments = {}, bool terminal = false)
    {
        std::ostringstream out;
        std::ostringstream err;
        CommandContext context{out, err, clock, kZone, terminal, false};
        arguments.insert(arguments.begin(), {"--data-dir", directory.path().string()});
        // The key is set on the parsed options, so every run verifies against the fixture's key
        // pair whatever the arguments were.
        auto parsed = parseStatusArguments(arguments, context, "/nonexistent");
        CommandRun result;
        if (parsed.options) {
            parsed.options->rulePublicKey = keys.publicKeyBytes();
            result.status = runStatus(*parsed.options, context);
        } else {
            result.status = parsed.exitStatus;
        }
        result.out = out.str();
        result.err = err.str();
        return result;
    }

    // Parses standard output as one JSON document, so a --json run must print exactly one object.
    nlohmann::json runJson()
    {
        const CommandRun result = run({"--json"});
        return nlohmann::json::parse(result.out);
    }

    test::TemporaryDirectory directory;
    ManualClock clock{kNowUnix};
    test::TestKeyPair keys = test::TestKeyPair::generate();
};

TEST_F(StatusCommandTest, TellsFromTheHealthReportWhetherTheFilterIsAlive)
{
    struct Case {
        const char* what;
        std::optional<std::string> report;  // none: no report
        int status;
        std::string firstLine;
        std::string healthLine;
    };
    // Ages of 5.4 and 29.9 seconds count as alive and 30 does not, so a report is fresh only while
    // it is under 30 seconds old. The age is shown in whole seconds, 5.4 as 5. Not running gives
    // status 3.
    const Case cases[] = {
        {"written 5 s ago", healthReport(kNowUnix - 5.4), 0, "varnel-netfilter: alive",
         "  Health report:  updated 5 s ago (2026-05-09T06:13:14+00:00); active: yes, fail-open: yes, "
         "configuration version: 5"},
        {"written 29 s ago", healthReport(kNowUnix - 29.9), 0, "varnel-netfilter: alive", ""},
        {"written 30 s ago", healthReport(kNowUnix - 30), 3,
         "varnel-netfilter: not running (the last health report is 30 s old)", ""},
        {"written an hour ago", healthReport(kNowUnix - 3600), 3,
         "varnel-netfilter: not running (the last health report is 3600 s old)", ""},
        {"dated far ahead", healthReport(kNowUnix + 3600), 3,
         "varnel-netfilter: not running (the health report is dated in the future)", ""},
        {"saying it is not active", healthReport(kNowUnix - 1, false), 3,
         "varnel-netfilter: not running (the health report does not say active)", ""},
        {"missing", std::nullopt, 3, "varnel-netfilter: not running (no health report)",
         "  Health report:  absent (" + (directory.path() / kHealthFileName).string() + ")"},
        {"not JSON", "{\"active\":tru", 3, "varnel-netfilter: not running (the health report is not valid)", ""},
        {"without a time", R"({"active":true})", 3, "varnel-netfilter: not running (the health report is not valid)",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing the report before each case keeps one case's file from leaking into the next
        // missing case.
        std::filesystem::remove(directory.path() / kHealthFileName);
        if (c.report) {
            write(kHealthFileName, *c.report);
        }
        const CommandRun result = run();
        EXPECT_EQ(result.status, c.status);
        std::istringstream lines(result.out);
        std::string first;
        std::string second;
        std::getline(lines, first);
        std::getline(lines, second);
        EXPECT_EQ(first, c.firstLine);
        if (!c.healthLine.empty()) {
            EXPECT_EQ(second, c.healthLine);
        }
        // The JSON alive flag agrees with the exit status: it is true exactly when the status is
        // 0.
        EXPECT_EQ(runJson().at("alive"), c.status == 0);
    }
}

TEST_F(StatusCommandTest, JudgesTheRuleFileAsTheFilterDoes)
{
    auto expired = test::makePayload();
    // An expiry equal to the clock's present already counts as expired.
    expired.expiresAt = kNowReference;
    // The tampered file is signed first and then gains a domain, so its signature no longer
    // matches its payload.
    auto tampered = test::signedFileJson(test::makePayload(), keys);
    tampered["payload"]["domains"].push_back("added.example");
    const auto otherKeys = test::TestKeyPair::generate();

    struct Case {
        const char* what;
        std::optional<std::string> file;
        std::string line;
        std::string state;
    };
    // For rejected files only the prefix is checked, since the reason text follows it; the
    // accepted line gives the version, counts and expiry of makePayload.
    const Case cases[] = {
        {"absent", std::nullopt, "  Rule file:      absent (no signed rules in force)", "absent"},
        {"accepted", test::signedFile(test::makePayload(), keys),
         "  Rule file:      accepted: version 42, 2 domains, 2 addresses, expires 2026-06-08T06:13:20+00:00",
         "accepted"},
        {"expired", test::signedFile(expired, keys), "  Rule file:      rejected: ", "rejected"},
        {"signed with another key", test::signedFile(test::makePayload(), otherKeys),
         "  Rule file:      rejected: ", "rejected"},
        {"changed after signing", tampered.dump(), "  Rule file:      rejected: ", "rejected"},
        {"not JSON", "not json", "  Rule file:      rejected: ", "rejected"},
    };
    write(kHealthFileName, healthReport(kNowUnix));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(directory.path() / kRuleFileName);
        if (c.file) {
            write(kRuleFileName, *c.file);
        }
        const CommandRun result = run();
        EXPECT_NE(result.out.find(c.line), std::string::npos) << result.out;
        EXPECT_EQ(runJson().at("rules").at("state"), c.state);
    }
}

TEST_F(StatusCommandTest, RejectionsSayWhy)
{
    auto expired = test::makePayload();
    expired.expiresAt = kNowReference - 1;
    write(kRuleFileName, test::signedFile(expired, keys));
    const auto rules = runJson().at("rules");
    EXPECT_EQ(rules.at("state"), "rejected");
    // The reason names the expiry, checked loosely through the substring expire.
    EXPECT_NE(rules.at("reason").get<std::string>().find("expire"), std::string::npos) << rules;
}

TEST_F(StatusCommandTest, CountsTheEventsAndShowsTheNewest)
{
    write(kHealthFileName, healthReport(kNowUnix));
    EXPECT_NE(run().out.find("  Events:         none recorded yet\n"), std::string::npos);

    const double newest = kNowReference - 60;
    // The file lists the newer event first: newest is 60 seconds before kNowReference and the
    // other is 10 minutes older. The count and the newest event come from the whole file.
    write(kEventFileName, R"([{"id":"00000000-0000-4000-8000-000000000002","timestamp":)" + std::to_string(newest) +
                              R"(,"host":"www.paypa1.com","appIdentifier":"\/usr\/bin\/curl","decision":"observed",)"
                              R"("reason":"scamGuardian","reasonTitle":"Possible phishing website","port":443},)"
                              R"({"id":"00000000-0000-4000-8000-000000000001","timestamp":)" +
                              std::to_string(newest - 600) + R"(,"host":"old.example","reason":"unusualPort"}])");
    const CommandRun result = run();
    EXPECT_NE(result.out.find("  Events:         2, newest 2026-05-09T06:12:20+00:00  Possible phishing website  "
                              "/usr/bin/curl  www.paypa1.com:443\n"),
              std::string::npos)
        << result.out;
    const auto events = runJson().at("events");
    EXPECT_EQ(events.at("count"), 2);
    EXPECT_EQ(events.at("newest").at("host"), "www.paypa1.com");

    // An event file that does not parse is reported with the state invalid in both the text and
    // the JSON.
    write(kEventFileName, "[{]");
    EXPECT_NE(run().out.find("  Events:         invalid\n"), std::string::npos);
    EXPECT_EQ(runJson().at("events").at("state"), "invalid");
}

TEST_F(StatusCommandTest, JsonHoldsTheWholeState)
{
    write(kHealthFileName, healthReport(kNowUnix - 2));
    write(kRuleFileName, test::signedFile(test::makePayload(), keys));
    const auto status = runJson();
    EXPECT_EQ(status.at("alive"), true);
    EXPECT_EQ(status.at("dataDirectory"), directory.path().string());
    EXPECT_EQ(status.at("health").at("state"), "present");
    // ageSeconds keeps the exact difference from the clock: 2 for a report written at kNowUnix -
    // 2.
    EXPECT_DOUBLE_EQ(status.at("health").at("ageSeconds").get<double>(), 2);
    EXPECT_EQ(status.at("health").at("configurationVersion"), 5);
    EXPECT_EQ(status.at("rules").at("version"), 42);
    EXPECT_EQ(status.at("rules").at("domains"), 2);
    // With no event file, events has the state absent and a null newest rather than leaving the
    // member out.
    EXPECT_EQ(status.at("events").at("state"), "absent");
    EXPECT_TRUE(status.at("events").at("newest").is_null());
    EXPECT_NE(run().out.find("  Data directory: " + directory.path().string() + "\n"), std::string::npos);
}

TEST_F(StatusCommandTest, ColoursTheVerdictOnlyOnATerminal)
{
    write(kHealthFileName, healthReport(kNowUnix));
    // rfind with position 0 matches only at the start, so the output must begin with the coloured
    // verdict line.
    EXPECT_EQ(run({}, true).out.rfind("varnel-netfilter: \033[1;32malive\033[0m\n", 0), 0u);
    EXPECT_EQ(run({}, false).out.find('\033'), std::string::npos);
}

TEST_F(StatusCommandTest, AnswersHelpAndRefusesBadArguments)
{
    const CommandRun help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--json"), std::string::npos);
    // An unknown option, --data-dir without a value and a positional argument each give status 2
    // with the usage line on standard error.
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"--bogus"}, {"--data-dir"}, {"extra"}}) {
        const CommandRun result = run(arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find("usage: varnel-netfilter status"), std::string::npos);
    }
}

}  // namespace
}  // namespace varnel
