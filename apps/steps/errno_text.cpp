/*
 * Hands out strerror's own text, which a later call may overwrite.
 */
#include "errno_text.h"

#include <cstring>

const char* ErrnoText(int errnum)
{
    return strerror(errnum);
}
