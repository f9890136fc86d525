// Test executables link this instead of what the module links: their own service addresses, so each can
// point its own copy of the code at a local service, and a token save's test point that a test can step into.
#include "auth/token-store.hpp"
#include "base/service-urls.hpp"
#include "test-support.hpp"

#include <QReadWriteLock>

namespace {
QString oauthBase = QStringLiteral("http://127.0.0.1:9/oauth");
QString apiBase = QStringLiteral("http://127.0.0.1:9");

// Steps run under the read side, so that a new step (or none) is set only once no step is running: a test's
// step may use the test's own stack, gone once the test has set another.
QReadWriteLock saveFileCreatedLock;
std::function<void(const QString &)> saveFileCreated;
} // namespace

void tokenSaveFileCreated(const QString &temporaryPath)
{
	QReadLocker lock(&saveFileCreatedLock);
	if (saveFileCreated)
		saveFileCreated(temporaryPath);
}

void onTokenSaveFileCreated(std::function<void(const QString &)> step)
{
	QWriteLocker lock(&saveFileCreatedLock);
	saveFileCreated = std::move(step);
}

const QString &oauthBaseUrl()
{
	return oauthBase;
}

const QString &apiBaseUrl()
{
	return apiBase;
}

void pointServiceAt(const QString &oauthBaseUrl, const QString &apiBaseUrl)
{
	oauthBase = oauthBaseUrl;
	apiBase = apiBaseUrl;
}
