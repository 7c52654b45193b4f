// The uninstall questionnaire: the reasons a user may tick, one process-wide
// report record filled from the installed product, and the report sent once
// as an XML document in an HTTP POST whose reply is never read. Main thread
// only; every failure of the report ends it silently.
#pragma once

#include "runtime/install_dirs.h"
#include "runtime/product_types.h"

#include <cstdint>

struct UninstallReportRecord
{
    char reason[256];
    char additionalMessage[1024];
    char productType[256];
    char productPlatform[256];
    char productVersion[256];
    char username[256];
};

constexpr uint32_t kQuestionaryReasonCount = 11;

// Where the questionnaire looks and sends; tests point it elsewhere.
struct QuestionarySeams
{
    InstallDirs* (*installDirs)();
    ProductTypeInfo* (*installedProduct)(const InstallDirs* dirs);
    uint32_t versionTimeoutSeconds; // the daemon may stay silent this long
    const char* reportHosts[4];
    int32_t reportPort;
    int32_t reportTimeoutMs; // for the connection, and again for each send
};

extern QuestionarySeams QuestionarySeam;

// 0 ready, -1 without install directories or product record. Clears the
// ticked reasons and fills the product's type, platform and version.
int QuestionaryInit();
bool QuestionaryEnabled();
uint32_t QuestionaryReasonCount();
// The row's localised text; NULL for an index outside the table.
const char* QuestionaryReasonText(uint8_t index);
// The reason's code as the report names it; NULL outside the table.
const wchar_t* QuestionaryReasonCode(uint8_t index);
// Appends to the ticked reasons; a 12th entry is a fatal check.
void QuestionaryAddReason(uint8_t index);
// 1 Reason (a combo-box text), 2 Additional message, 3 Product type,
// 5 Product platform, 6 Product version, 7 Username; text NULL empties the
// field (the reason becomes "NONE_OF_ABOVE"). Outside 1..7 a fatal check.
int QuestionarySetField(int field, const char* text);
// Username from the update settings of the product configuration; a
// configuration that is missing or does not load gives the empty name.
int QuestionaryReadUserName();
void QuestionarySendReport();

const UninstallReportRecord* QuestionaryRecord();
