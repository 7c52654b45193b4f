/*
 * Maps UpdaterPluginSettings to and from one section of the configuration document. Reading and
 * writing pass the same field table and placeholder text, so both use one section path and one set
 * of entry names.
 */
#include "updater/plugin_settings.h"

#include "xml/xml_map.h"

#include <cstddef>

namespace {

// The updater plug-in's identifier 0x02000400 as "%08X".
constexpr char kPlaceholders[] = "${PluginID}=02000400";

constexpr uint32_t Offset(size_t offset)
{
    return static_cast<uint32_t>(offset);
}

// A U32 row carries its default as a number cast to a pointer, so it must never be followed as an
// address; nullptr gives 0.
const XmlFieldDesc kTable[] = {
    {XML_FIELD_SECTION, nullptr, 0, 0, nullptr,
     L"SECTION;ID=#02000104\\SETTINGS\\PLUGINS\\PLUGIN;ID=#${PluginID}\\SETTINGS", 0, 0},
    {XML_FIELD_U32, nullptr, Offset(offsetof(UpdaterPluginSettings, SnapshotCount)), 4,
     reinterpret_cast<const void*>(2), "SnapshotCount", 0, 0},
    {XML_FIELD_U32, nullptr, Offset(offsetof(UpdaterPluginSettings, BackupEnabled)), 4,
     reinterpret_cast<const void*>(1), "BackupEnabled", 0, 0},
    {XML_FIELD_U32, nullptr, Offset(offsetof(UpdaterPluginSettings, LastBackupTime)), 4, nullptr,
     "LastBackupTime", 0, 0},
    {XML_FIELD_U32, nullptr, Offset(offsetof(UpdaterPluginSettings, ReenableUpdateTime)), 4, nullptr,
     "ReenableUpdateTime", 0, 0},
    {XML_FIELD_END, nullptr, 0, 0, nullptr, nullptr, 0, 0},
};

} // namespace

bool UpdaterPluginSettingsRead(UpdaterPluginSettings* settings, XmlDocument* document)
{
    if (settings == nullptr)
        return false;
    // Runs before the document check, so a call without a document returns false but still leaves
    // the defaults in settings.
    XmlMapSetDefaults(kTable, settings);
    if (document == nullptr)
        return false;
    return XmlMapRead(kTable, settings, kPlaceholders, document, nullptr);
}

bool UpdaterPluginSettingsWrite(const UpdaterPluginSettings* settings, XmlDocument* document)
{
    if (settings == nullptr || document == nullptr)
        return false;
    return XmlMapWrite(kTable, settings, kPlaceholders, document, nullptr, true);
}
