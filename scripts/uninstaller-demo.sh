#!/usr/bin/env bash
# Opens the uninstaller window against a demo world, so the whole removal can
# be tried without touching this computer. Usage:
#   scripts/uninstaller-demo.sh BUILD_DIR [WORLD_DIR]
#
# The world (a new temporary folder unless WORLD_DIR is given) holds a home
# folder with the product's files, Applications/Varnel.app (a stand-in that
# answers the maintenance launch) with the uninstaller copied inside it, and
# its own tmp/. The uninstaller is started from inside that bundle with
# --system-root, so every system path it removes lies in the world and only
# processes started from the world are ended, and with --no-elevation, so the
# purge runs as you. Set DEMO_FAILURE to a text to have the stand-in report
# that text as a protection it could not switch off.
set -euo pipefail
build=${1:?build directory}
world=${2:-$(mktemp -d "${TMPDIR:-/tmp}/varnel-uninstaller-demo-XXXXXX")}
world=$(cd "$world" && pwd)

plist() {
  cat <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key>
  <string>$1</string>
  <key>CFBundleExecutable</key>
  <string>$2</string>
</dict>
</plist>
PLIST
}

app="$world/Applications/Varnel.app"
inner="$app/Contents/Resources/Varnel Uninstaller.app"
home="$world/home/${USER:-demo}"

mkdir -p "$app/Contents/MacOS" "$inner/Contents/MacOS" "$world/tmp"
chmod 1777 "$world/tmp"
plist com.tevanor.varnel VarnelFixture > "$app/Contents/Info.plist"
plist com.tevanor.varnel.uninstaller varnel-uninstaller > "$inner/Contents/Info.plist"
cp "$build/tests/uninstaller/varnel-fixture-app" "$app/Contents/MacOS/VarnelFixture"
cp "$build/uninstaller/varnel-uninstaller" "$inner/Contents/MacOS/varnel-uninstaller"
: > "$app/Contents/Resources/fixture-behaviour"
if [ -n "${DEMO_FAILURE:-}" ]; then
  echo "failure $DEMO_FAILURE" > "$app/Contents/Resources/fixture-behaviour"
fi

for path in \
  "$world/Library/Application Support/com.tevanor.varnel/network-block-events.json" \
  "$world/Library/LaunchDaemons/com.tevanor.varnel.helper.plist" \
  "$home/Library/Application Support/Varnel/quarantine/suspicious.bin" \
  "$home/Library/Logs/Varnel/varnel.log" \
  "$home/Library/Preferences/com.tevanor.varnel.plist" \
  "$home/Desktop/.~varnel_canary_1.tmp" \
  "$home/Desktop/holiday-photo.jpg"; do
  mkdir -p "$(dirname "$path")"
  echo "demo" > "$path"
done

echo "== Demo world: $world"
find "$world" -path "$app" -prune -o -type f -print | sed "s|^$world/|   |" | sort
echo "== Starting the uninstaller from $inner"
HOME="$home" "$inner/Contents/MacOS/varnel-uninstaller" --system-root "$world" --no-elevation || status=$?
echo "== After the uninstaller (Desktop/holiday-photo.jpg is not the product's and stays):"
find "$world" -type f | sed "s|^$world/|   |" | sort
exit "${status:-0}"
