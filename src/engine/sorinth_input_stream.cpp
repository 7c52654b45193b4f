/*
 * A file input stream that never takes ownership: both attach forms pass false, and opening by
 * path is refused.
 */
#include "engine/sorinth_input_stream.h"

uint32_t SorinthInputStream::Attach(QalFile* file)
{
    return FileInputStream::Attach(file, false);
}

uint32_t SorinthInputStream::Attach(QalFile* file, bool)
{
    return FileInputStream::Attach(file, false);
}

uint32_t SorinthInputStream::Open(const char*, const _qal_filename_attrs_t_*, uint32_t, uint32_t)
{
    return INSTREAM_NOT_SUPPORTED;
}
