#!/usr/bin/env bash
# Replays the bundled sample flows into a local data directory and shows what
# the filter found, as `varnel-netfilter events` prints it. Usage: scripts/demo.sh BUILD_DIR DATA_DIR
#
# The sample rule file is signed with a key pair made here for this run only;
# the replay is told to trust that key. No build meant for installation ever
# sees it, and the secret half is deleted at once.
set -euo pipefail
build=${1:?build directory}
data=${2:?data directory}
netfilter="$build/netfilter/varnel-netfilter"
rules="$build/netfilter/varnel-rules"

mkdir -p "$data"
# Start from an empty event file so the output shows this run only.
rm -f "$data/network-block-events.json"

keys=$(mktemp -d)
trap 'rm -rf "$keys"' EXIT
"$rules" keygen "$keys/secret.key" "$keys/public.key" >/dev/null
"$rules" sign --key "$keys/secret.key" samples/demo-rules-payload.json -o "$data/network-rules-v1.json" >/dev/null
public_key=$(tr -d '[:space:]' < "$keys/public.key")
rm -f "$keys/secret.key"
echo "== Signed samples/demo-rules-payload.json into $data/network-rules-v1.json with a throw-away key"

echo "== Replaying samples/flows.jsonl into $data"
"$netfilter" replay --data-dir "$data" --rule-public-key "$public_key" samples/flows.jsonl

echo
echo "== varnel-netfilter events --data-dir $data (oldest first; --json for JSON Lines)"
"$netfilter" events --data-dir "$data"
