// Runs the real varnel-netfilter program on recorded flow files.

#include <gtest/gtest.h>

#include <regex>

#include "support/TestSupport.h"

namespace varnel {
namespace {

// Path of the program under test, taken from a macro set at build time.
const std::string binary = VARNEL_NETFILTER_BINARY;
// Recorded flow files and their expected event files live in the "replay" folder under the
// fixtures directory.
const std::filesystem::path fixtures = std::filesystem::path(VARNEL_FIXTURES_DIR) / "replay";

// Replaces every event id by "ID" after checking that it is an upper-case
// UUID, so the rest of the file can be compared byte for byte.
std::string withoutIds(const std::string& text)
{
    // Captures the text between the quotes after "id":, stopping at the next quote character.
    static const std::regex id(R"re("id":"([^"]*)")re");
    // Accepts only the upper-case version-4 UUID form: the third group starts with 4 and the
    // fourth with 8, 9, A or B.
    static const std::regex canonical("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::string result;
    auto begin = std::sregex_iterator(text.begin(), text.end(), id);
    std::size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        // A non-canonical id fails the test but is still replaced, so the byte-for-byte comparison
        // after it still runs.
        EXPECT_TRUE(std::regex_match((*it)[1].str(), canonical)) << (*it)[1].str();
        // Copies the text between the end of the previous match and the start of this one; for
        // {"id":"X","a":1} the match sits at 1 with length 8, so "{" is copied, then "id":"ID",
        // and last becomes 9.
        result += text.substr(last, static_cast<std::size_t>(it->position()) - last);
        result += R"("id":"ID")";
        last = static_cast<std::size_t>(it->position() + it->length());
    }
    // Appends the tail after the last match; text with no id comes back unchanged.
    return result + text.substr(last);
}

class ReplayCommandTest : public ::testing::Test {
protected:
    // The fixed --start of 1800000000 keeps the event times the same on every run; extra options
    // go before the flow file, which is always the last argument.
    test::ProgramResult replay(const std::filesystem::path& file, std::vector<std::string> extra = {})
    {
        std::vector<std::string> argv{binary,    "replay",    "--data-dir", dataDirectory().string(),
                                      "--start", "1800000000"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(file.string());
        return test::runProgram(argv);
    }

    // Lies inside the fixture's temporary directory, and gtest builds a new fixture for each test,
    // so no test sees another test's data directory.
    std::filesystem::path dataDirectory() const { return directory.path() / "data"; }
    std::filesystem::path eventFile() const { return dataDirectory() / "network-block-events.json"; }

    test::TemporaryDirectory directory;
};

TEST_F(ReplayCommandTest, WritesTheEventFileExactlyAndReportsBadLines)
{
    // Exit status 1 means the run finished but skipped at least one bad line; the fatal cases
    // below exit with 2.
    auto result = replay(fixtures / "basic.jsonl");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, "line 7: \"auditToken\" must be an even number of hexadecimal digits\n");
    EXPECT_EQ(result.out,
              "flows seen: 7\n"
              "findings: knownThreat 0, scamGuardian 0, unusualPort 4, connectionRate 0\n"
              "events written: 3\n"
              "event file: " +
                  eventFile().string() + "\n");
    // Only the ids differ between runs, so once they are masked the whole file must equal the
    // expected fixture.
    EXPECT_EQ(withoutIds(test::readFile(eventFile())), test::readFile(fixtures / "basic.expected.json"));
    // The event file and the data directory the program creates must have exactly these permission
    // modes.
    EXPECT_EQ(test::permissionsOf(eventFile()), 0644u);
    EXPECT_EQ(test::permissionsOf(dataDirectory()), 0755u);
}

TEST_F(ReplayCommandTest, SameFileTwiceGivesTheSameEventsOnce)
{
    // The first run's exit status and output are ignored; only the event file it leaves behind
    // matters here.
    replay(fixtures / "basic.jsonl");
    auto first = withoutIds(test::readFile(eventFile()));
    replay(fixtures / "basic.jsonl");
    // The second run's findings repeat the first's within 300 seconds, so
    // they replace them instead of adding to the file.
    EXPECT_EQ(withoutIds(test::readFile(eventFile())), first);
}

TEST_F(ReplayCommandTest, ConfigurationFileGivesTheInitialConfiguration)
{
    auto flows = directory.path() / "flows.jsonl";
    test::writeFile(flows, R"({"type":"flow","remoteHostname":"varnel-phishing-test.invalid",)"
                           R"("remoteEndpoint":{"host":"192.0.2.1","port":443}})"
                           "\n");
    // Without a configuration protection is off: nothing to report.
    auto result = replay(flows);
    // A run with nothing to report exits 0 and creates no event file.
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_FALSE(std::filesystem::exists(eventFile()));

    auto configuration = directory.path() / "configuration.json";
    test::writeFile(configuration, R"({"configurationVersion": 5, "protectionEnabled": true})");
    result = replay(flows, {"--configuration", configuration.string()});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // With protection on, the same flow to the listed test hostname now produces a scamGuardian
    // event.
    EXPECT_NE(test::readFile(eventFile()).find(R"("reason":"scamGuardian")"), std::string::npos);

    // A NUL byte ends no JSON text: what follows it is not ignored.
    test::writeFile(configuration, std::string(R"({"configurationVersion": 5, "protectionEnabled": true})") +
                                       std::string("\0junk", 5));
    result = replay(flows, {"--configuration", configuration.string()});
    // A bad configuration file stops the whole run with status 2, unlike a bad flow line, which is
    // only skipped.
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_NE(result.err.find("is not a JSON object"), std::string::npos) << result.err;

    // Valid JSON that is not an object is refused with the same message.
    test::writeFile(configuration, "[1, 2]");
    result = replay(flows, {"--configuration", configuration.string()});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_NE(result.err.find("is not a JSON object"), std::string::npos) << result.err;
}

TEST_F(ReplayCommandTest, MissingFlowFileIsReportedWithItsPath)
{
    auto missing = directory.path() / "no-such-file.jsonl";
    auto result = replay(missing);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_NE(result.err.find(missing.string()), std::string::npos) << result.err;
    // A missing input fails before anything is written.
    EXPECT_FALSE(std::filesystem::exists(eventFile()));
}

TEST_F(ReplayCommandTest, EveryKindOfBadLineIsSkippedWithItsLineNumber)
{
    auto flows = directory.path() / "bad.jsonl";
    test::writeFile(
        flows,
        "not json\n"
        "[1]\n"
        "{\"type\":\"dance\"}\n"
        "{\"type\":\"flow\",\"socket\":1}\n"
        "{\"type\":\"flow\",\"remoteHostname\":5}\n"
        "{\"type\":\"configure\",\"vendorConfiguration\":[]}\n"
        "{\"type\":\"advance\",\"seconds\":\"10\"}\n"
        "{\"type\":\"flow\",\"signingIdentifier\":\"org.app\"}\n"
        "\n"
        "{\"type\":\"flow\",\"remoteHostname\":\"ok.example\",\"remoteEndpoint\":{\"host\":\"h\",\"port\":70000}}\n"
        "\xff\xfe\n"
        "{\"type\":\"advance\",\"seconds\":1e308}\n"
        "{\"type\":\"advance\",\"seconds\":1e308}\n" +
            std::string("{\"type\":\"flow\",\"remoteHostname\":\"ok.example\"}\0junk\n", 51));
    auto result = replay(flows);
    // Any skipped line makes the status 1 even though the run reaches the end.
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err,
              "line 1: not valid JSON\n"
              "line 2: not a JSON object\n"
              "line 3: unknown \"type\"\n"
              "line 4: \"socket\" must be true or false\n"
              "line 5: \"remoteHostname\" must be a string\n"
              "line 6: \"vendorConfiguration\" must be an object or null\n"
              "line 7: \"seconds\" must be a number\n"
              "line 8: \"signingIdentifier\" needs an \"auditToken\"\n"
              "line 11: not valid JSON\n"
              "line 13: the clock would leave the range of time\n"
              "line 14: not valid JSON\n");
    // A port outside 0...65535 makes an endpoint of another kind: the flow
    // counts, with port -1, and gives no port finding.
    EXPECT_NE(result.out.find("flows seen: 1\n"), std::string::npos) << result.out;
    // The only counted flow has no configuration turning protection on and gives no port finding,
    // so nothing is written.
    EXPECT_FALSE(std::filesystem::exists(eventFile()));
}

}  // namespace
}  // namespace varnel
