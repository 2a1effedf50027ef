/*
 * Tests parseReplayLine, which turns one line of a replay file into a record holding a flow,
 * configure or advance alternative, or leaves the record empty and fills in an error. The flowOf
 * helper unwraps a line that must parse as a flow. The cases check that absent and null flow
 * members give the same defaults, which endpoint values count as host and port, how audit token
 * hex is read, and what configure and advance lines accept.
 */
#include "platform/replay/FlowFileReader.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

// Returns a default ReplayFlow after recording a failure, so the caller's later expectations run
// on an object instead of reaching std::get on the wrong alternative.
ReplayFlow flowOf(std::string_view line)
{
    auto result = parseReplayLine(line);
    EXPECT_TRUE(result.record) << line << ": " << result.error;
    if (!result.record || !std::holds_alternative<ReplayFlow>(*result.record)) {
        ADD_FAILURE() << "not a flow: " << line;
        return {};
    }
    return std::get<ReplayFlow>(*result.record);
}

TEST(FlowFileReaderTest, FlowMembersDefaultWhenAbsentOrNull)
{
    // Both lines must give the same flow: a member set to JSON null is treated like a missing one.
    for (const char* line :
         {R"({"type":"flow"})",
          R"({"type":"flow","socket":null,"remoteHostname":null,"remoteEndpoint":null,"auditToken":null})"}) {
        auto flow = flowOf(line);
        // isSocketFlow is true even when no socket member is given.
        EXPECT_TRUE(flow.flow.isSocketFlow);
        EXPECT_FALSE(flow.flow.remoteHostname);
        EXPECT_FALSE(flow.flow.remoteEndpoint);
        EXPECT_FALSE(flow.flow.sourceAppAuditToken);
        EXPECT_FALSE(flow.signingIdentifier);
    }
}

TEST(FlowFileReaderTest, EndpointIsHostAndPortOnlyWithAStringHostAndAPortInRange)
{
    struct Case {
        const char* endpoint;
        bool hostAndPort;
    };
    // Only an object with a string host and an integer port from 0 to 65535 gives a
    // HostPortEndpoint: 65536 and -1 are out of range, 443.5 is not whole, "443" and a numeric
    // host have the wrong type. Every value here, even a bare string or an array, still yields an
    // endpoint (checked at the assertion below), held in another alternative.
    const Case cases[] = {
        {R"({"host":"192.0.2.1","port":0})", true},
        {R"({"host":"shop.example","port":65535})", true},
        {R"({"host":"shop.example","port":65536})", false},
        {R"({"host":"shop.example","port":-1})", false},
        {R"({"host":"shop.example","port":443.5})", false},
        {R"({"host":"shop.example","port":"443"})", false},
        {R"({"host":5,"port":443})", false},
        {R"({"port":443})", false},
        {R"("unix:/run/socket")", false},
        {"[]", false},
    };
    for (const auto& c : cases) {
        auto flow = flowOf(std::string(R"({"type":"flow","remoteEndpoint":)") + c.endpoint + "}");
        ASSERT_TRUE(flow.flow.remoteEndpoint) << c.endpoint;
        EXPECT_EQ(std::holds_alternative<HostPortEndpoint>(*flow.flow.remoteEndpoint), c.hostAndPort) << c.endpoint;
    }
    // The host is kept exactly as written, with its case unchanged.
    auto flow = flowOf(R"({"type":"flow","remoteEndpoint":{"host":"Shop.Example","port":8443}})");
    const auto& endpoint = std::get<HostPortEndpoint>(*flow.flow.remoteEndpoint);
    EXPECT_EQ(endpoint.host, "Shop.Example");
    EXPECT_EQ(endpoint.port, 8443);
}

TEST(FlowFileReaderTest, AuditTokenIsHexInEitherCase)
{
    auto flow = flowOf(R"({"type":"flow","auditToken":"00fFa1","signingIdentifier":"org.app"})");
    // Two hex digits per byte, either case: "00fFa1" gives 0x00, 0xff, 0xa1. An odd count ("abc"),
    // a non-hex digit ("zz") or a JSON number rejects the whole line.
    EXPECT_EQ(flow.flow.sourceAppAuditToken, (AuditToken{0x00, 0xff, 0xa1}));
    EXPECT_EQ(flow.signingIdentifier, "org.app");
    for (const char* token : {R"("abc")", R"("zz")", "12"}) {
        auto result = parseReplayLine(std::string(R"({"type":"flow","auditToken":)") + token + "}");
        EXPECT_FALSE(result.record) << token;
    }
}

TEST(FlowFileReaderTest, ConfigureAndAdvanceLines)
{
    auto configure = parseReplayLine(R"({"type":"configure","vendorConfiguration":{"configurationVersion":5}})");
    ASSERT_TRUE(configure.record);
    const auto& configuration = std::get<ReplayConfigure>(*configure.record).vendorConfiguration;
    ASSERT_TRUE(configuration);
    EXPECT_EQ((*configuration)["configurationVersion"], 5);

    // A null vendorConfiguration still parses, as a configure record with no configuration.
    auto none = parseReplayLine(R"({"type":"configure","vendorConfiguration":null})");
    ASSERT_TRUE(none.record);
    EXPECT_FALSE(std::get<ReplayConfigure>(*none.record).vendorConfiguration);

    // Negative seconds are accepted; a non-number or a missing seconds member rejects the line.
    auto advance = parseReplayLine(R"({"type":"advance","seconds":-2.5})");
    ASSERT_TRUE(advance.record);
    EXPECT_EQ(std::get<ReplayAdvance>(*advance.record).seconds, -2.5);

    EXPECT_FALSE(parseReplayLine(R"({"type":"advance","seconds":true})").record);
    EXPECT_FALSE(parseReplayLine(R"({"type":"advance"})").record);
}

}  // namespace
}  // namespace varnel
