#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/dns/DnsNameMap.h"
#include "platform/linux/net/FlowTuple.h"

struct nflog_handle;
struct nflog_g_handle;
struct nfgenmsg;
struct nflog_data;

namespace varnel::linux_platform {

struct NflogDnsSnooperOptions {
    // The NFLOG group the firewall rule sends DNS answers to.
    std::uint16_t group = 0;
    // The namespace the recorded answers belong to; 0: the network namespace
    // of the thread that calls start(), which is also where the group is bound.
    std::uint64_t networkNamespace = 0;
    // Receive buffer of the netlink socket, large enough for a burst of
    // answers while the reading thread is busy.
    int receiveBufferBytes = 4 * 1024 * 1024;
};

struct NflogDnsSnooperCounters {
    std::uint64_t packetsSeen = 0;    // packets the group delivered
    std::uint64_t answersSeen = 0;    // of them, DNS answers with a usable address
    std::uint64_t namesRecorded = 0;  // addresses recorded in the map
    std::uint64_t overruns = 0;       // times the kernel dropped messages for a full buffer
};

// Learns host names from the DNS answers this machine receives. A firewall
// rule (INPUT, UDP source port 53, NFLOG to `group`) hands the snooper a copy
// of each answer; the packet itself goes on undelayed whether or not anyone
// listens. Each copy is parsed with DnsAnswerParser and its addresses are
// recorded in the DnsNameMap, on a thread of the snooper's own.
//
// Every logged packet reaches the snooper's socket before the answer reaches
// the application that asked, so after catchUp() returns, the name of any
// address the application has already been told about is in the map.
class NflogDnsSnooper {
public:
    enum class StartFailure { alreadyStarted, openFailed, bindFailed, configureFailed, threadFailed };
    struct StartError {
        StartFailure cause;
        int systemError = 0;  // errno of the failing call, 0 when there is none
    };

    NflogDnsSnooper(DnsNameMap& names, NflogDnsSnooperOptions options);
    ~NflogDnsSnooper();  // stops
    NflogDnsSnooper(const NflogDnsSnooper&) = delete;
    NflogDnsSnooper& operator=(const NflogDnsSnooper&) = delete;

    // Binds the group in the network namespace of the calling thread and
    // starts reading. Nothing on success. Binding needs CAP_NET_ADMIN, and
    // fails (bindFailed, EPERM) while another socket holds the group.
    std::optional<StartError> start();

    // Stops the reading thread and unbinds the group. Safe to call more than
    // once and without a successful start.
    void stop();

    // Processes every copy the kernel has queued for the snooper so far, on
    // the calling thread. For a caller that missed a name and needs to be
    // sure the answer was not merely still in flight; cheap when nothing is
    // queued. Safe from any thread while the snooper runs.
    void catchUp();

    // The map's name for the flow's remote side; on a miss, catches up and
    // looks again.
    std::optional<std::string> nameForDestination(const FlowTuple& flow);

    NflogDnsSnooperCounters counters() const;
    // The namespace answers are recorded under (known once started).
    std::uint64_t networkNamespace() const { return networkNamespace_; }

private:
    static int onPacket(nflog_g_handle* group, nfgenmsg* message, nflog_data* data, void* self);
    void handlePayload(const std::uint8_t* bytes, std::size_t size);
    void readLoop();
    // Reads and handles every queued copy. False when the socket failed for
    // good. Needs receiveMutex_.
    bool drainLocked();
    void closeHandles();

    DnsNameMap& names_;
    const NflogDnsSnooperOptions options_;
    std::uint64_t networkNamespace_ = 0;

    nflog_handle* handle_ = nullptr;
    nflog_g_handle* groupHandle_ = nullptr;
    int socket_ = -1;
    int wakeup_ = -1;  // eventfd that ends the reading thread's wait
    std::thread reader_;

    std::mutex receiveMutex_;  // one reader of the socket and its buffer at a time
    std::vector<char> receiveBuffer_;

    std::atomic<std::uint64_t> packetsSeen_{0};
    std::atomic<std::uint64_t> answersSeen_{0};
    std::atomic<std::uint64_t> namesRecorded_{0};
    std::atomic<std::uint64_t> overruns_{0};
};

// The inode of the calling thread's network namespace; 0 when it cannot be read.
std::uint64_t networkNamespaceOfThisThread();

}  // namespace varnel::linux_platform
