#include "platform/linux/capture/NfqueueCapture.h"

#include "platform/linux/capture/PacketParser.h"

#include <cerrno>
#include <cstring>
#include <future>
#include <span>

#include <arpa/inet.h>
#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_queue.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel::linux_platform {

namespace {

// Room for a verdict message and for configuration messages.
constexpr std::size_t kControlBufferSize = 512;

// How long a stop request may wait for a queue thread that has no packet.
constexpr timeval kStopCheckInterval{0, 100'000};

std::uint64_t currentNetworkNamespace()
{
    // thread-self, not self: a thread may have entered another namespace
    // (tests do) and the queues belong to the caller's.
    struct stat status {};
    if (::stat("/proc/thread-self/ns/net", &status) != 0) {
        return 0;
    }
    return status.st_ino;
}

struct QueueStatisticsLine {
    unsigned queue = 0;
    unsigned long long queueDropped = 0;
    unsigned long long userDropped = 0;
    unsigned lastPacketId = 0;
};

// Lines of /proc/net/netfilter/nfnetlink_queue: queue number, peer port id,
// queue total, copy mode, copy range, queue dropped, user dropped, last id, 1.
std::vector<QueueStatisticsLine> readQueueStatistics(int fd)
{
    std::vector<QueueStatisticsLine> lines;
    if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        return lines;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        QueueStatisticsLine entry;
        unsigned portId = 0, total = 0, mode = 0, range = 0;
        if (std::sscanf(line.c_str(), "%u %u %u %u %u %llu %llu %u", &entry.queue, &portId, &total, &mode, &range,
                        &entry.queueDropped, &entry.userDropped, &entry.lastPacketId) == 8) {
            lines.push_back(entry);
        }
        start = end + 1;
    }
    return lines;
}

}  // namespace

struct NfqueueCapture::Queue {
    NfqueueCapture* owner = nullptr;
    std::uint16_t number = 0;
    mnl_socket* socket = nullptr;
    std::uint32_t portId = 0;
    std::uint32_t lastPacketId = 0;
    bool draining = false;  // accept without callbacks while stopping
    std::vector<char> receiveBuffer;
    std::promise<std::optional<NfqueueCaptureError>> bound;
    std::thread thread;
};

std::string NfqueueCaptureError::describe() const
{
    std::string queueText = "queue " + std::to_string(queue);
    switch (cause) {
    case NfqueueCaptureFailure::invalidQueueRange: return "the queue numbers do not fit in 0-65535";
    case NfqueueCaptureFailure::alreadyStarted: return "the capture is already running";
    case NfqueueCaptureFailure::socketFailed: return queueText + ": netlink socket: " + std::strerror(systemError);
    case NfqueueCaptureFailure::queueBusy: return queueText + ": another program is bound to it";
    case NfqueueCaptureFailure::bindFailed: return queueText + ": bind: " + std::strerror(systemError);
    }
    return queueText;
}

NfqueueCapture::NfqueueCapture(NfqueueCaptureOptions options, NfqueueCaptureCallbacks callbacks)
    : options_(options), callbacks_(std::move(callbacks))
{
}

NfqueueCapture::~NfqueueCapture()
{
    stop();
}

std::optional<NfqueueCaptureError> NfqueueCapture::start()
{
    std::lock_guard lifecycle(lifecycleMutex_);
    if (started_) {
        return NfqueueCaptureError{NfqueueCaptureFailure::alreadyStarted};
    }
    if (options_.queueCount == 0 || unsigned{options_.firstQueue} + options_.queueCount - 1 > 65535) {
        return NfqueueCaptureError{NfqueueCaptureFailure::invalidQueueRange};
    }
    networkNamespace_ = currentNetworkNamespace();
    // A stop requested before this start is forgotten.
    stopping_.store(false);

    std::vector<std::future<std::optional<NfqueueCaptureError>>> results;
    for (std::uint16_t i = 0; i < options_.queueCount; ++i) {
        auto queue = std::make_unique<Queue>();
        queue->owner = this;
        queue->number = static_cast<std::uint16_t>(options_.firstQueue + i);
        queue->receiveBuffer.resize(options_.copyBytes + 8192);
        results.push_back(queue->bound.get_future());
        // New threads share the creating thread's network namespace, so
        // the sockets they open belong to the caller's namespace.
        queue->thread = std::thread([this, raw = queue.get()] { runQueue(*raw); });
        queues_.push_back(std::move(queue));
    }
    std::optional<NfqueueCaptureError> failure;
    for (auto& result : results) {
        auto error = result.get();
        if (error && !failure) {
            failure = error;
        }
    }
    if (failure) {
        requestStop();
        joinAndClose();
        return failure;
    }
    {
        // The file appears once the queue module is loaded, which binding does.
        std::lock_guard guard(statisticsMutex_);
        queueStatistics_ = ::open("/proc/thread-self/net/netfilter/nfnetlink_queue", O_RDONLY | O_CLOEXEC);
        running_ = true;
    }
    started_ = true;
    return std::nullopt;
}

void NfqueueCapture::requestStop()
{
    // Each queue thread sees it within kStopCheckInterval.
    stopping_.store(true);
}

void NfqueueCapture::stop()
{
    std::lock_guard lifecycle(lifecycleMutex_);
    if (!started_) {
        return;
    }
    requestStop();
    joinAndClose();
    started_ = false;
}

void NfqueueCapture::joinAndClose()
{
    for (auto& queue : queues_) {
        if (queue->thread.joinable()) {
            queue->thread.join();
        }
    }
    queues_.clear();
    std::lock_guard guard(statisticsMutex_);
    if (queueStatistics_ >= 0) {
        ::close(queueStatistics_);
        queueStatistics_ = -1;
    }
    running_ = false;
}

NfqueueCaptureCounters NfqueueCapture::counters() const
{
    NfqueueCaptureCounters counters;
    counters.packetsSeen = packetsSeen_.load();
    counters.parseFailures = parseFailures_.load();
    std::lock_guard guard(statisticsMutex_);
    // While stopping, queues unbind one by one and their lines leave /proc;
    // each adds its last figures to finishedKernelDrops_ first.
    const bool live = running_ && !stopping_.load();
    counters.queueDrops = finishedKernelDrops_ + (live ? kernelDropsLocked() : 0) + missedPackets_.load();
    return counters;
}

std::uint64_t NfqueueCapture::kernelDropsLocked() const
{
    std::uint64_t drops = 0;
    for (const auto& line : readQueueStatistics(queueStatistics_)) {
        if (line.queue >= options_.firstQueue && line.queue < unsigned{options_.firstQueue} + options_.queueCount) {
            drops += line.queueDropped + line.userDropped;
        }
    }
    return drops;
}

bool NfqueueCapture::queueBoundElsewhere(std::uint16_t number) const
{
    int fd = ::open("/proc/thread-self/net/netfilter/nfnetlink_queue", O_RDONLY | O_CLOEXEC);
    bool found = false;
    for (const auto& line : readQueueStatistics(fd)) {
        found = found || line.queue == number;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return found;
}

std::optional<NfqueueCaptureError> NfqueueCapture::bindQueue(Queue& queue)
{
    auto failure = [&](NfqueueCaptureFailure cause, int error) {
        return NfqueueCaptureError{cause, error, queue.number};
    };
    queue.socket = mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC);
    if (queue.socket == nullptr) {
        return failure(NfqueueCaptureFailure::socketFailed, errno);
    }
    const int fd = mnl_socket_get_fd(queue.socket);
    // Without this, an overflowing socket reports ENOBUFS instead of just
    // letting the packets that did not fit pass (fail-open).
    int one = 1;
    ::setsockopt(fd, SOL_NETLINK, NETLINK_NO_ENOBUFS, &one, sizeof one);
    int bufferBytes = options_.receiveBufferBytes;
    // The forced form ignores net.core.rmem_max; it needs CAP_NET_ADMIN, which
    // binding a queue needs anyway.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof bufferBytes) != 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    }
    if (mnl_socket_bind(queue.socket, 0, MNL_SOCKET_AUTOPID) < 0) {
        return failure(NfqueueCaptureFailure::socketFailed, errno);
    }
    queue.portId = mnl_socket_get_portid(queue.socket);

    // One message binds the queue and sets it up, so the single
    // acknowledgement tells whether all of it was accepted.
    alignas(nlmsghdr) char buffer[kControlBufferSize];
    nlmsghdr* message = nfq_nlmsg_put(buffer, NFQNL_MSG_CONFIG, queue.number);
    nfq_nlmsg_cfg_put_cmd(message, AF_INET, NFQNL_CFG_CMD_BIND);
    nfq_nlmsg_cfg_put_params(message, NFQNL_COPY_PACKET, static_cast<int>(options_.copyBytes));
    nfq_nlmsg_cfg_put_qmaxlen(message, options_.maxQueueLength);
    // GSO: large locally generated packets arrive whole instead of being
    // split for us; we read only their headers.
    const std::uint32_t flags = NFQA_CFG_F_FAIL_OPEN | NFQA_CFG_F_GSO;
    mnl_attr_put_u32(message, NFQA_CFG_FLAGS, htonl(flags));
    mnl_attr_put_u32(message, NFQA_CFG_MASK, htonl(flags));
    message->nlmsg_flags |= NLM_F_ACK;
    const std::uint32_t sequence = 1;
    message->nlmsg_seq = sequence;
    if (mnl_socket_sendto(queue.socket, message, message->nlmsg_len) < 0) {
        return failure(NfqueueCaptureFailure::bindFailed, errno);
    }
    // Packets may arrive before the acknowledgement; they are handled as usual.
    for (;;) {
        ssize_t got = mnl_socket_recvfrom(queue.socket, queue.receiveBuffer.data(), queue.receiveBuffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failure(NfqueueCaptureFailure::bindFailed, errno);
        }
        int outcome = mnl_cb_run(queue.receiveBuffer.data(), static_cast<std::size_t>(got), sequence, queue.portId,
                                 &NfqueueCapture::onMessage, &queue);
        if (outcome == MNL_CB_STOP) {
            return std::nullopt;
        }
        if (outcome == MNL_CB_ERROR) {
            int error = errno;
            // The kernel answers EPERM both to a missing capability and to a
            // queue another socket holds; the queue list tells them apart.
            if (error == EPERM && queueBoundElsewhere(queue.number)) {
                return failure(NfqueueCaptureFailure::queueBusy, error);
            }
            return failure(NfqueueCaptureFailure::bindFailed, error);
        }
    }
}

void NfqueueCapture::runQueue(Queue& queue)
{
    auto error = bindQueue(queue);
    const bool ok = !error;
    queue.bound.set_value(error);
    if (ok) {
        const int fd = mnl_socket_get_fd(queue.socket);
        // One blocking recv per packet and nothing else before its verdict:
        // the thread sleeps in recv itself, and wakes from it at least every
        // kStopCheckInterval to see whether it should stop.
        timeval interval = kStopCheckInterval;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &interval, sizeof interval);
        while (!stopping_.load()) {
            ssize_t got = ::recv(fd, queue.receiveBuffer.data(), queue.receiveBuffer.size(), 0);
            if (got > 0) {
                mnl_cb_run(queue.receiveBuffer.data(), static_cast<std::size_t>(got), 0, queue.portId,
                           &NfqueueCapture::onMessage, &queue);
            }
            // EAGAIN (the interval passed), EINTR and ENOBUFS all mean: wait
            // again.
        }
        drain(queue);
        recordFinalStatistics(queue);
        // Unbinding drops whatever still waits for a verdict in the kernel;
        // drain() has just accepted all that had reached us.
        alignas(nlmsghdr) char buffer[kControlBufferSize];
        nlmsghdr* message = nfq_nlmsg_put(buffer, NFQNL_MSG_CONFIG, queue.number);
        nfq_nlmsg_cfg_put_cmd(message, AF_INET, NFQNL_CFG_CMD_UNBIND);
        mnl_socket_sendto(queue.socket, message, message->nlmsg_len);
    }
    if (queue.socket != nullptr) {
        mnl_socket_close(queue.socket);
        queue.socket = nullptr;
    }
}

void NfqueueCapture::drain(Queue& queue)
{
    queue.draining = true;
    const int fd = mnl_socket_get_fd(queue.socket);
    // Bounded: the kernel holds at most maxQueueLength packets for us, but
    // more keep coming while rules still point here.
    for (std::uint32_t i = 0; i < options_.maxQueueLength; ++i) {
        ssize_t got = ::recv(fd, queue.receiveBuffer.data(), queue.receiveBuffer.size(), MSG_DONTWAIT);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) {
                continue;
            }
            break;
        }
        mnl_cb_run(queue.receiveBuffer.data(), static_cast<std::size_t>(got), 0, queue.portId,
                   &NfqueueCapture::onMessage, &queue);
    }
}

void NfqueueCapture::recordFinalStatistics(const Queue& queue)
{
    std::lock_guard guard(statisticsMutex_);
    for (const auto& line : readQueueStatistics(queueStatistics_)) {
        if (line.queue != queue.number) {
            continue;
        }
        finishedKernelDrops_ += line.queueDropped + line.userDropped;
        // Packets numbered after the last one we read never reached us; the
        // gap check only sees them once a later packet arrives.
        if (line.lastPacketId > queue.lastPacketId) {
            missedPackets_.fetch_add(line.lastPacketId - queue.lastPacketId);
        }
    }
}

int NfqueueCapture::onMessage(const nlmsghdr* message, void* context)
{
    auto& queue = *static_cast<Queue*>(context);
    if (NFNL_MSG_TYPE(message->nlmsg_type) == NFQNL_MSG_PACKET) {
        queue.owner->handlePacket(queue, message);
    }
    return MNL_CB_OK;
}

void NfqueueCapture::handlePacket(Queue& queue, const nlmsghdr* message)
{
    nlattr* attributes[NFQA_MAX + 1] = {};
    if (nfq_nlmsg_parse(message, attributes) < 0 || attributes[NFQA_PACKET_HDR] == nullptr ||
        mnl_attr_get_payload_len(attributes[NFQA_PACKET_HDR]) < sizeof(nfqnl_msg_packet_hdr)) {
        return;  // without the packet id there is nothing to answer
    }
    nfqnl_msg_packet_hdr header;
    std::memcpy(&header, mnl_attr_get_payload(attributes[NFQA_PACKET_HDR]), sizeof header);
    const std::uint32_t packetId = ntohl(header.packet_id);

    // The kernel numbers each queue's packets 1, 2, 3, ... as it sends them;
    // a gap is packets that did not fit in our socket.
    const std::uint32_t skipped = packetId - queue.lastPacketId - 1;
    if (packetId != queue.lastPacketId + 1 && skipped < (1u << 31)) {
        missedPackets_.fetch_add(skipped);
    }
    queue.lastPacketId = packetId;
    packetsSeen_.fetch_add(1);

    std::optional<FlowTuple> tuple;
    if (attributes[NFQA_PAYLOAD] != nullptr) {
        std::span<const std::uint8_t> payload(
            static_cast<const std::uint8_t*>(mnl_attr_get_payload(attributes[NFQA_PAYLOAD])),
            mnl_attr_get_payload_len(attributes[NFQA_PAYLOAD]));
        tuple = parseOutboundPacket(payload, networkNamespace_);
    }
    if (!tuple) {
        parseFailures_.fetch_add(1);
    }
    const bool notify = tuple && !queue.draining;
    // The packet must be answered whatever a callback does; nothing may
    // unwind through the netlink library's C frames either.
    if (notify && callbacks_.beforeVerdict) {
        try {
            callbacks_.beforeVerdict(*tuple);
        } catch (...) {
        }
    }
    acceptPacket(queue, packetId);
    if (notify && callbacks_.afterVerdict) {
        try {
            callbacks_.afterVerdict(*tuple);
        } catch (...) {
        }
    }
}

void NfqueueCapture::acceptPacket(Queue& queue, std::uint32_t packetId)
{
    alignas(nlmsghdr) char buffer[kControlBufferSize];
    nlmsghdr* message = nfq_nlmsg_put(buffer, NFQNL_MSG_VERDICT, queue.number);
    nfq_nlmsg_verdict_put(message, static_cast<int>(packetId), NF_ACCEPT);
    while (mnl_socket_sendto(queue.socket, message, message->nlmsg_len) < 0 && errno == EINTR) {
    }
}

}  // namespace varnel::linux_platform
