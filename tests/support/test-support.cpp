#include "test-support.hpp"
#include "plugin/module-state.hpp"

#include <QMutexLocker>
#include <QProcess>
#include <QSettings>

#include <obs.h>
#include <util/base.h>

#include <cstdio>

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

ObsRuntime::ObsRuntime()
{
	// libobs on Linux opens an X display at start-up: give it a private one when there is none.
	if (qEnvironmentVariableIsEmpty("DISPLAY")) {
		xserver_ = new QProcess;
		xserver_->start(QStringLiteral("Xvfb"),
				{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
				 QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
				 QStringLiteral("640x480x24")});
		if (!xserver_->waitForReadyRead(10000))
			qFatal("Xvfb did not start: %s", qPrintable(xserver_->errorString()));
		const QByteArray display = xserver_->readLine().trimmed();
		qputenv("DISPLAY", ":" + display);
	}
	if (!obs_initialized())
		if (!obs_startup("en-US", configDir_.path().toUtf8().constData(), nullptr))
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
	if (xserver_) {
		xserver_->terminate();
		xserver_->waitForFinished(3000);
		delete xserver_;
	}
}

QString ObsRuntime::tokenFile() const
{
	return configDir_.path() + QStringLiteral("/vellora-obs-plugin/tokens.json");
}

void isolateSettings(const QString &directory)
{
	QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, directory);
	QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, directory);
}

} // namespace testsupport
