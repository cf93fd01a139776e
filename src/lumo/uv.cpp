// Event-loop natives: request records, loops, TCP streams and name lookups over libuv.
#include "lumo/uv.h"

#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <uv.h>

#include <mutex>

#include "lumo/file.h"
#include "lumo/memory.h"

namespace {

// What libuv currently holds of a record.
enum Op : u8 { OP_NONE, OP_READ, OP_WRITE, OP_LOOKUP, OP_CONNECT, OP_SERVE, OP_SAVE };

// The whole record: the declared fields, then the private state scripts never see.
struct Req {
    lumoUvReq pub;
    uv_buf_t buf; // the bytes of a write in flight (a private copy)
    union {
        uv_req_t any;
        uv_getaddrinfo_t lookup;
        uv_connect_t connect;
        uv_write_t write;
        uv_work_t work;
    } u;
    Op op;
    Op produced;        // the operation whose result `pub.payload` holds until the script takes it
    bool abandoned;     // the waiter gave up: the completion releases what it produces
    bool orphan;        // the script released the record: the completion frees it
    struct Stream *stream; // the stream being read, connected or listened on
    char *path;         // the file a save in flight writes (a private copy)
    i32 saved;          // the save's result, set on the pool's thread
    bool borrowed;      // a save in flight writes the caller's bytes (not a copy): never freed here
};

// Every stream handed to scripts. The TCP handle comes first, so the handle pointer is the stream pointer.
struct Stream {
    uv_tcp_t tcp;
    Req *reader;        // the record a read in progress completes, or NULL
    Req *listener;      // a listening stream's record, marked complete at each accepted connection
    lumoArrayS *conn;   // a listening stream's list of accepted connections
};

static_assert(offsetof(Req, pub) == 0 && offsetof(Stream, tcp) == 0);

Stream *newStream(uv_loop_t *loop) {
    auto *s = static_cast<Stream *>(calloc(1, sizeof(Stream)));
    if (s && uv_tcp_init(loop, &s->tcp) != 0) {
        free(s);
        return nullptr;
    }
    return s;
}

void freeStream(uv_handle_t *h) {
    Stream *s = reinterpret_cast<Stream *>(h);
    if (s->listener) {
        // The listener's record waited for the stream to close once the script had released it.
        s->listener->op = OP_NONE;
        s->listener->stream = nullptr;
        if (s->listener->orphan) lumoFree(s->listener);
    }
    free(s);
}

void closeStream(Stream *s) {
    if (!uv_is_closing(reinterpret_cast<uv_handle_t *>(&s->tcp)))
        uv_close(reinterpret_cast<uv_handle_t *>(&s->tcp), freeStream);
}

bool waiting(const Req *r) { return !r->abandoned && !r->orphan; }

// Ends the request libuv held: the waiter sees the record complete, an orphan is freed.
void settle(Req *r) {
    r->op = OP_NONE;
    r->stream = nullptr;
    if (r->orphan) {
        lumoFree(r);
        return;
    }
    r->pub.status = 1;
}

// Starts an operation on a record: false (and the record completed with `busy`) when libuv still holds it.
bool begin(Req *r) {
    if (r->op != OP_NONE) {
        r->pub.result = UV_EBUSY;
        r->pub.payload = nullptr;
        r->pub.status = 1;
        return false;
    }
    r->abandoned = false;
    r->produced = OP_NONE;
    r->pub.status = 0;
    r->pub.result = 0;
    r->pub.payload = nullptr;
    return true;
}

void fail(Req *r, int code) {
    r->pub.result = code;
    r->pub.payload = nullptr;
    r->pub.status = 1;
}

uv_loop_t *loopOf(Req *r) { return static_cast<uv_loop_t *>(r->pub.loop); }

void stopReading(Stream *s) {
    uv_read_stop(reinterpret_cast<uv_stream_t *>(&s->tcp));
    if (s->reader) {
        s->reader->op = OP_NONE;
        s->reader->stream = nullptr;
        s->reader = nullptr;
    }
}

// Cancels what libuv allows; returns whether libuv will still call back into the record.
bool cancel(Req *r) {
    switch (r->op) {
    case OP_NONE: return false;
    case OP_READ: stopReading(r->stream); return false;
    case OP_LOOKUP: uv_cancel(&r->u.any); return true; // still completes (UV_EAI_CANCELED when it had not started)
    case OP_CONNECT: closeStream(r->stream); return true; // the connect completes with UV_ECANCELED
    case OP_WRITE: return true; // ends when the write does, or when its stream is closed
    case OP_SERVE: return true; // ends when the listening stream is closed
    case OP_SAVE: uv_cancel(&r->u.any); return true; // still completes (UV_ECANCELED when it had not started)
    }
    return false;
}

void allocChunk(uv_handle_t *, size_t suggested, uv_buf_t *buf) {
    buf->base = static_cast<char *>(malloc(suggested));
    buf->len = buf->base ? suggested : 0;
}

void readDone(uv_stream_t *h, ssize_t n, const uv_buf_t *buf) {
    Stream *s = reinterpret_cast<Stream *>(h);
    Req *r = s->reader;
    if (!r) { // nobody waits any more
        free(buf->base);
        uv_read_stop(h);
        return;
    }
    stopReading(s);
    if (n >= 0) {
        r->pub.payload = buf->base; // the receiver frees it
        r->produced = OP_READ;
    } else {
        free(buf->base);
        r->pub.payload = nullptr;
    }
    r->pub.result = static_cast<int>(n);
    r->pub.status = 1;
}

void writeDone(uv_write_t *w, int status) {
    Req *r = static_cast<Req *>(w->data);
    free(r->buf.base);
    r->buf = uv_buf_init(nullptr, 0);
    if (waiting(r)) r->pub.result = status;
    settle(r);
}

void lookupDone(uv_getaddrinfo_t *g, int status, struct addrinfo *res) {
    Req *r = static_cast<Req *>(g->data);
    if (waiting(r)) {
        lumoArrayS *a = lumoArrayNew(10, sizeof(iaddr));
        for (struct addrinfo *p = res; p && a; p = p->ai_next) {
            if (p->ai_family != AF_INET) continue;
            const auto *in = reinterpret_cast<const sockaddr_in *>(p->ai_addr);
            iaddr ip;
            memcpy(&ip, &in->sin_addr.s_addr, 4);
            lumoArrayAdd(a, &ip);
        }
        r->pub.payload = a;
        r->produced = OP_LOOKUP;
        r->pub.result = status;
    }
    uv_freeaddrinfo(res);
    settle(r);
}

void connectDone(uv_connect_t *c, int status) {
    Req *r = static_cast<Req *>(c->data);
    Stream *s = r->stream;
    if (waiting(r) && status == 0) {
        r->pub.payload = s;
        r->produced = OP_CONNECT;
        r->pub.result = 0;
    } else {
        if (waiting(r)) {
            r->pub.payload = nullptr;
            r->pub.result = status;
        }
        closeStream(s);
    }
    settle(r);
}

void accepted(uv_stream_t *server, int status) {
    Stream *sv = reinterpret_cast<Stream *>(server);
    lumoUvConnection c = {nullptr, status};
    if (status == 0) {
        Stream *s = newStream(server->loop);
        int rc = s ? uv_accept(server, reinterpret_cast<uv_stream_t *>(&s->tcp)) : UV_ENOMEM;
        if (rc == 0) {
            c.handle = s;
        } else {
            if (s) closeStream(s);
            c.result = rc;
        }
    }
    Req *r = sv->listener;
    if (!r || r->orphan) {
        if (c.handle) closeStream(static_cast<Stream *>(c.handle));
        return;
    }
    lumoArrayAdd(sv->conn, &c);
    r->pub.status = 1;
}

} // namespace

extern "C" lumoUvReq *lumoUvCreateReq(void *loop) {
    Req *r = static_cast<Req *>(lumoAlloc(sizeof(Req)));
    if (!r) return nullptr;
    r->pub.status = 1;
    r->pub.loop = loop;
    return &r->pub;
}

extern "C" void lumoUvReqFree(lumoUvReq *req) {
    if (!req) return;
    Req *r = reinterpret_cast<Req *>(req);
    if (cancel(r)) {
        r->orphan = true; // freed by the completion
        return;
    }
    // A result the script never took (its coroutine ended first, or the program is closing): released here.
    if (r->pub.payload) {
        switch (r->produced) {
        case OP_LOOKUP: lumoArrayFree(static_cast<lumoArrayS *>(r->pub.payload)); break;
        case OP_READ: free(r->pub.payload); break;
        case OP_CONNECT: closeStream(static_cast<Stream *>(r->pub.payload)); break;
        default: break;
        }
        r->pub.payload = nullptr;
    }
    lumoFree(r);
}

extern "C" int lumoUvReqAbandon(lumoUvReq *req) {
    Req *r = reinterpret_cast<Req *>(req);
    if (!cancel(r)) return 0;
    r->abandoned = true;
    return 1;
}

namespace {
// One libuv loop per thread, made on first use and kept for the life of the process (a thread's script state may
// end while libuv still holds requests of it). Every loop stays listed so that nothing of it counts as leaked.
struct ThreadLoop {
    uv_loop_t loop;
    ThreadLoop *next;
};
ThreadLoop *allLoops = nullptr;
std::mutex allLoopsLock;
thread_local ThreadLoop *threadLoop = nullptr;
} // namespace

extern "C" void *lumoUvLoopInit(void) {
    if (threadLoop) return &threadLoop->loop;
    auto *t = static_cast<ThreadLoop *>(calloc(1, sizeof(ThreadLoop)));
    if (!t) return nullptr;
    if (uv_loop_init(&t->loop) != 0) {
        free(t);
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(allLoopsLock);
    t->next = allLoops;
    allLoops = t;
    threadLoop = t;
    return &t->loop;
}

extern "C" int lumoUvLoopStep(void *loop) { return uv_run(static_cast<uv_loop_t *>(loop), UV_RUN_NOWAIT); }

extern "C" int lumoUvLoopStatus(void *loop) { return uv_loop_alive(static_cast<uv_loop_t *>(loop)); }

// Loops live as long as their thread.
extern "C" void lumoUvLoopDestroy(void *loop) {}

extern "C" void lumoUvSleep(int ms) { uv_sleep(ms > 0 ? static_cast<unsigned>(ms) : 0); }

extern "C" const char *lumoUvError(int code) { return uv_strerror(code); }

extern "C" void lumoUvStreamRead(lumoUvReq *req, void *stream) {
    Req *r = reinterpret_cast<Req *>(req);
    if (!begin(r)) return;
    Stream *s = static_cast<Stream *>(stream);
    if (!s || s->reader || uv_is_closing(reinterpret_cast<uv_handle_t *>(&s->tcp))) {
        fail(r, s && s->reader ? UV_EALREADY : UV_EBADF);
        return;
    }
    s->reader = r;
    r->stream = s;
    r->op = OP_READ;
    int rc = uv_read_start(reinterpret_cast<uv_stream_t *>(&s->tcp), allocChunk, readDone);
    if (rc != 0) {
        stopReading(s);
        fail(r, rc);
    }
}

extern "C" int lumoUvStreamWrite(lumoUvReq *req, void *stream, const void *data, i32 size) {
    Req *r = reinterpret_cast<Req *>(req);
    Stream *s = static_cast<Stream *>(stream);
    if (r->op != OP_NONE) return UV_EBUSY;
    if (!s || size < 0) return UV_EINVAL;
    if (uv_is_closing(reinterpret_cast<uv_handle_t *>(&s->tcp))) return UV_EBADF;
    // A private copy: the caller's bytes may be collected once the waiter gives up.
    char *copy = static_cast<char *>(malloc(size > 0 ? size : 1));
    if (!copy) return UV_ENOMEM;
    if (size > 0) memcpy(copy, data, size);
    r->buf = uv_buf_init(copy, static_cast<unsigned>(size));
    r->u.write.data = r;
    int rc = uv_write(&r->u.write, reinterpret_cast<uv_stream_t *>(&s->tcp), &r->buf, 1, writeDone);
    if (rc != 0) {
        free(copy);
        r->buf = uv_buf_init(nullptr, 0);
        return rc;
    }
    begin(r);
    r->op = OP_WRITE;
    return 0;
}

extern "C" void lumoUvStreamClose(void *stream) {
    Stream *s = static_cast<Stream *>(stream);
    if (!s || uv_is_closing(reinterpret_cast<uv_handle_t *>(&s->tcp))) return;
    if (Req *r = s->reader) {
        // A read waiting on the stream ends now instead of waiting for a time-out that may never come.
        stopReading(s);
        fail(r, UV_ECANCELED);
    }
    closeStream(s);
}

extern "C" int lumoUvStreamPort(void *stream) {
    Stream *s = static_cast<Stream *>(stream);
    struct sockaddr_storage ss;
    int len = sizeof(ss);
    if (!s || uv_tcp_getsockname(&s->tcp, reinterpret_cast<sockaddr *>(&ss), &len) != 0) return -1;
    if (ss.ss_family != AF_INET) return -1;
    return ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
}

extern "C" void lumoUvDNSLookup(lumoUvReq *req, const char *host) {
    Req *r = reinterpret_cast<Req *>(req);
    if (!begin(r)) return;
    r->u.lookup.data = r;
    int rc = uv_getaddrinfo(loopOf(r), &r->u.lookup, lookupDone, host, nullptr, nullptr);
    if (rc != 0) {
        fail(r, rc);
        r->pub.payload = lumoArrayNew(10, sizeof(iaddr));
        return;
    }
    r->op = OP_LOOKUP;
}

namespace {
void saveWork(uv_work_t *w) {
    Req *r = static_cast<Req *>(w->data);
    r->saved = lumoFileSaveAtomic(r->path, r->buf.base, r->buf.len);
}

void saveDone(uv_work_t *w, int status) {
    Req *r = static_cast<Req *>(w->data);
    if (!r->borrowed) free(r->buf.base);
    r->borrowed = false;
    r->buf = uv_buf_init(nullptr, 0);
    free(r->path);
    r->path = nullptr;
    if (waiting(r)) r->pub.result = status < 0 ? status : r->saved;
    settle(r);
}
} // namespace

namespace {
// A save's bytes: a private copy (freed when the save completes) or, when `copy` is false, the caller's own.
void saveAtomic(lumoUvReq *req, const char *path, const void *data, u64 size, bool copy) {
    Req *r = reinterpret_cast<Req *>(req);
    if (!begin(r)) return;
    r->path = path ? strdup(path) : nullptr;
    r->borrowed = !copy;
    char *bytes = copy ? static_cast<char *>(malloc(size ? size : 1)) : static_cast<char *>(const_cast<void *>(data));
    r->buf = uv_buf_init(bytes, static_cast<unsigned>(size));
    if (!r->path || (copy && !r->buf.base)) {
        free(r->path);
        if (copy) free(r->buf.base);
        r->path = nullptr;
        r->buf = uv_buf_init(nullptr, 0);
        fail(r, UV_ENOMEM);
        return;
    }
    if (copy && size) memcpy(r->buf.base, data, size);
    r->buf.len = size;
    r->u.work.data = r;
    int rc = uv_queue_work(loopOf(r), &r->u.work, saveWork, saveDone);
    if (rc != 0) {
        free(r->path);
        if (copy) free(r->buf.base);
        r->path = nullptr;
        r->buf = uv_buf_init(nullptr, 0);
        fail(r, rc);
        return;
    }
    r->op = OP_SAVE;
}
} // namespace

extern "C" void lumoUvSaveAtomic(lumoUvReq *req, const char *path, const void *data, u64 size) {
    saveAtomic(req, path, data, size, true);
}

extern "C" void lumoUvSaveAtomicFrom(lumoUvReq *req, const char *path, const void *data, u64 size) {
    saveAtomic(req, path, data, size, false);
}

extern "C" void lumoUvTcpConnect(lumoUvReq *req, const char *ip, u16 port) {
    Req *r = reinterpret_cast<Req *>(req);
    if (!begin(r)) return;
    struct sockaddr_in addr;
    int rc = uv_ip4_addr(ip, port, &addr);
    if (rc != 0) return fail(r, rc);
    Stream *s = newStream(loopOf(r));
    if (!s) return fail(r, UV_ENOMEM);
    r->u.connect.data = r;
    rc = uv_tcp_connect(&r->u.connect, &s->tcp, reinterpret_cast<sockaddr *>(&addr), connectDone);
    if (rc != 0) {
        closeStream(s);
        return fail(r, rc);
    }
    r->stream = s;
    r->op = OP_CONNECT;
}

extern "C" void *lumoUvTcpServe(lumoUvReq *req, lumoArrayS *conn, const char *ip, u16 port) {
    Req *r = reinterpret_cast<Req *>(req);
    if (r->op != OP_NONE || !conn) return nullptr;
    struct sockaddr_in addr;
    if (uv_ip4_addr(ip, port, &addr) != 0) return nullptr;
    Stream *s = newStream(loopOf(r));
    if (!s) return nullptr;
    if (uv_tcp_bind(&s->tcp, reinterpret_cast<sockaddr *>(&addr), 0) != 0 ||
        uv_listen(reinterpret_cast<uv_stream_t *>(&s->tcp), 128, accepted) != 0) {
        closeStream(s);
        return nullptr;
    }
    s->listener = r;
    s->conn = conn;
    r->stream = s;
    r->op = OP_SERVE;
    r->abandoned = false;
    return s;
}

extern "C" double lumoTimerTick(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

extern "C" const char *lumoVersionLibUv(void) { return uv_version_string(); }
