/*
 * Moves XML documents between files and memory in two ways. Load and save finish in one call and
 * leave no file open. Open and close span an editing session: the bytes go into the document's
 * source buffer, are unscrambled there and wait for a separate parse, while a writable file stays
 * open in the document until close serializes the tree over it. The document's open mode and file
 * handle decide whether that write-back happens.
 */
#include "xml/xml_file.h"

#include <cstring>

#include "qal/qal_file.h"
#include "streams/scramble.h"
#include "xml/xml_heap.h"
#include "xml/xml_internal.h"
#include "xml/xml_text.h"

using namespace xml_detail;

namespace {

// A read may deliver less than was asked for, so it is repeated from where the last one stopped;
// an error or an early end of file fails.
bool ReadAll(QalFile* file, uint8_t* data, uint32_t size)
{
    uint32_t done = 0;
    while (done < size) {
        int64_t n = QalFileRead(file, data + done, size - done);
        if (n <= 0)
            return false;
        done += static_cast<uint32_t>(n);
    }
    return true;
}

// Reads the whole file into a new heap block; an empty file gives a 1-byte
// block and size 0.
uint8_t* ReadWhole(QalFile* file, uint32_t* size)
{
    uint64_t bytes = QalFileSize(file);
    // UINT64_MAX is tested as the answer for an unknown size; the limit keeps the 32-bit casts
    // below lossless.
    if (bytes == UINT64_MAX || bytes > kMaxTextLength)
        return nullptr;
    auto* data = static_cast<uint8_t*>(XmlAlloc(bytes > 0 ? bytes : 1));
    if (data == nullptr)
        return nullptr;
    if (!ReadAll(file, data, static_cast<uint32_t>(bytes))) {
        XmlFree(data);
        return nullptr;
    }
    *size = static_cast<uint32_t>(bytes);
    return data;
}

// An empty buffer counts as blank, which lets WriteBack put a bare declaration into a newly
// created file.
bool Blank(const uint8_t* data, uint32_t size)
{
    for (uint32_t i = 0; i < size; ++i)
        if (data[i] != ' ' && data[i] != '\t' && data[i] != '\n' && data[i] != '\r')
            return false;
    return true;
}

// The serializer's text of the root in a new block, without its NUL.
char* Serialize(XmlDocument* doc, _XML_NODE* node, uint32_t* length)
{
    uint32_t size = 0;
    // Without a buffer, "too small" is the expected answer and brings the needed size. With 40
    // bytes needed, NUL included, the length handed back is at most 39.
    if (XmlWriteToBuffer(doc, node, nullptr, &size) != XML_BUFFER_TOO_SMALL || size == 0)
        return nullptr;
    auto* text = static_cast<char*>(XmlAlloc(size));
    if (text == nullptr)
        return nullptr;
    uint32_t written = size;
    if (XmlWriteToBuffer(doc, node, text, &written) != XML_OK || written > size) {
        XmlFree(text);
        return nullptr;
    }
    *length = static_cast<uint32_t>(strnlen(text, written - 1));
    return text;
}

// Overwrites from the start without cutting the file: 60 bytes over a 100-byte file leave 40 old
// ones behind until the caller truncates. A short write counts as failure.
bool WriteFrom0(QalFile* file, const uint8_t* bytes, uint32_t n)
{
    if (QalFileSeek(file, 0, SEEK_SET) != 0)
        return false;
    if (n > 0 && QalFileWrite(file, bytes, n) != static_cast<int64_t>(n))
        return false;
    return QalFileFlush(file) == 0;
}

// Puts the bytes read at open back into the file, scrambled as they were.
void Restore(XmlDocument* doc)
{
    const XmlTextBuffer& source = doc->source;
    if (!source.ownsData)
        return;
    auto* copy = static_cast<uint8_t*>(XmlAlloc(source.length > 0 ? source.length : 1));
    if (copy == nullptr)
        return;
    // The source was unscrambled at open, so a copy is scrambled again and the document's own text
    // stays readable.
    std::memcpy(copy, source.data, source.length);
    if (doc->scrambled)
        ScrambleXorWheels(copy, 0, source.length);
    if (WriteFrom0(doc->file, copy, source.length))
        QalFileTruncate(doc->file, source.length);
    XmlFree(copy);
}

XmlResult WriteBack(XmlDocument* doc)
{
    _XML_NODE* root = XmlGetRoot(doc);
    // Without a root only the declaration would be written: keep a file
    // whose text did not parse rather than empty it.
    if (root == nullptr && !Blank(doc->source.data, doc->source.length))
        return XML_OK;
    uint32_t length = 0;
    char* text = Serialize(doc, root, &length);
    if (text == nullptr)
        return XML_FAILED;
    auto* bytes = reinterpret_cast<uint8_t*>(text);
    if (doc->scrambled)
        ScrambleXorWheels(bytes, 0, length);
    XmlResult result = XML_OK;
    if (!WriteFrom0(doc->file, bytes, length)) {
        Restore(doc);
        result = XML_FAILED;
    } else if (QalFileTruncate(doc->file, length) != 0) {
        result = XML_FAILED;
    }
    XmlFree(text);
    return result;
}

// Frees the document; false when its file did not close cleanly.
bool Release(XmlDocument* doc)
{
    // A failed step does not stop the later ones, so handle and memory go in any case.
    // DestroyDocument leaves the file alone, hence the close before it.
    bool ok = true;
    if (doc->file != nullptr) {
        if (doc->openMode == XML_OPEN_WRITE_FLUSH && QalFileFlush(doc->file) != 0)
            ok = false;
        if (QalFileClose(doc->file) != 0)
            ok = false;
        doc->file = nullptr;
    }
    DestroyDocument(doc);
    return ok;
}

} // namespace

// The parser copies the bytes, so the block read here is freed whatever the parse says. Failures
// before the document is created, an empty file among them, leave *out untouched; after that the
// caller must free it.
XmlResult XmlLoadFile(XmlDocument** out, const char* path)
{
    if (out == nullptr || path == nullptr)
        return XML_FAILED;
    QalFile* file =
        QalFileOpenEx(path, nullptr, QAL_FILE_ACCESS_READ | QAL_FILE_ACCESS_LOCK, QAL_FILE_OPEN_EXISTING, 0);
    if (file == nullptr)
        return XML_FAILED;
    uint32_t size = 0;
    uint8_t* data = ReadWhole(file, &size);
    QalFileClose(file);
    if (data == nullptr || size == 0) {
        XmlFree(data);
        return XML_FAILED;
    }
    *out = XmlCreateDocument(0);
    XmlResult result = *out != nullptr ? XmlParseMemoryCopy(*out, data, size, 1) : XML_FAILED;
    XmlFree(data);
    return result;
}

XmlResult XmlSaveFile(XmlDocument* doc, _XML_NODE* node, const char* path)
{
    if (doc == nullptr || path == nullptr)
        return XML_FAILED;
    uint32_t length = 0;
    // Serializing comes before the open, because opening with create-always empties an existing
    // file: a tree that cannot be serialized must not cost the old contents.
    char* text = Serialize(doc, node, &length);
    if (text == nullptr)
        return XML_FAILED;
    XmlResult result = XML_FAILED;
    QalFile* file =
        QalFileOpenEx(path, nullptr, QAL_FILE_ACCESS_WRITE | QAL_FILE_ACCESS_LOCK, QAL_FILE_CREATE_ALWAYS, 0);
    if (file != nullptr) {
        bool ok = QalFileWrite(file, text, length) == static_cast<int64_t>(length);
        // The close is tested first so that it runs even after a failed write.
        if (QalFileClose(file) == 0 && ok)
            result = XML_OK;
    }
    XmlFree(text);
    return result;
}

XmlDocument* XmlOpenFile(const char* path, uint32_t openMode, uint32_t entityMode, int32_t lockTimeoutMs,
                         uint32_t scrambled, uint64_t* mtime)
{
    if (path == nullptr)
        return nullptr;
    XmlDocument* doc = XmlCreateDocument(entityMode);
    if (doc == nullptr)
        return nullptr;
    if (openMode == XML_OPEN_READ) {
        // A document opened for reading gives up its values buffer; the capacity must go to 0 with
        // the pointer, or PutByte would store through NULL.
        XmlFree(doc->values.data);
        doc->values.data = nullptr;
        doc->values.capacity = 0;
        doc->file = QalFileOpenEx(path, nullptr, QAL_FILE_ACCESS_READ | QAL_FILE_ACCESS_LOCK,
                                  QAL_FILE_OPEN_EXISTING, lockTimeoutMs);
    } else {
        // A missing file is created here, so editing can start from an empty source; reading needs
        // an existing file.
        doc->file = QalFileOpenEx(path, nullptr, QAL_FILE_ACCESS_READ_WRITE | QAL_FILE_ACCESS_LOCK,
                                  QAL_FILE_OPEN_ALWAYS, lockTimeoutMs);
    }
    doc->openMode = openMode;
    doc->scrambled = scrambled != 0;
    uint32_t size = 0;
    uint8_t* data = doc->file != nullptr ? ReadWhole(doc->file, &size) : nullptr;
    if (data == nullptr) {
        doc->openMode = XML_OPEN_READ;
        Release(doc);
        return nullptr;
    }
    doc->source.data = data;
    doc->source.ownsData = 1;
    doc->source.length = size;
    doc->source.capacity = size;
    doc->source.position = 0;
    if (mtime != nullptr && QalFileStat(doc->file, mtime, nullptr, nullptr) != 0)
        *mtime = 0;
    // With its text in memory a reading document needs no file; the NULL handle also keeps the
    // later close from writing.
    if (openMode == XML_OPEN_READ) {
        QalFileClose(doc->file);
        doc->file = nullptr;
    }
    if (doc->scrambled && size > 0)
        ScrambleXorWheels(data, 0, size);
    return doc;
}

// Release runs even when the write-back failed, so doc is gone on every return and must not be
// used or freed again.
XmlResult XmlCloseDocument(XmlDocument* doc)
{
    if (doc == nullptr)
        return XML_OK;
    XmlResult result = XML_OK;
    if (doc->openMode != XML_OPEN_READ && doc->file != nullptr && doc->output.length == 0)
        result = WriteBack(doc);
    // The pool's blocks go all at once: no node needs to be handed back first.
    if (!Release(doc))
        result = XML_FAILED;
    return result;
}

XmlResult XmlFreeDocument(XmlDocument* doc)
{
    if (doc != nullptr)
        Release(doc);
    return XML_OK;
}

XmlResult XmlDiscardDocument(XmlDocument* doc)
{
    return XmlFreeDocument(doc);
}

uint32_t XmlGetOpenMode(XmlDocument* doc)
{
    return doc != nullptr ? doc->openMode : 0;
}
