/* queue.h -- named-message queues between threads.
 *
 * A queue is a first-in, first-out list of messages guarded by its own recursive lock; it is the innermost
 * lock of the engine (audio device, emulation controller, frame buffer chain, queue) and is held only inside
 * one queue operation. Producers and consumers on different threads need nothing else.
 *
 * Names and sub-messages are copied into the message. The payload pointers `arg1` and `arg2` are allocated by
 * the sender with lumoAlloc and belong to the receiver once the message is popped; the receiver releases them
 * with lumoFree after it has handled the message. */
#pragma once
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN brx.interfaces.thread.queue */
typedef struct brxThreadQueueMessage {
    char *msg;    /* message name, owned by the message */
    char *submsg; /* optional text, owned by the message, or null */
    u32 wid;      /* engine window id the message concerns, 0 when none */
    void *arg1;   /* payload, the receiver's once popped */
    void *arg2;   /* payload, the receiver's once popped */
} brxThreadQueueMessage;

typedef struct brxThreadQueue brxThreadQueue;

brxThreadQueue *brxThreadQueueCreate(void);
/* Appends a message with copies of msg and submsg (a null submsg stays null). Returns 1, or 0 when memory ran
 * out: then nothing is queued and the payloads stay the sender's. */
u8 brxThreadQueuePush(brxThreadQueue *q, const char *msg, const char *submsg, u32 wid, void *arg1, void *arg2);
/* When the latest queued message of window wid has the same name, replaces its sub-message and payloads and
 * appends nothing: the replaced payloads are released with lumoFree (the receiver will never see them). Otherwise
 * (another message of the window queued after it, or none) appends like Push, so the window's messages keep their
 * order. Returns 1, or 0 when memory ran out (the queue is unchanged, the payloads the sender's). */
u8 brxThreadQueuePushOrUpdate(brxThreadQueue *q, const char *msg, const char *submsg, u32 wid, void *arg1,
                              void *arg2);
/* Removes the oldest message, or returns null when the queue is empty. Free it with brxThreadQueueFreeMessage. */
brxThreadQueueMessage *brxThreadQueuePop(brxThreadQueue *q);
/* Frees the name, the sub-message and the record; never the payloads. */
void brxThreadQueueFreeMessage(brxThreadQueueMessage *m);
/* 1 when a message is queued. */
u32 brxThreadQueuePending(brxThreadQueue *q);
/* Frees every queued message (not their payloads), the lock and the queue. */
void brxThreadQueueFree(brxThreadQueue *q);
/* FFI-END */

/* A file descriptor that becomes readable when a message is pushed (an eventfd: the reader drains it with read
 * before it looks at the queue and waits on it with poll beside its other descriptors), made at the first call and
 * closed with the queue; -1 when the system has none to give. */
int brxThreadQueueWakeFd(brxThreadQueue *q);

#ifdef __cplusplus
}
#endif
