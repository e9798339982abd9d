// Path joining, shared by orbutil and orbglyph.
#include <cstring>

#include "frame/mem.h"
#include "ui/dir.h"

char *dir_join(const char *directory, const char *root, const char *ext)
{
    size_t nd = directory ? strlen(directory) : 0;
    size_t nr = root ? strlen(root) : 0;
    size_t ne = ext ? strlen(ext) : 0;
    // Allocation sizes are 16-bit: a longer result is cut to fit, never
    // written past its block (no caller comes near this).
    const size_t cap = 0xFFFF - 2;
    nd = nd > cap ? cap : nd;
    nr = nr > cap - nd ? cap - nd : nr;
    ne = ne > cap - nd - nr ? cap - nd - nr : ne;
    bool slash = directory && (nd == 0 || directory[nd - 1] != '\\');
    size_t n = nd + (slash ? 1 : 0) + nr + ne + 1;
    char *p = static_cast<char *>(mem_alloc((uint16_t)n));
    if (!p)
        return nullptr;
    size_t off = 0;
    memcpy(p + off, directory ? directory : "", nd);
    off += nd;
    if (slash)
        p[off++] = '\\';
    memcpy(p + off, root ? root : "", nr);
    off += nr;
    memcpy(p + off, ext ? ext : "", ne);
    off += ne;
    p[off] = 0;
    return p;
}
