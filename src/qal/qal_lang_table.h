// The table of user-interface languages: code, LCID, POSIX name, plural rule
// and web tag.
#pragma once

#include <cstdint>

struct QalLocale
{
    char code[4];
    uint32_t lcid;
    char posix[12];
    uint32_t pluralRule;
    char web[8];
};
static_assert(sizeof(QalLocale) == 32);

constexpr int kQalLocaleRows = 54;
// The languages, then one row of zero bytes.
extern const QalLocale QalLocaleTable[kQalLocaleRows];

const QalLocale* QalLocaleByLcid(uint32_t lcid);
const QalLocale* QalLocaleByCode(const char* code);
const QalLocale* QalLocaleByPosixName(const char* name);
const QalLocale* QalLocaleNextSameLcid(const QalLocale* row);

const char* QalLocaleCode(const QalLocale* row);
uint32_t QalLocaleLcid(const QalLocale* row);
const char* QalLocalePosixName(const QalLocale* row);
uint32_t QalLocalePluralRule(const QalLocale* row);
const char* QalLocaleWebName(const QalLocale* row);
