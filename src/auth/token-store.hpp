#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

// Keeps the streamer's tokens in "tokens.json" in the module's configuration folder.
class TokenStore : public QObject {
	Q_OBJECT

public:
	explicit TokenStore(QObject *parent = nullptr);

	QString tokenFilePath() const;
	void load();
	void save();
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
