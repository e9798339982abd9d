#!/usr/bin/env bash
# Regenerates the seed corpora of the table and index fuzz targets
# (fuzz/corpus/table/, fuzz/corpus/index/) with dbftool, Perl XBase and
# GDAL. Review the difference before committing.
#   tools/dbfdump/make_fuzz_seeds.sh BUILD_DIR
set -euo pipefail
case "${1:-}" in
--help)
    cat <<'EOF'
Usage: make_fuzz_seeds.sh BUILD_DIR
Regenerates the seed corpora of the table and index fuzz targets
(fuzz/corpus/table/, fuzz/corpus/index/) with the dbftool of BUILD_DIR,
Perl XBase and GDAL.
EOF
    exit 0
    ;;
--version)
    echo "make_fuzz_seeds.sh $(sed -n 's/^project(orb VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")"
    exit 0
    ;;
esac
build=$(cd "${1:?build dir}" && pwd)
top=$(cd "$(dirname "$0")/../.." && pwd)
tool="$build/dbftool"
work=$(mktemp -d /tmp/orb-dbf-seeds.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
tables=$top/fuzz/corpus/table
indexes=$top/fuzz/corpus/index
rm -rf "$tables" "$indexes"
mkdir -p "$tables" "$indexes"

# Tables.
"$tool" create bif.dbf NAME:C:40 LIST:C:4 NUMBER:C:4 COUNT:C:4
printf 'VERSION|1|2|3\nTown|a|b|c\nState|d|e|f\n' | "$tool" append bif.dbf
cp bif.dbf "$tables/bif3.dbf"
"$tool" create types.dbf NOTE:M:0 OK:L:1 DAY:D:8 AMOUNT:N:9:2 CODE:C:3
printf '|T|20240101|12.50|abc\n|F|19991231|-3.25|xyz\n' | "$tool" append types.dbf
cp types.dbf "$tables/memo_types.dbf"
"$tool" create one.dbf NAME:C:10
cp one.dbf "$tables/min67.dbf"
"$tool" create wide.dbf A:C:200 B:C:200
for i in 1 2 3 4 5; do echo "wide $i|second $i"; done | "$tool" append wide.dbf
cp wide.dbf "$tables/wide.dbf"
"$tool" create many.dbf ID:N:4 TAG:C:2
for i in $(seq 1 400); do echo "$i|t$((i % 10))"; done | "$tool" append many.dbf
printf '\x01' >>many.dbf  # odd last byte: the target also writes
cp many.dbf "$tables/many_write.dbf"
cp bif.dbf short.dbf
printf '\x32' | dd of=short.dbf bs=1 seek=4 conv=notrunc status=none  # counts 50 records
cp short.dbf "$tables/count_beyond_file.dbf"
printf 'NAME,CODE\nAlpha,1\nBeta,22\n' >g.csv
echo '"String(12)","Integer(5)"' >g.csvt
ogr2ogr -f "ESRI Shapefile" gdal.dbf g.csv >/dev/null 2>&1
cp gdal.dbf "$tables/gdal.dbf"
perl -MXBase -e '
    my $t = XBase->create(name => "xb.dbf", field_names => ["N", "V"], field_types => ["C", "N"],
        field_lengths => [6, 5], field_decimals => [0, 1]) or die XBase->errstr;
    $t->set_record(0, "one", 1.5); $t->set_record(1, "two", 2); $t->delete_record(1); $t->close;'
cp xb.dbf "$tables/xbase_deleted.dbf"

# Indexes.
"$tool" mkindex empty.ndx C 10 NAME </dev/null
cp empty.ndx "$indexes/empty.ndx"
for i in $(seq 10 -1 1); do echo "key$i|$i"; done | "$tool" mkindex leaf.ndx C 10 NAME
cp leaf.ndx "$indexes/leaf10.ndx"
for i in 1 2 3 4 5 6 7 8 9; do echo "street $i|$i"; done | "$tool" mkindex split.ndx C 52 NAME
cp split.ndx "$indexes/root_split52.ndx"
for i in $(seq 1 120); do echo "$(( (i * 37) % 100 - 50 )).25|$i"; done |
    "$tool" mkindex num.ndx N 8 VALUE
cp num.ndx "$indexes/numeric.ndx"
for i in $(seq 1 40); do echo "$(( (i * 7) % 40 ))|$i"; done | "$tool" mkindex deep.ndx C 100 K
cp deep.ndx "$indexes/deep100.ndx"
for i in $(seq 1 300); do echo "$(printf "\\x$(printf %x $((65 + i % 5)))")|$((i % 17))"; done |
    "$tool" mkindex dup.ndx C 1 K
cp dup.ndx "$indexes/dup1.ndx"
# Damaged: the first child of the split index's root leads back to the root.
cp split.ndx cycle.ndx
printf '\x03' | dd of=cycle.ndx bs=1 seek=$((3 * 512 + 4)) conv=notrunc status=none
cp cycle.ndx "$indexes/cycle.ndx"
ls -l "$tables" "$indexes"
