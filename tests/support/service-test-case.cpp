/*
 * Sets up the fixture that the service tests share. Once per executable, it registers the donation
 * list type, points QSettings at a throw-away folder and starts libobs and the transfer runner.
 * Before each test, it starts a fresh local service and, unless told otherwise, a test browser,
 * and it deletes the token file so that no stored login is found.
 */
#include "service-test-case.hpp"

#include "net/donation-message.hpp"

#include <QFile>
#include <QTest>
#include <QList>

ServiceTestCase::ServiceTestCase(const QString &userName, Browser browser) : userName(userName), browserChoice(browser)
{
}

ServiceTestCase::~ServiceTestCase() = default;

void ServiceTestCase::initTestCase()
{
	// Queued signals that carry donation lists between threads need this type registered with Qt's
	// meta-type system.
	qRegisterMetaType<QList<DonationMessage>>();
	isolateSettings(settingsDir.path());
	runtime = std::make_unique<ObsRuntime>();
	transfers = std::make_unique<TransferRunner>();
}

void ServiceTestCase::cleanupTestCase()
{
	// Transfers still running are aborted at libcurl's next progress call.
	transfers->shutdown(60000);
	// The count is read before everything is torn down. A failing QVERIFY2 returns at once, so it
	// comes last and the resets still run.
	const int left = transfers->inFlight();
	transfers.reset();
	runtime.reset();
	QVERIFY2(left == 0, "transfers still in flight at the end of the test case");
}

void ServiceTestCase::init()
{
	service = startLocalService();
	if (!userName.isEmpty())
		service->setUserName(userName);
	if (browserChoice == Browser::With)
		browser = std::make_unique<TestBrowser>();
	QFile::remove(runtime->tokenFile());
}

void ServiceTestCase::cleanup()
{
	browser.reset();
	service.reset();
}
