# Shared by the project's scripts: quiet Wine that never asks to install add-ons.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)
export ROOT JOBS
# grep -F arguments that find a path into a checkout of this tree at $1: the folder followed by
# one of the tree's own entries. The folder's name alone may be a short path ("/repo", "/src")
# that a compiler's or a library's files hold by chance.
tree_path_patterns() {
  local entry
  for entry in build $(git -C "$ROOT" ls-tree --name-only HEAD); do
    printf -- '-e\n%s/%s\n' "$1" "$entry"
  done
}
