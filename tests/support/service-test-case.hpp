#pragma once

#include "local-vellora-service.hpp"
#include "test-browser.hpp"
#include "test-support.hpp"

#include "net/transfer-runner.hpp"

#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// The set-up that the tests talking to the local service share, as their base class: for the whole
// executable, real libobs with a throw-away module folder and QSettings in a throw-away folder; for each
// test, a fresh local service, no stored login and (unless told otherwise) a test browser. A test class
// that needs more declares its own init() or cleanup() and calls this class's one first (or last).
class ServiceTestCase : public QObject {
	Q_OBJECT

protected:
	enum class Browser { With, Without };
	// userName: what the service reports as the logged-in user; empty keeps its own.
	explicit ServiceTestCase(const QString &userName = QString(), Browser browser = Browser::With);
	~ServiceTestCase() override;

protected Q_SLOTS:
	void initTestCase();
	void cleanupTestCase();
	void init();
	void cleanup();

protected:
	std::unique_ptr<ObsRuntime> runtime;
	std::unique_ptr<LocalVelloraService> service;
	std::unique_ptr<TestBrowser> browser;
	// The executable's transfers, as the module's load makes them; ended when its last test has run.
	std::unique_ptr<TransferRunner> transfers;

	// Waits until this fixture's transfers have settled (see ::waitUntilSettled).
	bool waitUntilSettled(int timeoutMs = 20000) { return ::waitUntilSettled(*transfers, timeoutMs); }

private:
	QTemporaryDir settingsDir;
	QString userName;
	Browser browserChoice;
};
