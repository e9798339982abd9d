// Fuzz target: the terminal key decoder. Walking any byte stream must end
// without a crash, every answer must take between 1 and the remaining bytes
// (or, unfinished, wait without taking any), an unfinished sequence is never
// longer than a key sequence can be, and the Esc delay decides everything.
// The platform tests replay fuzz/corpus/keydecode/ through this same entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "platform/keydecode.h"

namespace
{

bool same(const KeyDecoded &a, const KeyDecoded &b)
{
    if (a.kind != b.kind || a.used != b.used || a.n != b.n)
        return false;
    for (size_t i = 0; i < a.n; i++)
        if (a.out[i] != b.out[i])
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (bool timed_out : {false, true}) {
        size_t off = 0;
        while (off < size) {
            KeyDecoded k = keydec_next(data + off, size - off, timed_out);
            if (k.kind == KEYDEC_PARTIAL) {
                if (timed_out || k.used != 0 || k.n != 0 || size - off > 33)
                    abort();
                break;
            }
            if (k.used == 0 || k.used > size - off)
                abort();
            if (k.kind == KEYDEC_COMPLETE) {
                // One plain byte (never a lone 0), or 0 and a scan code.
                if (!((k.n == 1 && k.out[0] != 0) || (k.n == 2 && k.out[0] == 0)))
                    abort();
            } else if (k.kind != KEYDEC_SKIP || k.n != 0) {
                abort();
            }
            // What is decided before the delay stays so after it.
            if (!timed_out && !same(k, keydec_next(data + off, size - off, true)))
                abort();
            off += k.used;
        }
    }
    return 0;
}
