/*
 * Turns a variadic host callback into a recorded list of words and then into a typed runtime call.
 * RecordingHost splits the id from its form flag, asks kWords how many words to read, stores the
 * call and hands the words to Route, which casts them back to the handler's parameters. The log
 * lives in one global that nothing here clears, so calls pile up until a test empties it.
 */
#include "recording_host.h"

#include "engine/runtime_files.h"
#include "engine/runtime_images.h"
#include "engine/runtime_services.h"

#include <cstdarg>
#include <map>

RecordingHostState recordingHost;

namespace {

// Variadic arguments carry no count, so it has to come from here. It must cover the highest index
// Route uses, w[5] for HCB_FILE_READ; an id without a row is recorded with no words.
const std::map<uint32_t, uint32_t> kWords = {{HCB_FILE_OPEN, 6},     {HCB_FILE_READ, 6},     {HCB_FILE_CLOSE, 1},
                                             {HCB_IMAGE_RESERVE, 4}, {HCB_IMAGE_START, 2},   {HCB_IMAGE_COMMIT, 1},
                                             {HCB_IMAGE_RELEASE, 1}, {HCB_BINARY_VERSION, 1}};

template <typename T> T* P(EngineWord w)
{
    return reinterpret_cast<T*>(w);
}

uint32_t Route(uint32_t id, const std::vector<EngineWord>& w)
{
    switch (id) {
    case HCB_FILE_OPEN:
        return RuntimeFileOpen(P<const uint16_t>(w[0]), P<const _qal_filename_attrs_t_>(w[1]),
                               static_cast<uint32_t>(w[2]), static_cast<uint32_t>(w[3]), static_cast<uint32_t>(w[4]),
                               P<QalFile*>(w[5]));
    // The offset arrives as two 32-bit halves, the low one first: 0x10 and 1 make 0x100000010.
    case HCB_FILE_READ:
        return RuntimeFileRead(P<QalFile>(w[0]), P<void>(w[1]), static_cast<uint32_t>(w[2]),
                               (w[3] & 0xFFFFFFFF) | uint64_t(w[4] & 0xFFFFFFFF) << 32, P<uint32_t>(w[5]));
    case HCB_FILE_CLOSE:
        return RuntimeFileClose(P<QalFile>(w[0]));
    case HCB_IMAGE_RESERVE:
        return RuntimeImageReserve(static_cast<uint32_t>(w[0]), static_cast<uint32_t>(w[1]),
                                   static_cast<uint32_t>(w[2]), P<QalModMapRegion*>(w[3]));
    case HCB_IMAGE_START:
        return RuntimeImageStart(P<QalModMapRegion>(w[0]), P<void*>(w[1]));
    case HCB_IMAGE_COMMIT:
        return RuntimeImageCommit(P<QalModMapRegion>(w[0]));
    case HCB_IMAGE_RELEASE:
        return RuntimeImageRelease(P<QalModMapRegion>(w[0]));
    case HCB_BINARY_VERSION:
        return RuntimeBinaryVersion(P<EngineVersionWords>(w[0]));
    default:
        return recordingHost.otherResult;
    }
}

} // namespace

uint32_t RecordingHost(EngineWord callbackId, ...)
{
    va_list direct;
    va_start(direct, callbackId);
    bool vaForm = (callbackId & ENGINE_CALLBACK_VA_LIST) != 0;
    auto id = static_cast<uint32_t>(callbackId & ~EngineWord{ENGINE_CALLBACK_VA_LIST});
    // In the va_list form the one argument after the id is the address of the caller's list, and
    // the words are read from there.
    va_list* args = &direct;
    if (vaForm)
        args = reinterpret_cast<va_list*>(va_arg(direct, EngineWord));
    auto count = kWords.find(id);
    std::vector<EngineWord> words;
    for (uint32_t i = 0; count != kWords.end() && i < count->second; ++i)
        words.push_back(va_arg(*args, EngineWord));
    va_end(direct);
    recordingHost.calls.push_back({id, vaForm, words});
    return Route(id, words);
}
