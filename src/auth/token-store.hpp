#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>

// The three values of a token file; members missing or not strings read as empty.
struct TokenFileContent {
	QString accessToken;
	QString refreshToken;
	QString expiresAt;
};

// Keeps the streamer's tokens in "tokens.json" in the module's configuration folder.
class TokenStore : public QObject {
	Q_OBJECT

public:
	explicit TokenStore(QObject *parent = nullptr);

	QString tokenFilePath() const;
	// Reads a token file's bytes; false when they are not a JSON object.
	static bool parseFile(const QByteArray &content, TokenFileContent *tokens);
	void load();
	// False when the file could not be written; the old file, if any, is then left as it was.
	bool save();
	// What save() does, for any thread: writes these values to the token file at path, whole and
	// owner-only, and logs the outcome.
	static bool writeFile(const QString &path, const QString &accessToken, const QString &refreshToken,
			      const QDateTime &expiresAt);
	void clear();
	// For tests: called with the temporary file's path the moment the save has created it, before a
	// byte is written (nothing is called when unset).
	static void setTemporaryFileCreatedHook(std::function<void(const QString &path)> hook);

	QString accessToken() const { return accessToken_; }
	QString refreshToken() const { return refreshToken_; }
	QDateTime expiresAt() const { return expiresAt_; }
	void setAccessToken(const QString &token) { accessToken_ = token; }
	void setRefreshToken(const QString &token) { refreshToken_ = token; }
	void setExpiresAt(const QDateTime &expiresAt) { expiresAt_ = expiresAt; }

private:
	QString accessToken_;
	QString refreshToken_;
	QDateTime expiresAt_;
};
