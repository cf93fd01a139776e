/* tls.h -- TLS connections over OpenSSL with memory buffers, so that the event loop keeps all socket I/O.
 *
 * A context is one connection's TLS state between two memory buffers: the bytes received from the socket are
 * fed in with lumoTlsConsume, and the bytes TLS wants sent (handshake records, encrypted application data,
 * alerts) wait in the send buffer (lumoTlsBuffer) until the caller has written them and calls lumoTlsClear.
 *
 * Clients verify the server: the chain against the system store (SSL_CERT_FILE and SSL_CERT_DIR honoured) and
 * the name asked for (a host name against the certificate's DNS names, an IPv4 or IPv6 literal against its IP
 * addresses). Host names are sent as server name indication; IP literals are not (RFC 6066). There is no way to
 * turn verification off. TLS 1.2 is the lowest version either side accepts.
 *
 * Contexts (client, server and accepted connections) are released with lumoTlsDestroy. */
#pragma once
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN lumo.interfaces.tls */
/* A client connection to `host` with its first handshake record queued, or NULL. */
void *lumoTlsInit(const char *host);
/* A server context from a PEM certificate (the server's first, then its chain) and a PEM private key, or NULL. */
void *lumoTlsServer(const void *cert, const void *priv, u32 certn, u32 privn);
/* A connection accepted with a server context, or NULL. */
void *lumoTlsAccept(void *ctx);
/* The bytes waiting to be sent, their count in *l (NULL and 0 when there are none). */
void *lumoTlsBuffer(void *ctx, u32 *l);
/* Discards the waiting bytes once they were sent. */
void lumoTlsClear(void *ctx);
/* Feeds l bytes received from the socket and advances the handshake. */
void lumoTlsConsume(void *ctx, void *data, u32 l);
/* 1 when the handshake is complete, 0 while it goes on, negative when it failed. */
int lumoTlsEstablished(void *ctx);
/* Decrypted application bytes, up to l: the count, 0 when more input is needed, -1 after the peer's close
 * notification, -2 on an error. */
int lumoTlsRead(void *c, void *data, u32 l);
/* Encrypts l application bytes into the send buffer; returns l, or negative on an error. */
int lumoTlsWrite(void *ctx, void *data, u32 l);
/* Queues a close notification. */
void lumoTlsClose(void *ctx);
/* What went wrong (the verification result or the library's error), or NULL. */
const char *lumoTlsError(void *ctx);
void lumoTlsDestroy(void *c);
/* n bytes from OpenSSL's random generator into buf; 1 on success. */
int lumoTlsRandom(void *buf, u32 n);
/* FFI-END */

#ifdef __cplusplus
}
#endif
