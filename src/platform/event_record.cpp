/*
 * Builds the binary record of an event and expands message texts from its parameters. The
 * arguments add entries to a macro builder, which escapes and joins them with '|'; that text goes
 * into a parameter block, and the block is appended to the record behind its header, followed by
 * the user name and an empty string. The header refers to these parts by offset. ExpandMacroStr
 * goes the other way: it splits a parameter text and puts the values into a message. SmallText is
 * the growing buffer under both directions, and the user name comes from a process-wide cache
 * guarded by a mutex.
 */
#include "platform/event_record.h"

#include "base/abort.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

namespace {

const char kRecordSource[] = "Shared/Library/Platform/Unix/event_log_record";
constexpr uint32_t kExpandStep = 256;
// Longest reference that is looked up, counting the "${" and the "}".
constexpr size_t kMaxReference = 255;

// Sizes are u32 in the record: a text that does not fit is refused.
bool FitsU32(size_t n)
{
    return n <= std::numeric_limits<uint32_t>::max();
}

} // namespace

SmallText::~SmallText()
{
    if (data_ != inline_)
        std::free(data_);
}

// On failure the old block, length and capacity stay as they were, so the text held so far
// survives.
bool SmallText::Reserve(uint32_t needed, uint32_t step)
{
    if (needed <= capacity_)
        return true;
    // Rounds up to the next multiple of step above needed: with step 256, 257 gives 512, and 256
    // also gives 512. The sum is 64-bit so that passing the u32 limit is seen instead of wrapping.
    uint64_t grown = static_cast<uint64_t>(needed) + step - needed % step;
    if (grown > std::numeric_limits<uint32_t>::max())
        return false;
    char* block;
    if (data_ == inline_) {
        block = static_cast<char*>(std::malloc(grown));
        if (block == nullptr)
            return false;
        // The inline array cannot be passed to realloc, so the first move to the heap copies the
        // used bytes by hand.
        std::memcpy(block, inline_, length_);
    } else {
        block = static_cast<char*>(std::realloc(data_, grown));
        if (block == nullptr)
            return false;
    }
    data_ = block;
    capacity_ = static_cast<uint32_t>(grown);
    return true;
}

bool SmallText::AppendByte(char c, uint32_t step)
{
    // The length is tested first because length_ + 1 would wrap to 0 at the limit and Reserve
    // would accept it.
    if (length_ == std::numeric_limits<uint32_t>::max() || !Reserve(length_ + 1, step))
        return false;
    data_[length_++] = c;
    return true;
}

// The bytes must lie outside this text, since Reserve may move the block before they are copied.
bool SmallText::AppendBytes(const char* bytes, uint32_t n, uint32_t step)
{
    if (n == 0)
        return true;
    // Written as a subtraction because length_ + n could wrap.
    if (n > std::numeric_limits<uint32_t>::max() - length_ || !Reserve(length_ + n, step))
        return false;
    std::memcpy(data_ + length_, bytes, n);
    length_ += n;
    return true;
}

// With NULL specials or a failed allocation specials_ is NULL, and the public operations then
// refuse to work.
SeparatorEscaper::SeparatorEscaper(const char* specials, char escape, char separator)
    : escape_(escape), specials_(specials != nullptr ? strdup(specials) : nullptr), separator_(separator)
{
}

SeparatorEscaper::SeparatorEscaper(char special, char escape, char separator)
    : escape_(escape), specials_(static_cast<char*>(std::malloc(2))), separator_(separator)
{
    if (specials_ != nullptr) {
        specials_[0] = special;
        specials_[1] = 0;
    }
}

SeparatorEscaper::~SeparatorEscaper()
{
    std::free(specials_);
}

bool SeparatorEscaper::IsSpecial(char c) const
{
    // The escape character counts as special so that it survives a round trip. NUL is excluded
    // because strchr would find the terminator of specials_.
    return c == escape_ || (c != 0 && std::strchr(specials_, c) != nullptr);
}

// Takes at most n bytes and stops at a NUL. It neither clears nor terminates the output, so
// callers can write several texts one behind the other.
bool SeparatorEscaper::EscapeInto(const char* text, uint32_t n, SmallText* out) const
{
    for (uint32_t i = 0; i < n && text[i] != 0; ++i) {
        if (IsSpecial(text[i]) && !out->AppendByte(escape_))
            return false;
        if (!out->AppendByte(text[i]))
            return false;
    }
    return true;
}

bool SeparatorEscaper::UnescapeInto(const char* text, uint32_t n, SmallText* out) const
{
    for (uint32_t i = 0; i < n && text[i] != 0; ++i) {
        if (text[i] == escape_) {
            // A lone escape at the end has nothing to protect and is dropped.
            if (i + 1 >= n || text[i + 1] == 0)
                break;
            ++i;
        }
        if (!out->AppendByte(text[i]))
            return false;
    }
    return true;
}

bool SeparatorEscaper::Escape(const char* text, uint32_t n, SmallText* out) const
{
    out->Clear();
    if (specials_ == nullptr || text == nullptr)
        return false;
    return EscapeInto(text, n, out) && out->AppendByte(0);
}

bool SeparatorEscaper::Escape(const char* text, SmallText* out) const
{
    return Escape(text, std::numeric_limits<uint32_t>::max(), out);
}

bool SeparatorEscaper::Unescape(const char* text, uint32_t n, SmallText* out) const
{
    out->Clear();
    if (specials_ == nullptr || text == nullptr)
        return false;
    return UnescapeInto(text, n, out) && out->AppendByte(0);
}

bool SeparatorEscaper::Unescape(const char* text, SmallText* out) const
{
    return Unescape(text, std::numeric_limits<uint32_t>::max(), out);
}

// The buffer ends in a NUL after a successful call, and the next call turns that NUL into the
// separator. With '|' and '\', appending "a" and then "b|c" gives a|b\|c.
bool SeparatorEscaper::Append(const char* text)
{
    if (specials_ == nullptr || text == nullptr)
        return false;
    if (buffer_.Length() > 0)
        buffer_.SetLast(separator_);
    return EscapeInto(text, std::numeric_limits<uint32_t>::max(), &buffer_) && buffer_.AppendByte(0);
}

// The result points into buffer_ and holds until the next Append, Join or Split on this object. An
// empty list and a failed append both give NULL.
const char* SeparatorEscaper::Join(const CArrayNoThrow<char*>& texts)
{
    buffer_.Clear();
    if (texts.GetSize() == 0)
        return nullptr;
    for (long i = 0; i < texts.GetSize(); ++i) {
        if (!Append(texts[i]))
            return nullptr;
    }
    return buffer_.Data();
}

// Undoes Join: a\|b|c gives the pieces "a|b" and "c", and an empty text gives one empty piece. The
// pieces point into buffer_, so they must not be used after this object is gone or its buffer is
// refilled.
bool SeparatorEscaper::Split(const char* text, CArrayNoThrow<const char*>* out)
{
    buffer_.Clear();
    out->SetSize(0);
    if (specials_ == nullptr || text == nullptr)
        return false;
    // The pieces go into the buffer first, one behind the other; the
    // pointers are taken once it no longer moves.
    size_t start = 0;
    for (size_t i = 0;; ++i) {
        bool end = text[i] == 0;
        if (!end && text[i] != separator_)
            continue;
        if (!end) {
            // A separator is literal when an odd number of escapes stands before it, since pairs
            // of escapes stand for themselves. In a\\|b there are two, so the text splits there;
            // in a\|b there is one, so it does not. Counting stops at the start of the piece.
            size_t escapes = 0;
            while (i - escapes > start && text[i - escapes - 1] == escape_)
                ++escapes;
            if (escapes % 2 == 1)
                continue;
        }
        size_t n = i - start;
        if (!FitsU32(n) || !UnescapeInto(text + start, static_cast<uint32_t>(n), &buffer_) ||
            !buffer_.AppendByte(0))
            return false;
        if (end)
            break;
        start = i + 1;
    }
    const char* piece = buffer_.Data();
    const char* stop = piece + buffer_.Length();
    // Unescaping stops at NUL, so a piece holds none inside and strlen finds the next one.
    while (piece < stop) {
        out->Add(piece);
        piece += std::strlen(piece) + 1;
    }
    return true;
}

namespace CMacroUtils {

CCreateMacroStr::CCreateMacroStr() : escaper_('|', '\\') {}

CCreateMacroStr::~CCreateMacroStr()
{
    for (long i = 0; i < entries_.GetSize(); ++i)
        std::free(entries_[i]);
}

bool CCreateMacroStr::AddEntry(char marker, const char* name, const char* value)
{
    // Drops the cached join, so the next GetText includes the new entry.
    joined_ = nullptr;
    if (name == nullptr)
        name = "";
    // Marker, braces, '=' and NUL need 5 bytes; 16 leaves room to spare.
    size_t size = std::strlen(name) + std::strlen(value) + 16;
    char* entry = static_cast<char*>(std::malloc(size));
    if (entry == nullptr)
        return false;
    std::snprintf(entry, size, "%c{%s}=%s", marker, name, value);
    // The list owns the entry once Add succeeds, and the destructor frees it; until then it is
    // freed here.
    if (entries_.Add(entry) < 0) {
        std::free(entry);
        return false;
    }
    return true;
}

bool CCreateMacroStr::AddString(const char* name, const char* value)
{
    // A missing value is left out and still counts as success.
    if (value == nullptr)
        return true;
    return AddEntry('$', name, value);
}

bool CCreateMacroStr::AddCode(const char* name, uint32_t code)
{
    char value[16];
    std::snprintf(value, sizeof value, "%u", code);
    return AddEntry('#', name, value);
}

bool CCreateMacroStr::AddCodePair(const char* name, uint32_t code, int value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%u,%d", code, value);
    return AddEntry('#', name, text);
}

// Joins on the first call after a change and keeps the result. NULL means no entries or a failed
// join. The text belongs to escaper_, so it must be used before another rebuild or the end of this
// object.
const char* CCreateMacroStr::GetText()
{
    if (joined_ == nullptr && entries_.GetSize() > 0)
        joined_ = escaper_.Join(entries_);
    return joined_;
}

// With the parameter text ${Path}=/tmp|#{Code}=5, the message "No ${Path}" becomes "No /tmp". A
// reference without a matching entry is removed. Failures are collected in ok while the work goes
// on, so out can hold a partial text when the result is false.
bool ExpandMacroStr(SmallText* out, const char* message, const char* parameterText)
{
    if (out == nullptr || message == nullptr || parameterText == nullptr)
        return false;
    SeparatorEscaper escaper('|', '\\');
    CArrayNoThrow<const char*> pieces;
    bool ok = escaper.Split(parameterText, &pieces);
    out->Clear();
    const char* p = message;
    while (*p != 0) {
        const char* ref = std::strstr(p, "${");
        const char* close = ref != nullptr ? std::strchr(ref + 2, '}') : nullptr;
        // Without a complete reference ahead, the rest is copied as it stands, including an
        // unclosed "${".
        if (close == nullptr) {
            size_t rest = std::strlen(p);
            ok = FitsU32(rest) && out->AppendBytes(p, static_cast<uint32_t>(rest), kExpandStep) && ok;
            break;
        }
        ok = out->AppendBytes(p, static_cast<uint32_t>(ref - p), kExpandStep) && ok;
        size_t refLength = static_cast<size_t>(close - ref) + 1;
        if (refLength <= kMaxReference) {
            for (long i = 0; i < pieces.GetSize(); ++i) {
                const char* piece = pieces[i];
                // The reference is compared with its "${" and "}", so '#' entries do not match,
                // and the '=' test ensures that the entry's name ends there too. The first match
                // wins.
                if (std::strncmp(piece, ref, refLength) == 0 && piece[refLength] == '=') {
                    const char* value = piece + refLength + 1;
                    ok =
                        out->AppendBytes(value, static_cast<uint32_t>(std::strlen(value)), kExpandStep) && ok;
                    break;
                }
            }
        }
        // Scanning goes on in the message, not in the inserted value, so references inside a value
        // are not expanded.
        p = close + 1;
    }
    return out->AppendByte(0, kExpandStep) && ok;
}

} // namespace CMacroUtils

int event_record_build(EventRecordHelper* record, uint32_t sourceId, uint32_t severity, qal_resid_t eventCode,
                       const EventLogArgBase& a1, const EventLogArgBase& a2, const EventLogArgBase& a3,
                       const EventLogArgBase& a4, const EventLogArgBase& a5, const EventLogArgBase& a6,
                       const EventLogArgBase& a7)
{
    // The one failure that is returned; later ones leave an offset at 0 and the record is still
    // built.
    if (record->Head() == nullptr)
        return -1;

    CMacroUtils::CCreateMacroStr macro;
    // The order of the arguments is the order of the entries in the parameter text.
    for (const EventLogArgBase* arg : {&a1, &a2, &a3, &a4, &a5, &a6, &a7})
        arg->AddToCMacro(macro);

    CParamStructHelper<PARAM_STRING> block;
    bool haveBlock = block.Head() != nullptr;
    if (haveBlock) {
        block.Head()->headSize = sizeof(PARAM_STRING);
        block.Head()->eventCode = eventCode;
        block.Head()->textOffset = 0;
        const char* text = macro.GetText();
        if (text != nullptr) {
            size_t offset = block.SetStringA(text);
            block.Head()->textOffset = static_cast<uint32_t>(offset);
        }
        haveBlock = FitsU32(block.Length());
        // Set last, once the text is in the block and the length is final.
        block.Head()->totalLength = static_cast<uint32_t>(block.Length());
    }

    _WARNING_LOG_RECORD_HEADER_VER2* head = record->Head();
    head->headerSize = kEventRecordHeaderSize;
    head->sourceId = sourceId;
    head->severity = severity;
    head->isEvent = 1;

    char* user = event_user_name();

    // The length before the append is the offset at which the block lands. Offset 0 is the header
    // itself, so 0 can mean that there is no block.
    size_t before = record->Length();
    uint32_t blockOffset = 0;
    if (haveBlock && FitsU32(before) && record->Append(block.Data(), block.Length()) >= 0)
        blockOffset = static_cast<uint32_t>(before);
    // Head is asked for again after an append, because the pointer taken earlier may no longer be
    // valid if the record grew.
    record->Head()->paramOffset = blockOffset;

    size_t userOffset = record->SetStringA(user != nullptr ? user : "");
    record->Head()->userOffset = FitsU32(userOffset) ? static_cast<uint32_t>(userOffset) : 0;
    size_t emptyOffset = record->SetStringA("");
    record->Head()->emptyOffset = FitsU32(emptyOffset) ? static_cast<uint32_t>(emptyOffset) : 0;

    std::free(user);
    return 0;
}

// Copies the finished record into a buffer that the caller owns; NULL when the record or the
// buffer cannot be made.
uu_buffer* event_record_build_buffer(uint32_t sourceId, uint32_t severity, qal_resid_t eventCode,
                                     const EventLogArgBase& a1, const EventLogArgBase& a2,
                                     const EventLogArgBase& a3, const EventLogArgBase& a4,
                                     const EventLogArgBase& a5, const EventLogArgBase& a6,
                                     const EventLogArgBase& a7)
{
    EventRecordHelper record;
    if (event_record_build(&record, sourceId, severity, eventCode, a1, a2, a3, a4, a5, a6, a7) != 0)
        return nullptr;
    uu_buffer* buffer = uu_buffer_create(record.Length() + 1);
    if (buffer == nullptr)
        return nullptr;
    if (uu_buffer_append(buffer, record.Data(), record.Length()) == nullptr) {
        uu_buffer_free(buffer);
        return nullptr;
    }
    return buffer;
}

namespace {

pthread_mutex_t g_userMutex = PTHREAD_MUTEX_INITIALIZER;
// Start value that stands for no user looked up yet.
uid_t g_cachedUid = static_cast<uid_t>(-1);
passwd g_passwd;
char g_passwdBuffer[4095];
const char* g_cachedName = nullptr;

} // namespace

// Returns a copy that the caller frees, or NULL when strdup fails. The lookup is repeated only
// when the real user id differs from the cached one.
char* event_user_name()
{
    if (pthread_mutex_lock(&g_userMutex) != 0)
        AbortCheck(kRecordSource, 26);
    uid_t uid = getuid();
    if (uid != g_cachedUid) {
        passwd* found = nullptr;
        int rc = getpwuid_r(uid, &g_passwd, g_passwdBuffer, sizeof g_passwdBuffer, &found);
        if (rc != 0 || found == nullptr) {
            // Without a passwd entry the decimal id serves as the name, for example "1000". It
            // reuses the lookup buffer, as no looked-up name is kept there now.
            std::snprintf(g_passwdBuffer, sizeof g_passwdBuffer, "%llu",
                          static_cast<unsigned long long>(uid));
            g_cachedName = g_passwdBuffer;
        } else {
            g_cachedName = found->pw_name;
        }
        g_cachedUid = uid;
    }
    // Copied while the lock is held, because the cached name lies in the shared buffer that a
    // later lookup overwrites.
    char* name = strdup(g_cachedName != nullptr ? g_cachedName : "");
    if (pthread_mutex_unlock(&g_userMutex) != 0)
        AbortCheck(kRecordSource, 37);
    return name;
}
