// Inside the bndview library and its tests only.
#pragma once

#include <cstddef>
#include <string>

// A host path as the DOS layer should be handed it when the reader keeps at
// most limit - 1 characters of it: the full path when it is short enough,
// else its last component after making its directory the DOS current
// directory. False (with a message) when neither fits.
bool view_dos_path(const std::string &host, size_t limit, std::string *dos, std::string *error);
