#!/usr/bin/env bash
# Takes the README's screenshots of the uninstaller window, one per state
# (idle, confirmation, running, failed, completed), from the real window on
# Qt's offscreen platform. Usage: scripts/uninstaller-screenshots.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build/default}
cmake --build "$build" --target varnel-uninstaller-screenshots
mkdir -p docs/images
QT_QPA_PLATFORM=offscreen "$build/tests/uninstaller/varnel-uninstaller-screenshots" docs/images
