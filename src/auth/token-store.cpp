// Windows's own header comes before libobs's, whose SIMD header would clash with the intrinsics it brings.
#ifdef _WIN32
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "auth/token-store.hpp"
#include "plugin/module-state.hpp"
#include "plugin/plugin-log.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <obs-module.h>

#ifdef Q_OS_WIN
#include "auth/pkce.hpp"

#include <string>
#else
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {
// The save's temporary file: the token file's name, this suffix and six characters of mkstemp's.
constexpr char temporarySuffix[] = ".save-";

std::function<void(const QString &)> temporaryFileCreatedHook;

// A save interrupted by a crash leaves its temporary file next to the token file; it holds tokens too.
// Only the names the save makes are removed: a "tokens.json.bak" of the user's own stays.
void removeInterruptedSaves(const QString &path)
{
	const QFileInfo file(path);
	const QRegularExpression temporaryName(
		QStringLiteral("^%1%2[A-Za-z0-9]{6}$")
			.arg(QRegularExpression::escape(file.fileName()),
			     QRegularExpression::escape(QLatin1String(temporarySuffix))));
	const QStringList candidates = file.dir().entryList(
		{file.fileName() + QLatin1String(temporarySuffix) + QStringLiteral("*")}, QDir::Files | QDir::Hidden);
	for (const QString &name : candidates) {
		if (temporaryName.match(name).hasMatch())
			QFile::remove(file.dir().filePath(name));
	}
}
#ifdef Q_OS_WIN
// The profile folder that holds OBS's configuration is private to the user already. The temporary file
// has the same name as elsewhere, so that the clean-up at start and at logout finds what a crash left.
bool writeOwnerOnly(const QString &path, const QByteArray &content)
{
	std::wstring temporary;
	HANDLE file = INVALID_HANDLE_VALUE;
	for (int attempt = 0; attempt < 16 && file == INVALID_HANDLE_VALUE; ++attempt) {
		temporary = QDir::toNativeSeparators(path + QLatin1String(temporarySuffix) +
						     randomString(kStateAlphabet, 6))
				    .toStdWString();
		file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
				   nullptr);
		if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
			return false;
	}
	if (file == INVALID_HANDLE_VALUE)
		return false;
	if (temporaryFileCreatedHook)
		temporaryFileCreatedHook(QString::fromStdWString(temporary));
	qint64 written = 0;
	while (written < content.size()) {
		DWORD step = 0;
		if (!WriteFile(file, content.constData() + written, DWORD(content.size() - written), &step, nullptr) ||
		    step == 0)
			break;
		written += step;
	}
	const bool complete = written == content.size() && FlushFileBuffers(file);
	const bool closed = CloseHandle(file);
	if (!complete || !closed ||
	    !MoveFileExW(temporary.c_str(), QDir::toNativeSeparators(path).toStdWString().c_str(),
			 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
		DeleteFileW(temporary.c_str());
		return false;
	}
	return true;
}
#else
// The file holds the streamer's credentials: the temporary file is created owner-only (mkstemp's mode
// 0600), so no other user can open it at any moment, and renamed over the old one when complete.
bool writeOwnerOnly(const QString &path, const QByteArray &content)
{
	QByteArray temporary = QFile::encodeName(path) + temporarySuffix + "XXXXXX";
	const int fd = mkstemp(temporary.data());
	if (fd < 0)
		return false;
	if (temporaryFileCreatedHook)
		temporaryFileCreatedHook(QFile::decodeName(temporary));
	qint64 written = 0;
	while (written < content.size()) {
		const ssize_t step = ::write(fd, content.constData() + written, size_t(content.size() - written));
		if (step < 0 && errno == EINTR)
			continue;
		if (step <= 0)
			break;
		written += step;
	}
	const bool complete = written == content.size() && ::fsync(fd) == 0;
	const bool closed = ::close(fd) == 0;
	if (!complete || !closed || ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
		::unlink(temporary.constData());
		return false;
	}
	// The rename lives in the folder: until the folder is on disk too, a power cut can bring back the
	// old file, whose refresh token the service may already have spent. Some file systems cannot sync a
	// folder (EINVAL) or open one; the new file is in place all the same, so the save has succeeded.
	const int folder = ::open(QFile::encodeName(QFileInfo(path).path()).constData(), O_RDONLY | O_DIRECTORY);
	if (folder < 0 || ::fsync(folder) != 0)
		plugin_log(LOG_DEBUG, "Vellora: Token folder not synced: %s", std::strerror(errno));
	if (folder >= 0)
		::close(folder);
	return true;
}
#endif
} // namespace

TokenStore::TokenStore(QObject *parent) : QObject(parent) {}

void TokenStore::setTemporaryFileCreatedHook(std::function<void(const QString &path)> hook)
{
	temporaryFileCreatedHook = std::move(hook);
}

QString TokenStore::tokenFilePath() const
{
	QString path;
	obs_module_t *module = moduleHandle();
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

bool TokenStore::save()
{
	return writeFile(tokenFilePath(), accessToken_, refreshToken_, expiresAt_);
}

bool TokenStore::writeFile(const QString &path, const QString &accessToken, const QString &refreshToken,
			   const QDateTime &expiresAt)
{
	QJsonObject object;
	object.insert(QStringLiteral("access_token"), accessToken);
	object.insert(QStringLiteral("expires_at"), expiresAt.isValid() ? expiresAt.toString(Qt::ISODate) : QString());
	object.insert(QStringLiteral("refresh_token"), refreshToken);
	const QByteArray content = QJsonDocument(object).toJson(QJsonDocument::Compact);

	// Written to a temporary file that replaces the old one only when complete, so a crash or a full
	// disk never leaves a truncated login behind.
	if (path.isEmpty() || !writeOwnerOnly(path, content)) {
		plugin_log(LOG_WARNING, "Vellora: Failed to save token file");
		return false;
	}
	plugin_log(LOG_INFO, "Vellora: Tokens saved");
	return true;
}

void TokenStore::clear()
{
	accessToken_.clear();
	refreshToken_.clear();
	expiresAt_ = QDateTime();
	const QString path = tokenFilePath();
	if (!path.isEmpty()) {
		QFile file(path);
		// A file left in place would log the streamer back in at the next start: emptied, it loads as
		// no login.
		if (file.exists() && !file.remove()) {
			if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
				file.close();
				plugin_log(LOG_WARNING, "Vellora: Failed to delete token file; emptied it instead");
			} else {
				plugin_log(LOG_WARNING, "Vellora: Failed to delete or empty token file: the login may "
							"come back at the next start");
			}
		}
		removeInterruptedSaves(path);
	}
	plugin_log(LOG_INFO, "Vellora: Tokens cleared");
}
