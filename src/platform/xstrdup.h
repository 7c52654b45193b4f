// A string copy that cannot fail.
#pragma once

// NULL for NULL; otherwise a malloc'd copy. When no copy can be made the
// out-of-memory event is reported and the process aborts.
char* xstrdup(const char* s);
