#!/usr/bin/env bash
# Tables between the library and independent readers and writers:
# - a table written by the library (appends, a run of inserts in the middle,
#   overwrites) is read back by GDAL (ogrinfo), Python dbfread and Perl
#   XBase, each giving the same rows as the library itself;
# - tables written by GDAL (ogr2ogr) and by Perl XBase, deleted rows
#   included, are opened and read by the library.
#   dbf_tables.sh BUILD_DIR [SOURCE_DIR]
set -u
build=$(cd "${1:-build}" && pwd)
tool="$build/dbftool"
if [ ! -x "$tool" ]; then
    echo "SKIP: $tool is not built"
    exit 0
fi
py=/usr/bin/python3
for need in ogrinfo ogr2ogr perl "$py"; do
    command -v "$need" >/dev/null || { echo "FAIL: $need is not installed"; exit 1; }
done
"$py" -c 'import dbfread' 2>/dev/null || { echo "FAIL: python3-dbfread missing"; exit 1; }
perl -MXBase -e 1 2>/dev/null || { echo "FAIL: Perl XBase missing"; exit 1; }

work=$(mktemp -d /tmp/orb-dbf-tables.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# Compares two files of normalized rows.
same() {
    if ! cmp -s "$1" "$2"; then
        fail "$3"
        diff "$1" "$2" | head -10
    fi
}

# ---- A table written by the library ----
# Rows "NAME|CODE|AREA|FOUNDED|CAPITAL"; the expected table is built alongside.
"$tool" create OURS.DBF NAME:C:24 CODE:N:6 AREA:N:10:2 FOUNDED:D:8 CAPITAL:L:1 ||
    fail "create"
row() { # number -> row
    local n=$1
    printf 'Place %d|%d|%d.%02d|%04d%02d%02d|%s\n' "$n" "$((n * 7 % 100000))" \
        "$((n * 13 % 9999))" "$((n % 100))" "$((1800 + n % 200))" "$((1 + n % 12))" \
        "$((1 + n % 28))" "$([ $((n % 3)) -eq 0 ] && echo T || echo F)"
}
: >expect.txt
for n in $(seq 1 400); do row "$n"; done >first.txt
"$tool" append OURS.DBF <first.txt || fail "append"
for n in $(seq 1001 1025); do row "$n"; done >middle.txt
"$tool" insert OURS.DBF 137 <middle.txt || fail "insert"
row 5000 | "$tool" write OURS.DBF 3 || fail "write 3"
row 5001 | "$tool" write OURS.DBF 150 || fail "write 150"
{
    sed -n '1,2p' first.txt
    row 5000
    sed -n '4,136p' first.txt
    sed -n '1,13p' middle.txt
    row 5001
    sed -n '15,25p' middle.txt
    sed -n '137,400p' first.txt
} >expect.txt
[ "$(wc -l <expect.txt)" -eq 425 ] || fail "expected table has $(wc -l <expect.txt) rows"

# Normalizes rows: numbers as numbers, dates as YYYYMMDD, logicals as T/F.
cat >norm.py <<'EOF'
import sys
def norm(fields):
    name, code, area, date, cap = fields
    return "%s|%d|%.2f|%s|%s" % (name.rstrip(), int(float(code)), float(area),
                                 date.replace("/", "").replace("-", ""), cap)
EOF

"$tool" cat OURS.DBF | cut -d'|' -f3- >ours_lib.txt
same expect.txt ours_lib.txt "library read-back of its own table"

ogrinfo -ro -al -q OURS.DBF >ogr.out 2>ogr.err || fail "ogrinfo failed: $(head -3 ogr.err)"
"$py" - >ours_ogr.txt <<'EOF'
import re
rows, cur = [], None
for line in open("ogr.out"):
    if line.startswith("OGRFeature"):
        cur = {}
        rows.append(cur)
        continue
    m = re.match(r"\s+(\w+) \((\w+)\) = (.*)$", line)
    if m and cur is not None:
        cur[m.group(1)] = m.group(3)
for r in rows:
    print("%s|%s|%s|%s|%s" % (r["NAME"], r["CODE"], r["AREA"], r["FOUNDED"], r["CAPITAL"]))
EOF
"$py" -c "
exec(open('norm.py').read())
for l in open('ours_ogr.txt'): print(norm(l.rstrip('\n').split('|')))" >ogr_norm.txt
"$py" -c "
exec(open('norm.py').read())
for l in open('expect.txt'): print(norm(l.rstrip('\n').split('|')))" >expect_norm.txt
same expect_norm.txt ogr_norm.txt "ogrinfo rows"
grep -q "Feature Count: 425" <(ogrinfo -ro -so -al OURS.DBF) || fail "ogrinfo feature count"

"$py" - >dbfread_norm.txt <<'EOF'
import dbfread
exec(open("norm.py").read())
t = dbfread.DBF("OURS.DBF", raw=False)
for r in t:
    d = r["FOUNDED"].strftime("%Y%m%d")
    print(norm([r["NAME"], str(r["CODE"]), str(r["AREA"]), d, "T" if r["CAPITAL"] else "F"]))
assert len(t) == 425, len(t)
EOF
[ $? -eq 0 ] || fail "dbfread failed"
same expect_norm.txt dbfread_norm.txt "dbfread rows"

perl -MXBase -e '
    my $t = XBase->new("OURS.DBF") or die XBase->errstr;
    die "count " . ($t->last_record + 1) unless $t->last_record + 1 == 425;
    for my $i (0 .. $t->last_record) {
        my ($del, @f) = $t->get_record($i);
        die "deleted $i" if $del;
        $f[4] = $f[4] ? "T" : "F";
        print join("|", @f), "\n";
    }' >ours_xbase.txt || fail "Perl XBase failed"
"$py" -c "
exec(open('norm.py').read())
for l in open('ours_xbase.txt'): print(norm(l.rstrip('\n').split('|')))" >xbase_norm.txt
same expect_norm.txt xbase_norm.txt "Perl XBase rows"

# ---- A table written by GDAL ----
cat >in.csv <<'EOF'
NAME,CODE,AREA,FOUNDED
Alpha,1,1.50,1901-02-03
Beta,22,22.25,1950-12-31
Gamma,333,0.00,2000-01-01
Delta long name here,4444,-12.75,1999-09-09
EOF
echo '"String(24)","Integer(6)","Real(10.2)","Date"' >in.csvt
ogr2ogr -f "ESRI Shapefile" GDAL.DBF in.csv >/dev/null 2>ogr2ogr.err ||
    fail "ogr2ogr failed: $(head -3 ogr2ogr.err)"
gdal_dbf=$(ls | grep -i '^gdal\.dbf$' | head -1)
if [ -z "$gdal_dbf" ]; then
    fail "ogr2ogr wrote no GDAL.DBF"
else
    "$tool" cat "$gdal_dbf" >gdal_lib.txt || fail "library cannot read the GDAL table"
    "$py" - >gdal_cmp.txt <<'EOF'
for l in open("gdal_lib.txt"):
    n, d, name, code, area, date = l.rstrip("\n").split("|")
    print("%s|%s|%d|%.2f|%s" % (d, name, int(code), float(area), date))
EOF
    cat >gdal_expect.txt <<'EOF'
0|Alpha|1|1.50|19010203
0|Beta|22|22.25|19501231
0|Gamma|333|0.00|20000101
0|Delta long name here|4444|-12.75|19990909
EOF
    same gdal_expect.txt gdal_cmp.txt "library rows of the GDAL table"
fi

# ---- A table written by Perl XBase, with a deleted row ----
perl -MXBase -e '
    my $t = XBase->create(name => "perl.dbf", field_names => ["NAME", "NUM", "DAY", "OK"],
        field_types => ["C", "N", "D", "L"], field_lengths => [12, 8, 8, 1],
        field_decimals => [0, 3, 0, 0]) or die XBase->errstr;
    $t->set_record(0, "one", 1.5, "19991231", 1);
    $t->set_record(1, "two", -22.125, "20010101", 0);
    $t->set_record(2, "three", 3, "20200229", 1);
    $t->delete_record(1);
    $t->close;' || fail "Perl XBase could not write"
"$tool" cat perl.dbf >perl_lib.txt || fail "library cannot read the Perl XBase table"
cat >perl_expect.txt <<'EOF'
1|0|one|1.500|19991231|T
2|1|two|-22.125|20010101|F
3|0|three|3.000|20200229|T
EOF
same perl_expect.txt perl_lib.txt "library rows of the Perl XBase table"
# And the library can add to it; XBase reads the result.
echo "four|4|20240101|T" | "$tool" append perl.dbf || fail "append to the Perl table"
got=$(perl -MXBase -e '
    my $t = XBase->new("perl.dbf") or die XBase->errstr;
    my ($del, @f) = $t->get_record(3);
    print $t->last_record + 1, " ", join("|", @f), " ", ($t->get_record(1))[0], "\n";')
[ "$got" = "4 four|4|20240101|1 1" ] || fail "XBase after our append: '$got'"

if [ "$failures" -ne 0 ]; then
    echo "dbf_tables: $failures failure(s)"
    exit 1
fi
echo "dbf_tables: all passed"
