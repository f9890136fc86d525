#pragma once

#include "net/http-response.hpp"

#include <functional>

class KeptHandle;

// Tells a transfer whether to stop now. It is asked before each request goes out and at each of libcurl's
// progress calls, on the transfer's own thread; an empty one never stops the transfer.
using StopCheck = std::function<bool()>;

// Performs one blocking HTTP exchange with libcurl. Call it on a worker thread only. Once shouldStop says
// so, the exchange ends with libcurl's abort error; it fails at once if shouldStop says so before it starts.
// With a kept handle (the calling thread's own), the exchange goes out on a connection the handle kept
// from an earlier one to the same host, when there is one, and leaves its connection open for the next.
HttpResponse performHttpRequest(const QString &method, const QString &url, const QByteArray &body,
				const HttpHeaders &headers, RedirectRule redirects = RedirectRule::KeepScheme,
				const StopCheck &shouldStop = StopCheck(), KeptHandle *kept = nullptr);

// The most body bytes a response may bring: a reply beyond it fails instead of filling OBS's memory.
constexpr qsizetype kMaxResponseBodyBytes = 16 * 1024 * 1024;
