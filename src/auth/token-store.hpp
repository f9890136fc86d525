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

	// A save in two steps, so that its slow part (writing and syncing) can run outside any lock and only
	// the rename inside one: the temporary file beside the token file, written and synced, held open
	// until it is put in place or dropped, so that no clean-up (of this instance or another) removes it
	// meanwhile. Dropped when destroyed unless put in place.
	class Draft {
	public:
		Draft() = default;
		~Draft();
		Draft(const Draft &) = delete;
		Draft &operator=(const Draft &) = delete;
		// Writes and syncs the values; false (logged) when that failed.
		bool write(const QString &path, const QString &accessToken, const QString &refreshToken,
			   const QDateTime &expiresAt);
		// Renames the draft over the token file; false (logged) when that failed, and the draft is gone.
		bool putInPlace();
		void drop();

	private:
		QString path;
		QString temporary;
		qintptr handle = -1;
	};
	// Syncs the token file's folder after a rename, so that the rename itself survives a power cut.
	static void syncFolder(const QString &path);
	// The tokens the file at path holds; false when it cannot be read or is no JSON object.
	static bool readFile(const QString &path, TokenFileContent *tokens);
	// A save of any instance is under way: one of its temporary files is held open.
	static bool saveUnderWay(const QString &path);
	void clear();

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

// Called on the saving thread with a save's temporary file the moment the save has created it, before a byte
// is written. Each executable links its own: the module's does nothing (src/plugin/token-save-point.cpp), a
// test executable's lets a test step in there (tests/support/test-links.cpp).
void tokenSaveFileCreated(const QString &temporaryPath);
