# Sourced by scripts/test, scripts/demo and scripts/bench: installs the
# Debian packages the build and the tests need, when any is missing (through
# sudo when not root).
ORB_PACKAGES="cmake g++ make pkg-config libncurses-dev libgtest-dev libgmock-dev
tmux clang libclang-rt-14-dev clang-format gdal-bin python3
python3-dbfread libdbd-xbase-perl hershey-fonts-data libshp-dev libgeos-dev"
# scripts/bench: its peers GEOS (C++ headers) and SQLite (shapelib is
# above), and GNU time for the peak memory of a process.
ORB_BENCH_PACKAGES="libgeos++-dev libsqlite3-dev time"

# orb_install_deps [PACKAGE...]: those packages, or ORB_PACKAGES.
orb_install_deps() {
    local missing=""
    for p in ${*:-$ORB_PACKAGES}; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing="$missing $p"
    done
    [ -z "$missing" ] && return 0
    echo "Installing:$missing"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq || return 1
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing >/dev/null || return 1
}
