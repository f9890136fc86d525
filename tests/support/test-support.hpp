#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <obs-module.h>

#include <functional>
#include <memory>

class LocalVelloraService;
class TransferRunner;

// Points this executable's copy of the code at a service.
void pointServiceAt(const QString &oauthBaseUrl, const QString &apiBaseUrl);
// Runs step (on the saving thread) each time a token save has created its temporary file, before it writes a
// byte; an empty step stops that, once the steps running have ended.
void onTokenSaveFileCreated(std::function<void(const QString &temporaryPath)> step);

// Collects every line written to libobs's log, through libobs's own log handler.
class LogCapture {
public:
	LogCapture();
	~LogCapture();
	QStringList lines() const;
	// Lines that contain the text.
	QStringList matching(const QString &text) const;
	bool contains(const QString &text) const { return !matching(text).isEmpty(); }
	// Lines at exactly this libobs level.
	QStringList atLevel(int level) const;
	QString all() const { return lines().join(QLatin1Char('\n')); }
	void clear();

private:
	static void handle(int level, const char *format, va_list args, void *param);
	mutable QMutex mutex;
	QList<QPair<int, QString>> entries;
};

// Real libobs started with a throw-away module configuration folder and the helper module opened under
// the plugin's name, handed to this executable's module state.
class ObsRuntime {
public:
	ObsRuntime();
	// Uses the given module configuration folder instead of a throw-away one.
	explicit ObsRuntime(const QString &configDir);
	~ObsRuntime();
	obs_module_t *module() const { return module_; }
	QString configDir() const { return configPath_; }
	// Where tokens.json lives for the module.
	QString tokenFile() const;

private:
	void start();
	// Only when no folder was given: a process killed in a test never removes what it made.
	std::unique_ptr<QTemporaryDir> configDir_;
	QString configPath_;
	obs_module_t *module_ = nullptr;
};

// The local service on a free port of 127.0.0.1, with this executable's copy of the code pointed at it.
std::unique_ptr<LocalVelloraService> startLocalService();

// Writes a live login of the service as the token file, as an earlier run of OBS would have left it.
// Returns the access and refresh token.
QPair<QString, QString> storeLogin(LocalVelloraService &service, const QString &tokenFile);

// Waits until no transfer of transfers is in flight and every outcome has reached its receiver, so that
// whatever an action set off has happened. False when that takes longer than the timeout.
bool waitUntilSettled(const TransferRunner &transfers, int timeoutMs = 20000);

// The file's bytes; empty when it cannot be read.
QByteArray readFileBytes(const QString &path);

// Like QTRY_VERIFY, without its 10 to 50 ms steps between turns: for loops of many short rounds, and for a
// moment that a slowed save lasts.
template <typename Predicate>
bool waitUntil(Predicate done, int timeoutMs = 10000)
{
	QElapsedTimer clock;
	clock.start();
	while (!done()) {
		if (clock.elapsed() > timeoutMs)
			return false;
		QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
		QThread::usleep(200);
	}
	return true;
}

// A test that cannot run here (a port it needs is taken) is skipped on a developer's machine and fails
// in CI, where skipping would hide that it never ran.
#define VELLORA_SKIP_OR_FAIL_IN_CI(reason)                                                                             \
	do {                                                                                                           \
		if (!qEnvironmentVariableIsEmpty("CI"))                                                                \
			QFAIL(reason);                                                                                 \
		QSKIP(reason);                                                                                         \
	} while (false)

// While it lives, file permissions bind this thread as they bind an ordinary user, also when the tests run
// as root: the capabilities that override them leave the thread's effective set, and come back after.
class FilePermissionsEnforced {
public:
	FilePermissionsEnforced();
	~FilePermissionsEnforced();
	FilePermissionsEnforced(const FilePermissionsEnforced &) = delete;
	FilePermissionsEnforced &operator=(const FilePermissionsEnforced &) = delete;

private:
	bool dropped = false;
};

// Sends QSettings to a throw-away folder, so no test reads or writes the developer's real settings.
void isolateSettings(const QString &directory);
