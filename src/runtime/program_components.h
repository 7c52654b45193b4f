// The program components: the engine modules a product edition runs, the
// module-selection answer built from them, and the program-components file
// whose eight bytes switch components off.
#pragma once

#include <cstdint>

// Without a path, the file in the default configuration folder. Reading
// clears the flags first; a missing file or failed open gives -1 (the flags
// stay 0), and so does a read error. Writing creates the file with mode
// 0644; a failing write stops the program. 0 on success.
int ProgramComponentsRead(uint8_t flags[8], const char* path);
int ProgramComponentsWrite(const uint8_t flags[8], const char* path);

struct EngineContext;
struct ProductTypeInfo;

// One engine module a product may run; a row without a predicate is always
// selected.
struct ProgramComponent
{
    uint32_t idBit;
    const char* name;
    uint32_t (*predicate)(uint32_t gate, const ProductTypeInfo* record);
};

constexpr int kProgramComponentCount = 10;
extern const ProgramComponent ProgramComponentTable[kProgramComponentCount];

using ProgramComponentFn = void (*)(const ProgramComponent* row, void* data);

// Calls back for every row selected for the record (without one, only the
// rows without a predicate), in table order. 1.
int ForEachComponent(EngineContext* context, const ProductTypeInfo* record, ProgramComponentFn callback,
                     void* data);
// The id bits of the rows selected for CurrentProductInfo: the engine host's
// module selection.
uint32_t ComponentMask(EngineContext* context);
// The same over both edition rows.
uint32_t AllComponentsMask(EngineContext* context);
// Appends the names not yet in the text, separated by ","; 1.
int ComponentNames(EngineContext* context, char* text, uint32_t size);
int AllComponentNames(EngineContext* context, char* text, uint32_t size);
