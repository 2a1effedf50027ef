/*
 * Loads the socket-owner BPF programs, attaches them to a cgroup, and answers look-ups from the
 * maps they fill. load() opens the cgroup directory, loads the skeleton and attaches the four
 * connect and sendmsg programs; any refusal there undoes everything. It then tries the TCP sockops
 * program and maps the table of recent connections read-only. find() reads the cookie-keyed map.
 * findTcpConnection() builds the same key the kernel program builds, tries the shared slot first
 * with a sequence-checked copy, and falls back to the map. Without the hook built in, load()
 * always reports notBuilt and both look-ups give nothing.
 */
#include "platform/linux/attribution/SocketOwnerHook.h"

#include <cstring>
#include <utility>

#if VARNEL_HAVE_SOCKET_OWNER_HOOK
#include <bpf/libbpf.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/attribution/SocketOwnerHookMaps.h"
#include "socket_owner_hook.skel.h"
#endif

namespace varnel::linux_platform {

std::string SocketOwnerHook::Loaded::describe() const
{
    // A loaded hook is described as loaded whatever failure holds, since load() leaves failure at
    // notBuilt on success.
    if (hook)
        return "loaded";
    std::string cause;
    switch (failure) {
    case Failure::notBuilt: return "this build has no socket hook";
    case Failure::cgroupUnavailable: cause = "cgroup not available"; break;
    case Failure::loadRejected: cause = "program not loaded"; break;
    case Failure::attachRejected: cause = "program not attached"; break;
    }
    // An error of 0 adds no errno text to the cause.
    if (error != 0)
        cause += std::string(": ") + std::strerror(error);
    return cause;
}

#if VARNEL_HAVE_SOCKET_OWNER_HOOK

namespace {

SocketOwner ownerOf(const socket_owner& record)
{
    return SocketOwner{
        .tgid = record.tgid,
        .uid = record.uid,
        .startBootTimeNanoseconds = record.start_boottime_ns,
        .networkNamespaceCookie = record.netns_cookie,
    };
}

// Builds the key as the kernel program does: the flow's source as the local side, its destination
// as the remote side, and zeros in the address words an IPv4 address leaves unused. This lets a
// byte compare with a recorded key succeed.
tcp_connection connectionOf(const FlowTuple& flow, std::uint64_t networkNamespaceCookie)
{
    tcp_connection connection{};
    const std::size_t addressLength = flow.family == AF_INET ? 4 : 16;
    std::memcpy(connection.local_address, flow.source.data(), addressLength);
    std::memcpy(connection.remote_address, flow.destination.data(), addressLength);
    connection.netns_cookie = networkNamespaceCookie;
    connection.local_port = flow.sourcePort;
    connection.remote_port = flow.destinationPort;
    connection.family = flow.family;
    return connection;
}

// 48 bytes means the key has no padding, so memcmp compares only set bytes. A slot made of whole
// 64-bit words lets readSlot copy it word by word: 4 + 4 + 48 + 24 = 80 bytes, ten words.
static_assert(sizeof(tcp_connection) == 48 && sizeof(tcp_connection_slot) % sizeof(std::uint64_t) == 0);

// A whole copy of a slot the kernel may be writing at this moment, or nothing.
std::optional<tcp_connection_slot> readSlot(const tcp_connection_slot& slot)
{
    // Odd means a writer is between its two increments; give up rather than wait.
    const std::uint32_t before = __atomic_load_n(&slot.sequence, __ATOMIC_ACQUIRE);
    if (before & 1)
        return std::nullopt;
    std::uint64_t words[sizeof(tcp_connection_slot) / sizeof(std::uint64_t)];
    const auto* source = reinterpret_cast<const std::uint64_t*>(&slot);
    // Acquire loads: none of the later loads, the second reading of the
    // sequence among them, can be made before them.
    for (std::size_t i = 0; i < std::size(words); ++i)
        words[i] = __atomic_load_n(source + i, __ATOMIC_ACQUIRE);
    // If the sequence moved, say from 6 to 8, a writer filled the slot during the copy, and the
    // words may mix two records.
    if (__atomic_load_n(&slot.sequence, __ATOMIC_RELAXED) != before)
        return std::nullopt;
    tcp_connection_slot copy;
    std::memcpy(&copy, words, sizeof copy);
    return copy;
}

}  // namespace

// Owns the loaded object and the read-only mapping of its slot table.
struct SocketOwnerHook::Skeleton {
    socket_owner_hook* object = nullptr;
    // The connection table, mapped read-only; null when it could not be.
    const tcp_connection_slot* slots = nullptr;
    std::size_t slotsLength = 0;

    // Unmaps the table before destroying the object that owns the map.
    ~Skeleton()
    {
        if (slots)
            ::munmap(const_cast<tcp_connection_slot*>(slots), slotsLength);
        socket_owner_hook__destroy(object);
    }
};

SocketOwnerHook::SocketOwnerHook(std::unique_ptr<Skeleton> skeleton) : skeleton_(std::move(skeleton)) {}

SocketOwnerHook::Loaded SocketOwnerHook::load(const std::filesystem::path& cgroup)
{
    int cgroupFd = ::open(cgroup.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The errno of the failed open is returned with the failure.
    if (cgroupFd < 0)
        return {nullptr, Failure::cgroupUnavailable, errno};

    socket_owner_hook* skeleton = socket_owner_hook__open_and_load();
    if (!skeleton) {
        int error = errno;
        ::close(cgroupFd);
        return {nullptr, Failure::loadRejected, error};
    }
    struct Attachment {
        bpf_program* program;
        bpf_link** link;
    };
    const Attachment attachments[] = {
        {skeleton->progs.record_connect4, &skeleton->links.record_connect4},
        {skeleton->progs.record_connect6, &skeleton->links.record_connect6},
        {skeleton->progs.record_sendmsg4, &skeleton->links.record_sendmsg4},
        {skeleton->progs.record_sendmsg6, &skeleton->links.record_sendmsg6},
    };
    for (const auto& attachment : attachments) {
        // Links stored in the skeleton are destroyed with it.
        *attachment.link = bpf_program__attach_cgroup(attachment.program, cgroupFd);
        // Destroying the skeleton also detaches the programs attached in earlier rounds of this
        // loop, so a failure leaves nothing attached.
        if (!*attachment.link) {
            int error = errno;
            socket_owner_hook__destroy(skeleton);
            ::close(cgroupFd);
            return {nullptr, Failure::attachRejected, error};
        }
    }
    // Once the TCP program records connections, the connect hooks leave TCP
    // sockets alone.
    skeleton->links.record_tcp_connection = bpf_program__attach_cgroup(skeleton->progs.record_tcp_connection, cgroupFd);
    // A refused TCP program is not a failure: the flag stays 0 and the connect hooks keep
    // recording TCP sockets by cookie.
    if (skeleton->links.record_tcp_connection)
        skeleton->bss->tcp_connections_traced = 1;
    ::close(cgroupFd);
    auto owned = std::make_unique<Skeleton>();
    owned->object = skeleton;
    // Without the mapping every connection is looked up in the map instead.
    const auto pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Rounded up to whole pages: 80-byte slots times 16384 are 1310720 bytes, exactly 320 pages of
    // 4096.
    const std::size_t length =
        (sizeof(tcp_connection_slot) * TCP_CONNECTION_SLOTS + pageSize - 1) / pageSize * pageSize;
    void* slots = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, bpf_map__fd(skeleton->maps.tcp_connection_slots), 0);
    if (slots != MAP_FAILED) {
        owned->slots = static_cast<const tcp_connection_slot*>(slots);
        owned->slotsLength = length;
    }
    // The failure field needs some value; here the set hook is what marks success.
    return {std::unique_ptr<SocketOwnerHook>(new SocketOwnerHook(std::move(owned))), Failure::notBuilt, 0};
}

SocketOwnerHook::~SocketOwnerHook() = default;

std::optional<SocketOwner> SocketOwnerHook::find(std::uint64_t socketCookie) const
{
    socket_owner record{};
    // A nonzero result means the cookie has no record, either never recorded or evicted by the LRU
    // map.
    if (bpf_map__lookup_elem(skeleton_->object->maps.socket_owners, &socketCookie, sizeof socketCookie, &record,
                             sizeof record, 0) != 0)
        return std::nullopt;
    return ownerOf(record);
}

std::optional<SocketOwner> SocketOwnerHook::findTcpConnection(const FlowTuple& flow,
                                                              std::uint64_t networkNamespaceCookie) const
{
    if (flow.protocol != IPPROTO_TCP || (flow.family != AF_INET && flow.family != AF_INET6))
        return std::nullopt;
    const tcp_connection key = connectionOf(flow, networkNamespaceCookie);
    if (skeleton_->slots) {
        // The slot may hold another connection that hashed to the same index, or a copy cut short
        // by a writer; only a whole key match counts.
        auto slot = readSlot(skeleton_->slots[tcp_connection_slot_index(&key)]);
        if (slot && std::memcmp(&slot->connection, &key, sizeof key) == 0)
            return ownerOf(slot->owner);
    }
    // Reached when the table is not mapped or its slot held something else.
    socket_owner record{};
    if (bpf_map__lookup_elem(skeleton_->object->maps.tcp_connection_owners, &key, sizeof key, &record, sizeof record,
                             0) != 0)
        return std::nullopt;
    return ownerOf(record);
}

#else

struct SocketOwnerHook::Skeleton {};

SocketOwnerHook::SocketOwnerHook(std::unique_ptr<Skeleton> skeleton) : skeleton_(std::move(skeleton)) {}

// This build has no BPF programs, so loading always fails with notBuilt and error 0.
SocketOwnerHook::Loaded SocketOwnerHook::load(const std::filesystem::path&)
{
    return {nullptr, Failure::notBuilt, 0};
}

SocketOwnerHook::~SocketOwnerHook() = default;

std::optional<SocketOwner> SocketOwnerHook::find(std::uint64_t) const
{
    return std::nullopt;
}

std::optional<SocketOwner> SocketOwnerHook::findTcpConnection(const FlowTuple&, std::uint64_t) const
{
    return std::nullopt;
}

#endif

}  // namespace varnel::linux_platform
