#!/usr/bin/env bash
# The temporary file of `run --output` is removed on every way out while it is being written:
#     temporary_output.sh WORK CASE PROGRAM...
# PROGRAM is modhost (or wine and modhost.exe); WORK an empty folder for the output. CASE:
#   crash    the child process is killed (natively: its pid is in the temporary file's name)
#   timeout  the child is stopped and ended at the time-out
#   term     modhost itself is sent SIGTERM
#   int      modhost itself is sent SIGINT (under Wine a console's Ctrl+C)
# Exit 77 (skipped) when the program's last word names no file.
set -u
# Job control: a background command of a shell without it ignores SIGINT, and modhost keeps an
# ignored signal ignored.
set -m
work=$1
case=$2
shift 2
[ -e "${!#}" ] || { echo "skipped: ${!#} is not built"; exit 77; }
rm -rf "$work" && mkdir -p "$work"
"$@" run --frames 4000000 --input 0.05 --timeout 10 --output "$work/out.csv" 2>"$work/stderr" &
host=$!
temporary=
for _ in $(seq 1 6000); do
  # modhost tries the output before the session (a temporary file of its own pid, removed at
  # once); the child's file is the one to wait for.
  temporary=$(ls "$work"/out.csv.tmp* 2>/dev/null | grep -v "[.]tmp$host\$" | head -n 1)
  [ -n "$temporary" ] && break
  kill -0 "$host" 2>/dev/null || break
  sleep 0.02
done
if [ -z "$temporary" ]; then
  echo "no temporary file appeared"; cat "$work/stderr"; exit 1
fi
child=${temporary##*.tmp}
case $case in
  crash) kill -KILL "$child" ;;
  timeout) kill -STOP "$child" ;;
  term) kill -TERM "$host" ;;
  int) kill -INT "$host" ;;
esac
wait "$host"
code=$?
echo "exit code $code"
cat "$work/stderr"
left=$(ls "$work" | grep -v '^stderr$')
if [ -n "$left" ]; then
  echo "left behind: $left"; exit 1
fi
case $case in
  # The blocks are rendered and written in turn, and a kill or stop from outside lands in
  # either: in modhost's own code it is modhost's failure (exit code 3), naming the work; in a
  # call into the module it is the module's (exit code 2), naming the call. The host cannot
  # tell an outside signal from a fault, so each is the honest report of what was running.
  crash)
    if [ "$code" -eq 3 ]; then
      grep -q "modhost itself crashed while rendering the session and writing --output" \
        "$work/stderr"
    else
      [ "$code" -eq 2 ] && grep -q "child process crashed in .*signal 9" "$work/stderr"
    fi ;;
  timeout)
    if [ "$code" -eq 3 ]; then
      grep -q "rendering the session and writing --output .* did not finish within 10 s" \
        "$work/stderr"
    else
      [ "$code" -eq 2 ] && grep -q "child process did not finish within 10 s" "$work/stderr"
    fi ;;
  term) [ "$code" -ne 0 ] ;;
  int) true ;;  # natively 130; Wine ends a process on Ctrl+C with a code of its own
esac
