// Fuzz target: the font description reader and the font layout built from
// what it read. Any text must end in a built table or a reported error,
// without a crash, and a built table must keep the layout's promises.
// The font tests replay fuzz/corpus/reader/ through this same entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "font/font.h"
#include "frame/abort.h"
#include "platform/kbd.h"

namespace
{

void discard(const char *, size_t) {}

// Offsets grow in entry order, an entry's data is whole points, and no
// point is the stroke end pair.
void check_table(const FontTable *table)
{
    uint32_t pos = FNT_DATA_START;
    for (int i = 0; i < FNT_ENTRIES; i++) {
        const FontEntry *e = &table->entry[i];
        if (e->file_offset != pos)
            abort();
        // Undefined characters carry the space's strokes and width.
        const FontEntry *src = e->defined ? e : &table->entry[0];
        if (e->width != src->width || (i == FNT_SPACING_ENTRY && src->strokes))
            abort();
        int points = 0;
        for (const StrokePoint *p = src->strokes; p; p = p->next) {
            if (p->x == -1 && p->y == -1) {
                if (points == 0)
                    abort(); // an empty stroke is never stored
                points = 0;
            } else {
                points++;
            }
            pos += 2;
        }
        if (points != 0)
            abort(); // every stored stroke is closed
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fnt_set_console(discard);
    fnt_reset_reader();
    FontInput in;
    fnt_input_memory(&in, data, size);
    FontOutput out = {FNT_NO_FILE, nullptr, 0};
    static FontTable table;
    try {
        int8_t spacing = 0;
        if (fnt_read_header(&in, &out, &spacing)) {
            fnt_read_characters(&in, &table);
            if (!fnt_error) {
                fnt_write_font(&out, &table, spacing);
                check_table(&table);
            }
        }
    } catch (const AppAbort &) {
        // Out of memory: the reader gave up through the abort protocol.
    } catch (const KbdStarved &) {
        // The out-of-memory notice waited for a key that never comes.
    }
    fnt_free_table(&table);
    fnt_set_console(nullptr);
    return 0;
}
