#!/usr/bin/env bash
# Shows the filter at work. Usage: scripts/demo.sh BUILD_DIR DATA_DIR
#
# As root, with `ip netns`: the live filter. `varnel-netfilter run` guards a
# throw-away client network namespace joined by a veth pair to a server
# namespace with a small DNS responder and TCP servers (the test programs
# varnel-live-server and varnel-live-client of the build). A demo application
# resolves names and connects: to an uncommon port, to a look-alike of a
# payment site, and in a burst to many names. The findings and the health
# report are printed, the daemon is stopped (its summary printed) and the
# namespaces, with the daemon's firewall rules in them, are deleted. The
# machine's own network, firewall and resolver are never touched.
#
# Otherwise: the bundled sample flows are replayed into DATA_DIR instead.
set -euo pipefail
build=${1:?build directory}
data=${2:?data directory}
netfilter="$build/netfilter/varnel-netfilter"
rules="$build/netfilter/varnel-rules"
live_server="$build/tests/varnel-live-server"
live_client="$build/tests/varnel-live-client"

# Replays the bundled sample flows and shows what the filter found.
#
# The sample rule file is signed with a key pair made here for this run only;
# the replay is told to trust that key. No build meant for installation ever
# sees it, and the secret half is deleted at once.
replay_demo() {
    mkdir -p "$data"
    # Start from an empty event file so the output shows this run only.
    rm -f "$data/network-block-events.json"

    local keys
    keys=$(mktemp -d)
    trap 'rm -rf "$keys"' EXIT
    "$rules" keygen "$keys/secret.key" "$keys/public.key" >/dev/null
    "$rules" sign --key "$keys/secret.key" samples/demo-rules-payload.json -o "$data/network-rules-v1.json" >/dev/null
    local public_key
    public_key=$(tr -d '[:space:]' < "$keys/public.key")
    rm -f "$keys/secret.key"
    echo "== Signed samples/demo-rules-payload.json into $data/network-rules-v1.json with a throw-away key"

    echo "== Replaying samples/flows.jsonl into $data"
    "$netfilter" replay --data-dir "$data" --rule-public-key "$public_key" samples/flows.jsonl

    echo
    echo "== varnel-netfilter events --data-dir $data (oldest first; --json for JSON Lines)"
    "$netfilter" events --data-dir "$data"
}

# Why the live demo cannot run here, or nothing when it can.
why_not_live() {
    if [ "$(id -u)" != 0 ]; then
        echo "not running as root"
    elif ! command -v ip >/dev/null || ! command -v nsenter >/dev/null; then
        echo "ip or nsenter is missing"
    elif ! command -v iptables-legacy >/dev/null || ! command -v ip6tables-legacy >/dev/null; then
        echo "iptables-legacy is missing"
    elif [ ! -x "$live_server" ] || [ ! -x "$live_client" ]; then
        echo "the build has no test programs ($live_server)"
    elif ! ip netns add "varnel-demo-probe-$$" 2>/dev/null; then
        echo "network namespaces cannot be made here"
    else
        ip netns delete "varnel-demo-probe-$$"
    fi
}

# Waits up to ten seconds for a file to appear.
wait_for_file() {
    local tries=0
    until [ -e "$1" ]; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ]; then
            return 1
        fi
        sleep 0.1
    done
}

live_demo() {
    local live="$data/live"
    local base="varnel-demo-$$"
    client_ns="$base-c"
    server_ns="$base-s"
    scratch=$(mktemp -d)
    daemon_pid=""
    server_pid=""
    trap live_cleanup EXIT

    echo "== Making the network namespaces $client_ns (the filtered machine) and $server_ns (DNS and servers)"
    ip netns add "$client_ns"
    ip netns add "$server_ns"
    ip -n "$client_ns" link add veth0 address 02:00:0a:c8:00:01 type veth \
        peer name veth1 address 02:00:0a:c8:00:02 netns "$server_ns"
    # Fixed IPv6 neighbours spare the first connection a wait of a second.
    ip -n "$client_ns" neigh add fd00:200::2 lladdr 02:00:0a:c8:00:02 dev veth0 nud permanent
    ip -n "$server_ns" neigh add fd00:200::1 lladdr 02:00:0a:c8:00:01 dev veth1 nud permanent
    ip -n "$client_ns" addr add 10.200.0.1/24 dev veth0
    ip -n "$client_ns" addr add fd00:200::1/64 dev veth0 nodad
    ip -n "$server_ns" addr add 10.200.0.2/24 dev veth1
    ip -n "$server_ns" addr add fd00:200::2/64 dev veth1 nodad
    for ns_link in "$client_ns lo" "$client_ns veth0" "$server_ns lo" "$server_ns veth1"; do
        set -- $ns_link
        ip -n "$1" link set "$2" up
    done
    # The responder gives every name an address of its own in these ranges,
    # all of them served by the server namespace.
    ip -n "$server_ns" route add local 10.201.0.0/16 dev lo
    ip -n "$server_ns" -6 route add local fd00:201::/64 dev lo
    ip -n "$client_ns" route add 10.201.0.0/16 via 10.200.0.2
    ip -n "$client_ns" -6 route add fd00:201::/64 via fd00:200::2

    nsenter --net="/run/netns/$server_ns" "$live_server" --ready "$scratch/server-ready" \
        --zone demo.test --zone paypa1.com --tcp 443 --tcp 47321 --udp 47321 \
        >"$scratch/server.out" 2>"$scratch/server.err" &
    server_pid=$!
    wait_for_file "$scratch/server-ready" || { cat "$scratch/server.err" >&2; return 1; }

    mkdir -p "$live"
    rm -f "$live/network-block-events.json" "$live/network-filter-health.json"
    printf '{"configurationVersion":5,"protectionEnabled":true,"allowedAppIdentifiers":[]}' \
        >"$live/.filter-configuration.json.partial"
    mv "$live/.filter-configuration.json.partial" "$live/filter-configuration.json"

    echo "== Starting varnel-netfilter run --data-dir $live in $client_ns"
    # nsenter changes the network namespace only: the daemon still sees the
    # cgroup2 mount its process attribution hooks into.
    nsenter --net="/run/netns/$client_ns" "$netfilter" run --data-dir "$live" \
        >"$scratch/daemon.out" 2>"$scratch/daemon.err" &
    daemon_pid=$!
    # Its first health report means its queues and rules are in place.
    wait_for_file "$live/network-filter-health.json" || { cat "$scratch/daemon.err" >&2; return 1; }

    local client=(nsenter --net="/run/netns/$client_ns" "$live_client" --dns 10.200.0.2)
    echo "== $live_client: shop.demo.test, TCP port 47321 (uncommon)"
    "${client[@]}" --family 4 --protocol tcp --port 47321 shop.demo.test >/dev/null
    echo "== $live_client: paypa1.com, TCP port 443 over IPv6 (a look-alike of paypal.com)"
    "${client[@]}" --family 6 --protocol tcp --port 443 paypa1.com >/dev/null
    echo "== $live_client: 110 connections to 55 names under burst.demo.test"
    local names=()
    for i in $(seq 1 55); do
        names+=("host$i.burst.demo.test")
    done
    "${client[@]}" --family 4 --protocol tcp --port 443 --rounds 2 "${names[@]}" >/dev/null

    # The findings are written just after each flow is let through.
    local tries=0
    until grep -q connectionRate "$live/network-block-events.json" 2>/dev/null || [ "$tries" -ge 100 ]; do
        tries=$((tries + 1))
        sleep 0.1
    done

    echo
    echo "== varnel-netfilter events --data-dir $live"
    "$netfilter" events --data-dir "$live"
    echo
    echo "== varnel-netfilter status --data-dir $live"
    "$netfilter" status --data-dir "$live" || true

    echo
    echo "== Stopping the daemon (SIGTERM); its summary:"
    kill -TERM "$daemon_pid"
    wait "$daemon_pid" || true
    daemon_pid=""
    cat "$scratch/daemon.out"
}

live_cleanup() {
    if [ -n "${daemon_pid:-}" ]; then
        kill -TERM "$daemon_pid" 2>/dev/null || true
        wait "$daemon_pid" 2>/dev/null || true
    fi
    if [ -n "${server_pid:-}" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    # Deleting the namespaces deletes the veth pair and every rule in them.
    ip netns delete "$client_ns" 2>/dev/null || true
    ip netns delete "$server_ns" 2>/dev/null || true
    rm -rf "$scratch"
    echo "== Removed the namespaces $client_ns and $server_ns"
}

reason=$(why_not_live)
if [ -z "$reason" ]; then
    live_demo
else
    echo "== The live filter needs network namespaces, which cannot be used here ($reason):"
    echo "== replaying recorded sample flows instead."
    replay_demo
fi
