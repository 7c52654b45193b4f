// The input stream through which a module file's signature is checked: the
// OS-layer file stream over a borrowed runtime file handle, read at its
// current position. The stream never owns, opens or closes a file; Close
// only detaches.
#pragma once

#include "streams/file_input_stream.h"

struct QalFile;

class SorinthInputStream : public FileInputStream
{
public:
    // INSTREAM_ALREADY_ATTACHED while attached, INSTREAM_BAD_ARGUMENT for NULL.
    uint32_t Attach(QalFile* file);
    // The file stays borrowed whatever owned says.
    uint32_t Attach(QalFile* file, bool owned) override;
    // INSTREAM_NOT_SUPPORTED: the stream only borrows.
    uint32_t Open(const char* path, const _qal_filename_attrs_t_* attrs, uint32_t access,
                  uint32_t disposition) override;
};
