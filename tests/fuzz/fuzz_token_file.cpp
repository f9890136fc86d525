// The token file as it may be found on disk: truncated, edited, or not JSON at all.
#include "auth/token-store.hpp"
#include "fuzz-support.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	silenceObsLog();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const QByteArray content(reinterpret_cast<const char *>(data), static_cast<int>(size));
	TokenFileContent tokens;
	if (TokenStore::parseFile(content, &tokens)) {
		(void)QDateTime::fromString(tokens.expiresAt, Qt::ISODate);
	} else {
		FUZZ_CHECK(tokens.accessToken.isEmpty() && tokens.refreshToken.isEmpty());
	}
	return 0;
}
