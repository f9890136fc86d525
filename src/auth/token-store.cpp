// Windows's own header comes before libobs's, whose SIMD header would clash with the intrinsics it brings.
#ifdef _WIN32
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "auth/token-store.hpp"
#include "base/module-handle.hpp"
#include "base/plugin-log.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

#include <obs-module.h>

#ifdef Q_OS_WIN
#include "auth/pkce.hpp"

#include <string>
#else
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
// The save's temporary file: the token file's name, this suffix and six characters of mkstemp's.
constexpr char temporarySuffix[] = ".save-";

QByteArray fileContent(const QString &accessToken, const QString &refreshToken, const QDateTime &expiresAt)
{
	QJsonObject object;
	object.insert(QStringLiteral("access_token"), accessToken);
	object.insert(QStringLiteral("expires_at"), expiresAt.isValid() ? expiresAt.toString(Qt::ISODate) : QString());
	object.insert(QStringLiteral("refresh_token"), refreshToken);
	return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The names of the save's temporary files beside the token file at path. A "tokens.json.bak" of the
// user's own is not one of them.
QStringList temporaryFiles(const QString &path)
{
	const QFileInfo file(path);
	const QRegularExpression temporaryName(
		QStringLiteral("^%1%2[A-Za-z0-9]{6}$")
			.arg(QRegularExpression::escape(file.fileName()),
			     QRegularExpression::escape(QLatin1String(temporarySuffix))));
	const QStringList candidates = file.dir().entryList(
		{file.fileName() + QLatin1String(temporarySuffix) + QStringLiteral("*")}, QDir::Files | QDir::Hidden);
	QStringList paths;
	for (const QString &name : candidates) {
		if (temporaryName.match(name).hasMatch())
			paths.append(file.dir().filePath(name));
	}
	return paths;
}

#ifdef Q_OS_WIN
// A save opens its temporary file sharing nothing until it has written it.
bool heldBySave(const QString &temporary)
{
	const HANDLE file = CreateFileW(QDir::toNativeSeparators(temporary).toStdWString().c_str(), GENERIC_READ,
					FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
					FILE_ATTRIBUTE_NORMAL, nullptr);
	if (file == INVALID_HANDLE_VALUE)
		return GetLastError() == ERROR_SHARING_VIOLATION;
	CloseHandle(file);
	return false;
}
#else
// A save holds a lock on its temporary file from its creation until the rename (or its removal); the
// lock goes with the process, so what a crash left is free.
bool heldBySave(const QString &temporary)
{
	const int fd = ::open(QFile::encodeName(temporary).constData(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
	::close(fd);
	return held;
}
#endif

// Removes the temporary file unless a save holds it. On POSIX the check and the removal are one step
// under the file's own lock: a save that takes its lock after the check would otherwise lose its file to
// the removal (it sees its file unlinked only when that happened before its lock).
void removeUnlessHeld(const QString &temporary)
{
#ifdef Q_OS_WIN
	if (!heldBySave(temporary))
		QFile::remove(temporary);
#else
	const QByteArray name = QFile::encodeName(temporary);
	const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return;
	const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
	if (!held)
		(void)::unlink(name.constData());
	::close(fd);
#endif
}

// A save interrupted by a crash leaves its temporary file next to the token file; it holds tokens too.
// A save still under way, of this instance or of another OBS sharing the file, keeps its own: removing
// it would make that save fail and leave its newly rotated tokens in memory only.
void removeInterruptedSaves(const QString &path)
{
	for (const QString &temporary : temporaryFiles(path))
		removeUnlessHeld(temporary);
}
} // namespace

TokenStore::Draft::~Draft()
{
	drop();
}

#ifdef Q_OS_WIN
// The profile folder that holds OBS's configuration is private to the user already. The temporary file
// has the same name as elsewhere, so that the clean-up at start and at logout finds what a crash left.
bool TokenStore::Draft::write(const QString &tokenPath, const QString &accessToken, const QString &refreshToken,
			      const QDateTime &expiresAt)
{
	drop();
	const QByteArray content = fileContent(accessToken, refreshToken, expiresAt);
	HANDLE file = INVALID_HANDLE_VALUE;
	for (int attempt = 0; attempt < 16 && !tokenPath.isEmpty() && file == INVALID_HANDLE_VALUE; ++attempt) {
		temporary = tokenPath + QLatin1String(temporarySuffix) + randomString(kStateAlphabet, 6);
		file = CreateFileW(QDir::toNativeSeparators(temporary).toStdWString().c_str(), GENERIC_WRITE, 0,
				   nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
		if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
			break;
	}
	if (file == INVALID_HANDLE_VALUE) {
		plugin_log(LOG_WARNING, "Vellora: Failed to save token file");
		return false;
	}
	path = tokenPath;
	handle = reinterpret_cast<qintptr>(file);
	tokenSaveFileCreated(temporary);
	qint64 written = 0;
	while (written < content.size()) {
		DWORD step = 0;
		if (!WriteFile(file, content.constData() + written, DWORD(content.size() - written), &step, nullptr) ||
		    step == 0)
			break;
		written += step;
	}
	if (written != content.size() || !FlushFileBuffers(file)) {
		drop();
		plugin_log(LOG_WARNING, "Vellora: Failed to save token file");
		return false;
	}
	return true;
}

bool TokenStore::Draft::putInPlace()
{
	if (handle == -1)
		return false;
	// A file open without shared deletion cannot be renamed: it is closed first.
	const bool closed = CloseHandle(reinterpret_cast<HANDLE>(handle));
	handle = -1;
	const std::wstring from = QDir::toNativeSeparators(temporary).toStdWString();
	if (!closed || !MoveFileExW(from.c_str(), QDir::toNativeSeparators(path).toStdWString().c_str(),
				    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
		DeleteFileW(from.c_str());
		plugin_log(LOG_WARNING, "Vellora: Failed to save token file");
		return false;
	}
	return true;
}

void TokenStore::Draft::drop()
{
	if (handle == -1)
		return;
	CloseHandle(reinterpret_cast<HANDLE>(handle));
	handle = -1;
	DeleteFileW(QDir::toNativeSeparators(temporary).toStdWString().c_str());
}

void TokenStore::syncFolder(const QString &)
{
	// MOVEFILE_WRITE_THROUGH has flushed the rename already.
}
#else
// The file holds the streamer's credentials: the temporary file is created owner-only (mkstemp's mode
// 0600), so no other user can open it at any moment, and renamed over the old one when complete.
bool TokenStore::Draft::write(const QString &tokenPath, const QString &accessToken, const QString &refreshToken,
			      const QDateTime &expiresAt)
{
	drop();
	const QByteArray content = fileContent(accessToken, refreshToken, expiresAt);
	QByteArray name;
	int fd = -1;
	for (int attempt = 0; attempt < 16 && !tokenPath.isEmpty() && fd < 0; ++attempt) {
		name = QFile::encodeName(tokenPath) + temporarySuffix + "XXXXXX";
		fd = mkstemp(name.data());
		if (fd < 0)
			break;
		// Held from here on. A clean-up that looked in before the lock may have removed the file: then
		// it is made anew. A file system without locks leaves the file unheld, as before.
		(void)::flock(fd, LOCK_EX);
		struct stat info {};
		if (::fstat(fd, &info) != 0 || info.st_nlink == 0) {
			::close(fd);
			fd = -1;
		}
	}
	if (fd < 0) {
		plugin_log(LOG_WARNING, "Vellora: Failed to save token file");
		return false;
	}
	path = tokenPath;
	temporary = QFile::decodeName(name);
	handle = fd;
	tokenSaveFileCreated(temporary);
	qint64 written = 0;
	while (written < content.size()) {
		const ssize_t step = ::write(fd, content.constData() + written, size_t(content.size() - written));
		if (step < 0 && errno == EINTR)
			continue;
		if (step <= 0)
			break;
		written += step;
	}
	if (written != content.size() || ::fsync(fd) != 0) {
		drop();
		plugin_log(LOG_WARNING, "Vellora: Failed to save token file");
		return false;
	}
	return true;
}

bool TokenStore::Draft::putInPlace()
{
	if (handle < 0)
		return false;
	// Renamed while still held, so that no clean-up can take it between the two.
	const bool renamed =
		::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) == 0;
	if (!renamed)
		::unlink(QFile::encodeName(temporary).constData());
	const bool closed = ::close(static_cast<int>(handle)) == 0;
	handle = -1;
	if (!renamed || !closed) {
		plugin_log(LOG_WARNING, "Vellora: Failed to save token file");
		return false;
	}
	return true;
}

void TokenStore::Draft::drop()
{
	if (handle < 0)
		return;
	::unlink(QFile::encodeName(temporary).constData());
	::close(static_cast<int>(handle));
	handle = -1;
}

// The rename lives in the folder: until the folder is on disk too, a power cut can bring back the old
// file, whose refresh token the service may already have spent. Some file systems cannot sync a folder
// (EINVAL) or open one; the new file is in place all the same, so the save has succeeded.
void TokenStore::syncFolder(const QString &path)
{
	const int folder = ::open(QFile::encodeName(QFileInfo(path).path()).constData(), O_RDONLY | O_DIRECTORY);
	if (folder < 0 || ::fsync(folder) != 0)
		plugin_log(LOG_DEBUG, "Vellora: Token folder not synced: %s", std::strerror(errno));
	if (folder >= 0)
		::close(folder);
}
#endif

bool TokenStore::saveUnderWay(const QString &path)
{
	const QStringList temporaries = temporaryFiles(path);
	return std::any_of(temporaries.begin(), temporaries.end(), heldBySave);
}

bool TokenStore::readFile(const QString &path, TokenFileContent *tokens)
{
	QFile file(path);
	return !path.isEmpty() && file.open(QIODevice::ReadOnly) && parseFile(file.readAll(), tokens);
}

TokenStore::TokenStore(QObject *parent) : QObject(parent) {}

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
	// Written to a temporary file that replaces the old one only when complete, so a crash or a full
	// disk never leaves a truncated login behind.
	Draft draft;
	if (!draft.write(path, accessToken, refreshToken, expiresAt) || !draft.putInPlace())
		return false;
	syncFolder(path);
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
