/*
 * Holds the constant language table and finds rows by scanning it from the top. A lookup returns a
 * pointer into the table, or null when no row matches, so callers free nothing and pass the row on
 * to the accessors. Several rows can share an LCID or code; a caller that wants them all starts
 * with QalLocaleByLcid and repeats QalLocaleNextSameLcid until it returns null.
 */
#include "qal/qal_lang_table.h"

#include <cstring>

// Rows with the same LCID must stay adjacent, and the first is the one lookups return: 0x340A
// gives es_419. Strings must fit their arrays with the terminator, so at most 3 characters of
// code, 11 of POSIX name and 7 of web tag. A new row goes before the closing one and needs
// kQalLocaleRows raised.
const QalLocale QalLocaleTable[kQalLocaleRows] = {
    {"ARE", 0x0C01, "ar", 11, "ar-eg"},      {"BGR", 0x0402, "bg", 1, "bg-bg"},
    {"CHS", 0x0804, "zh_CN", 0, "zh-cn"},    {"CHT", 0x0404, "zh_TW", 0, "zh-tw"},
    {"CSY", 0x0405, "cs", 8, "cs-cz"},       {"DAN", 0x0406, "da", 1, "da-dk"},
    {"DEU", 0x0407, "de", 1, "de-de"},       {"ENU", 0x0409, "en", 1, "en-us"},
    {"ESN", 0x0C0A, "es", 1, "es-es"},       {"ESL", 0x340A, "es_419", 1, "es-cl"},
    {"ESL", 0x340A, "es_AR", 1, "es-ar"},    {"ESL", 0x340A, "es_BO", 1, "es-bo"},
    {"ESL", 0x340A, "es_CO", 1, "es-co"},    {"ESL", 0x340A, "es_CL", 1, "es-cl"},
    {"ESL", 0x340A, "es_CR", 1, "es-cr"},    {"ESL", 0x340A, "es_DO", 1, "es-do"},
    {"ESL", 0x340A, "es_EC", 1, "es-ec"},    {"ESL", 0x340A, "es_SV", 1, "es-sv"},
    {"ESL", 0x340A, "es_GT", 1, "es-gt"},    {"ESL", 0x340A, "es_HN", 1, "es-hn"},
    {"ESL", 0x340A, "es_MX", 1, "es-mx"},    {"ESL", 0x340A, "es_NI", 1, "es-ni"},
    {"ESL", 0x340A, "es_PA", 1, "es-pa"},    {"ESL", 0x340A, "es_PY", 1, "es-py"},
    {"ESL", 0x340A, "es_PE", 1, "es-pe"},    {"ESL", 0x340A, "es_PR", 1, "es-pr"},
    {"ESL", 0x340A, "es_US", 1, "es-mx"},    {"ESL", 0x340A, "es_UY", 1, "es-uy"},
    {"ESL", 0x340A, "es_VE", 1, "es-ve"},    {"ETI", 0x0425, "et", 1, "et-ee"},
    {"FIN", 0x040B, "fi", 1, "fi-fi"},       {"FRA", 0x040C, "fr", 2, "fr-fr"},
    {"FRC", 0x0C0C, "fr_CA", 2, "fr-ca"},    {"HRV", 0x041A, "hr", 7, "hr-hr"},
    {"HUN", 0x040E, "hu", 1, "hu-hu"},       {"ITA", 0x0410, "it", 1, "it-it"},
    {"JPN", 0x0411, "ja", 0, "ja-jp"},       {"KKZ", 0x043F, "kk", 0, "kk-kz"},
    {"KOR", 0x0412, "ko", 0, "ko-kr"},       {"NLD", 0x0413, "nl", 1, "nl-nl"},
    {"NOR", 0x0414, "nb", 1, "nb-no"},       {"PLK", 0x0415, "pl", 9, "pl-pl"},
    {"PTB", 0x0416, "pt_BR", 2, "pt-br"},    {"PTG", 0x0816, "pt", 1, "pt-pt"},
    {"ROM", 0x0418, "ro", 5, "ro-ro"},       {"RUS", 0x0419, "ru", 7, "ru-ru"},
    {"SKY", 0x041B, "sk", 8, "sk-sk"},       {"SLV", 0x0424, "sl", 10, "sl-si"},
    {"SRL", 0x081A, "sr@latin", 7, "sr-rs"}, {"SVE", 0x041D, "sv", 1, "sv-se"},
    {"THA", 0x041E, "th", 0, "th-th"},       {"TRK", 0x041F, "tr", 0, "tr-tr"},
    {"UKR", 0x0422, "uk", 7, "uk-ua"},       {"", 0, "", 0, ""},
};

namespace {

// The closing row is scanned too, so LCID 0 finds it and does not give null.
template <typename Match> const QalLocale* FindRow(Match match)
{
    for (const QalLocale& row : QalLocaleTable) {
        if (match(row))
            return &row;
    }
    return nullptr;
}

} // namespace

const QalLocale* QalLocaleByLcid(uint32_t lcid)
{
    return FindRow([lcid](const QalLocale& row) { return row.lcid == lcid; });
}

// The match is exact and case-sensitive: "ENU" is found, "enu" is not.
const QalLocale* QalLocaleByCode(const char* code)
{
    return FindRow([code](const QalLocale& row) { return std::strcmp(row.code, code) == 0; });
}

// No territory or encoding is stripped: "de" is found, "de_DE.UTF-8" is not.
const QalLocale* QalLocaleByPosixName(const char* name)
{
    return FindRow([name](const QalLocale& row) { return std::strcmp(row.posix, name) == 0; });
}

// From es_419 this steps to es_AR and onwards to es_VE, whose neighbour has 0x0425 and ends the
// walk.
const QalLocale* QalLocaleNextSameLcid(const QalLocale* row)
{
    const QalLocale* last = &QalLocaleTable[kQalLocaleRows - 1];
    // Keeps row + 1 inside the table.
    if (row >= last)
        return nullptr;
    const QalLocale* next = row + 1;
    return next->lcid == row->lcid ? next : nullptr;
}

const char* QalLocaleCode(const QalLocale* row)
{
    return row->code;
}

uint32_t QalLocaleLcid(const QalLocale* row)
{
    return row->lcid;
}

const char* QalLocalePosixName(const QalLocale* row)
{
    return row->posix;
}

uint32_t QalLocalePluralRule(const QalLocale* row)
{
    return row->pluralRule;
}

// Web tags are not unique: es_419 and es_CL both give "es-cl".
const char* QalLocaleWebName(const QalLocale* row)
{
    return row->web;
}
