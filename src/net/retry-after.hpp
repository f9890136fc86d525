#pragma once

#include <QByteArray>
#include <QDateTime>

// How long a Retry-After header (RFC 9110 §10.2.3) asks the client to wait, in seconds from now: a number
// of seconds, or an HTTP date in any of its three forms (RFC 9110 §5.6.7), capped at maxSeconds. -1 when
// the value is neither.
int retryAfterSeconds(const QByteArray &value, const QDateTime &now, int maxSeconds);
