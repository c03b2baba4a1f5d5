#!/usr/bin/env bash
# The module's main job: convert a default set of times through the real Module.dll under Wine.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$ROOT/build/win32/bin"
wine ./blackbox_tests.exe Module.dll --gtest_brief=1
