#!/usr/bin/env bash
# The module's main job: the default demo of the reference host, rendered by the real
# Module.dll under Wine. The native modhost checks the Wine environment first and then runs
# the Windows build of modhost (beside the DLL) under Wine.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$ROOT"
exec build/linux32/bin/modhost run build/win32/bin/Module.dll
