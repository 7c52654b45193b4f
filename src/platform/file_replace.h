// Whole-file replacement through a temporary file beside the target.
#pragma once

#include <cstddef>
#include <sys/stat.h>

// Writes the bytes to a new file in target's folder, syncs it and renames it
// over target, so a failure leaves the old file whole and no temporary behind.
// With original (the old file's stat) the new file takes its mode and owner,
// and is readable by its owner alone until it has them; without, it is
// created with newFileMode under the umask. ownerOnlyAsRoot
// makes only root carry the owner over; otherwise a refused owner change
// fails the replacement.
bool FileReplaceContents(const char* target, const void* bytes, size_t length, const struct stat* original,
                         mode_t newFileMode, bool ownerOnlyAsRoot);
