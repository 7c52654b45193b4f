/*
 * Reads an error's code, with 0 standing for no error.
 */
#include "mac/cf_error.h"

CFIndex CFErrorGetCode(CFErrorRef error)
{
    return error != nullptr ? error->code : 0;
}
