#pragma once

#include "platform/linux/net/FlowTuple.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct nlmsghdr;

namespace varnel::linux_platform {

struct NfqueueCaptureOptions {
    // Queues firstQueue .. firstQueue + queueCount - 1 are bound, one thread each.
    std::uint16_t firstQueue = 0;
    std::uint16_t queueCount = 1;
    // Bytes of each packet copied to us: IPv4 with options or IPv6 with a few
    // extension headers, then the ports, fit well within it.
    std::uint32_t copyBytes = 160;
    // Packets the kernel holds for one queue awaiting our verdict; beyond
    // that, new packets pass unseen and uncounted (fail-open).
    std::uint32_t maxQueueLength = 8192;
    // Receive buffer of each queue's socket (the kernel doubles it). When it
    // overflows, the packets that do not fit pass unseen and are counted as
    // drops. Each queued packet takes about 830 bytes of it, so 2 MiB holds
    // about 5,000: a burst of new flows is absorbed, and a longer overload
    // fills the socket before the queue, where it can be counted.
    int receiveBufferBytes = 2 * 1024 * 1024;
};

struct NfqueueCaptureCallbacks {
    // Runs on the queue's thread while the packet still waits for its
    // verdict (a TCP client is still blocked in connect()): the place to
    // record who sent it. Keep it short: every flow waits for it.
    std::function<void(const FlowTuple&)> beforeVerdict;
    // Runs on the queue's thread once the packet has been accepted. The next
    // packet of this queue waits until it returns.
    std::function<void(const FlowTuple&)> afterVerdict;
};

struct NfqueueCaptureCounters {
    // Every packet that reached us, including those stop() accepted without
    // callbacks while draining the sockets.
    std::uint64_t packetsSeen = 0;
    // Packets accepted without callbacks because they did not parse.
    std::uint64_t parseFailures = 0;
    // Packets the rules sent to our queues that passed without reaching us:
    // the kernel's queue_dropped and user_dropped, plus packets the kernel
    // numbered for us that never arrived (with fail-open, a full socket
    // buffer lets them pass without the kernel counting them). Those are
    // found by gaps in the packet numbers while running and settled exactly
    // when each queue stops. Not counted, because the kernel keeps no count:
    // packets that pass because a queue already holds maxQueueLength
    // packets awaiting verdicts.
    std::uint64_t queueDrops = 0;
};

enum class NfqueueCaptureFailure {
    invalidQueueRange,  // no queue, or numbers beyond 65535
    alreadyStarted,
    socketFailed,  // netlink socket could not be opened or bound (errno in systemError)
    queueBusy,     // another program is bound to the queue
    bindFailed,    // the kernel refused the queue or its settings (errno in systemError)
};

struct NfqueueCaptureError {
    NfqueueCaptureFailure cause;
    int systemError = 0;
    std::uint16_t queue = 0;
    std::string describe() const;
};

// Binds consecutive NFQUEUE numbers and accepts every packet that reaches
// them, telling the callbacks about each flow just before and just after the
// verdict. Each queue has its own netlink socket and thread, so the callbacks
// run on up to queueCount threads at once. Queues are opened with fail-open
// and NETLINK_NO_ENOBUFS: when we fall behind, traffic passes rather than
// waiting or being dropped. Packets that do not parse are accepted without
// callbacks.
//
// The network namespace of every tuple is that of the thread calling start().
class NfqueueCapture {
public:
    NfqueueCapture(NfqueueCaptureOptions options, NfqueueCaptureCallbacks callbacks);
    ~NfqueueCapture();  // stops
    NfqueueCapture(const NfqueueCapture&) = delete;
    NfqueueCapture& operator=(const NfqueueCapture&) = delete;

    // Binds every queue and starts its thread; returns once all are bound, or
    // with the first failure after undoing what was bound.
    std::optional<NfqueueCaptureError> start();

    // Tells the threads to finish; each sees it within 100 ms. Async-signal-
    // safe: only sets a flag, so a signal handler may call it.
    void requestStop();

    // requestStop(), then waits for the threads (each finishes the packet in
    // hand, then unbinds its queue). Idempotent; must not be called from a
    // callback.
    void stop();

    // Safe from any thread at any time; after stop() the last figures stay.
    NfqueueCaptureCounters counters() const;

private:
    struct Queue;

    static int onMessage(const struct nlmsghdr* message, void* context);

    void runQueue(Queue& queue);
    std::optional<NfqueueCaptureError> bindQueue(Queue& queue);
    void handlePacket(Queue& queue, const struct nlmsghdr* message);
    void acceptPacket(Queue& queue, std::uint32_t packetId);
    void drain(Queue& queue);
    void recordFinalStatistics(const Queue& queue);
    void joinAndClose();
    bool queueBoundElsewhere(std::uint16_t number) const;
    std::uint64_t kernelDropsLocked() const;

    NfqueueCaptureOptions options_;
    NfqueueCaptureCallbacks callbacks_;
    std::uint64_t networkNamespace_ = 0;
    int queueStatistics_ = -1;  // /proc .../nfnetlink_queue of our namespace
    std::atomic<bool> stopping_{false};
    std::vector<std::unique_ptr<Queue>> queues_;
    std::atomic<std::uint64_t> packetsSeen_{0};
    std::atomic<std::uint64_t> parseFailures_{0};
    std::atomic<std::uint64_t> missedPackets_{0};
    // Owns queueStatistics_, running_ and finishedKernelDrops_.
    mutable std::mutex statisticsMutex_;
    bool running_ = false;
    std::uint64_t finishedKernelDrops_ = 0;  // of queues already unbound
    std::mutex lifecycleMutex_;              // owns start() and stop() against each other
    bool started_ = false;
};

}  // namespace varnel::linux_platform
