#!/usr/bin/env bash
# The README's first command: install what is missing, build everything, run the main job.
set -euo pipefail
source "$(dirname "$0")/common.sh"
"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/build.sh"
"$ROOT/scripts/demo.sh"
