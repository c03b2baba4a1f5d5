# Shared by the project's scripts: quiet Wine that never asks to install add-ons.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)
export ROOT JOBS
