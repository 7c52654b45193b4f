// A test double of the engine host for the module wrappers: installed into
// EngineHostOps for the life of the object, it opens a context only from the
// directory the test names, answers with the results the test sets, and
// records every call.
#pragma once

#include "runtime/confeng.h"
#include "runtime/ref_module.h"

#include <cstdio>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace engine_test {

// The handlers are static and reach the object through instance, so one Double may live at a time.
// Tests set the answer fields before a call and read the recorded vectors afterwards.
struct Double
{
    // Opening: the directory whose open succeeds, and the result elsewhere.
    std::string loadsFrom = "/lib";
    uint32_t otherResult = kEngineModuleNotLoaded;
    // A marker address that is never dereferenced here; the handlers just compare it with null
    // when they write "ctx" or "null".
    EngineContext* context = reinterpret_cast<EngineContext*>(0x5000);

    uint32_t result = kEngineOk;   // of every module call
    uint32_t supported = 1;        // the OS-support answer
    uint16_t language = 0;         // set and got
    std::u16string text = u"Text"; // of string and header calls
    uint32_t headerTooSmall = 0;   // header calls that answer 18002 first
    uint32_t headerNeeds = 300;    // the units they report
    std::vector<uint8_t> list;     // the decoded list DisklogAlloc answers with
    const char* rpcAnswer = "answer";

    std::vector<std::string> calls; // one line per call
    // Replaced by each call that takes a parameter list, so it shows the latest such call, while
    // calls keeps growing.
    std::vector<STranslatorExParams> lastParams;
    // The size passed in at each header call, refused ones included, so a test can follow how a
    // caller enlarges its buffer.
    std::vector<uint32_t> headerSizes;
    EngineHostOpsTable saved;

    Double()
    {
        // The old table has to be saved before the assignment below overwrites it, since the
        // destructor puts this copy back.
        saved = EngineHostOps;
        instance = this;
        // The order must match the fields of the table. Handlers with equal signatures, such as
        // Call21506 and Call21507, could be swapped without a compile error.
        EngineHostOps = {Open,      Close,     Reload,        SetLang,   GetLang,   GetString,
                         Disklog,   Header,    SerializedLog, Supported, Call21500, Rpc,
                         Call21506, Call21507, Call21516,     Call21514, Call21518, Call21517};
    }
    ~Double()
    {
        EngineHostOps = saved;
        instance = nullptr;
    }
    // A copy would restore the saved table a second time and clear instance while the first object
    // is still in use, so copying is ruled out.
    Double(const Double&) = delete;
    Double& operator=(const Double&) = delete;

    // Null while no Double exists. The handlers use it unchecked, so they may run only during an
    // object's life.
    static inline Double* instance = nullptr;

    static void Call(const std::string& line) { instance->calls.push_back(line); }
    static std::string Ctx(EngineContext* c) { return c == nullptr ? "null" : "ctx"; }
    // Copies the list up to and including its end entry, the first with both key and value 0. An
    // entry with just one of them 0 doesn't end it, and a null list records nothing.
    static void Params(const STranslatorExParams* list)
    {
        instance->lastParams.clear();
        for (const STranslatorExParams* p = list; p != nullptr; ++p) {
            instance->lastParams.push_back(*p);
            if (p->key == 0 && p->value == 0)
                break;
        }
    }

    static uint32_t Open(uint32_t id, EngineContext** out, const char* dir)
    {
        Call("open " + std::to_string(id) + " " + (dir != nullptr ? dir : "NULL"));
        *out = nullptr;
        // Compares the text exactly, so "/lib/" doesn't match "/lib". A null directory is recorded
        // as "NULL" and gets otherResult.
        if (dir != nullptr && instance->loadsFrom == dir) {
            *out = instance->context;
            return kEngineOk;
        }
        return instance->otherResult;
    }
    static void Close(EngineContext* c) { Call("close " + Ctx(c)); }
    // Gives 0 whatever result is set to, since the reload call has its own int return.
    static int Reload(EngineContext* c)
    {
        Call("reload " + Ctx(c));
        return 0;
    }
    static uint32_t SetLang(EngineContext* c, uint16_t id)
    {
        Call("setlang " + Ctx(c) + " " + std::to_string(id));
        // The language is stored even when result is an error, so a test that sets a failure still
        // sees the new value.
        instance->language = id;
        return instance->result;
    }
    static uint32_t GetLang(EngineContext* c, uint16_t* out)
    {
        Call("getlang " + Ctx(c));
        *out = instance->language;
        return instance->result;
    }
    static uint32_t GetString(EngineContext* c, qal_resid_t id, uint32_t lcid, uint32_t one,
                              qstd::basic_string<unsigned short>* out)
    {
        Call("string " + Ctx(c) + " " + std::to_string(id) + " " + std::to_string(lcid) + " " +
             std::to_string(one));
        // On an error the output string is left as the caller passed it.
        if (instance->result != kEngineOk)
            return instance->result;
        const std::u16string& t = instance->text;
        // The string must be sized first, because the copy below writes straight into its storage:
        // for "Text", 4 units and 8 bytes.
        out->replace_internal(out->begin(), out->end(), 0, static_cast<uint32_t>(t.size()));
        std::memcpy(out->data(), t.data(), t.size() * 2);
        return kEngineOk;
    }
    static uint32_t Disklog(EngineContext* c, uint32_t type, const void*, uint32_t length, uint32_t flag,
                            void* buffer, uint32_t size, STranslatorExParams* list)
    {
        Call("disklog " + Ctx(c) + " " + std::to_string(type) + " " + std::to_string(length) + " " +
             std::to_string(flag) + " " + std::to_string(size));
        Params(list);
        if (instance->result != kEngineOk)
            return instance->result;
        const std::vector<uint8_t>& l = instance->list;
        // When the list doesn't fit, the needed byte count goes into the start of the buffer
        // itself: a list of 10 bytes with size 8 stores 10 there. The buffer must therefore hold
        // at least 4 bytes in any case.
        if (l.size() > size) {
            auto needed = static_cast<uint32_t>(l.size());
            std::memcpy(buffer, &needed, 4);
            return kEngineBufferTooSmall;
        }
        std::memcpy(buffer, l.data(), l.size());
        return kEngineOk;
    }
    static uint32_t Header(EngineContext* c, uint32_t a, uint32_t b, uint16_t* buffer, uint32_t* size,
                           STranslatorExParams* list)
    {
        Call("header " + Ctx(c) + " " + std::to_string(a) + " " + std::to_string(b));
        Params(list);
        // Recorded before the code below can overwrite the caller's size.
        instance->headerSizes.push_back(*size);
        // Comes before the check of result, so a planned refusal wins over a set error. With
        // headerTooSmall at 1 and headerNeeds at 300, the first call reports 300 and the second
        // goes on to the normal answer.
        if (instance->headerTooSmall > 0) {
            --instance->headerTooSmall;
            *size = instance->headerNeeds;
            return kEngineBufferTooSmall;
        }
        if (instance->result != kEngineOk)
            return instance->result;
        const std::u16string& t = instance->text;
        // One unit is kept for the terminator, so "Text" needs 5. Unlike the planned refusal
        // above, this one leaves the caller's size unchanged.
        if (t.size() + 1 > *size)
            return kEngineBufferTooSmall;
        std::memcpy(buffer, t.data(), t.size() * 2);
        buffer[t.size()] = 0;
        return kEngineOk;
    }
    // Records just the first and the last of the plain arguments; the four between them are
    // unnamed and don't appear in the line.
    static uint32_t SerializedLog(EngineContext* c, uintptr_t a1, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                  uintptr_t a6, STranslatorExParams* list)
    {
        Call("serialized " + Ctx(c) + " " + std::to_string(a1) + " " + std::to_string(a6));
        Params(list);
        return instance->result;
    }
    static uint32_t Supported(EngineContext* c, uint32_t packed, uint32_t* supported)
    {
        char hex[16];
        // Fixed-width hex shows the packed fields at steady positions: 0x0a00 is recorded as
        // "00000a00".
        std::snprintf(hex, sizeof hex, "%08x", packed);
        Call("supported " + Ctx(c) + " " + hex);
        *supported = instance->supported;
        return instance->result;
    }
    // Writes the whole identity record into one line so that a test can compare it as text. The
    // flags pointer must be valid, whereas a null ceProduct is written as "NULL". Text past 255
    // characters is cut off.
    static uint32_t Call21500(EngineContext* c, uint32_t id, const void* record)
    {
        const auto* r = static_cast<const ConfengIdentity*>(record);
        char line[256];
        std::snprintf(line, sizeof line, "21500 %s %u %u,%u,%u %s %08x %08x %u,%u {%u,%u,%u,%u}",
                      Ctx(c).c_str(), id, r->one, r->zero[0], r->zero[1],
                      r->ceProduct != nullptr ? r->ceProduct : "NULL", r->versionWord, r->releaseWord,
                      r->zero2, r->one2, r->flags->one, r->flags->flag, r->flags->zero[0], r->flags->zero[1]);
        Call(line);
        return instance->result;
    }
    // The reply is set whatever result says, so request and reply must both be valid pointers even
    // in a test of a failing call.
    static uint32_t Rpc(EngineContext* c, uint32_t id, void* record)
    {
        auto* r = static_cast<ConfengRpcRecord*>(record);
        Call("rpc " + Ctx(c) + " " + std::to_string(id) + " " + std::to_string(r->version) + " " +
             r->request + " " + std::to_string(r->options) + " " + std::to_string(r->one));
        *r->reply = instance->rpcAnswer;
        return instance->result;
    }
    // Casts without a check, so the first record must be a ConfengTriple and the second a
    // ConfengPair. The size_t casts make the values fit the %zu format.
    static std::string Records(void* r1, void* r2)
    {
        const auto* t = static_cast<const ConfengTriple*>(r1);
        const auto* p = static_cast<const ConfengPair*>(r2);
        char line[160];
        std::snprintf(line, sizeof line, "{%u,%zu,%zu,%zu} {%u,%zu,%zu}", t->one,
                      static_cast<size_t>(t->first), static_cast<size_t>(t->second),
                      static_cast<size_t>(t->third), p->one, static_cast<size_t>(p->first),
                      static_cast<size_t>(p->second));
        return line;
    }
    // Shares its record format with Call21507; the leading number in the line is what tells the
    // two apart in calls.
    static uint32_t Call21506(EngineContext* c, uint32_t id, void* r1, void* r2)
    {
        Call("21506 " + Ctx(c) + " " + std::to_string(id) + " " + Records(r1, r2));
        return instance->result;
    }
    static uint32_t Call21507(EngineContext* c, uint32_t id, void* r1, void* r2)
    {
        Call("21507 " + Ctx(c) + " " + std::to_string(id) + " " + Records(r1, r2));
        return instance->result;
    }
    static uint32_t Call21516(EngineContext* c, uint32_t id, uintptr_t a, uintptr_t b)
    {
        Call("21516 " + Ctx(c) + " " + std::to_string(id) + " " + std::to_string(a) + " " +
             std::to_string(b));
        return instance->result;
    }
    static uint32_t Call21514(EngineContext* c, uint32_t id, uintptr_t a, uintptr_t b, uintptr_t d)
    {
        Call("21514 " + Ctx(c) + " " + std::to_string(id) + " " + std::to_string(a) + " " +
             std::to_string(b) + " " + std::to_string(d));
        return instance->result;
    }
    // Has the same arguments as Call21514 and likewise differs in the recorded number alone, so a
    // wrapper that uses the wrong table entry shows up in the line.
    static uint32_t Call21518(EngineContext* c, uint32_t id, uintptr_t a, uintptr_t b, uintptr_t d)
    {
        Call("21518 " + Ctx(c) + " " + std::to_string(id) + " " + std::to_string(a) + " " +
             std::to_string(b) + " " + std::to_string(d));
        return instance->result;
    }
    static uint32_t Call21517(EngineContext* c, uint32_t id)
    {
        Call("21517 " + Ctx(c) + " " + std::to_string(id));
        return instance->result;
    }
};

} // namespace engine_test
