#include "platform/linux/attribution/SocketOwnerHook.h"

#include <cstring>
#include <utility>

#if VARNEL_HAVE_SOCKET_OWNER_HOOK
#include <bpf/libbpf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "socket_owner_hook.skel.h"
#endif

namespace varnel::linux_platform {

std::string SocketOwnerHook::Loaded::describe() const
{
    if (hook)
        return "loaded";
    std::string cause;
    switch (failure) {
    case Failure::notBuilt: return "this build has no socket hook";
    case Failure::cgroupUnavailable: cause = "cgroup not available"; break;
    case Failure::loadRejected: cause = "program not loaded"; break;
    case Failure::attachRejected: cause = "program not attached"; break;
    }
    if (error != 0)
        cause += std::string(": ") + std::strerror(error);
    return cause;
}

#if VARNEL_HAVE_SOCKET_OWNER_HOOK

// The value layout of the map, as the BPF program writes it.
struct SocketOwnerRecord {
    std::uint64_t startBootTimeNanoseconds;
    std::uint64_t networkNamespaceCookie;
    std::uint32_t tgid;
    std::uint32_t uid;
};
static_assert(sizeof(SocketOwnerRecord) == 24);

struct SocketOwnerHook::Skeleton {
    socket_owner_hook* object;
    ~Skeleton() { socket_owner_hook__destroy(object); }
};

SocketOwnerHook::SocketOwnerHook(std::unique_ptr<Skeleton> skeleton) : skeleton_(std::move(skeleton)) {}

SocketOwnerHook::Loaded SocketOwnerHook::load(const std::filesystem::path& cgroup)
{
    int cgroupFd = ::open(cgroup.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
        if (!*attachment.link) {
            int error = errno;
            socket_owner_hook__destroy(skeleton);
            ::close(cgroupFd);
            return {nullptr, Failure::attachRejected, error};
        }
    }
    ::close(cgroupFd);
    auto owned = std::make_unique<Skeleton>(skeleton);
    return {std::unique_ptr<SocketOwnerHook>(new SocketOwnerHook(std::move(owned))), Failure::notBuilt, 0};
}

SocketOwnerHook::~SocketOwnerHook() = default;

std::optional<SocketOwner> SocketOwnerHook::find(std::uint64_t socketCookie) const
{
    SocketOwnerRecord record{};
    if (bpf_map__lookup_elem(skeleton_->object->maps.socket_owners, &socketCookie, sizeof socketCookie, &record,
                             sizeof record, 0) != 0)
        return std::nullopt;
    return SocketOwner{
        .tgid = record.tgid,
        .uid = record.uid,
        .startBootTimeNanoseconds = record.startBootTimeNanoseconds,
        .networkNamespaceCookie = record.networkNamespaceCookie,
    };
}

#else

struct SocketOwnerHook::Skeleton {};

SocketOwnerHook::SocketOwnerHook(std::unique_ptr<Skeleton> skeleton) : skeleton_(std::move(skeleton)) {}

SocketOwnerHook::Loaded SocketOwnerHook::load(const std::filesystem::path&)
{
    return {nullptr, Failure::notBuilt, 0};
}

SocketOwnerHook::~SocketOwnerHook() = default;

std::optional<SocketOwner> SocketOwnerHook::find(std::uint64_t) const
{
    return std::nullopt;
}

#endif

}  // namespace varnel::linux_platform
