#pragma once

#include "net/http-response.hpp"

#include <cstddef>

// Performs one blocking HTTP exchange with libcurl. Call it on a worker thread only.
HttpResponse performHttpRequest(const QString &method, const QString &url, const QByteArray &body,
				const HttpHeaders &headers, RedirectRule redirects = RedirectRule::KeepScheme);

// The most body bytes a response may bring: a reply beyond it fails instead of filling OBS's memory.
constexpr qsizetype kMaxResponseBodyBytes = 16 * 1024 * 1024;

// libcurl write callback: appends the chunk to the QByteArray behind userdata; refuses it (which ends
// the transfer) when the body would grow beyond kMaxResponseBodyBytes.
size_t writeResponseChunk(char *data, size_t size, size_t count, void *userdata);

// While set, every running transfer is aborted at libcurl's next progress call and new ones fail at once.
// Set when the module unloads, so that no worker is still inside a transfer once OBS moves on. Transfers
// that must finish (see FinishingTransfer) go on until abortFinishingTransfers() is called too; clearing
// the flag clears that as well.
void setTransfersAborted(bool aborted);
void abortFinishingTransfers();

// Marks the transfers made on the calling thread, while it exists, as ones whose answer must not be lost
// (a refresh grant: the service may already have spent the old refresh token).
class FinishingTransfer {
public:
	FinishingTransfer();
	~FinishingTransfer();
	FinishingTransfer(const FinishingTransfer &) = delete;
	FinishingTransfer &operator=(const FinishingTransfer &) = delete;
};
