#!/usr/bin/env bash
# Indexes written by the library, from one page to several levels after
# many splits (key lengths 1, 25, 52, 100 and numeric keys; random,
# ascending and descending orders; equal keys and repeated pairs), are
# walked by Perl XBase::Index and must give the same keys with the same
# record numbers in the same order as the library's own walk and as a
# sorted model of what was inserted.
#
# XBase::Index also hands back the entries of the inner pages below the
# root (they carry record numbers, as this layout has it). Those entries,
# read from the file with orbndxdump, are taken out of its answer, one each,
# and nothing else.
#   dbf_indexes.sh BUILD_DIR [SOURCE_DIR]
set -u
build=$(cd "${1:-build}" && pwd)
for exe in dbftool orbndxdump; do
    if [ ! -x "$build/$exe" ]; then
        echo "SKIP: $build/$exe is not built"
        exit 0
    fi
done
py=/usr/bin/python3
perl -MXBase::Index -e 1 2>/dev/null || { echo "FAIL: Perl XBase::Index missing"; exit 1; }
work=$(mktemp -d /tmp/orb-dbf-indexes.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

BUILD="$build" "$py" - <<'EOF'
import os, random, re, struct, subprocess, sys

build = os.environ["BUILD"]
tool, dump = build + "/dbftool", build + "/orbndxdump"
failures = 0

def fail(msg):
    global failures
    failures += 1
    print("FAIL: " + msg)

def xbase_walk(path, numeric):
    out = subprocess.run(["perl", "-MXBase::Index", "-e", r'''
        my $ix = XBase::Index->new($ARGV[0], type => "ndx") or die XBase::Index->errstr;
        $ix->prepare_select;
        while (my ($k, $v) = $ix->fetch) { print "$k|$v\n"; }''', path],
        capture_output=True, text=True)
    if out.returncode != 0:
        fail("XBase::Index on %s: %s" % (path, out.stderr.strip()))
        return []
    pairs = []
    for line in out.stdout.splitlines():
        k, r = line.rsplit("|", 1)
        pairs.append((float(k) if numeric else k.rstrip(" "), int(r)))
    return pairs

def lib_walk(path, numeric):
    out = subprocess.run([tool, "walk", path], capture_output=True, text=True)
    if out.returncode != 0:
        fail("dbftool walk %s: %s" % (path, out.stderr.strip()))
    pairs = []
    for line in out.stdout.splitlines():
        k, r = line.rsplit("|", 1)
        pairs.append((float(k) if numeric else k, int(r)))
    return pairs

def inner_below_root(path, numeric):
    """Entries of inner pages other than the root, and the tree height."""
    text = subprocess.run([dump, "-p", path], capture_output=True, text=True).stdout
    root = int(re.search(r"root (\d+)", text).group(1))
    entries, page, inner = [], None, False
    for line in text.splitlines():
        m = re.match(r"\s+page (\d+): (inner|leaf)", line)
        if m:
            page, inner = int(m.group(1)), m.group(2) == "inner"
            continue
        m = re.match(r"\s+\[\d+\] child (\d+) record (-?\d+) key '(.*)'$", line)
        if m and inner and page != root:
            k = m.group(3)
            entries.append((float(k) if numeric else k.rstrip(" "), int(m.group(2))))
    tree = subprocess.run([dump, path], capture_output=True, text=True).stdout
    height = max(len(m.group(1)) for m in re.finditer(r"^( *)page", tree, re.M)) // 4 + 1
    return entries, height

def without_inner(xb, expect, inner):
    """Takes the inner entries out of XBase's answer, one each; None if the
    rest is not exactly expect."""
    left = {}
    for e in inner:
        left[e] = left.get(e, 0) + 1
    i = 0
    for p in xb:
        if i < len(expect) and p == expect[i]:
            i += 1
        elif left.get(p, 0) > 0:
            left[p] -= 1
        else:
            return "unexpected %r after %d keys" % (p, i)
    if i != len(expect):
        return "only %d of %d keys" % (i, len(expect))
    if any(left.values()):
        return "inner entries not handed back: %d" % sum(left.values())
    return None

cases = [
    # name, key length (0 numeric), count, order
    ("one key", 25, 1, "random"),
    ("one leaf", 25, 15, "random"),
    ("ninth key of 52", 52, 9, "ascending"),
    ("ninth key of 52, descending", 52, 9, "descending"),
    ("key 1 with duplicates", 1, 3000, "duplicates"),
    ("key 25 random", 25, 6000, "random"),
    ("key 25 ascending", 25, 4000, "ascending"),
    ("key 25 descending", 25, 4000, "descending"),
    ("key 25 repeated pairs", 25, 4000, "duplicates"),
    ("key 52 random", 52, 4000, "random"),
    ("key 100 random", 100, 1500, "random"),
    ("key 100 descending", 100, 800, "descending"),
    ("numeric random", 0, 4000, "random"),
    ("numeric duplicates", 0, 2000, "duplicates"),
]
rng = random.Random(4711)
heights = set()
for name, kl, n, order in cases:
    numeric = kl == 0
    width = 8 if numeric else kl
    pairs = []
    for i in range(n):
        if order == "random":
            v, r = rng.randrange(10**7), i + 1
        elif order == "ascending":
            v, r = i * 3, i + 1
        elif order == "descending":
            v, r = (n - i) * 3, i + 1
        else:
            v, r = rng.randrange(60), rng.randrange(1, 200)
        if numeric:
            key = (v - 5 * 10**6) / 64.0 if order == "random" else float(v - 30)
        elif kl == 1:
            key = chr(ord("A") + v % 26)
        else:
            key = ("S%08d" % v + "X" * (v % 7))[:kl]
        pairs.append((key, r))
    path = "T%d.NDX" % len(pairs)
    text = "".join("%r|%d\n" % (k, r) if numeric else "%s|%d\n" % (k, r) for k, r in pairs)
    res = subprocess.run([tool, "mkindex", path, "N" if numeric else "C", str(width), "KEY"],
                         input=text, capture_output=True, text=True)
    if res.returncode != 0:
        fail("%s: mkindex: %s" % (name, res.stderr.strip()))
        continue
    if numeric:
        expect = sorted(set(pairs))
    else:
        expect = sorted(set((k.ljust(kl).encode(), r) for k, r in pairs))
        expect = [(k.decode().rstrip(" "), r) for k, r in expect]
    ours = lib_walk(path, numeric)
    if ours != expect:
        fail("%s: library walk differs from the model" % name)
    inner, height = inner_below_root(path, numeric)
    heights.add(height)
    problem = without_inner(xbase_walk(path, numeric), expect, inner)
    if problem:
        fail("%s (%d levels): XBase::Index: %s" % (name, height, problem))
    os.remove(path)

if max(heights) < 4:
    fail("no index of four levels was tried (heights %s)" % sorted(heights))
if failures:
    print("dbf_indexes: %d failure(s)" % failures)
    sys.exit(1)
print("dbf_indexes: all passed (tree heights %s)" % sorted(heights))
EOF
