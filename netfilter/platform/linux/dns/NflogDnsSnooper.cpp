#include "platform/linux/dns/NflogDnsSnooper.h"

#include <cerrno>
#include <cstring>
#include <span>
#include <system_error>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libnetfilter_log/libnetfilter_log.h>

#include "platform/linux/dns/DnsAnswerParser.h"
#include "platform/linux/dns/DnsPacket.h"

namespace varnel::linux_platform {

namespace {

// Room for the largest copy the kernel sends (a 64 KiB datagram plus the
// netlink and NFLOG headers around it).
constexpr std::size_t kReceiveBufferSize = 128 * 1024;

}  // namespace

std::uint64_t networkNamespaceOfThisThread()
{
    struct stat status {};
    if (::stat("/proc/thread-self/ns/net", &status) != 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(status.st_ino);
}

NflogDnsSnooper::NflogDnsSnooper(DnsNameMap& names, NflogDnsSnooperOptions options)
    : names_(names), options_(options), receiveBuffer_(kReceiveBufferSize)
{
}

NflogDnsSnooper::~NflogDnsSnooper()
{
    stop();
}

std::optional<NflogDnsSnooper::StartError> NflogDnsSnooper::start()
{
    if (handle_ != nullptr) {
        return StartError{StartFailure::alreadyStarted, 0};
    }
    const auto fail = [this](StartFailure cause) {
        const int error = errno;
        closeHandles();
        return StartError{cause, error};
    };

    networkNamespace_ = options_.networkNamespace != 0 ? options_.networkNamespace : networkNamespaceOfThisThread();

    errno = 0;
    handle_ = nflog_open();
    if (handle_ == nullptr) {
        return fail(StartFailure::openFailed);
    }
    // Kernels before 3.17 deliver nothing until the families are bound; later
    // ones accept and ignore the call, so its result does not matter.
    nflog_bind_pf(handle_, AF_INET);
    nflog_bind_pf(handle_, AF_INET6);

    errno = 0;
    groupHandle_ = nflog_bind_group(handle_, options_.group);
    if (groupHandle_ == nullptr) {
        return fail(StartFailure::bindFailed);
    }
    // Whole packets, each sent on its own at once: the kernel's default holds
    // copies back for up to a second to batch them, and a flow that follows
    // its answer would find no name.
    errno = 0;
    if (nflog_set_mode(groupHandle_, NFULNL_COPY_PACKET, 0xffff) < 0 || nflog_set_qthresh(groupHandle_, 1) < 0 ||
        nflog_set_timeout(groupHandle_, 0) < 0 ||
        nflog_callback_register(groupHandle_, &NflogDnsSnooper::onPacket, this) < 0) {
        return fail(StartFailure::configureFailed);
    }
    socket_ = nflog_fd(handle_);
    // Forcing the size past the system limit needs CAP_NET_ADMIN, which
    // binding the group already required; the plain request is the fallback.
    if (::setsockopt(socket_, SOL_SOCKET, SO_RCVBUFFORCE, &options_.receiveBufferBytes,
                     sizeof options_.receiveBufferBytes) != 0) {
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &options_.receiveBufferBytes, sizeof options_.receiveBufferBytes);
    }

    wakeup_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeup_ < 0) {
        return fail(StartFailure::threadFailed);
    }
    try {
        reader_ = std::thread([this] { readLoop(); });
    } catch (const std::system_error& error) {
        errno = error.code().value();
        return fail(StartFailure::threadFailed);
    }
    return std::nullopt;
}

void NflogDnsSnooper::stop()
{
    if (reader_.joinable()) {
        const std::uint64_t one = 1;
        // An eventfd write of 1 cannot block or fail short of a full counter.
        [[maybe_unused]] const ssize_t written = ::write(wakeup_, &one, sizeof one);
        reader_.join();
    }
    closeHandles();
}

void NflogDnsSnooper::closeHandles()
{
    std::lock_guard lock(receiveMutex_);
    if (groupHandle_ != nullptr) {
        nflog_unbind_group(groupHandle_);
        groupHandle_ = nullptr;
    }
    if (handle_ != nullptr) {
        nflog_close(handle_);  // closes socket_
        handle_ = nullptr;
    }
    socket_ = -1;
    if (wakeup_ >= 0) {
        ::close(wakeup_);
        wakeup_ = -1;
    }
}

void NflogDnsSnooper::readLoop()
{
    pollfd waits[2] = {{socket_, POLLIN, 0}, {wakeup_, POLLIN, 0}};
    while (true) {
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (waits[1].revents != 0) {
            return;
        }
        std::lock_guard lock(receiveMutex_);
        if (!drainLocked()) {
            return;  // the socket is broken; waiting on it again would spin
        }
    }
}

void NflogDnsSnooper::catchUp()
{
    std::lock_guard lock(receiveMutex_);
    if (handle_ != nullptr) {
        drainLocked();
    }
}

bool NflogDnsSnooper::drainLocked()
{
    while (true) {
        const ssize_t received = ::recv(socket_, receiveBuffer_.data(), receiveBuffer_.size(), MSG_DONTWAIT);
        if (received >= 0) {
            nflog_handle_packet(handle_, receiveBuffer_.data(), static_cast<int>(received));
            continue;
        }
        if (received < 0 && errno == ENOBUFS) {
            // The kernel dropped copies while the buffer was full; the names
            // in them are lost, the packets themselves went on.
            overruns_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        if (received < 0 && errno == EINTR) {
            continue;
        }
        return received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

int NflogDnsSnooper::onPacket(nflog_g_handle*, nfgenmsg*, nflog_data* data, void* self)
{
    char* payload = nullptr;
    const int size = nflog_get_payload(data, &payload);
    if (size > 0 && payload != nullptr) {
        static_cast<NflogDnsSnooper*>(self)->handlePayload(reinterpret_cast<const std::uint8_t*>(payload),
                                                           static_cast<std::size_t>(size));
    }
    return 0;
}

void NflogDnsSnooper::handlePayload(const std::uint8_t* bytes, std::size_t size)
{
    packetsSeen_.fetch_add(1, std::memory_order_relaxed);
    const auto message = dnsPayloadOfPacket(std::span(bytes, size));
    if (!message) {
        return;
    }
    const auto answer = DnsAnswerParser::parse(*message);
    if (!answer) {
        return;
    }
    answersSeen_.fetch_add(1, std::memory_order_relaxed);
    namesRecorded_.fetch_add(names_.record(networkNamespace_, *answer), std::memory_order_release);
}

std::optional<std::string> NflogDnsSnooper::nameForDestination(const FlowTuple& flow)
{
    // Names are recorded only under the receive lock, which catchUp() takes:
    // when the count has not moved across it, no name has come since the
    // first look-up and a second one would miss again.
    const auto recorded = namesRecorded_.load(std::memory_order_acquire);
    if (auto name = names_.nameForDestination(flow)) {
        return name;
    }
    catchUp();
    if (namesRecorded_.load(std::memory_order_acquire) == recorded) {
        return std::nullopt;
    }
    return names_.nameForDestination(flow);
}

NflogDnsSnooperCounters NflogDnsSnooper::counters() const
{
    NflogDnsSnooperCounters counters;
    counters.packetsSeen = packetsSeen_.load(std::memory_order_relaxed);
    counters.answersSeen = answersSeen_.load(std::memory_order_relaxed);
    counters.namesRecorded = namesRecorded_.load(std::memory_order_relaxed);
    counters.overruns = overruns_.load(std::memory_order_relaxed);
    return counters;
}

}  // namespace varnel::linux_platform
