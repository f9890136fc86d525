// The first bytes a browser (or anything else) sends to the loopback listener: the page chosen, the
// code and state taken, and the answer built from them.
#include "auth/oauth-pages.hpp"
#include "auth/oauth-request.hpp"
#include "fuzz-support.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	silenceObsLog();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const QByteArray request(reinterpret_cast<const char *>(data), static_cast<int>(size));
	const OAuthCallback callback = readOAuthCallback(request);
	if (!callback.isGet)
		return 0;
	const QByteArray response = oauthResponse(callback);
	const int split = response.indexOf("\r\n\r\n");
	FUZZ_CHECK(split > 0);
	const QByteArray page = response.mid(split + 4);
	FUZZ_CHECK(response.left(split).contains("\r\nContent-Length: " + QByteArray::number(page.size()) + "\r\n"));
	// The redirect's text never adds markup to the page.
	static const int successTags = oauthSuccessPage().count(QLatin1Char('<'));
	static const int errorTags = oauthErrorPage(QString()).count(QLatin1Char('<'));
	const int tags = QString::fromUtf8(page).count(QLatin1Char('<'));
	FUZZ_CHECK(tags == successTags || tags == errorTags);
	return 0;
}
