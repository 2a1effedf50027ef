// The layouts of the socket hook's maps, shared by the BPF program and the
// daemon that reads them. Plain C, so that both compilers take it.
#pragma once

#include <linux/types.h>

// The process that connected a socket, or first sent on it.
struct socket_owner {
    __u64 start_boottime_ns;  // of the thread-group leader, since boot
    __u64 netns_cookie;       // of the socket's network namespace
    __u32 tgid;
    __u32 uid;
};

// An outgoing TCP connection as its first packet carries it. Addresses in
// network byte order (IPv4 in the first word, the rest zero), ports in host
// byte order. Every byte is set, so a key can be compared as a whole.
struct tcp_connection {
    __u32 local_address[4];
    __u32 remote_address[4];
    __u64 netns_cookie;
    __u16 local_port;
    __u16 remote_port;
    __u32 family;  // AF_INET or AF_INET6
};

// One slot of the table of recent TCP connections that the daemon reads
// through shared memory, without a system call. A slot holds the connection
// that hashed to it last. `sequence` is odd while a writer fills the slot; a
// reader that sees it even and unchanged around its copy has a whole record.
struct tcp_connection_slot {
    __u32 sequence;
    __u32 unused;
    struct tcp_connection connection;
    struct socket_owner owner;
};

// A power of two.
#define TCP_CONNECTION_SLOTS 16384

static inline __u32 tcp_connection_slot_index(const struct tcp_connection* connection)
{
    // The local port changes with every connection; the rest spreads
    // connections of different namespaces and peers.
    __u32 hash = ((__u32)connection->local_port << 16) | connection->remote_port;
    hash ^= connection->remote_address[0] ^ connection->remote_address[1] ^ connection->remote_address[2] ^
            connection->remote_address[3];
    hash ^= (__u32)connection->netns_cookie;
    hash *= 0x9e3779b1u;
    hash ^= hash >> 16;
    return hash & (TCP_CONNECTION_SLOTS - 1);
}
