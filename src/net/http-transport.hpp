#pragma once

#include "net/http-response.hpp"

#include <cstddef>

// Performs one blocking HTTP exchange with libcurl. Call it on a worker thread only.
HttpResponse performHttpRequest(const QString &method, const QString &url, const QByteArray &body,
				const HttpHeaders &headers, RedirectRule redirects = RedirectRule::KeepScheme);

// libcurl write callback: appends the chunk to the QByteArray behind userdata.
size_t writeResponseChunk(char *data, size_t size, size_t count, void *userdata);

namespace vellora {

// While set, every running transfer is aborted at libcurl's next progress call and new ones fail at once.
// Set when the module unloads, so that no worker is still inside a transfer once OBS moves on.
void setTransfersAborted(bool aborted);
bool transfersAborted();

} // namespace vellora
