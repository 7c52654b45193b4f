// Parameter texts and event records from arbitrary bytes: splitting, joining,
// escaping and expansion must round-trip and stay within their buffers, and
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

    SmallText expanded;
    if (!CMacroUtils::ExpandMacroStr(&expanded, message.c_str(), params.c_str()) ||
        expanded.Length() != std::strlen(expanded.Data()) + 1)
        __builtin_trap();
    return 0;
}
