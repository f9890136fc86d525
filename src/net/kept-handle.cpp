#include "net/kept-handle.hpp"

#include <QMutex>

#include <curl/curl.h>

#include <utility>

struct CurlShare::Locks {
	QMutex byData[CURL_LOCK_DATA_LAST];
};

namespace {

void lockData(CURL *, curl_lock_data data, curl_lock_access, void *locks)
{
	static_cast<CurlShare::Locks *>(locks)->byData[data].lock();
}

void unlockData(CURL *, curl_lock_data data, void *locks)
{
	static_cast<CurlShare::Locks *>(locks)->byData[data].unlock();
}

} // namespace

CurlShare::CurlShare() : locks(std::make_unique<Locks>())
{
	CURLSH *made = curl_share_init();
	if (!made)
		return;
	curl_share_setopt(made, CURLSHOPT_LOCKFUNC, lockData);
	curl_share_setopt(made, CURLSHOPT_UNLOCKFUNC, unlockData);
	curl_share_setopt(made, CURLSHOPT_USERDATA, locks.get());
	curl_share_setopt(made, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
	curl_share_setopt(made, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
	share = made;
}

CurlShare::~CurlShare()
{
	// Every handle that used the share has been cleaned up by now: each holds the share until it is gone.
	if (share)
		curl_share_cleanup(static_cast<CURLSH *>(share));
}

KeptHandle::KeptHandle(std::shared_ptr<CurlShare> share) : share(std::move(share)) {}

KeptHandle::~KeptHandle()
{
	// Closes the kept connections (a TLS one says goodbye without waiting for the peer).
	if (handle)
		curl_easy_cleanup(static_cast<CURL *>(handle));
}

void *KeptHandle::prepared()
{
	if (!handle) {
		handle = curl_easy_init();
		// A reset keeps the share, so it is set once.
		if (handle && share && share->get())
			curl_easy_setopt(static_cast<CURL *>(handle), CURLOPT_SHARE,
					 static_cast<CURLSH *>(share->get()));
		return handle;
	}
	curl_easy_reset(static_cast<CURL *>(handle));
	return handle;
}

void KeptHandle::release()
{
	if (handle)
		curl_easy_reset(static_cast<CURL *>(handle));
}
