#include "updater/update_ver_fetch.h"

#include "base/tu_string.h"
#include "platform/profile.h"
#include "updater/catalogue_file.h"
#include "updater/updater_context.h"
#include "updater/updater_result.h"

#include <cstring>
#include <string>

bool ServerCacheFileName(const UpdaterContext* context, const char* server, char* output, uint32_t size)
{
    if (output == nullptr || size == 0)
        return false;
    output[0] = 0;
    if (context == nullptr || server == nullptr)
        return false;
    std::string name;
    const char* rest = nullptr;
    if (const char* colon = strchr(server, ':')) {
        name.assign(server, colon);
        name += "_";
        // Past the "//", but never past the text's end.
        rest = colon + 1;
        for (int i = 0; i < 2 && *rest != 0; ++i)
            ++rest;
    } else if (strncmp(server, "//", 2) == 0) {
        name = "file_";
        rest = server + 2;
    } else {
        return false;
    }
    const char* hostEnd = strchr(rest, '/');
    name.append(rest, hostEnd != nullptr ? hostEnd : rest + strlen(rest));
    // The port's ":" in the folder name, not in the packages directory.
    for (char& c : name)
        if (c == ':')
            c = '_';
    std::string path = context->packagesDirectory;
    if (path.empty() || path.back() != '/')
        path += "/";
    path += name + "/update.ver";
    if (path.size() >= size)
        return false;
    TuStrCopy(output, size, path.c_str());
    return true;
}

void ExtractCompatList(uint32_t /*spare*/, UpdaterContext* context)
{
    if (context == nullptr)
        return;
    char name[32];
    name[0] = 0;
    ProfileGetString("COMPATLIST", "file", "", name, sizeof name, context->catalogue);
    if (name[0] == 0 || context->compatListPath[0] == 0 ||
        IniReadDataBlob(name, context->compatListPath, context->catalogue) != kUpdOk)
        context->compatListPath[0] = 0;
}
