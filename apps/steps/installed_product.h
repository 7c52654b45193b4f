// The editions of the product that a step program can recognise, and the
// detection of the one installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct InstalledProductRow
{
    int32_t kind;
    char bundlePath[1024];
    char executable[128];
    char label[128];
};
static_assert(sizeof(InstalledProductRow) == 1284);

inline constexpr size_t kInstalledProductRows = 7;
extern const InstalledProductRow InstalledProductTable[kInstalledProductRows];

// The first row whose bundle exists (rows of kind 1 and 2 also need their
// executable in Contents/MacOS), or NULL when the product is unknown.
const InstalledProductRow* DetectInstalledProduct(std::span<const InstalledProductRow> table);
