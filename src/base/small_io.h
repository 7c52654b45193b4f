// Small helpers of the lowest level: a write-everything loop, non-throwing
// allocation, and the platform's constants.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes all bytes; the first write that returns 0 or -1 ends the loop and is
// the result (errno as write left it). EINTR is not retried.
int32_t write_all(int fd, const uint8_t* bytes, uint32_t length);

void* NewNoThrow(size_t size);
void DeleteNoThrow(void* pointer);

uint32_t QalPlatformCode(void);
uint32_t QalPlatformNumber(void);
