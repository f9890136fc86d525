#include "test-main.hpp"
#include "test-support.hpp"
#include "base/module-handle.hpp"
#include "net/transfer-runner.hpp"
#include "local-vellora-service.hpp"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <QMutexLocker>
#include <QProcess>
#include <QSettings>
#include <QThreadPool>

#include <obs.h>
#include <util/base.h>

#include <algorithm>
#include <cstdio>

#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

LogCapture::LogCapture()
{
	base_set_log_handler(&LogCapture::handle, this);
}

LogCapture::~LogCapture()
{
	base_set_log_handler(nullptr, nullptr);
}

void LogCapture::handle(int level, const char *format, va_list args, void *param)
{
	char text[8192];
	vsnprintf(text, sizeof(text), format, args);
	auto *self = static_cast<LogCapture *>(param);
	QMutexLocker lock(&self->mutex);
	self->entries.append({level, QString::fromUtf8(text)});
}

QStringList LogCapture::lines() const
{
	QMutexLocker lock(&mutex);
	QStringList result;
	for (const auto &entry : entries)
		result.append(entry.second);
	return result;
}

QStringList LogCapture::matching(const QString &text) const
{
	return lines().filter(text);
}

QStringList LogCapture::atLevel(int level) const
{
	QMutexLocker lock(&mutex);
	QStringList result;
	for (const auto &entry : entries) {
		if (entry.first == level)
			result.append(entry.second);
	}
	return result;
}

void LogCapture::clear()
{
	QMutexLocker lock(&mutex);
	entries.clear();
}

namespace {

// An X server that lives exactly as long as this process: libobs keeps using the display until exit.
class PrivateXServer : public QProcess {
public:
	PrivateXServer()
	{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
		setChildProcessModifier([]() { prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
	}

protected:
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
	void setupChildProcess() override
	{
		prctl(PR_SET_PDEATHSIG, SIGTERM);
	}
#endif
};

PrivateXServer *xserver = nullptr;

void ensureDisplay()
{
	if (!qEnvironmentVariableIsEmpty("DISPLAY"))
		return;
	xserver = new PrivateXServer;
	xserver->start(QStringLiteral("Xvfb"),
		       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
			QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
			QStringLiteral("640x480x24")});
	if (!xserver->waitForReadyRead(10000))
		qFatal("Xvfb did not start: %s", qPrintable(xserver->errorString()));
	const QByteArray display = xserver->readLine().trimmed();
	qputenv("DISPLAY", ":" + display);
}

} // namespace

ObsRuntime::ObsRuntime() : configDir_(std::make_unique<QTemporaryDir>()), configPath_(configDir_->path())
{
	start();
}

ObsRuntime::ObsRuntime(const QString &configDir) : configPath_(configDir)
{
	start();
}

void ObsRuntime::start()
{
	// libobs on Linux opens an X display at start-up: give it a private one when there is none.
	ensureDisplay();
	if (!obs_initialized() && !obs_startup("en-US", configPath_.toUtf8().constData(), nullptr))
		qFatal("libobs did not start");
	const int opened = obs_open_module(&module_, VELLORA_MODULE_HOST_PATH, VELLORA_MODULE_HOST_DATA);
	if (opened != MODULE_SUCCESS)
		qFatal("Cannot open the helper module %s (%d)", VELLORA_MODULE_HOST_PATH, opened);
	setModuleHandle(module_);
}

ObsRuntime::~ObsRuntime()
{
	// libobs is left running until the process ends: shutting it down without video and audio set up
	// is not supported by every libobs version.
	setModuleHandle(nullptr);
}

QString ObsRuntime::tokenFile() const
{
	return configPath_ + QStringLiteral("/vellora-obs-plugin/tokens.json");
}

std::unique_ptr<LocalVelloraService> startLocalService()
{
	auto service = std::make_unique<LocalVelloraService>();
	if (!service->start())
		qFatal("The local Vellora service did not start");
	pointServiceAt(service->oauthBaseUrl(), service->baseUrl());
	return service;
}

QPair<QString, QString> storeLogin(LocalVelloraService &service, const QString &tokenFile)
{
	const auto pair = service.issueTokens();
	QDir().mkpath(QFileInfo(tokenFile).path());
	QFile file(tokenFile);
	if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
		file.write(QJsonDocument(QJsonObject{{QStringLiteral("access_token"), pair.first},
						     {QStringLiteral("expires_at"), QString()},
						     {QStringLiteral("refresh_token"), pair.second}})
				   .toJson(QJsonDocument::Compact));
	return pair;
}

QByteArray readFileBytes(const QString &path)
{
	QFile file(path);
	return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool waitUntilSettled(const TransferRunner &transfers, int timeoutMs)
{
	QElapsedTimer clock;
	clock.start();
	for (;;) {
		const qint64 left = timeoutMs - clock.elapsed();
		if (left <= 0 ||
		    !QTest::qWaitFor([&transfers]() { return transfers.inFlight() == 0; }, static_cast<int>(left)))
			return false;
		// A worker posts its outcome before it counts itself done: deliver what is queued, which may
		// start more transfers.
		QCoreApplication::sendPostedEvents();
		QCoreApplication::processEvents();
		if (transfers.inFlight() == 0)
			return true;
	}
}

namespace {

// Names of this process's threads other than the calling one, from /proc.
QStringList otherThreads()
{
	QStringList names;
	const QString self = QString::number(gettid());
	const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
	for (const QString &task : tasks) {
		if (task == self)
			continue;
		QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
		if (comm.open(QIODevice::ReadOnly))
			names.append(QString::fromUtf8(comm.readAll().trimmed()));
	}
	return names;
}

// Threads that Qt started for this process: the global pool's and those of QThread objects.
QStringList qtThreads()
{
	QStringList names = otherThreads();
	names.erase(std::remove_if(names.begin(), names.end(),
				   [](const QString &name) {
					   return !name.startsWith(QLatin1String("Thread (pooled)")) &&
						  !name.startsWith(QLatin1String("local-vellora")) &&
						  !name.startsWith(QLatin1String("QThread"));
				   }),
		    names.end());
	return names;
}

} // namespace

int finishTestProcess(int status)
{
	// The fixtures have ended their transfers by now (their own TransferRunner's shutdown).
	QThreadPool *pool = QThreadPool::globalInstance();
	if (!pool->waitForDone(60000)) {
		std::fprintf(stderr, "FAIL: pool threads still busy at the end of the test process\n");
		return 1;
	}
	// waitForDone() has joined and deleted the pool's QThread objects, but QThread::wait() returns
	// before the thread itself has ended: its last step, releasing its per-thread data, runs after.
	// The process must not exit in between, or that data is still held by a thread that never ends.
	if (qEnvironmentVariableIsSet("VELLORA_LIST_THREADS"))
		std::fprintf(stderr, "Qt threads right after the pool's waitForDone: %s\n",
			     qPrintable(qtThreads().join(QStringLiteral(", "))));
	QStringList left;
	if (!QTest::qWaitFor([&left]() { return (left = qtThreads()).isEmpty(); }, 20000)) {
		std::fprintf(stderr, "FAIL: threads still running at the end of the test process: %s\n",
			     qPrintable(left.join(QStringLiteral(", "))));
		return 1;
	}
	if (qEnvironmentVariableIsSet("VELLORA_LIST_THREADS"))
		std::fprintf(stderr, "threads at exit: %s\n", qPrintable(otherThreads().join(QStringLiteral(", "))));
	return status;
}

namespace {
// CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH and CAP_FOWNER: what lets root past a file's or folder's mode.
constexpr __u32 permissionOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

// Capabilities belong to a thread: the raw system calls change only the calling one.
bool setEffectiveOverrides(bool enabled)
{
	__user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
	__user_cap_data_struct data[2]{};
	if (syscall(SYS_capget, &header, data) != 0)
		return false;
	if (enabled)
		data[0].effective |= permissionOverrides & data[0].permitted;
	else
		data[0].effective &= ~permissionOverrides;
	return syscall(SYS_capset, &header, data) == 0;
}
} // namespace

FilePermissionsEnforced::FilePermissionsEnforced()
{
	if (geteuid() == 0)
		dropped = setEffectiveOverrides(false);
}

FilePermissionsEnforced::~FilePermissionsEnforced()
{
	if (dropped)
		setEffectiveOverrides(true);
}

void isolateSettings(const QString &directory)
{
	QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, directory);
	QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, directory);
}
