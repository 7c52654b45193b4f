// Parameter texts and event records from arbitrary bytes: splitting, joining,
// escaping and expansion must round-trip and stay within their buffers, a
// record built from hostile argument texts keeps every offset inside it, and
// a record that cannot be decoded is reported from what it holds without
// reading past its length.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/event_record.h"
#include "runtime/event_log.h"
#include "runtime/translator.h"

namespace {

uint32_t WordAt(const uint8_t* p, size_t offset)
{
    uint32_t v;
    std::memcpy(&v, p + offset, sizeof v);
    return v;
}

// The text as the argument of an event: the header's offsets and the block's
// length must lie inside the record, and the record must decode as one.
void BuildFrom(const std::string& text)
{
    EventRecordHelper record;
    EventLogArg value("V", text.c_str());
    EventLogArgFmt formatted(text.c_str(), "%s", text.c_str());
    EventLogArgNull none;
    if (event_record_build(&record, 1, 0x80000000u, 0x15100001u, value, formatted, none, none, none, none,
                           none) != 0)
        __builtin_trap();
    const uint8_t* r = record.Data();
    size_t length = record.Length();
    uint32_t block = WordAt(r, 12);
    if (WordAt(r, 0) != 28 || block != 28 || WordAt(r, 24) != 1 || length < 28 + 16 + 4)
        __builtin_trap();
    uint32_t blockLength = WordAt(r, block + 4);
    if (WordAt(r, block) != 16 || blockLength < 16 || block + blockLength > length ||
        WordAt(r, 16) != block + blockLength || WordAt(r, 20) >= length || WordAt(r, 20) + 2 != length)
        __builtin_trap();
    if (RefTranslatorDecode(2, 1, r, static_cast<uint32_t>(length)) != nullptr)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    EventLogConfig.stderrOn = 0;
    // The input as a record: read within its length only.
    std::vector<uint8_t> record(data, data + size);
    if (RefTranslatorDecode(2, 1, record.empty() ? nullptr : record.data(),
                            static_cast<uint32_t>(record.size())) != nullptr)
        __builtin_trap();

    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    size_t cut = text.find('\n');
    std::string message = text.substr(0, cut);
    std::string params = cut == std::string::npos ? std::string() : text.substr(cut + 1);

    SeparatorEscaper escaper('|', '\\');
    SmallText escaped;
    SmallText plain;
    if (!escaper.Escape(text.c_str(), &escaped) || !escaper.Unescape(escaped.Data(), &plain) ||
        std::strcmp(plain.Data(), text.c_str()) != 0 || escaped.Length() != std::strlen(escaped.Data()) + 1)
        __builtin_trap();

    CArrayNoThrow<const char*> pieces;
    if (!escaper.Split(params.c_str(), &pieces) || pieces.GetSize() < 1)
        __builtin_trap();
    std::vector<std::string> copies;
    for (long i = 0; i < pieces.GetSize(); ++i)
        copies.emplace_back(pieces[i]);

    // Joining the pieces and splitting again gives the same pieces.
    CArrayNoThrow<char*> texts;
    for (std::string& piece : copies)
        texts.Add(piece.data());
    SeparatorEscaper joiner('|', '\\');
    const char* joined = joiner.Join(texts);
    if (joined == nullptr)
        __builtin_trap();
    CArrayNoThrow<const char*> again;
    if (!escaper.Split(joined, &again) || again.GetSize() != static_cast<long>(copies.size()))
        __builtin_trap();
    for (long i = 0; i < again.GetSize(); ++i) {
        if (copies[static_cast<size_t>(i)] != again[i])
            __builtin_trap();
    }

    BuildFrom(text);

    SmallText expanded;
    if (!CMacroUtils::ExpandMacroStr(&expanded, message.c_str(), params.c_str()) ||
        expanded.Length() != std::strlen(expanded.Data()) + 1)
        __builtin_trap();
    return 0;
}
