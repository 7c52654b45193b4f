// Private System V shared-memory segments named by their decimal id.
#pragma once

#include <cstdint>

struct QalShm;

// Access bits of QalShmAttach.
enum : uint32_t
{
    QAL_SHM_READ = 1,
    QAL_SHM_WRITE = 2,
};

// Writes the new segment's id into name; an id that does not fit is refused.
QalShm* QalShmCreate(void* reserved, char* name, uint32_t nameSize, uint32_t size, void** address,
                     uint32_t flags);
QalShm* QalShmAttach(const char* name, uint32_t access, void** address);
int QalShmRelease(QalShm* shm);
