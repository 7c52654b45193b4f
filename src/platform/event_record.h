// Event records as they leave the process (seven u32 words, then UTF-16LE
// strings referred to by byte offset), the escaped parameter text that
// carries an event's arguments, its expansion into a message, and the name
// of the user who runs the program.
#pragma once

#include "base/carray.h"
#include "base/cbuffer.h"
#include "platform/event_log_args.h"
#include "platform/uu_buffer.h"
#include "qal/qal_error.h"

#include <cstddef>
#include <cstdint>

struct _WARNING_LOG_RECORD_HEADER_VER2
{
    uint32_t headerSize; // 28 event record, 24 text record
    uint32_t sourceId;
    uint32_t severity;
    uint32_t paramOffset; // PARAM_STRING block, or the text of a text record
    uint32_t userOffset;
    uint32_t emptyOffset;
    uint32_t isEvent; // 1 event record, 0 text record
};
static_assert(sizeof(_WARNING_LOG_RECORD_HEADER_VER2) == 28);

struct PARAM_STRING
{
    uint32_t headSize;    // 16
    uint32_t totalLength; // head and text
    qal_resid_t eventCode;
    uint32_t textOffset; // from the block start; 0 without text
};
static_assert(sizeof(PARAM_STRING) == 16);

constexpr uint32_t kEventRecordHeaderSize = 28;
constexpr uint32_t kTextRecordHeaderSize = 24;

using EventRecordHelper = CParamStructHelper<_WARNING_LOG_RECORD_HEADER_VER2>;

// A text buffer with 128 bytes of inline room; it moves to the heap when it
// must grow.
class SmallText
{
public:
    SmallText() = default;
    SmallText(const SmallText&) = delete;
    SmallText& operator=(const SmallText&) = delete;
    ~SmallText();

    const char* Data() const { return data_; }
    // Bytes held, the terminating NUL included once the text is complete.
    uint32_t Length() const { return length_; }
    uint32_t Capacity() const { return capacity_; }
    void Clear() { length_ = 0; }

    // Makes room for `needed` bytes in all; a heap block grows to `needed`
    // rounded up past the next multiple of `step`.
    bool Reserve(uint32_t needed, uint32_t step = 128);
    bool AppendByte(char c, uint32_t step = 128);
    bool AppendBytes(const char* bytes, uint32_t n, uint32_t step = 128);
    // Replaces the last byte; the buffer must not be empty.
    void SetLast(char c) { data_[length_ - 1] = c; }

private:
    static constexpr uint32_t kInline = 128;

    char* data_ = inline_;
    uint32_t capacity_ = kInline;
    uint32_t length_ = 0;
    char inline_[kInline];
};

// Escapes, joins and splits texts whose pieces are separated by one
// character; the separator and the escape character inside a piece are
// preceded by the escape character.
class SeparatorEscaper
{
public:
    SeparatorEscaper(const char* specials, char escape, char separator = '|');
    SeparatorEscaper(char special, char escape, char separator = '|');
    SeparatorEscaper(const SeparatorEscaper&) = delete;
    SeparatorEscaper& operator=(const SeparatorEscaper&) = delete;
    ~SeparatorEscaper();

    // The first n bytes, ending early at a NUL, into out (emptied first),
    // NUL-terminated. True when every byte was stored.
    bool Escape(const char* text, uint32_t n, SmallText* out) const;
    bool Escape(const char* text, SmallText* out) const;
    bool Unescape(const char* text, uint32_t n, SmallText* out) const;
    bool Unescape(const char* text, SmallText* out) const;

    // Adds the escaped text behind the own buffer's text, joined by the
    // separator.
    bool Append(const char* text);
    // The joined, escaped texts in the own buffer; NULL for an empty array or
    // when an append fails.
    const char* Join(const CArrayNoThrow<char*>& texts);
    // Cuts at every unescaped separator and unescapes the pieces into the own
    // buffer; out points into it until the escaper is used again.
    bool Split(const char* text, CArrayNoThrow<const char*>* out);

private:
    bool IsSpecial(char c) const;
    bool EscapeInto(const char* text, uint32_t n, SmallText* out) const;
    bool UnescapeInto(const char* text, uint32_t n, SmallText* out) const;

    char escape_;
    char* specials_;
    char separator_;
    SmallText buffer_;
};

namespace CMacroUtils {

// The parameter text of an event: "${name}=text" and "#{name}=id" entries,
// escaped and joined with '|'.
class CCreateMacroStr
{
public:
    CCreateMacroStr();
    CCreateMacroStr(const CCreateMacroStr&) = delete;
    CCreateMacroStr& operator=(const CCreateMacroStr&) = delete;
    ~CCreateMacroStr();

    // A NULL value adds nothing. False when the entry cannot be allocated.
    bool AddString(const char* name, const char* value);
    bool AddCode(const char* name, uint32_t code);
    bool AddCodePair(const char* name, uint32_t code, int value);
    // Kept until the next entry is added; NULL without entries.
    const char* GetText();

private:
    bool AddEntry(char marker, const char* name, const char* value);

    SeparatorEscaper escaper_;
    CArrayNoThrow<char*> entries_;
    const char* joined_ = nullptr;
};

// The message with every "${name}" replaced by the value of the entry that
// the parameter text holds for it (nothing when there is none).
bool ExpandMacroStr(SmallText* out, const char* message, const char* parameterText);

} // namespace CMacroUtils

// Fills the zeroed header the record holds and appends the parameter block,
// the user name and an empty string. 0; -1 when the record has no header.
int event_record_build(EventRecordHelper* record, uint32_t sourceId, uint32_t severity, qal_resid_t eventCode,
                       const EventLogArgBase& a1, const EventLogArgBase& a2, const EventLogArgBase& a3,
                       const EventLogArgBase& a4, const EventLogArgBase& a5, const EventLogArgBase& a6,
                       const EventLogArgBase& a7);

// The record's bytes in a new buffer that the caller frees; NULL when it
// cannot be made.
uu_buffer* event_record_build_buffer(uint32_t sourceId, uint32_t severity, qal_resid_t eventCode,
                                     const EventLogArgBase& a1, const EventLogArgBase& a2,
                                     const EventLogArgBase& a3, const EventLogArgBase& a4,
                                     const EventLogArgBase& a5, const EventLogArgBase& a6,
                                     const EventLogArgBase& a7);

// The real user's name (the uid in decimal without a passwd entry) in a new
// malloc'd string.
char* event_user_name();
