// Client TLS sessions over a connected socket of the layer. The server is
// accepted when the system trust (OpenSSL's default verify paths, plus the CA
// file of QalSslSetCaFile, and the peer name's host or IP check) accepts it;
// otherwise the caller's verify callback decides on the DER chain. Sessions
// speak TLS 1.2 or later only. The session owns the attached socket: it reads
// and writes it itself, so QalSslCanRead answers 1 once a socket is attached
// and the byte-pumping calls have nothing to do.
#pragma once

#include <cstdint>

enum QalSslResult : uint32_t
{
    QAL_SSL_OK = 0,
    QAL_SSL_FAILED = 200,
    QAL_SSL_NOT_SUPPORTED = 201,
    QAL_SSL_BAD_ARGUMENT = 202,
    QAL_SSL_REJECTED = 203,
    QAL_SSL_NO_MEMORY = 204,
    QAL_SSL_NO_CERTIFICATE = 205,
    QAL_SSL_CLOSED = 206,      // the peer closed: close-notify, or end of stream between records
    QAL_SSL_WOULD_BLOCK = 207, // QalSslReadNoWait: nothing can be had now
    QAL_SSL_TIMED_OUT = 208,
    QAL_SSL_WANT_INPUT = 209,
    QAL_SSL_ANSWER_43 = 211,
};

struct QalSsl;
struct QalSslCertificate;

// `chain`: one entry per certificate, the server's own first, each a u32
// length in host byte order followed by that many DER bytes. The answer
// decides the handshake; *out is the callback's own.
using QalSslVerifyCallback = int (*)(const uint8_t* chain, uint32_t chainLength, void* verifyArg,
                                     uint32_t* out);

uint32_t QalSslInit(void);
void QalSslCleanup(void);
int QalSslIsInitialized(void);
uint32_t QalSslConfigure(const void* configuration);
uint32_t QalSslLoadCertificate(uintptr_t description0, uintptr_t description1, uintptr_t description2,
                               uintptr_t word0, uintptr_t word1, uintptr_t word2, uintptr_t word3,
                               uintptr_t word4, uint32_t value, QalSslCertificate** out);
void QalSslFreeCertificate(QalSslCertificate* certificate);
uint32_t QalSslNotSupported(void);

// A PEM file of CA certificates trusted beside the default verify paths, for
// sessions created afterwards; NULL trusts the default paths alone.
void QalSslSetCaFile(const char* path);

// A session without a peer name makes no host check and sends no server name.
uint32_t QalSslCreate(const char* peerName, uintptr_t word0, uintptr_t word1, uintptr_t word2,
                      uintptr_t word3, QalSslVerifyCallback verify, void* verifyArg, QalSsl** out,
                      uint32_t* out2);
// Switches the connected socket to blocking mode; the descriptor stays the
// caller's to close.
void QalSslAttachSocket(QalSsl* session, int socket);
// Bounds each later handshake, read and write as a whole; -1 (the default)
// waits without limit.
void QalSslSetTimeout(QalSsl* session, int32_t timeoutMs);
uint32_t QalSslHandshake(QalSsl* session);
// At least one byte (QAL_SSL_OK), or a failure with *length 0.
uint32_t QalSslRead(QalSsl* session, void* buffer, uint32_t* length);
// As QalSslRead, but answers QAL_SSL_WOULD_BLOCK at once when no whole record
// has arrived; a partial record is kept for the next call.
uint32_t QalSslReadNoWait(QalSsl* session, void* buffer, uint32_t* length);
int QalSslCanRead(const QalSsl* session);
uint32_t QalSslWrite(QalSsl* session, const void* buffer, uint32_t length);
void QalSslDestroy(QalSsl* session);

// Byte-pumping operations: the session moves its own bytes here.
int QalSslHandshakePending(const QalSsl* session);
int QalSslHasPendingOutput(const QalSsl* session);
void QalSslTakePendingOutput(QalSsl* session, void* buffer, uint32_t* length);
uint32_t QalSslPutInput(QalSsl* session, const void* buffer, uint32_t length);
