/*
 * Reads and writes the small file of component switches, and works out which engine components a
 * product runs. ForEachComponent is the shared walk: it puts a record to the predicates in
 * ProgramComponentTable and hands the selected rows to a callback, which either collects id bits
 * in a mask or appends names to a text. Several predicates depend on the switches in the record,
 * so the file has to be read into the record before the walk for them to count.
 */
#include "runtime/program_components.h"

#include "base/abort.h"
#include "base/tu_string.h"
#include "runtime/install_dirs.h"
#include "runtime/product_types.h"
#include "runtime/product_variables.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char kComponentsSource[] = "Src/lib/misc/program_components";
constexpr size_t kFlagBytes = 8;

// The path given, or the file in the default configuration folder.
const char* ComponentsPath(const char* path, char (&buffer)[kInstallDirSize])
{
    if (path != nullptr)
        return path;
    // The result points into the caller's buffer, which must outlive its use.
    TuStrPrintf(buffer, sizeof buffer, "%s/info/program_components.dat",
                InstallDirDefaults()[kInstallDirEtc]);
    return buffer;
}

void OrBit(const ProgramComponent* row, void* data)
{
    *static_cast<uint32_t*>(data) |= row->idBit;
}

struct NameText
{
    char* text;
    uint32_t size;
};

void AppendName(const ProgramComponent* row, void* data)
{
    auto* names = static_cast<NameText*>(data);
    // This matches anywhere in the text, so a new table name must not be contained in another one.
    if (std::strstr(names->text, row->name) != nullptr)
        return;
    // The text must already be a terminated string, empty or with names in it: "core" followed by
    // db becomes "core,db".
    if (names->text[0] != 0)
        TuStrCat(names->text, ",", names->size);
    TuStrCat(names->text, row->name, names->size);
}

bool Retry(ssize_t n)
{
    return n < 0 && (errno == EINTR || errno == EAGAIN);
}

} // namespace

int ProgramComponentsRead(uint8_t flags[8], const char* path)
{
    // Clearing first also covers a short file: with three bytes in it, flags 3 to 7 stay 0 and the
    // call still succeeds.
    std::memset(flags, 0, kFlagBytes);
    char buffer[kInstallDirSize];
    int fd = open(ComponentsPath(path, buffer), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n;
    do
        n = read(fd, flags, kFlagBytes);
    while (Retry(n));
    close(fd);
    // A file that cannot be read switches nothing off.
    if (n < 0) {
        std::memset(flags, 0, kFlagBytes);
        return -1;
    }
    return 0;
}

int ProgramComponentsWrite(const uint8_t flags[8], const char* path)
{
    char buffer[kInstallDirSize];
    int fd = open(ComponentsPath(path, buffer), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    ssize_t n;
    do
        n = write(fd, flags, kFlagBytes);
    while (Retry(n));
    if (n < 0)
        AbortCheck(kComponentsSource, 23);
    close(fd);
    return 0;
}

// Rows with bit 0 add nothing to a mask, but their names still appear in the name lists.
const ProgramComponent ProgramComponentTable[kProgramComponentCount] = {
    {0, "loader", nullptr},
    {0x0001, "core", ProductScannerEnabled},
    {0, "tavim", ProductAntispam},
    {0, "ovenu", ProductFeature4},
    {0x0400, "translator", nullptr},
    {0x0100, "protoscan", ProductProtocolScan},
    {0x0200, "parental", ProductParentalControl},
    {0x0800, "db", ProductCloudAvailable},
    {0x1000, "unix_fw", ProductFeature1},
    {0x4000, "confeng2_dunx", nullptr},
};

int ForEachComponent(EngineContext*, const ProductTypeInfo* record, ProgramComponentFn callback, void* data)
{
    for (const ProgramComponent& row : ProgramComponentTable) {
        // The gate is fixed at 1, so the record alone decides. Without a record only the rows
        // without a predicate remain, which gives the mask 0x4400.
        bool selected = row.predicate == nullptr || (record != nullptr && row.predicate(1, record) != 0);
        if (selected)
            callback(&row, data);
    }
    return 1;
}

uint32_t ComponentMask(EngineContext* context)
{
    uint32_t mask = 0;
    ForEachComponent(context, CurrentProductInfo, OrBit, &mask);
    return mask;
}

uint32_t AllComponentsMask(EngineContext* context)
{
    uint32_t mask = 0;
    // A bit is set if either edition selects its component.
    for (uint32_t k = 0; k < 2; ++k)
        ForEachComponent(context, ProductTypeRow(k), OrBit, &mask);
    return mask;
}

int ComponentNames(EngineContext* context, char* text, uint32_t size)
{
    NameText names{text, size};
    return ForEachComponent(context, CurrentProductInfo, AppendName, &names);
}

int AllComponentNames(EngineContext* context, char* text, uint32_t size)
{
    // Both passes share one text, so a component selected by both editions is named once.
    NameText names{text, size};
    for (uint32_t k = 0; k < 2; ++k)
        ForEachComponent(context, ProductTypeRow(k), AppendName, &names);
    return 1;
}
