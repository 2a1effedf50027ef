// Records which process connected or first sent on each socket, keyed by the
// socket's cookie, so the filter can name the process even after the socket
// or the process is gone. Outgoing TCP connections are recorded by their
// addresses and ports instead, the moment the SYN is built, so that the filter
// can name the process of a queued SYN with one read of shared memory. The
// programs never refuse anything: every hook returns 1 (allow).
#include <linux/bpf.h>
#include <bpf/bpf_endian.h>
#include <bpf/bpf_helpers.h>

#include "SocketOwnerHookMaps.h"

// Only the fields read below. preserve_access_index makes libbpf relocate
// their offsets against the running kernel's BTF at load time, so no
// vmlinux.h of the build machine is needed.
typedef struct {
    __u32 val;
} kuid_t;

struct cred {
    kuid_t uid;
} __attribute__((preserve_access_index));

struct task_struct {
    struct task_struct* group_leader;
    __u64 start_boottime;
    __s32 tgid;
    const struct cred* real_cred;
} __attribute__((preserve_access_index));

// Set by the daemon once the TCP program is attached; until then the connect
// hooks record TCP sockets by cookie as they do UDP ones.
__u32 tcp_connections_traced = 0;

struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 65536);
    __type(key, __u64);
    __type(value, struct socket_owner);
} socket_owners SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 65536);
    __type(key, struct tcp_connection);
    __type(value, struct socket_owner);
} tcp_connection_owners SEC(".maps");

// The latest connections again, in a table the daemon maps into its memory.
struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, TCP_CONNECTION_SLOTS);
    __uint(map_flags, BPF_F_MMAPABLE);
    __type(key, __u32);
    __type(value, struct tcp_connection_slot);
} tcp_connection_slots SEC(".maps");

static __always_inline void record_owner(struct bpf_sock_addr* ctx)
{
    if (tcp_connections_traced && ctx->type == 1 /* SOCK_STREAM */)
        return;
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

// Puts the connection in its slot unless another connection is being written
// there this very moment. Then the slot ends up holding that other connection,
// and the daemon falls back to the map.
static __always_inline void store_in_slot(const struct tcp_connection* connection, const struct socket_owner* owner)
{
    __u32 index = tcp_connection_slot_index(connection);
    struct tcp_connection_slot* slot = bpf_map_lookup_elem(&tcp_connection_slots, &index);
    if (!slot)
        return;
    __u32 sequence = *(volatile __u32*)&slot->sequence;
    if (sequence & 1)
        return;
    if (__sync_val_compare_and_swap(&slot->sequence, sequence, sequence + 1) != sequence)
        return;
    slot->connection = *connection;
    slot->owner = *owner;
    __sync_fetch_and_add(&slot->sequence, 1);
}

// Runs in connect() right before the SYN is built, on the connecting thread:
// the local address and port are chosen by now.
SEC("sockops")
int record_tcp_connection(struct bpf_sock_ops* ops)
{
    if (ops->op != BPF_SOCK_OPS_TCP_CONNECT_CB)
        return 1;

    struct tcp_connection key = {};
    const __u32 family = ops->family;
    // An IPv6 socket connected to an IPv4-mapped address sends IPv4.
    const int mapped =
        family == 10 && ops->remote_ip6[0] == 0 && ops->remote_ip6[1] == 0 && ops->remote_ip6[2] == bpf_htonl(0xffff);
    if (family == 2 /* AF_INET */) {
        key.family = 2;
        key.local_address[0] = ops->local_ip4;
        key.remote_address[0] = ops->remote_ip4;
    } else if (mapped) {
        key.family = 2;
        key.local_address[0] = ops->local_ip6[3];
        key.remote_address[0] = ops->remote_ip6[3];
    } else if (family == 10 /* AF_INET6 */) {
        key.family = 10;
        key.local_address[0] = ops->local_ip6[0];
        key.local_address[1] = ops->local_ip6[1];
        key.local_address[2] = ops->local_ip6[2];
        key.local_address[3] = ops->local_ip6[3];
        key.remote_address[0] = ops->remote_ip6[0];
        key.remote_address[1] = ops->remote_ip6[1];
        key.remote_address[2] = ops->remote_ip6[2];
        key.remote_address[3] = ops->remote_ip6[3];
    } else {
        return 1;
    }
    key.netns_cookie = bpf_get_netns_cookie(ops);
    key.local_port = (__u16)ops->local_port;
    // The remote port comes as a 32-bit word in network byte order.
    key.remote_port = (__u16)bpf_ntohl(ops->remote_port);

    struct task_struct* task = bpf_get_current_task_btf();
    struct socket_owner owner = {};
    owner.start_boottime_ns = task->group_leader->start_boottime;
    owner.netns_cookie = key.netns_cookie;
    owner.tgid = task->tgid;
    // The real uid, as bpf_get_current_uid_gid() and /proc/PID/status give it.
    owner.uid = task->real_cred->uid.val;
    bpf_map_update_elem(&tcp_connection_owners, &key, &owner, BPF_ANY);
    store_in_slot(&key, &owner);
    return 1;
}

// The task helpers are available to GPL-compatible programs only.
char LICENSE[] SEC("license") = "Dual BSD/GPL";
