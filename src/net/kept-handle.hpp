#pragma once

#include <memory>

class CurlShare;

// A libcurl easy handle kept from one transfer to the next (one transfer at a time). libcurl keeps a handle's
// live connections, TLS session IDs and resolved names across curl_easy_reset, so the next request to the
// same host goes out on the warm connection: one round trip instead of three (connect, TLS handshake,
// request) with a far service, and no handshake for the service to pay at every poll.
//
// Names and TLS sessions are also shared between the handles, through one CurlShare, so that a handle's
// first connection resumes a session another handle made. Connections themselves are not: libcurl's shared
// connection cache is not safe for handles running in concurrent threads, so each handle keeps its own.
class KeptHandle {
public:
	// share may be null: the handle then keeps only its own connections, names and sessions.
	explicit KeptHandle(std::shared_ptr<CurlShare> share);
	~KeptHandle();
	KeptHandle(const KeptHandle &) = delete;
	KeptHandle &operator=(const KeptHandle &) = delete;

	// The handle with every option back at libcurl's default (its share kept), ready for one transfer;
	// null when libcurl could not make one.
	void *prepared();
	// Clears what the last transfer pointed the handle at (its header list, body and callbacks' data, all
	// freed after it), keeping its connections.
	void release();

private:
	// Declared first, destroyed last: the share outlives the handle that uses it.
	std::shared_ptr<CurlShare> share;
	void *handle = nullptr;
};

// The names and TLS sessions that the kept handles share, behind libcurl's share interface with a lock
// for each kind of data (libcurl asks for them from any thread).
class CurlShare {
public:
	CurlShare();
	~CurlShare();
	CurlShare(const CurlShare &) = delete;
	CurlShare &operator=(const CurlShare &) = delete;

	void *get() const { return share; }

	// One mutex for each kind of data libcurl locks.
	struct Locks;

private:
	std::unique_ptr<Locks> locks;
	void *share = nullptr;
};
