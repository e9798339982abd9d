// orbdbfdump: prints a table file as stored: the header, the field
// descriptors, the bytes that end them, the records (flag byte and fields)
// and what follows the last record. Reads the file directly, so damaged
// files are shown as far as they go.
//
//   orbdbfdump [-n max-records] file...
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame/cli.h"
#include "tools/dbfdump/dumputil.h"

namespace
{

// Dumps table files one at a time: main walks the arguments and hands each file name to dump,
// which loads the file into memory and prints it from front to back. The descriptors read first
// become Field entries, and their lengths then cut each record into columns. Header values are
// printed as found and compared with what the descriptors and the file size say, so a mismatch is
// reported and does not stop the dump.
struct Field {
    std::string name;
    char type;
    unsigned length, decimals;
};

int dump(const char *path, long max_records)
{
    std::string s;
    if (!read_whole(path, &s)) {
        fprintf(stderr, "orbdbfdump: cannot read %s\n", path);
        return 1;
    }
    // Bytes keeps a reference to s, so s has to stay alive and unchanged while b is in use.
    Bytes b{s};
    printf("%s: %zu bytes\n", path, s.size());
    if (s.size() < 32) {
        printf("  too short for a header\n");
        return 1;
    }
    unsigned header_length = b.u16(8), record_length = b.u16(10);
    uint32_t count = b.u32(4);
    printf("  version 0x%02X  last change %u-%02u-%02u (year byte %u)\n", b.u8(0), 1900u + b.u8(1),
           b.u8(2), b.u8(3), b.u8(1));
    printf("  records %u  header length %u  record length %u\n", count, header_length,
           record_length);

    std::vector<Field> fields;
    size_t off = 32;
    unsigned sum = 0;
    printf("  fields:\n");
    // Descriptors are 32 bytes each and end at a 0Dh byte, at the end of the data or after 255
    // fields, whichever comes first.
    while (b.has(off, 1) && b.u8(off) != 0x0D && fields.size() < 255) {
        if (!b.has(off, 32)) {
            printf("  descriptor at %zu runs past the end of the file\n", off);
            break;
        }
        Field f;
        // The name has 11 bytes: it ends at the first NUL, or takes all 11 when there is none.
        f.name = std::string((const char *)b.at(off), strnlen((const char *)b.at(off), 11));
        f.type = (char)b.u8(off + 11);
        f.length = b.u8(off + 16);
        f.decimals = b.u8(off + 17);
        // Offset 0 of a record is its flag byte, so lengths 10 and 5 put the fields at offsets 1
        // and 11.
        printf("    %3zu %-11s %c %3u %2u  at record offset %u\n", fields.size() + 1,
               printable((const uint8_t *)f.name.data(), f.name.size()).c_str(), f.type, f.length,
               f.decimals, 1 + sum);
        sum += f.length;
        fields.push_back(f);
        off += 32;
    }
    if (b.has(off, 2))
        printf("  end of fields at %zu: %02X %02X\n", off, b.u8(off), b.u8(off + 1));
    if (sum + 1 != record_length)
        printf("  field lengths add up to %u + 1, not the record length\n", sum);
    // With a length of 0 the record loop would never move forward, so the dump ends here.
    if (record_length == 0)
        return 0;

    printf("  records:\n");
    size_t at = header_length;
    // Stops at the first record that is not wholly in the file, whatever count says.
    for (uint32_t n = 1; n <= count && b.has(at, record_length); n++, at += record_length) {
        // A negative limit means no limit; 0 prints only the dots.
        if (max_records >= 0 && (long)n > max_records) {
            printf("    ...\n");
            break;
        }
        printf("    %6u %c", n, b.u8(at) == ' ' ? ' ' : '*');
        size_t p = at + 1;
        for (const Field &f : fields) {
            printf(" |%s", printable(b.at(p), f.length).c_str());
            p += f.length;
        }
        printf("|\n");
    }
    // Worked out from the header alone, not from where the loop stopped, so -n does not change it.
    // Header length 97 and 3 records of 16 give 145.
    size_t end = (size_t)header_length + (size_t)count * record_length;
    if (end < s.size())
        printf("  after the last record (offset %zu): %s\n", end,
               printable(b.at(end), s.size() - end > 16 ? 16 : s.size() - end).c_str());
    else if (end > s.size())
        printf("  the file ends %zu bytes before the last record's end\n", end - s.size());
    else
        printf("  no end-of-file byte\n");
    return 0;
}

} // namespace

const char USAGE[] = "Usage: orbdbfdump [-n MAX-RECORDS] FILE...\n"
                     "       orbdbfdump --help | --version\n"
                     "Prints dBASE table files (.DBF layout: .STR, .BIF, .BDT ...) as stored:\n"
                     "the header, the field descriptors, the bytes that end them, the records\n"
                     "(flag byte and fields; bytes outside printable ASCII, and backslashes, as\n"
                     "\\xNN) and what follows the last record. Damaged files are shown as far as\n"
                     "they go.\n"
                     "  -n MAX-RECORDS  print at most this many records of each file\n"
                     "Exit status: 0; 1 when a file cannot be read or is too short for a header;\n"
                     "2 on a usage error.\n";

int main(int argc, char **argv)
{
    int answered = cli_answer(argc, argv, "orbdbfdump", USAGE);
    if (answered >= 0)
        return answered;
    long max_records = -1;
    int rc = 0, files = 0;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "-n") && i + 1 < argc) {
            max_records = atol(argv[++i]);
            continue;
        }
        // One failed file makes the exit status 1, but the files after it are still dumped.
        rc |= dump(argv[i], max_records);
        files++;
    }
    if (!files) {
        fputs(USAGE, stderr);
        return 2;
    }
    return rc;
}
