#include "test-support.hpp"
#include "plugin/module-state.hpp"
#include "local-vellora-service.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <QMutexLocker>
#include <QProcess>
#include <QSettings>

#include <obs.h>
#include <util/base.h>

#include <cstdio>

#include <signal.h>
#include <sys/prctl.h>

namespace testsupport {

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

ObsRuntime::ObsRuntime() : configPath_(configDir_.path())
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
	vellora::setModuleHandle(module_);
}

ObsRuntime::~ObsRuntime()
{
	// libobs is left running until the process ends: shutting it down without video and audio set up
	// is not supported by every libobs version.
	vellora::setModuleHandle(nullptr);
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

void isolateSettings(const QString &directory)
{
	QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, directory);
	QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, directory);
}

} // namespace testsupport
