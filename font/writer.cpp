// The font file writer: stroke data and directory after the header (the
// layout is described in font.h).
#include <cstring>

#include "font/font.h"
#include "platform/bytes.h"
#include "platform/dos.h"

int8_t fnt_default_space_width(int8_t spacing)
{
    if (spacing >= 64)
        return 127;
    // Below -64 twice the spacing no longer fits the signed width byte:
    // the width stops at the smallest value, as it stops at 127 above.
    if (spacing < -64)
        return -128;
    return (int8_t)(spacing * 2);
}

// Stroke bytes are gathered here and written in large pieces.
struct DataWriter {
    FontOutput *out;
    uint32_t pos; // file position of the next byte
    uint32_t n;
    uint8_t buf[1024];
};

namespace
{

void flush(DataWriter *w)
{
    fnt_put(w->out, w->buf, w->n);
    w->n = 0;
}

void put_point(DataWriter *w, const StrokePoint *p)
{
    if (w->n + 2 > sizeof w->buf)
        flush(w);
    w->buf[w->n++] = (uint8_t)p->x;
    w->buf[w->n++] = (uint8_t)p->y;
    w->pos += 2;
}

} // namespace

void fnt_write_font(FontOutput *out, FontTable *table, int8_t spacing)
{
    FontEntry *space = &table->entry[0];
    FontEntry *last = &table->entry[FNT_SPACING_ENTRY];

    // The header is written: the directory's place is skipped and filled
    // in at the end, once the offsets are known.
    fnt_seek(out, FNT_DATA_START - FNT_HEADER_SIZE, DOS_SEEK_END);
    if (!space->defined) {
        space->defined = 1;
        space->width = fnt_default_space_width(spacing);
    }
    last->defined = 1;
    last->width = spacing;

    DataWriter w;
    w.out = out;
    w.pos = FNT_DATA_START;
    w.n = 0;
    for (int i = 0; i < FNT_ENTRIES; i++) {
        FontEntry *e = &table->entry[i];
        e->file_offset = w.pos;
        const StrokePoint *p = e->strokes;
        if (!e->defined) {
            e->width = space->width;
            p = space->strokes;
        }
        for (; p; p = p->next)
            put_point(&w, p);
    }
    flush(&w);

    uint8_t dir[FNT_ENTRIES * FNT_DIR_ENTRY_SIZE];
    for (int i = 0; i < FNT_ENTRIES; i++) {
        uint8_t *d = dir + i * FNT_DIR_ENTRY_SIZE;
        put_u32le(d, table->entry[i].file_offset);
        d[4] = (uint8_t)table->entry[i].width;
    }
    fnt_seek(out, FNT_HEADER_SIZE, DOS_SEEK_SET);
    fnt_put(out, dir, sizeof dir);
}
