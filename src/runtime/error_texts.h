// Texts of error codes for users and logs: engine result codes, errno values,
// the OS layer's (class, code) pairs and the calling thread's last error.
// Results are never freed or changed by the caller.
#pragma once

#include <cstdint>

const char* ErrnoText(int err);
const char* ErrorText(uint32_t errClass, uint32_t code);
const char* ModuleErrorText(uint32_t code);
const char* LastErrorText(void);
