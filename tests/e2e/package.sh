#!/usr/bin/env bash
# The install and the Debian package of the build:
#   - cmake --install into a fresh prefix puts every program and tool into
#     bin, a manual page for each of them (and only for them) into
#     share/man/man1, and the example font description into
#     share/doc/orbutils/examples; the pages render without warnings, and
#     every installed command answers --version from there;
#   - no installed name is a file of another Debian package (dpkg -S, and
#     apt-file when it has its index);
#   - CPack makes orbutils_VERSION_ARCH.deb, which installs, runs
#     `orbutil --version` and removes cleanly: into this machine with dpkg
#     -i / dpkg -r when it is a CI machine run as root where the package is
#     not installed yet, otherwise into a private --root (also without root,
#     with --force-not-root), so a developer's machine is never changed.
#   package.sh BUILD_DIR SOURCE_DIR
set -u
. "$(dirname "$0")/lib/common.sh" "$@"
e2e_need orbutil orbglyph orbswitch orbstandin
e2e_workdir package
for cmd in cpack dpkg dpkg-deb man gzip; do
    command -v "$cmd" >/dev/null || { echo "SKIP: $cmd is missing (not a Debian system)"; exit 0; }
done
version=$(sed -n 's/^project(orb VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || fail "no project version in CMakeLists.txt"

# --- cmake --install -----------------------------------------------------
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    fail "cmake --install failed: $(tail -5 "$work/install.log")"
programs=$(cd "$prefix/bin" 2>/dev/null && ls)
pages=$(cd "$prefix/share/man/man1" 2>/dev/null && ls | sed 's/\.1\.gz$//')
for p in orbutil orbglyph orbswitch bndbuild shpmake orbdbfdump orbndxdump dbftool orbstandin \
    hershey2fd fontsheet; do
    [ -x "$prefix/bin/$p" ] || fail "$p is not installed"
done
[ "$programs" = "$pages" ] || fail "programs and manual pages differ:
programs: $(echo $programs)
pages:    $(echo $pages)"
[ "$pages" = "$(cd "$src/man" && ls *.1 | sed 's/\.1$//')" ] || fail "not every man/*.1 is installed"
[ -f "$prefix/share/doc/orbutils/examples/roman.fd" ] || fail "the example font description is not installed"
for p in $programs; do
    out=$("$prefix/bin/$p" --version 2>&1) || fail "$p --version: status $?"
    [ "$out" = "$p $version" ] || fail "$p --version says '$out'"
    warnings=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$p.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "manual page of $p: $warnings"
    MANWIDTH=80 man -l "$prefix/share/man/man1/$p.1.gz" 2>/dev/null | grep -q "^NAME" ||
        fail "manual page of $p does not render"
done
# man finds the pages by name under the prefix.
MANPATH=$prefix/share/man man -w orbutil >/dev/null 2>&1 || fail "man -w orbutil finds no page"

# --- Names of our own ----------------------------------------------------
for p in $programs; do
    owner=$(dpkg -S "/usr/bin/$p" 2>/dev/null | cut -d: -f1)
    case "$owner" in "" | orbutils) ;; *) fail "/usr/bin/$p belongs to $owner" ;; esac
    owner=$(dpkg -S "/usr/share/man/man1/$p.1.gz" 2>/dev/null | cut -d: -f1)
    case "$owner" in "" | orbutils) ;; *) fail "the manual page $p.1 belongs to $owner" ;; esac
done
if command -v apt-file >/dev/null && [ -n "$(apt-file list coreutils 2>/dev/null | head -1)" ]; then
    names=$(echo $programs | tr ' ' '|')
    clash=$(apt-file search -x "^/usr/(bin|sbin|share/man/man1)/($names)(\\.1\\.gz)?\$" 2>/dev/null |
        grep -v '^orbutils:')
    [ -z "$clash" ] || fail "installed names clash with Debian packages: $clash"
else
    echo "note: apt-file has no index here; names checked with dpkg -S only"
fi

# --- The Debian package --------------------------------------------------
cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
    fail "cpack failed: $(tail -5 "$work/cpack.log")"
deb=$(ls "$work"/pkg/orbutils_"$version"_*.deb 2>/dev/null)
if [ -z "$deb" ]; then
    fail "no package made: $(ls "$work/pkg")"
    e2e_finish package
fi
fields=$(dpkg-deb -f "$deb" Package Version Depends)
echo "$fields" | grep -qx "Package: orbutils" || fail "package name: $fields"
echo "$fields" | grep -qx "Version: $version" || fail "package version: $fields"
for dep in libncursesw6 python3; do
    echo "$fields" | grep -q "Depends:.*$dep" || fail "the package does not depend on $dep: $fields"
done
listed=$(dpkg-deb -c "$deb" | awk '{print $6}')
for p in $programs; do
    echo "$listed" | grep -qx "./usr/bin/$p" || fail "the package lacks /usr/bin/$p"
    echo "$listed" | grep -qx "./usr/share/man/man1/$p.1.gz" || fail "the package lacks $p.1.gz"
done

# installed_files ROOT: the regular files under ROOT/usr.
installed_files() { find "$1/usr" -type f 2>/dev/null | sort; }

if [ "${CI:-}" = true ] && [ "$(id -u)" = 0 ] && ! dpkg-query -W orbutils >/dev/null 2>&1; then
    echo "installing into this machine (CI, root): dpkg -i / dpkg -r"
    dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || fail "dpkg -i failed: $(tail -5 "$work/dpkg.log")"
    out=$(/usr/bin/orbutil --version 2>&1) || fail "installed orbutil --version: status $?"
    [ "$out" = "orbutil $version" ] || fail "installed orbutil --version says '$out'"
    man -w orbglyph >/dev/null 2>&1 || fail "man finds no installed page of orbglyph"
    [ -f /usr/share/doc/orbutils/examples/roman.fd ] || fail "no installed example font description"
    dpkg -r orbutils >>"$work/dpkg.log" 2>&1 || fail "dpkg -r failed: $(tail -5 "$work/dpkg.log")"
    st=$(dpkg-query -W -f='${Status}' orbutils 2>/dev/null || true)
    case "$st" in "" | *not-installed) ;; *) fail "orbutils is still there after dpkg -r: $st" ;; esac
    for p in $programs; do
        [ -e "/usr/bin/$p" ] && fail "/usr/bin/$p is left after dpkg -r"
        [ -e "/usr/share/man/man1/$p.1.gz" ] && fail "$p.1.gz is left after dpkg -r"
    done
    [ -e /usr/share/doc/orbutils ] && fail "/usr/share/doc/orbutils is left after dpkg -r"
else
    echo "installing into a private root (dpkg --root): not a CI machine run as root, or orbutils is installed here"
    root=$work/root
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
    : >"$root/var/lib/dpkg/status"
    : >"$root/var/lib/dpkg/available"
    opts=(--root="$root" --log=/dev/null --force-depends)
    [ "$(id -u)" = 0 ] || opts+=(--force-not-root)
    dpkg "${opts[@]}" -i "$deb" >"$work/dpkg.log" 2>&1 ||
        fail "dpkg --root -i failed: $(tail -5 "$work/dpkg.log")"
    out=$("$root/usr/bin/orbutil" --version 2>&1) || fail "installed orbutil --version: status $?"
    [ "$out" = "orbutil $version" ] || fail "installed orbutil --version says '$out'"
    [ "$(installed_files "$root" | wc -l)" = "$(echo "$listed" | grep -vc '/$')" ] ||
        fail "installed files differ from the package's: $(installed_files "$root")"
    dpkg "${opts[@]}" -r orbutils >>"$work/dpkg.log" 2>&1 ||
        fail "dpkg --root -r failed: $(tail -5 "$work/dpkg.log")"
    left=$(installed_files "$root")
    [ -z "$left" ] || fail "files left after dpkg -r: $left"
    [ -e "$root/usr/share/doc/orbutils" ] && fail "share/doc/orbutils is left after dpkg -r"
fi

e2e_finish package
