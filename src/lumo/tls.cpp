// TLS over OpenSSL with a pair of memory buffers per connection (see tls.h).
#include "lumo/tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

struct Tls {
    SSL_CTX *ctx;  // a client's own context, or a server context; NULL for an accepted connection
    SSL *ssl;      // the connection; NULL for a server context
    BIO *in;       // bytes received from the socket, read by TLS
    BIO *out;      // bytes TLS wants sent
    int state;     // 0 handshaking, 1 established, -1 failed
    char err[200]; // what went wrong, or empty
};

void setError(Tls *t, const char *what) {
    snprintf(t->err, sizeof t->err, "%s", what);
}

// The library's first queued error (the queue is per thread), then clears the queue.
void setLibraryError(Tls *t, const char *fallback) {
    unsigned long e = ERR_get_error();
    if (e) {
        char text[160];
        ERR_error_string_n(e, text, sizeof text);
        setError(t, text);
    } else {
        setError(t, fallback);
    }
    ERR_clear_error();
}

// Attaches the two memory buffers to a new connection of `ctx`.
Tls *connection(SSL_CTX *ctx) {
    auto *t = static_cast<Tls *>(calloc(1, sizeof(Tls)));
    if (!t) return nullptr;
    t->ssl = SSL_new(ctx);
    t->in = BIO_new(BIO_s_mem());
    t->out = BIO_new(BIO_s_mem());
    if (!t->ssl || !t->in || !t->out) {
        SSL_free(t->ssl);
        BIO_free(t->in);
        BIO_free(t->out);
        free(t);
        return nullptr;
    }
    SSL_set_bio(t->ssl, t->in, t->out);  // the connection owns both buffers now
    return t;
}

// Advances the handshake with what has been received.
void handshake(Tls *t) {
    if (t->state != 0) return;
    ERR_clear_error();
    const int r = SSL_do_handshake(t->ssl);
    if (r == 1) {
        t->state = 1;
        return;
    }
    const int e = SSL_get_error(t->ssl, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return;
    t->state = -1;
    const long v = SSL_get_verify_result(t->ssl);
    if (!SSL_is_server(t->ssl) && v != X509_V_OK) {
        char text[160];
        snprintf(text, sizeof text, "certificate verify failed: %s", X509_verify_cert_error_string(v));
        setError(t, text);
        ERR_clear_error();
    } else {
        setLibraryError(t, "handshake failed");
    }
}

bool isIpLiteral(const char *host) {
    unsigned char a[16];
    return inet_pton(AF_INET, host, a) == 1 || inet_pton(AF_INET6, host, a) == 1;
}

} // namespace

extern "C" void *lumoTlsInit(const char *host) {
    if (!host || !*host) return nullptr;
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // The system store; SSL_CERT_FILE and SSL_CERT_DIR replace its file and folder when set.
    SSL_CTX_set_default_verify_paths(ctx);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    Tls *t = connection(ctx);
    if (!t) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    t->ctx = ctx;
    bool ok;
    if (isIpLiteral(host)) {
        // No server name for an address (RFC 6066); the certificate must name the address itself.
        ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(t->ssl), host) == 1;
    } else {
        SSL_set_hostflags(t->ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        ok = SSL_set_tlsext_host_name(t->ssl, host) == 1 && SSL_set1_host(t->ssl, host) == 1;
    }
    if (!ok) {
        lumoTlsDestroy(t);
        return nullptr;
    }
    SSL_set_connect_state(t->ssl);
    handshake(t);  // queues the client hello
    return t;
}

extern "C" void *lumoTlsServer(const void *cert, const void *priv, u32 certn, u32 privn) {
    if (!cert || !priv || !certn || !privn || certn > 0x7FFFFFFF || privn > 0x7FFFFFFF) return nullptr;
    ERR_clear_error();
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    bool ok = false;
    BIO *cb = BIO_new_mem_buf(cert, static_cast<int>(certn));
    BIO *kb = BIO_new_mem_buf(priv, static_cast<int>(privn));
    if (cb && kb) {
        X509 *x = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
        ok = x && SSL_CTX_use_certificate(ctx, x) == 1;
        X509_free(x);
        // The rest of the file is the chain, if any.
        while (ok) {
            X509 *c = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
            if (!c) break;
            if (SSL_CTX_add0_chain_cert(ctx, c) != 1) {
                X509_free(c);
                ok = false;
            }
        }
        EVP_PKEY *k = ok ? PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr) : nullptr;
        ok = k && SSL_CTX_use_PrivateKey(ctx, k) == 1 && SSL_CTX_check_private_key(ctx) == 1;
        EVP_PKEY_free(k);
    }
    BIO_free(cb);
    BIO_free(kb);
    ERR_clear_error();
    if (!ok) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    auto *t = static_cast<Tls *>(calloc(1, sizeof(Tls)));
    if (!t) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    t->ctx = ctx;
    return t;
}

extern "C" void *lumoTlsAccept(void *ctx) {
    auto *server = static_cast<Tls *>(ctx);
    if (!server || server->ssl || !server->ctx) return nullptr;
    Tls *t = connection(server->ctx);  // the connection holds its own reference to the context
    if (!t) return nullptr;
    SSL_set_accept_state(t->ssl);
    return t;
}

extern "C" void *lumoTlsBuffer(void *ctx, u32 *l) {
    auto *t = static_cast<Tls *>(ctx);
    char *p = nullptr;
    const long n = (t && t->out) ? BIO_get_mem_data(t->out, &p) : 0;
    if (l) *l = n > 0 ? static_cast<u32>(n) : 0;
    return n > 0 ? p : nullptr;
}

extern "C" void lumoTlsClear(void *ctx) {
    auto *t = static_cast<Tls *>(ctx);
    if (t && t->out) (void)BIO_reset(t->out);
}

extern "C" void lumoTlsConsume(void *ctx, void *data, u32 l) {
    auto *t = static_cast<Tls *>(ctx);
    if (!t || !t->ssl || t->state < 0) return;
    if (l > 0x7FFFFFFF) {
        t->state = -1;
        setError(t, "record too large");
        return;
    }
    if (l && BIO_write(t->in, data, static_cast<int>(l)) != static_cast<int>(l)) {
        t->state = -1;
        setError(t, "out of memory");
        return;
    }
    handshake(t);
}

extern "C" int lumoTlsEstablished(void *ctx) {
    auto *t = static_cast<Tls *>(ctx);
    return t ? t->state : -1;
}

extern "C" int lumoTlsRead(void *c, void *data, u32 l) {
    auto *t = static_cast<Tls *>(c);
    if (!t || !t->ssl || t->state < 0) return -2;
    if (t->state == 0 || l == 0) return 0;
    ERR_clear_error();
    const int r = SSL_read(t->ssl, data, l > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(l));
    if (r > 0) return r;
    switch (SSL_get_error(t->ssl, r)) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE: return 0;
        case SSL_ERROR_ZERO_RETURN: return -1;
        default:
            t->state = -1;
            setLibraryError(t, "read failed");
            return -2;
    }
}

extern "C" int lumoTlsWrite(void *ctx, void *data, u32 l) {
    auto *t = static_cast<Tls *>(ctx);
    if (!t || !t->ssl || t->state != 1 || l > 0x7FFFFFFF) return -2;
    if (l == 0) return 0;
    ERR_clear_error();
    const int r = SSL_write(t->ssl, data, static_cast<int>(l));
    if (r > 0) return r;
    t->state = -1;
    setLibraryError(t, "write failed");
    return -2;
}

extern "C" void lumoTlsClose(void *ctx) {
    auto *t = static_cast<Tls *>(ctx);
    if (!t || !t->ssl || t->state != 1) return;
    ERR_clear_error();
    SSL_shutdown(t->ssl);
    ERR_clear_error();
}

extern "C" const char *lumoTlsError(void *ctx) {
    auto *t = static_cast<Tls *>(ctx);
    return (t && t->err[0]) ? t->err : nullptr;
}

extern "C" void lumoTlsDestroy(void *c) {
    auto *t = static_cast<Tls *>(c);
    if (!t) return;
    SSL_free(t->ssl);  // and both buffers
    SSL_CTX_free(t->ctx);
    free(t);
}

extern "C" int lumoTlsRandom(void *buf, u32 n) {
    if (!buf || n > 0x7FFFFFFF) return 0;
    return RAND_bytes(static_cast<unsigned char *>(buf), static_cast<int>(n)) == 1 ? 1 : 0;
}
