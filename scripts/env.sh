# Sourced by scripts/test and scripts/demo: a private, throw-away environment so that no run touches
# the real home folder (logs, GPU program cache, pocl's kernel cache).
lumivar_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
lumivar_work=$(mktemp -d "${TMPDIR:-/tmp}/lumivar.XXXXXX")
export XDG_DATA_HOME="$lumivar_work/data"
export TMPDIR="$lumivar_work/tmp"
export POCL_CACHE_DIR="$lumivar_work/pocl-cache"
mkdir -p "$XDG_DATA_HOME" "$TMPDIR" "$POCL_CACHE_DIR"
export LSAN_OPTIONS="suppressions=$lumivar_root/tests/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="suppressions=$lumivar_root/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
