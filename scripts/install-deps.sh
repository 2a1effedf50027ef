#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks
# need. Does nothing when every package is already present. Run as a user
# other than root with something missing, it names the missing packages and
# exits non-zero instead of asking for a password.
#
#   scripts/install-deps.sh        what `make build` and `make test` need
#   scripts/install-deps.sh fuzz   that, plus clang, libFuzzer and the
#                                  symbolizer for the fuzz targets
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libicu-dev liburiparser-dev nlohmann-json3-dev libsodium-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  publicsuffix libpsl-dev
  libnetfilter-queue-dev libnetfilter-log-dev libmnl-dev iptables iproute2
  libbpf-dev bpftool clang llvm libc-ares-dev libsystemd-dev systemd
  qt6-base-dev qcoro-qt6-dev libplist-dev
)

case "${1:-}" in
  "") ;;
  fuzz) packages+=(libclang-rt-dev) ;;
  *) echo "usage: $0 [fuzz]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
