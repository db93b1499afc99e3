/* qb_stream.h -- byte streams of the package's markup and stream library
 * (stand-in): outgoing TCP connections.  Plain C.
 *
 * Ownership: a stream from QB_stream_open belongs to the caller and is
 * released with QB_stream_closenow.
 */
#ifndef KOVA_QB_STREAM_H
#define KOVA_QB_STREAM_H

/* What this header declares is the library's interface; everything else
 * the library holds stays internal. */
#ifndef KOVA_EXPORT
#define KOVA_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QB_stream QB_stream;

/* Open the stream `name` in `mode`.  Supported: "tcp:HOST:PORT" with mode
 * "w", a connection to HOST (a name or numeric address; an IPv6 address
 * in brackets) on PORT (1..65535).  The connection is started without
 * waiting; QB_stream_writecheck tells when it is up.  NULL on a bad name,
 * an unknown mode, a host that does not resolve, or an immediate refusal. */
KOVA_EXPORT QB_stream *QB_stream_open(const char *name, const char *mode);

/* Wait at most `msec` milliseconds (0: do not wait; negative: wait as
 * long as it takes) for the stream to take data.  Returns 1 when it can,
 * 0 when the time ran out, -1 when the stream is NULL, failed or closed. */
KOVA_EXPORT int QB_stream_writecheck(QB_stream *qs, int msec);

/* Send `nbytes` bytes of `buf`, waiting as needed.  Returns the count
 * sent, or -1 on a NULL or failed stream (it is then marked failed). */
KOVA_EXPORT int QB_stream_write(QB_stream *qs, const void *buf, int nbytes);

/* Close the connection at once and release the stream.  NULL is ignored. */
KOVA_EXPORT void QB_stream_closenow(QB_stream *qs);

/* Pause for `msec` milliseconds (nothing for 0 or less). */
KOVA_EXPORT void QB_sleep(int msec);

#ifdef __cplusplus
}
#endif
#endif
