// Text codings on caller-owned buffers: XML character references and
// entities, tags and attributes of XML-like text, percent coding, pair and
// variable substitution, plural forms and %name% upper-casing.
#pragma once

#include <cstddef>
#include <cstdint>

// XML character coding.
void TuWcsToXmlAscii(const wchar_t* text, char* out, size_t size);
size_t TuWcsXmlAsciiSize(const wchar_t* text);
void TuWcsXmlEscape(const wchar_t* text, char* out, size_t size);
void TuStrXmlEscape(const char* text, char* out, size_t size);
void TuXmlUnescapeToWcs(const char* text, wchar_t* out, size_t size);
void TuXmlUnescape(const char* text, char* out, size_t size);

// Tags and attributes.
void TuWcsStripTags(const wchar_t* text, wchar_t* out, size_t size);
void TuStrStripTags(const char* text, char* out, size_t size);
bool TuWcsXmlAttr(const wchar_t* text, const wchar_t* name, wchar_t* out, size_t size);
bool TuStrXmlAttr(const char* text, const char* name, char* out, size_t size);
bool TuWcsXmlAttrInt(const wchar_t* text, const wchar_t* name, int* value);
bool TuStrXmlAttrInt(const char* text, const char* name, int* value);

// Percent coding.
int TuPercentEncodeW(const wchar_t* text, char* out, size_t size);
int TuPercentEncodeWW(const wchar_t* text, wchar_t* out, size_t size);
int TuPercentDecodeEx(const char* text, size_t length, char* out, size_t size, bool unicode, bool form,
                      size_t* count);
// length (size_t)-1 means strlen (text).
int TuPercentDecode(const char* text, size_t length, char* out, size_t size);
int TuFormDecode(const char* text, size_t length, char* out, size_t size);
int TuPercentDecodeUtf8(const char* text, size_t length, char* out, size_t size, size_t* count);
// length -1 means the text's own length.
int TuPercentDecodeW(const char* text, int length, wchar_t* out, size_t size);
int TuPercentDecodeWW(const wchar_t* text, int length, wchar_t* out, size_t size);

// Substitutions. Pair lists are "name=value|name=value...".
int TuStrReplacePairs(char* buffer, size_t size, const char* pairs);
int TuWcsReplacePairs(wchar_t* buffer, size_t size, const wchar_t* pairs);
int TuStrExpandVars(char* out, const char* text, const char* pairs, size_t* size);
int TuWcsExpandVars(wchar_t* out, const wchar_t* text, const wchar_t* pairs, size_t* size);
// forms: "one|few|many"; each form may hold one integer conversion for n.
void TuPluralFormat(const char* forms, int n, char* dst, size_t size);
void TuStrUpperVarNames(char* text);
void TuWcsUpperVarNames(wchar_t* text);
