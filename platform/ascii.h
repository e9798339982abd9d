// Letter case as the DOS programs know it: only the ASCII letters a-z and
// A-Z have a case; every other byte (code page 437 letters included) stays
// as it is.
#pragma once

#include <cstddef>

inline int ascii_upper(int c)
{
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

inline int ascii_lower(int c)
{
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

// Upper-cases the letters of a NUL-terminated text in place.
inline void ascii_upper_text(char *text)
{
    for (; *text; text++)
        *text = (char)ascii_upper((unsigned char)*text);
}

// Orders two texts over at most n characters with A-Z folded to lower case
// and every other character by its code; a text that ends first (its NUL)
// is the smaller. Negative, zero or positive.
inline int ascii_compare_folded(const char *a, const char *b, size_t n)
{
    const unsigned char *s = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *t = reinterpret_cast<const unsigned char *>(b);
    for (size_t i = 0; i < n; i++) {
        int c = ascii_lower(s[i]), d = ascii_lower(t[i]);
        if (c != d || c == 0)
            return c - d;
    }
    return 0;
}
