#!/usr/bin/env bash
# Replays the bundled sample flows into a local data directory and shows what
# the filter found. Usage: scripts/demo.sh BUILD_DIR DATA_DIR
set -euo pipefail
build=${1:?build directory}
data=${2:?data directory}
netfilter="$build/netfilter/varnel-netfilter"

mkdir -p "$data"
# Start from an empty event file so the output shows this run only.
rm -f "$data/network-block-events.json"

echo "== Replaying samples/flows.jsonl into $data"
"$netfilter" replay --data-dir "$data" samples/flows.jsonl

echo
echo "== $data/network-block-events.json (newest first, one event per line)"
sed -e 's/^\[//' -e 's/\]$//' -e 's/},{/}\n{/g' "$data/network-block-events.json"
echo
