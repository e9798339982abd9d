// dbftool: the table and index library from the command line, for tests
// and for looking at files the way the programs see them.
//
//   dbftool create TABLE NAME:TYPE:LENGTH[:DECIMALS]...
//   dbftool append TABLE            records from stdin, one a line
//   dbftool insert TABLE N          records from stdin, inserted at N, N+1, ...
//   dbftool write TABLE N           one record from stdin overwrites record N
//   dbftool cat TABLE               "number|deleted|field|field..." a line
//   dbftool mkindex INDEX TYPE KEYLENGTH EXPRESSION
//                                   keys from stdin, "key|record" a line
//   dbftool walk INDEX              "key|record" a line, in index order
//
// Record lines hold the fields separated by '|'. A character field is
// padded with blanks or cut to its length, a numeric field is right-aligned;
// "cat" prints character fields without their trailing blanks and numeric
// fields without their leading blanks. Character keys are padded with
// blanks to the key length; numeric keys are written as decimal numbers.
// Exit status 0, or 1 with the library's status and error number on stderr.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "dbf/dbf.h"
#include "dbf/ndx.h"
#include "frame/cli.h"
#include "frame/mem.h"
#include "platform/bytes.h"

namespace
{

int failed(const char *what, int16_t rc)
{
    fprintf(stderr, "dbftool: %s: status %d, error %d\n", what, rc, dbf_error);
    return 1;
}

std::vector<std::string> split(const std::string &line, char sep)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t p = line.find(sep, start);
        out.push_back(line.substr(start, p == std::string::npos ? p : p - start));
        if (p == std::string::npos)
            return out;
        start = p + 1;
    }
}

std::string body_of(const TableFile *t, const std::string &line)
{
    std::vector<std::string> parts = split(line, '|');
    std::string body;
    for (int i = 0; i < t->field_count; i++) {
        const FieldDef &f = t->fields[i];
        std::string v = i < (int)parts.size() ? parts[i] : "";
        if (v.size() > f.length)
            v.resize(f.length);
        if (f.type == 'N')
            body += std::string(f.length - v.size(), ' ') + v;
        else
            body += v + std::string(f.length - v.size(), ' ');
    }
    return body;
}

int create(int argc, char **argv)
{
    std::vector<FieldDef> fields;
    for (int i = 3; i < argc; i++) {
        std::vector<std::string> p = split(argv[i], ':');
        if (p.size() < 3 || p[1].size() != 1) {
            fprintf(stderr, "dbftool: bad field %s (NAME:TYPE:LENGTH[:DECIMALS])\n", argv[i]);
            return 2;
        }
        FieldDef f;
        memset(&f, 0, sizeof f);
        // An 11-character name lacks its NUL: dbf_create refuses it.
        memcpy(f.name, p[0].c_str(), std::min(p[0].size(), sizeof f.name));
        f.type = p[1][0];
        f.length = (uint8_t)atoi(p[2].c_str());
        f.decimals = p.size() > 3 ? (uint8_t)atoi(p[3].c_str()) : 0;
        fields.push_back(f);
    }
    int16_t rc = dbf_create(argv[2], (uint8_t)fields.size(), fields.data());
    return rc == DBF_OK ? 0 : failed("create", rc);
}

// Appends (at == 0) or inserts from at on, one record per input line.
int add(const char *path, int32_t at)
{
    TableFile *t;
    int16_t rc = dbf_open(path, &t);
    if (rc != DBF_OK)
        return failed("open", rc);
    std::string line;
    while (std::getline(std::cin, line)) {
        int32_t n = at;
        if (!at) {
            if ((rc = dbf_record_count(t, &n)) != DBF_OK)
                break;
            n++;
        } else {
            at++;
        }
        if ((rc = dbf_insert_record(t, n, body_of(t, line).data())) != DBF_OK)
            break;
    }
    int16_t crc = dbf_close(t);
    if (rc != DBF_OK)
        return failed("insert", rc);
    return crc == DBF_OK ? 0 : failed("close", crc);
}

int overwrite(const char *path, int32_t n)
{
    TableFile *t;
    int16_t rc = dbf_open(path, &t);
    if (rc != DBF_OK)
        return failed("open", rc);
    std::string line;
    std::getline(std::cin, line);
    rc = dbf_write_record(t, n, body_of(t, line).data());
    int16_t crc = dbf_close(t);
    if (rc != DBF_OK)
        return failed("write", rc);
    return crc == DBF_OK ? 0 : failed("close", crc);
}

int cat(const char *path)
{
    TableFile *t;
    int16_t rc = dbf_open(path, &t);
    if (rc != DBF_OK)
        return failed("open", rc);
    int32_t count = 0;
    rc = dbf_record_count(t, &count);
    std::string body(t->record_length - 1u, '\0');
    for (int32_t n = 1; rc == DBF_OK && n <= count; n++) {
        uint8_t deleted;
        if ((rc = dbf_read_record(t, n, body.data(), &deleted)) != DBF_OK)
            break;
        printf("%d|%d", n, deleted);
        size_t off = 0;
        for (int i = 0; i < t->field_count; i++) {
            const FieldDef &f = t->fields[i];
            std::string v = body.substr(off, f.length);
            off += f.length;
            if (f.type != 'N') {
                v.erase(v.find_last_not_of(' ') + 1);
            } else {
                size_t first = v.find_first_not_of(' ');
                v = first == std::string::npos ? "" : v.substr(first);
            }
            printf("|%s", v.c_str());
        }
        printf("\n");
    }
    int16_t crc = dbf_close(t);
    if (rc != DBF_OK)
        return failed("read", rc);
    return crc == DBF_OK ? 0 : failed("close", crc);
}

int mkindex(int argc, char **argv)
{
    if (argc < 6)
        return 2;
    const char *path = argv[2];
    char type = argv[3][0];
    int16_t rc = ndx_create(path, argv[5], (int16_t)atoi(argv[4]), type);
    if (rc != DBF_OK)
        return failed("create", rc);
    IndexFile *x;
    if ((rc = ndx_open(path, &x)) != DBF_OK)
        return failed("open", rc);
    std::string line;
    while (rc == DBF_OK && std::getline(std::cin, line)) {
        size_t bar = line.rfind('|');
        std::string text = line.substr(0, bar);
        int32_t recno = bar == std::string::npos ? 0 : atoi(line.c_str() + bar + 1);
        std::string key(x->key_length, ' ');
        if (x->numeric) {
            double d = strtod(text.c_str(), nullptr);
            memcpy(key.data(), &d, 8); // the host is little-endian, as the file
        } else {
            key.replace(0, text.size() < key.size() ? text.size() : key.size(), text);
        }
        rc = ndx_insert(x, key.data(), recno);
    }
    int16_t crc = ndx_close(x);
    if (rc != DBF_OK)
        return failed("insert", rc);
    return crc == DBF_OK ? 0 : failed("close", crc);
}

int walk(const char *path)
{
    IndexFile *x;
    int16_t rc = ndx_open(path, &x);
    if (rc != DBF_OK)
        return failed("open", rc);
    std::string key(x->key_length, '\0');
    int32_t recno;
    while ((rc = ndx_next(x, key.data(), &recno)) == DBF_OK) {
        if (x->numeric) {
            const uint8_t *k = (const uint8_t *)key.data();
            uint64_t bits = (uint64_t)get_u32le(k) | ((uint64_t)get_u32le(k + 4) << 32);
            double d;
            memcpy(&d, &bits, sizeof d);
            printf("%.17g|%d\n", d, recno);
        } else {
            std::string k = key;
            k.erase(k.find_last_not_of(' ') + 1);
            printf("%s|%d\n", k.c_str(), recno);
        }
    }
    int16_t crc = ndx_close(x);
    if (rc != NDX_END && rc != NDX_EMPTY_PAGE)
        return failed("walk", rc);
    return crc == DBF_OK ? 0 : failed("close", crc);
}

} // namespace

const char USAGE[] = "Usage: dbftool COMMAND FILE [ARGUMENT...]\n"
                     "       dbftool --help | --version\n"
                     "The mapfile utilities' table and index library from the command line.\n"
                     "  create TABLE NAME:TYPE:LENGTH[:DECIMALS]...  a new empty table\n"
                     "  append TABLE       records from standard input, one a line\n"
                     "  insert TABLE N     records from standard input, inserted at N, N+1, ...\n"
                     "  write TABLE N      one record from standard input overwrites record N\n"
                     "  cat TABLE          the records, \"number|deleted|field|field...\" a line\n"
                     "  mkindex INDEX TYPE KEYLENGTH EXPRESSION\n"
                     "                     a new index (TYPE C or N) with the keys from standard\n"
                     "                     input, \"key|record\" a line\n"
                     "  walk INDEX         the keys in index order, \"key|record\" a line\n"
                     "Record lines hold the fields separated by '|'. A character field is padded\n"
                     "with blanks or cut to its length, a numeric field is right-aligned; cat\n"
                     "prints character fields without trailing blanks and numeric fields without\n"
                     "leading blanks. File names are DOS paths (C: is the host's root directory).\n"
                     "Exit status: 0; 1 with the library's status and error number on standard\n"
                     "error; 2 on a usage error.\n";

int main(int argc, char **argv)
{
    int answered = cli_answer(argc, argv, "dbftool", USAGE);
    if (answered >= 0)
        return answered;
    // A failed allocation is reported as a status, never as an abort.
    mem_no_abort = 1;
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "create" && argc > 3)
        return create(argc, argv);
    if (cmd == "append" && argc == 3)
        return add(argv[2], 0);
    if (cmd == "insert" && argc == 4)
        return add(argv[2], atoi(argv[3]));
    if (cmd == "write" && argc == 4)
        return overwrite(argv[2], atoi(argv[3]));
    if (cmd == "cat" && argc == 3)
        return cat(argv[2]);
    if (cmd == "mkindex" && argc == 6)
        return mkindex(argc, argv);
    if (cmd == "walk" && argc == 3)
        return walk(argv[2]);
    fputs(USAGE, stderr);
    return 2;
}
