#include "auth/token-store.hpp"
#include "plugin/module-state.hpp"
#include "plugin/plugin-log.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <obs-module.h>

namespace {
// A save interrupted by a crash leaves its temporary file next to the token file; it holds tokens too.
void removeInterruptedSaves(const QString &path)
{
	const QFileInfo file(path);
	const QStringList leftovers =
		file.dir().entryList({file.fileName() + QStringLiteral(".*")}, QDir::Files | QDir::Hidden);
	for (const QString &name : leftovers)
		QFile::remove(file.dir().filePath(name));
}
} // namespace

TokenStore::TokenStore(QObject *parent) : QObject(parent) {}

QString TokenStore::tokenFilePath() const
{
	QString path;
	obs_module_t *module = vellora::moduleHandle();
	if (char *configPath = module ? obs_module_get_config_path(module, "tokens.json") : nullptr) {
		path = QString::fromUtf8(configPath);
		bfree(configPath);
	}
	if (path.isEmpty())
		return path;
	QDir directory = QFileInfo(path).dir();
	if (!directory.exists())
		directory.mkpath(QStringLiteral("."));
	return path;
}

void TokenStore::load()
{
	const QString path = tokenFilePath();
	if (path.isEmpty())
		return;
	removeInterruptedSaves(path);
	if (!QFile::exists(path))
		return;

	QFile file(path);
	if (!file.open(QIODevice::ReadOnly)) {
		plugin_log(LOG_WARNING, "Vellora: Failed to open token file");
		return;
	}
	const QByteArray content = file.readAll();
	file.close();

	TokenFileContent tokens;
	if (!parseFile(content, &tokens))
		return;
	accessToken_ = tokens.accessToken;
	refreshToken_ = tokens.refreshToken;
	if (!tokens.expiresAt.isEmpty())
		expiresAt_ = QDateTime::fromString(tokens.expiresAt, Qt::ISODate);
	plugin_log(LOG_INFO, "Vellora: Tokens loaded");
}

bool TokenStore::parseFile(const QByteArray &content, TokenFileContent *tokens)
{
	const QJsonDocument document = QJsonDocument::fromJson(content);
	if (!document.isObject())
		return false;
	const QJsonObject object = document.object();
	tokens->accessToken = object.value(QLatin1String("access_token")).toString();
	tokens->refreshToken = object.value(QLatin1String("refresh_token")).toString();
	tokens->expiresAt = object.value(QLatin1String("expires_at")).toString();
	return true;
}

void TokenStore::save()
{
	const QString path = tokenFilePath();
	QJsonObject object;
	object.insert(QStringLiteral("access_token"), accessToken_);
	object.insert(QStringLiteral("expires_at"),
		      expiresAt_.isValid() ? expiresAt_.toString(Qt::ISODate) : QString());
	object.insert(QStringLiteral("refresh_token"), refreshToken_);

	// Written to a temporary file that replaces the old one only when complete, so a crash or a full
	// disk never leaves a truncated login behind. Owner-only: the file holds the streamer's credentials.
	// Unbuffered, so that a short write shows in write()'s result and the old file is kept.
	QSaveFile file(path);
	if (path.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
		plugin_log(LOG_WARNING, "Vellora: Failed to save token file");
		return;
	}
	file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
	const QByteArray content = QJsonDocument(object).toJson(QJsonDocument::Compact);
	if (file.write(content) != content.size())
		file.cancelWriting();
	if (!file.commit()) {
		plugin_log(LOG_WARNING, "Vellora: Failed to save token file");
		return;
	}
	plugin_log(LOG_INFO, "Vellora: Tokens saved");
}

void TokenStore::clear()
{
	accessToken_.clear();
	refreshToken_.clear();
	expiresAt_ = QDateTime();
	const QString path = tokenFilePath();
	if (!path.isEmpty()) {
		QFile::remove(path);
		removeInterruptedSaves(path);
	}
	plugin_log(LOG_INFO, "Vellora: Tokens cleared");
}
