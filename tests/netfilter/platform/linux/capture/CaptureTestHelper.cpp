// Plays the daemon for the capture tests: installs the rules, binds the
// queues, says "ready" on standard output, then runs until standard input
// closes (a clean stop that removes the rules) or it is killed (which leaves
// them behind, as a crashed daemon would).
#include "platform/linux/capture/FirewallRules.h"
#include "platform/linux/capture/NfqueueCapture.h"

#include <cstdio>
#include <string>

#include <unistd.h>

using namespace varnel;
using namespace varnel::linux_platform;

int main(int argc, char** argv)
{
    std::uint16_t firstQueue = argc > 1 ? static_cast<std::uint16_t>(std::stoi(argv[1])) : 0;
    FirewallRuleOptions ruleOptions;
    ruleOptions.firstQueue = firstQueue;
    FirewallRules rules(ruleOptions, Logger(kNetFilterLogSubsystem, "FirewallRules"));
    if (auto error = rules.install()) {
        std::fprintf(stderr, "rules: %s\n", error->message.c_str());
        return 2;
    }
    NfqueueCaptureOptions captureOptions;
    captureOptions.firstQueue = firstQueue;
    NfqueueCapture capture(captureOptions, {});
    if (auto error = capture.start()) {
        std::fprintf(stderr, "capture: %s\n", error->describe().c_str());
        rules.remove();
        return 3;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    rules.remove();
    capture.stop();
    return 0;
}
