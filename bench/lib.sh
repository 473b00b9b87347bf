# What the measuring scripts share: an X server on a free display, chosen as the tests choose
# theirs, and CPU read from the scheduler's own nanoseconds. Sourced, not run.

# Starts Xvfb with screen $1 on whatever display number is free (it names the number itself
# once it takes connections): sets xvfb (its pid) and display (":N").
start_xvfb() {
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    xvfb=$!
    read -r number <"$fifo"
    rm -f "$fifo"
    display=:$number
}
stop_pid() { kill "$@" 2>/dev/null || true; wait "$@" 2>/dev/null || true; }

# The CPU time, in nanoseconds, that the scheduler has given every thread of the processes
# named (a process gone counts 0).
sched_ns() {
    for p in "$@"; do cat /proc/"$p"/task/*/schedstat 2>/dev/null; done |
        awk '{s += $1} END {printf "%d\n", s}'
}
# The share of one core that nanoseconds $1 to $2 are over $3 seconds, in percent.
share() { echo "$1 $2 $3" | awk '{printf "%.2f", ($2 - $1) / $3 / 1e7}'; }

# Reads numbers, one a line, and prints "min M, median M, max M" (the lower middle of an
# even count).
spread() {
    sort -g | awk '{v[NR] = $1} END {printf "min %s, median %s, max %s", v[1], v[int((NR + 1) / 2)], v[NR]}'
}
