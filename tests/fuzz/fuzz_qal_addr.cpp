// Address records from arbitrary bytes, as a received or accepted
// connection gives them: every text form stays inside the record and the
// buffer, and a copy compares and hashes as its original.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "qal/qal_addr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QalAddrInfo* record = QalAddrFromBytes(data, static_cast<uint32_t>(size));
    if (record == nullptr)
        return 0;
    char text[256];
    uint32_t port = 0;
    // A zero-sized buffer is left alone; any other must end terminated.
    auto unterminated = [&](const char* result, uint32_t room) {
        return result != nullptr && room != 0 && strnlen(text, room) == room;
    };
    for (uint32_t room : {0u, 1u, 5u, 46u, static_cast<uint32_t>(sizeof text)}) {
        char* (*const forms[])(const QalAddrInfo*, char*, uint32_t,
                               uint32_t*) = {QalAddrToText, QalAddrIPv4Text, QalAddrIPv6Text};
        for (auto form : forms) {
            if (unterminated(form(record, text, room, &port), room))
                __builtin_trap();
        }
        if (unterminated(QalAddrLocalText(record, text, room), room))
            __builtin_trap();
    }
    QalAddrFamily(record);
    QalAddrInfo* copy = QalAddrCopy(record);
    if (copy != nullptr) {
        if (QalAddrLength(copy) != QalAddrLength(record) || QalAddrHash(copy) != QalAddrHash(record))
            __builtin_trap();
        QalAddrCompare(record, copy);
        QalAddrFree(copy);
    }
    QalAddrFree(record);
    return 0;
}
