/*
 * Unpacks a package in stages and stops at the first that fails. The file is read into one buffer,
 * the information block and the marker behind it are found, and the block is written to a
 * temporary file, from which the payload's size and CRC are read back. Payload and signature are
 * then checked on the buffer, and the payload is written from those same bytes, so a change of the
 * file on disk in between has no effect. An Unpack object owns the buffer and the temporary file,
 * which lets the early returns clean up. The signature functions share Verify and can also be used
 * alone.
 */
#include "updater/nup_package.h"

#include "base/crc32.h"
#include "base/tu_string.h"
#include "crypto/pgp_verify.h"
#include "platform/profile.h"
#include "qal/qal_file.h"
#include "qal/qal_fsops.h"
#include "qal/qal_tempfile.h"
#include "streams/file_input_stream.h"
#include "streams/memory_input_stream.h"
#include "updater/updater_result.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kInfoOnlyBytes = 65536;
constexpr char kInfoHeader[] = "[update_info]";
constexpr char kDataMarker[] = "[update_data]\r\n\x1a";
constexpr uint32_t kHeaderLength = sizeof kInfoHeader - 1; // 13
constexpr uint32_t kMarkerLength = sizeof kDataMarker - 1; // 16, then a NUL
constexpr uint32_t kInfoPathLimit = 1024;

// Length of a big-endian number in bits without its leading zeros: 00 01 00 01 drops the first
// byte, leaving 24 bits, and the top byte 01 takes 7 off, so the result is 17. An empty or
// all-zero number gives 0, which Verify refuses.
uint32_t BitCount(const uint8_t* bytes, uint32_t length)
{
    uint32_t at = 0;
    while (at < length && bytes[at] == 0)
        ++at;
    if (at == length)
        return 0;
    uint32_t bits = (length - at) * 8;
    for (uint8_t top = bytes[at]; (top & 0x80) == 0; top = static_cast<uint8_t>(top << 1))
        --bits;
    return bits;
}

uint32_t Verify(IInputStream* source, const NupTrustedKey* root, uint32_t* dataOffset, uint32_t* dataLength)
{
    uint32_t modulusBits = BitCount(root->modulus, root->modulusLength);
    uint32_t exponentBits = BitCount(root->exponent, root->exponentLength);
    if (root->userId == nullptr || modulusBits == 0 || modulusBits > 0xFFFF || exponentBits == 0)
        return PGP_BAD_KEY_LIST;
    // The numbers borrow the key's bytes from their first non-zero byte.
    const uint8_t* modulus = root->modulus + (root->modulusLength - (modulusBits + 7) / 8);
    // Skips the leading zero bytes: 17 bits need 3 bytes, so in the 4 bytes 00 01 00 01 the number
    // starts at index 1.
    const uint8_t* exponent = root->exponent + (root->exponentLength - (exponentBits + 7) / 8);
    PgpPublicKey key;
    PgpPublicKeyInit(&key, PGP_KEY_RSA, root->keyId, &root->creationTime, static_cast<uint16_t>(modulusBits),
                     modulus, static_cast<uint16_t>(exponentBits), exponent, 0, nullptr, 0, nullptr);
    PgpPublicKey* keys[] = {&key};
    PgpKeyList certifiers = {1, keys};
    PgpUserId userId = {static_cast<uint32_t>(strlen(root->userId)),
                        reinterpret_cast<const uint8_t*>(root->userId)};
    BinaryInputStream stream;
    stream.SetStream(source);
    // The root key is passed as the one certifier, along with the user ID it must have certified;
    // the key that signed the package comes from the stream.
    uint32_t result = PgpVerifySignedStream(&stream, false, &certifiers, nullptr, nullptr, &userId, nullptr,
                                            dataOffset, dataLength, nullptr, nullptr);
    // The numbers are released after the verification on success and failure alike, since the
    // certifier list points at this key.
    for (PgpMpi& mpi : key.mpi)
        PgpMpiClear(&mpi);
    return result;
}

const NupTrustedKey* TrustedKey()
{
    // A hook that returns NULL falls back to the built-in key.
    const NupTrustedKey* key = NupTrustedKeyHook != nullptr ? NupTrustedKeyHook() : nullptr;
    return key != nullptr ? key : &kNupBuiltinKey;
}

// Position of the first "[" at or after from and before end that starts
// text (ASCII case-insensitive, length bytes, then needNul); -1 when none.
int64_t FindMarker(const uint8_t* bytes, uint64_t from, uint64_t end, const char* text, uint32_t length,
                   bool needNul)
{
    for (uint64_t i = from; i < end; ++i) {
        if (bytes[i] != '[')
            continue;
        if (TuStrNCaseCmp(reinterpret_cast<const char*>(bytes + i), text, length) != 0)
            continue;
        // The NUL behind the marker is tested apart, because the text comparison covers just the
        // length bytes before it.
        if (needNul && bytes[i + length] != 0)
            continue;
        return static_cast<int64_t>(i);
    }
    return -1;
}

int64_t InfoNumber(const char* key, int64_t fallback, const char* infoPath)
{
    char text[32];
    // A missing key and an empty value both give the fallback. Other text goes through strtoll, so
    // "12abc" counts as 12 and text without a leading number as 0.
    if (ProfileGetString("update_info", key, "", text, sizeof text, infoPath) <= 0 || text[0] == 0)
        return fallback;
    return strtoll(text, nullptr, 10);
}

// Everything one call holds; the destructor frees the buffer, drops the
// information file from the profile cache and removes it unless the caller
// took its path.
struct Unpack
{
    uint8_t* buffer = nullptr;
    char infoPath[kInfoPathLimit] = {};
    bool keepInfo = false;

    ~Unpack()
    {
        free(buffer);
        if (infoPath[0] != 0) {
            // Done also when the caller keeps the file, and before the file is removed.
            ProfileWriteString(nullptr, nullptr, nullptr, infoPath);
            if (!keepInfo)
                QalFileRemove(infoPath, nullptr);
        }
    }
};

bool WriteAll(QalFile* file, const uint8_t* bytes, uint64_t length)
{
    // Goes in pieces of at most 1 GiB, so the count fits 32 bits: 2.5 GiB takes three writes. A
    // length of 0 writes nothing and succeeds, which makes an empty payload an empty file.
    while (length > 0) {
        uint32_t chunk = length > (1u << 30) ? (1u << 30) : static_cast<uint32_t>(length);
        if (QalFileWrite(file, bytes, chunk) != chunk)
            return false;
        bytes += chunk;
        length -= chunk;
    }
    return true;
}

} // namespace

uint32_t NupSignatureVerifyBytes(const uint8_t* bytes, uint32_t length, const NupTrustedKey* root,
                                 uint32_t* dataOffset, uint32_t* dataLength)
{
    uint32_t offset = 0;
    uint32_t size = 0;
    if (bytes == nullptr || length == 0 || root == nullptr)
        return PGP_MISSING_ARGUMENT;
    MemoryInputStream memory;
    memory.Attach(bytes, length, false);
    uint32_t result = Verify(&memory, root, &offset, &size);
    // The position is handed out on failure too, as far as the verifier set it, so it means
    // something only with result 0.
    if (dataOffset != nullptr)
        *dataOffset = offset;
    if (dataLength != nullptr)
        *dataLength = size;
    return result;
}

uint32_t NupSignatureVerifyWithKey(const char* packagePath, const NupTrustedKey* root)
{
    if (packagePath == nullptr || root == nullptr)
        return PGP_MISSING_ARGUMENT;
    FileInputStream file;
    if (file.Open(packagePath, nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING) != 0)
        return PGP_NOT_VERIFIED;
    uint32_t offset = 0;
    uint32_t length = 0;
    return Verify(&file, root, &offset, &length);
}

uint32_t NupSignatureVerify(const char* packagePath)
{
    return NupSignatureVerifyWithKey(packagePath, TrustedKey());
}

uint32_t NupPackageUnpack(const char* packagePath, const char* payloadPath, char* infoPathOut,
                          uint32_t infoPathSize, uint32_t skipSignature)
{
    // Cleared first, so a failure before the temporary file exists leaves the caller an empty
    // path.
    if (infoPathOut != nullptr && infoPathSize > 0)
        infoPathOut[0] = 0;
    if (packagePath == nullptr)
        return kUpdCannotOpen;
    QalFile* file = QalFileOpen(packagePath, nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING);
    if (file == nullptr)
        return kUpdCannotOpen;
    // An information-only call therefore finds a package only when the block and its marker lie
    // within these first bytes; with a longer block it returns kUpdNotPackage.
    uint64_t size = kInfoOnlyBytes;
    if (payloadPath != nullptr) {
        size = QalFileSize(file);
        if (size == UINT64_MAX) {
            QalFileClose(file);
            return kUpdSizeUnknown;
        }
    }
    Unpack call;
    // A NUL after the bytes keeps the marker tests inside the buffer.
    call.buffer = size < UINT32_MAX ? static_cast<uint8_t*>(malloc(size + 1)) : nullptr;
    // Also reached for a file of UINT32_MAX bytes or more, for which no allocation is tried.
    if (call.buffer == nullptr) {
        QalFileClose(file);
        return kUpdOutOfMemory;
    }
    // A read may return less than asked, so it repeats until the size or the end of the file. From
    // here on n, not size, is the number of valid bytes.
    uint64_t n = 0;
    while (n < size) {
        int64_t got = QalFileRead(file, call.buffer + n, static_cast<uint32_t>(size - n));
        if (got < 0) {
            QalFileClose(file);
            return kUpdReadFailed;
        }
        if (got == 0)
            break;
        n += static_cast<uint64_t>(got);
    }
    QalFileClose(file);
    call.buffer[n] = 0;

    // The length test keeps n - 14 from wrapping below zero. The last start tried is n - 15, so
    // the 13 header bytes end inside the data.
    int64_t info =
        n > kHeaderLength + 1 ? FindMarker(call.buffer, 0, n - 14, kInfoHeader, kHeaderLength, false) : -1;
    if (info < 0)
        return kUpdNotPackage;
    // The search starts at the block, so a marker in front of it does not count. The last start
    // tried is n - 19, which keeps the 16 marker bytes and the NUL inside the data.
    int64_t marker = n > kMarkerLength + 2 ? FindMarker(call.buffer, static_cast<uint64_t>(info), n - 18,
                                                        kDataMarker, kMarkerLength, true)
                                           : -1;
    if (marker < 0)
        return kUpdNotPackage;

    // The temporary name is made to fit the smaller of both buffers, so the copy for the caller is
    // not cut: a size of 260 gives 260, one of 4096 gives 1024.
    uint32_t nameSize = infoPathSize < kInfoPathLimit ? infoPathSize : kInfoPathLimit;
    if (infoPathOut == nullptr)
        nameSize = kInfoPathLimit;
    QalFile* infoFile = QalTempFileOpen("NSFX", call.infoPath, nameSize, nullptr);
    if (infoFile == nullptr) {
        call.infoPath[0] = 0;
        return kUpdNoUnpackName;
    }
    if (infoPathOut != nullptr) {
        TuStrCopy(infoPathOut, infoPathSize, call.infoPath);
        // From here the file belongs to the caller, also when a later check fails: a path handed
        // out with an error code still has to be removed.
        call.keepInfo = true;
    }
    bool written = WriteAll(infoFile, call.buffer + info, static_cast<uint64_t>(marker - info));
    // The close comes first in the test so that it runs after a failed write as well. The file
    // must be closed before InfoNumber reads it back.
    if (QalFileClose(infoFile) != 0 || !written)
        return kUpdWriteFailed;
    if (payloadPath == nullptr)
        return kUpdOk;

    // Marker plus its NUL: a marker at 500 puts the payload at 517. The search bound keeps this
    // below n, so the subtraction cannot wrap.
    uint64_t payloadStart = static_cast<uint64_t>(marker) + kMarkerLength + 1;
    uint64_t available = n - payloadStart;
    int64_t filesize = InfoNumber("filesize", 0, call.infoPath);
    if (filesize < 0 || static_cast<uint64_t>(filesize) > available)
        return kUpdNotPackage;
    const uint8_t* payload = call.buffer + payloadStart;
    uint32_t crc = filesize == 0 ? 0 : Crc32(payload, static_cast<uint32_t>(filesize), 0);
    // Compared as 32 bits, so the block may hold the CRC signed or unsigned: -1 and 4294967295 are
    // the same. With no filesize the payload is empty and crc has to be 0.
    if (static_cast<uint32_t>(InfoNumber("crc", -1, call.infoPath)) != crc)
        return kUpdNotPackage;
    if (skipSignature == 0) {
        uint32_t offset = 0;
        uint32_t length = 0;
        if (NupSignatureVerifyBytes(call.buffer, static_cast<uint32_t>(n), TrustedKey(), &offset, &length) !=
            0)
            return kUpdSignatureFailed;
        // The markers were searched in the whole file, so a valid signature alone does not cover
        // what was found. With offset 100 and length 1000 the block must start at 100 or later and
        // the payload end by 1100. The sum is made in 64 bits so it cannot wrap.
        uint64_t signedEnd = static_cast<uint64_t>(offset) + length;
        if (static_cast<uint64_t>(info) < offset ||
            payloadStart + static_cast<uint64_t>(filesize) > signedEnd)
            return kUpdSignatureFailed;
    }
    // kNupCheckOnly is a pointer value and not a readable string, so it has to be caught before
    // the path is opened.
    if (payloadPath == kNupCheckOnly)
        return kUpdOk;
    QalFile* out = QalFileOpen(payloadPath, nullptr, QAL_FILE_ACCESS_WRITE, QAL_FILE_CREATE_ALWAYS);
    if (out == nullptr)
        return kUpdCannotCreate;
    written = WriteAll(out, payload, static_cast<uint64_t>(filesize));
    if (QalFileClose(out) != 0 || !written) {
        // A partly written payload is not left for a later step to pick up.
        QalFileRemove(payloadPath, nullptr);
        return kUpdWriteFailed;
    }
    return kUpdOk;
}
