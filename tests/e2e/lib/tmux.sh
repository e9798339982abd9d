# Helpers for end-to-end tests that run a program in a real terminal: a
# detached tmux session of exactly 80x25 (no status line) on a private
# socket. Source this file; it uses no global shell options of its own and
# works under `set -eu`.
#
#   . "$src/tests/e2e/lib/tmux.sh"
#   tmux_start mytest env LANG=C.UTF-8 "$build/orbutil" /M:C   # argv, no shell
#   trap tmux_kill EXIT
#   tmux_wait_text "Mapfile Utilities" || exit 1
#   tmux_keys Down Enter                # tmux key names
#   tmux_type "CITY"                    # literal text
#   tmux_row 21                         # one row of the pane (0-based)
#   status=$(tmux_wait_exit 10)         # the program's exit status
#
# Functions (all return non-zero on failure; the wait functions print the
# pane to stderr when they give up, so a failing test shows what was there):
#   tmux_start NAME CMD [ARG...]  start CMD in a new 80x25 session, its
#                                 arguments passed as they are (no shell
#                                 parses them); NAME makes the socket unique
#                                 (with the shell's PID).
#                                 The pane stays after CMD ends, so its last
#                                 picture and exit status can be read.
#                                 TMUX_TERM (default tmux-256color when the
#                                 system knows it, else screen) sets TERM
#                                 inside the session.
#   tmux_keys KEY...              send-keys with tmux key names (Up, Down,
#                                 Left, Right, Home, End, PPage, NPage, IC,
#                                 DC, BTab, Tab, Enter, Escape, BSpace, M-d,
#                                 C-c ...)
#   tmux_type TEXT                send TEXT literally
#   tmux_capture                  print the pane's 25 rows as text (UTF-8)
#   tmux_capture_attrs            print the pane with SGR escape sequences
#   tmux_row N                    print row N (0-24) of the pane, as shown
#                                 (trailing blanks removed)
#   tmux_cursor                   print "COL ROW VISIBLE" (VISIBLE 1 or 0)
#   tmux_wait_text TEXT [SECS]    wait until TEXT (a fixed string) is on the
#                                 pane; default 10 seconds
#   tmux_wait_gone TEXT [SECS]    wait until TEXT is no longer on the pane
#   tmux_wait_row N TEXT [SECS]   wait until row N contains TEXT
#   tmux_wait_exit [SECS]         wait until the program has ended; print its
#                                 exit status (128+n for a signal n)
#   tmux_resize COLS ROWS         resize the window (and the pane)
#   tmux_kill                     end the session and its server; safe to
#                                 call twice or before tmux_start

TMUX_SOCK=""

_tmux() {
    tmux -L "$TMUX_SOCK" "$@"
}

tmux_start() {
    local name=$1
    shift
    if [ -z "${TMUX_CONF_DIR:-}" ]; then
        TMUX_CONF_DIR=$(mktemp -d "${TMPDIR:-/tmp}/orbtmux.XXXXXX") || return 1
    fi
    # Each start gets a socket of its own: a server still shutting down
    # after the previous run must not meet this run's client.
    [ -n "$TMUX_SOCK" ] && tmux -L "$TMUX_SOCK" kill-server >/dev/null 2>&1
    TMUX_RUNS=$((${TMUX_RUNS:-0} + 1))
    TMUX_SOCK="orb_${name}_$$_$TMUX_RUNS"
    local term=${TMUX_TERM:-}
    if [ -z "$term" ]; then
        if infocmp tmux-256color >/dev/null 2>&1; then term=tmux-256color; else term=screen; fi
    fi
    cat >"$TMUX_CONF_DIR/tmux.conf" <<EOF
set -g status off
set -g remain-on-exit on
set -g default-terminal "$term"
set -g escape-time 0
set -g history-limit 0
set -g default-size 80x25
EOF
    rm -f "$TMUX_CONF_DIR/status"
    # The server starts with this environment; a UTF-8 locale makes tmux
    # keep and report the line-drawing characters, and the programs draw in
    # the locale they are given (a test that wants another one sets it with
    # env in CMD), whatever the caller's locale. A small sh runs CMD
    # with its arguments untouched and records its exit status (tmux's own
    # pane_dead_status is sometimes lost); it catches SIGINT and SIGQUIT
    # itself only to outlive CMD: CMD gets them with their default action.
    # A server left on this socket by an earlier run would not read the
    # configuration: end it first. TMUX is unset so that tests started from
    # inside tmux work the same.
    tmux -L "$TMUX_SOCK" kill-server >/dev/null 2>&1 || true
    TMUX= LANG=C.UTF-8 LC_ALL= LC_CTYPE= tmux -L "$TMUX_SOCK" -f "$TMUX_CONF_DIR/tmux.conf" \
        new-session -d -s main -x 80 -y 25 -- \
        sh -c 'trap : INT QUIT; "$@"; echo $? >"$0.new" && mv "$0.new" "$0"' \
        "$TMUX_CONF_DIR/status" "$@" || return 1
}

tmux_keys() {
    _tmux send-keys -t main -- "$@"
}

tmux_type() {
    _tmux send-keys -t main -l -- "$1"
}

tmux_capture() {
    _tmux capture-pane -t main -p -N
}

tmux_capture_attrs() {
    _tmux capture-pane -t main -p -e -N
}

tmux_row() {
    tmux_capture | sed -n "$(($1 + 1))p" | sed 's/[[:space:]]*$//'
}

tmux_cursor() {
    _tmux display-message -t main -p '#{cursor_x} #{cursor_y} #{cursor_flag}'
}

# _tmux_wait SECS TEST-COMMAND...: polls every 50 ms.
_tmux_wait() {
    local secs=$1
    shift
    local tries=$((secs * 20))
    while [ $tries -gt 0 ]; do
        if "$@"; then return 0; fi
        sleep 0.05
        tries=$((tries - 1))
    done
    return 1
}

_tmux_has() { tmux_capture | grep -qF -- "$1"; }
_tmux_lacks() { ! tmux_capture | grep -qF -- "$1"; }
_tmux_row_has() { tmux_row "$1" | grep -qF -- "$2"; }

_tmux_show() {
    echo "--- $1; the pane shows:" >&2
    tmux_capture >&2 || true
    echo "---" >&2
}

tmux_wait_text() {
    _tmux_wait "${2:-10}" _tmux_has "$1" && return 0
    _tmux_show "timed out waiting for '$1'"
    return 1
}

tmux_wait_gone() {
    _tmux_wait "${2:-10}" _tmux_lacks "$1" && return 0
    _tmux_show "timed out waiting for '$1' to go"
    return 1
}

tmux_wait_row() {
    _tmux_wait "${3:-10}" _tmux_row_has "$1" "$2" && return 0
    _tmux_show "timed out waiting for '$2' on row $1"
    return 1
}

_tmux_ended() { [ -f "$TMUX_CONF_DIR/status" ]; }

tmux_wait_exit() {
    if ! _tmux_wait "${1:-10}" _tmux_ended; then
        _tmux_show "timed out waiting for the program to end"
        return 1
    fi
    cat "$TMUX_CONF_DIR/status"
}

tmux_resize() {
    _tmux resize-window -t main -x "$1" -y "$2"
}

tmux_kill() {
    if [ -n "$TMUX_SOCK" ]; then
        tmux -L "$TMUX_SOCK" kill-server >/dev/null 2>&1 || true
        TMUX_SOCK=""
    fi
    if [ -n "${TMUX_CONF_DIR:-}" ]; then
        rm -rf "$TMUX_CONF_DIR"
        TMUX_CONF_DIR=""
    fi
}
