// The updater plug-in's settings in the product configuration document
// (section ID 02000400), read and written through the record-to-XML mapping.
#pragma once

#include "xml/xml_document.h"

#include <cstdint>

struct UpdaterPluginSettings
{
    uint32_t SnapshotCount;      // 2
    uint32_t BackupEnabled;      // 1
    uint32_t LastBackupTime;     // 0
    uint32_t ReenableUpdateTime; // 0
};
static_assert(sizeof(UpdaterPluginSettings) == 16);

// The defaults, then the document's plug-in section; false without a
// document or when the section is missing.
bool UpdaterPluginSettingsRead(UpdaterPluginSettings* settings, XmlDocument* document);
// Every entry; false without a document or when a value cannot be written.
bool UpdaterPluginSettingsWrite(const UpdaterPluginSettings* settings, XmlDocument* document);
