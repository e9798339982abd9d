#!/usr/bin/env bash
# An error message reaches the terminal before the notice that replaces it:
# a Create that cannot write its header (a directory stands where CITY.GEO
# would go) shows "ERROR creating mapfile ..."; the main loop then sounds
# the notice beep and shows "Select another menu option". The bytes the
# terminal receives, time-stamped as they arrive, must hold the error text,
# then the notice beep's bell, then the notice, the notice at least most of
# a notice beep (0.1 s) after the error text.
#   errorshown.sh BUILD_DIR SOURCE_DIR
set -u
. "$(dirname "$0")/lib/common.sh" "$@"
e2e_need orbswitch orbutil
e2e_workdir errorshown
e2e_hub_standin
mkdir -p "$work/MAPS/CITY.GEO"

# Copies what the pane's program writes to a log of chunks, each behind a
# line "@ <milliseconds> <bytes>".
cat >"$work/stamp.py" <<'PY'
import os, sys, time
out = open(sys.argv[1], "wb", buffering=0)
while True:
    b = os.read(0, 65536)
    if not b:
        break
    out.write(b"@ %d %d\n" % (int(time.monotonic() * 1000), len(b)) + b)
PY

cd "$work/MAPS"
tmux_start errorshown env LANG=C.UTF-8 "$build/orbswitch" "$build/orbutil" /M:C
tmux_wait_text "Mapfile Utilities" || fail "no main menu"
_tmux pipe-pane -O -t main "python3 -u '$work/stamp.py' '$work/raw.log'" || fail "no pipe-pane"

tmux_keys Enter
tmux_wait_text "Directory in which to create mapfile:" || fail "no directory question"
tmux_keys y
tmux_wait_text "Enter root file name:" || fail "no root question"
tmux_type "city"
tmux_keys Enter
tmux_wait_text "will be overwritten" || fail "no overwrite question"
tmux_keys y
tmux_wait_text "Enter map description:" || fail "no description question"
tmux_keys Enter
tmux_wait_row 21 "Select another menu option" || fail "no notice after the error"
sleep 0.3

python3 - "$work/raw.log" <<'PY' || fail "the error text did not reach the terminal before the notice"
import re, sys
data = open(sys.argv[1], "rb").read()
stream, stamps = b"", []  # stamps: (offset where a chunk starts, ms)
i = 0
while i < len(data):
    nl = data.index(b"\n", i)
    _, ms, n = data[i:nl].split()
    stamps.append((len(stream), int(ms)))
    stream += data[nl + 1:nl + 1 + int(n)]
    i = nl + 1 + int(n)
def at(off):
    return max(ms for start, ms in stamps if start <= off)
# The text as shown: escape sequences left out.
plain, where = bytearray(), []
j = 0
csi = re.compile(rb"\x1b(\[[0-9;?]*[ -/]*[@-~]|[()][0-9A-B]|[=>78]|\][^\x07]*\x07)")
while j < len(stream):
    m = csi.match(stream, j)
    if m:
        j = m.end()
        continue
    plain.append(stream[j]); where.append(j)
    j += 1
plain = bytes(plain)
err = plain.find(b"ERROR creating mapfile")
note = plain.find(b"Select another menu option")
assert err >= 0, "no error text in the terminal's output"
assert note > err, "notice before the error text"
bell = plain.find(b"\x07", err)
assert 0 <= bell < note, "no notice beep between the error text and the notice"
gap = at(where[note]) - at(where[err])
assert gap >= 80, "the error text stood only %d ms" % gap
print("error text shown %d ms before the notice" % gap)
PY

tmux_keys Escape
status=$(tmux_wait_exit 10) || fail "orbutil did not end"
[ "${status:-}" = 0 ] || fail "exit status ${status:-none}"

e2e_finish errorshown
