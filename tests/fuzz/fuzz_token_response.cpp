// Token endpoint answers: what is read from them, and what of them may reach the log.
#include "auth/token-response.hpp"
#include "fuzz-support.hpp"

#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	silenceObsLog();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const QByteArray body(reinterpret_cast<const char *>(data), static_cast<int>(size));
	const TokenResponse response = readTokenResponse(body);
	const QByteArray logged = maskedTokenResponse(body);
	// Whatever the answer held under the token members is replaced in the logged text.
	const QJsonObject masked = QJsonDocument::fromJson(logged).object();
	if (!response.accessToken.isEmpty())
		FUZZ_CHECK(masked.value(QLatin1String("access_token")).toString() == QLatin1String("***"));
	if (!response.refreshToken.isEmpty())
		FUZZ_CHECK(masked.value(QLatin1String("refresh_token")).toString() == QLatin1String("***"));
	if (!response.isObject)
		FUZZ_CHECK(!logged.contains('{'));
	return 0;
}
