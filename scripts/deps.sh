# Sourced by scripts/test, scripts/demo and scripts/bench: installs the
# Debian packages the build and the tests need, when any is missing (through
# sudo when not root).
ORB_PACKAGES="cmake g++ make pkg-config libncurses-dev libgtest-dev libgmock-dev
tmux clang libclang-rt-14-dev clang-format gdal-bin python3
python3-dbfread libdbd-xbase-perl hershey-fonts-data libshp-dev libgeos-dev
librsvg2-bin dpkg-dev groff-base man-db ncurses-bin"
# Installed when they can be; the tests that use them pass them by when
# they are not there (headless Chromium renders the maps of bndmap).
ORB_OPTIONAL_PACKAGES="chromium"
# scripts/bench: its peers GEOS (C++ headers) and SQLite (shapelib is
# above), and GNU time for the peak memory of a process.
ORB_BENCH_PACKAGES="libgeos++-dev libsqlite3-dev time"

# orb_install_deps [PACKAGE...]: those packages, or ORB_PACKAGES and the
# optional ones.
orb_install_deps() {
    local missing="" optional="" p
    for p in ${*:-$ORB_PACKAGES}; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing="$missing $p"
    done
    if [ $# -eq 0 ]; then
        for p in $ORB_OPTIONAL_PACKAGES; do
            dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
                optional="$optional $p"
        done
    fi
    [ -z "$missing$optional" ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    if ! $sudo apt-get update -qq; then
        [ -z "$missing" ] || return 1
    fi
    if [ -n "$missing" ]; then
        echo "Installing:$missing"
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing >/dev/null || return 1
    fi
    if [ -n "$optional" ]; then
        echo "Installing (optional):$optional"
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $optional >/dev/null ||
            echo "Not installed:$optional (the tests that use it pass it by)"
    fi
    return 0
}
