// Text of an errno value for the step log and error output.
#pragma once

const char* ErrnoText(int errnum);
