// XML documents bound to files. Load and save keep no file open between
// calls; open and close keep a writable file open and exclusively locked
// while the document is edited and write it back on close, optionally
// scrambled as a whole with ScrambleXorWheels at offset 0 (a scrambled file
// carries no marker: the caller knows). Failures leave the cause in the OS
// layer's last error.
#pragma once

#include <cstdint>

#include "xml/xml_document.h"

enum : uint32_t
{
    XML_OPEN_READ = 0,
    XML_OPEN_WRITE = 1,
    XML_OPEN_WRITE_FLUSH = 2, // flushed before the file is closed
};

// 0, or 1; *out receives the document also when only the parse failed.
[[nodiscard]] XmlResult XmlLoadFile(XmlDocument** out, const char* path);
// Writes the declaration and node's subtree, replacing the file; never
// scrambled.
[[nodiscard]] XmlResult XmlSaveFile(XmlDocument* doc, _XML_NODE* node, const char* path);
// The file's text, not yet parsed (XmlParseOpened); NULL on failure.
XmlDocument* XmlOpenFile(const char* path, uint32_t openMode, uint32_t entityMode, int32_t lockTimeoutMs,
                         uint32_t scrambled, uint64_t* mtime);
// Writes a writable document back (unless its output was used), then frees
// it. 0 ok or nothing to write, 1 failure; a failed write leaves the file as
// it was. A rootless document is written only over an empty or blank file.
[[nodiscard]] XmlResult XmlCloseDocument(XmlDocument* doc);
// Frees without writing; 0.
XmlResult XmlFreeDocument(XmlDocument* doc);
XmlResult XmlDiscardDocument(XmlDocument* doc);
uint32_t XmlGetOpenMode(XmlDocument* doc);
