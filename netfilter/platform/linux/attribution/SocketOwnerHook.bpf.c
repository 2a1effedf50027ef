// Records which process connected or first sent on each socket, keyed by the
// socket's cookie, so the filter can name the process even after the socket
// or the process is gone. The programs never refuse anything: every hook
// returns 1 (allow).
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>

// Only the fields read below. preserve_access_index makes libbpf relocate
// their offsets against the running kernel's BTF at load time, so no
// vmlinux.h of the build machine is needed.
struct task_struct {
    struct task_struct* group_leader;
    __u64 start_boottime;
} __attribute__((preserve_access_index));

// Mirrors SocketOwnerRecord in SocketOwnerHook.cpp.
struct socket_owner {
    __u64 start_boottime_ns;
    __u64 netns_cookie;
    __u32 tgid;
    __u32 uid;
};

struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 65536);
    __type(key, __u64);
    __type(value, struct socket_owner);
} socket_owners SEC(".maps");

static __always_inline void record_owner(struct bpf_sock_addr* ctx)
{
    __u64 cookie = bpf_get_socket_cookie(ctx);
    __u32 tgid = bpf_get_current_pid_tgid() >> 32;

    // An unconnected UDP socket runs the hook on every datagram; leave the
    // record alone while the same process keeps sending.
    struct socket_owner* known = bpf_map_lookup_elem(&socket_owners, &cookie);
    if (known && known->tgid == tgid)
        return;

    struct task_struct* task = bpf_get_current_task_btf();
    struct socket_owner owner = {};
    owner.start_boottime_ns = task->group_leader->start_boottime;
    owner.netns_cookie = bpf_get_netns_cookie(ctx);
    owner.tgid = tgid;
    owner.uid = (__u32)bpf_get_current_uid_gid();
    bpf_map_update_elem(&socket_owners, &cookie, &owner, BPF_ANY);
}

SEC("cgroup/connect4")
int record_connect4(struct bpf_sock_addr* ctx)
{
    record_owner(ctx);
    return 1;
}

SEC("cgroup/connect6")
int record_connect6(struct bpf_sock_addr* ctx)
{
    record_owner(ctx);
    return 1;
}

SEC("cgroup/sendmsg4")
int record_sendmsg4(struct bpf_sock_addr* ctx)
{
    record_owner(ctx);
    return 1;
}

SEC("cgroup/sendmsg6")
int record_sendmsg6(struct bpf_sock_addr* ctx)
{
    record_owner(ctx);
    return 1;
}

// The task helpers are available to GPL-compatible programs only.
char LICENSE[] SEC("license") = "Dual BSD/GPL";
