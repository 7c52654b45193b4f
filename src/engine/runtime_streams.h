// Runtime default handlers for stream objects: modules create, drive, count
// and destroy CStream objects through them. A stream handle is the object
// itself; its refCount counts the module's references (plain counts: one
// thread uses a stream at a time). Results are engine result codes.
#pragma once

#include "engine/engine_abi.h"

#include <cstdint>

class CStream;
struct SORINTH_RAW_ATTRIBUTE;
struct _qal_filename_attrs_t_;

// Test seam and trace point: when set, gets each create, destroy, open,
// close, read and write line with the operation's milliseconds. Nothing in
// the system sets it.
using StreamTraceHookFn = void (*)(uint32_t elapsedMs, const char* format, ...);
extern StreamTraceHookFn StreamTraceHook;

// The class by the mode bits and attribute kinds: shared (0x20000 with 0x1,
// or kind 13), file (no 0x1 and no kind 7), temporary (no 0x80000 and no kind
// 17), else synchronised. Never NULL except when out of memory.
CStream* StreamNewForMode(uint32_t mode, const _qal_filename_attrs_t_* attrs);

// path may be NULL. A failed Create deletes the object and gives its result.
uint32_t StreamCreateFromFile(const uint16_t* path, const _qal_filename_attrs_t_* attrs, uint32_t mode,
                              CStream** out);
uint32_t StreamCreateFromDisk(const uint16_t* device, const _qal_filename_attrs_t_* attrs, uint32_t mode,
                              CStream** out);
// Notifies and closes, then releases one reference.
uint32_t StreamDestroy(CStream* stream);
uint32_t StreamOpen(CStream* stream, uint32_t mode);
uint32_t StreamClose(CStream* stream);
// offset all ones: the current position; count is optional.
uint32_t StreamRead(CStream* stream, uint64_t offset, uint32_t length, void* buffer, uint32_t* count);
uint32_t StreamWrite(CStream* stream, uint64_t offset, uint32_t length, const void* buffer, uint32_t* count);
uint32_t StreamSeek(CStream* stream, int64_t offset, uint32_t whence, uint64_t* position);
uint32_t StreamGetLength(CStream* stream, uint64_t* length);
// Sizes are in/out (name in units, attributes in bytes) and always get the
// needed size; 7009 when a buffer is smaller than that.
uint32_t StreamGetNameAndAttrs(CStream* stream, uint16_t* name, uint32_t* nameSize, void* attrs,
                               uint32_t* attrsSize);
// 3000 when it exists, 3001 when not.
uint32_t StreamExist(CStream* stream);
uint32_t StreamCopyTo(CStream* stream, CStream* destination, uint32_t flags);
uint32_t StreamDelete(CStream* stream, uint32_t flags);
uint32_t StreamRename(CStream* stream, const uint16_t* newName, const _qal_filename_attrs_t_* newAttrs,
                      uint32_t flags);
uint32_t StreamGetRawInfo(CStream* stream, SORINTH_RAW_ATTRIBUTE* buffer, uint32_t* size);
uint32_t StreamSetRawInfo(CStream* stream, const SORINTH_RAW_ATTRIBUTE* records, uint32_t size);
uint32_t StreamGetAttrs(CStream* stream, uint32_t* bits);
uint32_t StreamSetAttrs(CStream* stream, uint32_t bits);
uint32_t StreamAddRef(CStream* stream, uint32_t* count);
// Below 1 the object is deleted without being closed.
uint32_t StreamRelease(CStream* stream, int32_t* count);
uint32_t StreamGetLastError(CStream* stream, uint32_t* out);
