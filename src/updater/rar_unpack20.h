// The RAR 2.0 decoder: LZ with adaptive prefix-code tables, and the audio
// mode of one to four channels with its predictors. Its whole state lives in
// the object, kept between the entries of a solid archive. Internal to the
// RAR units.
#pragma once

#include <cstdint>

#include "updater/rar_huffman.h"
#include "updater/rar_stream.h"

class RarUnpack20
{
public:
    // Forgets tables, distances and predictors (a non-solid start).
    void Reset();
    // Decodes until the window's entry size is produced. Without solid the
    // state is reset first; the tables are read at the start unless a solid
    // entry continues with tables already read.
    RarDecode Run(RarBitInput& in, RarWindow& window, bool solid);

private:
    static constexpr uint32_t kMainSymbols = 298;
    static constexpr uint32_t kDistSymbols = 48;
    static constexpr uint32_t kRepSymbols = 28;
    static constexpr uint32_t kLengthSymbols = 19;
    static constexpr uint32_t kAudioSymbols = 257;
    static constexpr uint32_t kMaxChannels = 4;

    struct AudioState
    {
        int32_t k[5];
        int32_t d[4];
        int32_t lastDelta;
        uint32_t dif[11];
        uint32_t byteCount;
        int32_t lastChar;
    };

    bool ReadTables(RarBitInput& in);
    void ReadLastTables(RarBitInput& in);
    uint8_t DecodeAudio(int32_t delta);
    void CopyString(RarWindow& window, uint32_t length, uint32_t distance);

    RarHuffman main_;
    RarHuffman dist_;
    RarHuffman rep_;
    RarHuffman audio_[kMaxChannels];
    uint8_t oldLengths_[kAudioSymbols * kMaxChannels] = {};
    bool tablesRead_ = false;
    bool audioBlock_ = false;
    uint32_t channels_ = 1;
    uint32_t channel_ = 0;
    int32_t channelDelta_ = 0;
    AudioState audioState_[kMaxChannels] = {};
    uint32_t oldDist_[4] = {};
    uint32_t oldDistPtr_ = 0;
    uint32_t lastDist_ = 0;
    uint32_t lastLength_ = 0;
};
