#include "service-test-case.hpp"

#include "net/donation-message.hpp"

#include <QFile>
#include <QList>

ServiceTestCase::ServiceTestCase(const QString &userName, Browser browser) : userName(userName), browserChoice(browser)
{
}

ServiceTestCase::~ServiceTestCase() = default;

void ServiceTestCase::initTestCase()
{
	qRegisterMetaType<QList<DonationMessage>>();
	isolateSettings(settingsDir.path());
	runtime = std::make_unique<ObsRuntime>();
}

void ServiceTestCase::cleanupTestCase()
{
	runtime.reset();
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
