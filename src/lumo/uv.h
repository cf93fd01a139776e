/* uv.h -- the event-loop natives behind lumo.loop, lumo.clock and lumo.stream, and the TCP and name-lookup
 * requests the network modules build on.
 *
 * Every asynchronous request completes into a lumoUvReq: the native function marks it pending (status 0), libuv
 * runs the work, and the completion callback stores `result` and `payload` and sets `status` back to 1. The
 * coroutine that waits reads them when the scheduler resumes it.
 *
 * A record whose request libuv still holds (a lookup in the thread pool, a connect, a write) must outlive that
 * request: libuv writes into it when the request ends. So records are released with lumoUvReqFree, which hands
 * a record that is still in flight over to its completion callback instead of freeing it, and a waiter that
 * gives up (a time-out) calls lumoUvReqAbandon, which cancels what can be cancelled and makes the completion
 * release whatever it produces. An abandoned record that is still in flight must not be reused: it answers
 * lumoUvReqAbandon with 1, and the scheduler gives the coroutine a fresh record. */
#pragma once
#include "lumo/types.h"
#include "lumo/array.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN lumo.interfaces.uv */
/* FFI-REQUIRE lumo.interfaces.array */
typedef struct lumoUvReq {
    int status;        /* 1 complete (or idle), 0 pending */
    void *loop;        /* the libuv loop the request runs on */
    int result;        /* byte count, 0, or a negative libuv error code; -1 after a time-out */
    void *payload;     /* the operation's product, owned by the receiver, who sets it back to NULL on taking it (a product
                        * still here when the record is freed is released with it); NULL after a time-out */
    lumoArrayS *rcb;   /* unused: always NULL */
} lumoUvReq;

/* An IPv4 address in network order: the elements of a name lookup's result array. */
struct iaddr {
    u8 a, b, c, d;
};

/* One accepted connection of a listening stream. */
typedef struct lumoUvConnection {
    void *handle; /* the accepted stream, or NULL */
    i32 result;   /* the accept status */
} lumoUvConnection;

lumoUvReq *lumoUvCreateReq(void *loop);
void lumoUvReqFree(lumoUvReq *req);
int lumoUvReqAbandon(lumoUvReq *req);

void *lumoUvLoopInit(void); /* the calling thread's loop, made on the first call */
int lumoUvLoopStep(void *loop);
int lumoUvLoopStatus(void *loop);
void lumoUvLoopDestroy(void *loop);
void lumoUvSleep(int ms);
const char *lumoUvError(int code);

void lumoUvStreamRead(lumoUvReq *req, void *stream);
int lumoUvStreamWrite(lumoUvReq *req, void *stream, const void *data, i32 size);
void lumoUvStreamClose(void *stream);
int lumoUvStreamPort(void *stream);

void lumoUvDNSLookup(lumoUvReq *req, const char *host);
void lumoUvTcpConnect(lumoUvReq *req, const char *ip, u16 port);
void *lumoUvTcpServe(lumoUvReq *req, lumoArrayS *conn, const char *ip, u16 port);
/* Writes size bytes (copied first) to path atomically (lumoFileSaveAtomic) on libuv's thread pool; the request's
 * result is 0, or lumoFileSaveAtomic's negative error code (a libuv error code when the work could not run). */
void lumoUvSaveAtomic(lumoUvReq *req, const char *path, const void *data, u64 size);
/* As lumoUvSaveAtomic, from the caller's bytes themselves (no copy): they must stay allocated and unchanged until
 * the request has completed. */
void lumoUvSaveAtomicFrom(lumoUvReq *req, const char *path, const void *data, u64 size);

double lumoTimerTick(void);
const char *lumoVersionLibUv(void);
/* FFI-END */

#ifdef __cplusplus
}
#endif
