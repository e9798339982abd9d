#!/usr/bin/env python3
"""Runs a program on a pseudo-terminal and keeps every byte it sends to it.

    ptyrun.py [--size COLSxROWS] [--timeout SECS] [--env NAME=VALUE]...
              [--expect TEXT --send KEYS]... OUT -- CMD [ARG...]

CMD runs with its arguments as they are (no shell) on a new pseudo-terminal
of the given size (80x25), with the environment changed by --env (an empty
VALUE removes NAME). Each --expect waits until TEXT has appeared in the
output since the previous one, then its --send writes KEYS to the terminal
(Python escapes: '\\x1b' is Esc, '\\r' Enter). Standard output and standard
error both go to the terminal, as they would in a real one; everything the
program wrote is stored in OUT, byte for byte. Then the program is waited
for; ptyrun exits with its status (128+N for a signal N), or with 124 when
an expected text did not come or the program did not end in time (the
program is then killed).
"""

import argparse
import fcntl
import os
import pty
import select
import signal
import struct
import sys
import termios
import time


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", default="80x25")
    ap.add_argument("--timeout", type=float, default=10)
    ap.add_argument("--env", action="append", default=[])
    ap.add_argument("--expect", action="append", default=[])
    ap.add_argument("--send", action="append", default=[])
    ap.add_argument("out")
    ap.add_argument("cmd", nargs=argparse.REMAINDER)
    args = ap.parse_args(argv)
    cmd = args.cmd[1:] if args.cmd[:1] == ["--"] else args.cmd
    if not cmd or len(args.expect) != len(args.send):
        ap.error("give CMD after --, and one --send per --expect")
    cols, rows = (int(n) for n in args.size.split("x"))
    env = dict(os.environ)
    for kv in args.env:
        name, _, value = kv.partition("=")
        if value:
            env[name] = value
        else:
            env.pop(name, None)
    steps = [(e.encode(), s.encode().decode("unicode_escape").encode("latin-1"))
             for e, s in zip(args.expect, args.send)]

    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.execvpe(cmd[0], cmd, env)
        finally:
            os._exit(127)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))

    out = bytearray()
    seen_from = 0
    deadline = time.monotonic() + args.timeout
    status = None
    timed_out = False
    while True:
        if steps and out.find(steps[0][0], seen_from) >= 0:
            seen_from = out.find(steps[0][0], seen_from) + len(steps[0][0])
            time.sleep(0.1)  # the program is waiting for a key by now
            os.write(fd, steps[0][1])
            steps.pop(0)
            continue
        left = deadline - time.monotonic()
        if left <= 0:
            timed_out = True
            break
        r, _, _ = select.select([fd], [], [], min(left, 0.05))
        if r:
            try:
                b = os.read(fd, 65536)
            except OSError:  # the terminal's last writer has gone
                b = b""
            if not b:
                break
            out += b
    if timed_out:
        os.kill(pid, signal.SIGKILL)
    _, ws = os.waitpid(pid, 0)
    with open(args.out, "wb") as f:
        f.write(out)
    if timed_out or steps:
        what = steps[0][0].decode() if steps else "the end of the program"
        print(f"ptyrun: timed out waiting for {what}", file=sys.stderr)
        return 124
    if os.WIFSIGNALED(ws):
        return 128 + os.WTERMSIG(ws)
    status = os.WEXITSTATUS(ws)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
