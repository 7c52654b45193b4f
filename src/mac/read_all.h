// Reading a descriptor to its end.
#pragma once

#include <string>

// Appends the bytes up to the end of the file to out (EINTR is retried);
// false on a read error, out then holding what came before it.
bool ReadAll(int fd, std::string* out);
