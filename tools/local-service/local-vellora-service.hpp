#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include "service-listener.hpp"

#include <functional>

class QTcpSocket;
class QThread;

// A local stand-in for the Vellora service: a strict OAuth 2.0 authorization server with PKCE and the
// REST API, on 127.0.0.1, over plain HTTP or behind TLS, served from a thread of its own so that blocking
// clients in the calling thread work against it. Every public method is thread-safe.
//
// It speaks HTTP/1.1 as a real server does: a connection stays open after an answer unless the client
// asked to close it, and carries one request after another, each answered in its turn (an answer held or
// delayed holds back that connection's next request).
//
// Its parts: local-vellora-service.cpp (the HTTP server: connections, requests, routing),
// service-listener.cpp (accepting connections, plain or TLS),
// local-vellora-service-oauth.cpp (the authorization server), local-vellora-service-api.cpp (the REST API)
// and local-vellora-service-controls.cpp (what tests steer: replaced and held answers, the request log,
// the alphabet and lifetime of issued secrets).
class LocalVelloraService : public QObject {
	Q_OBJECT

public:
	// One request exactly as it arrived.
	struct Request {
		QByteArray requestLine;
		QByteArray method;
		QByteArray target;
		QByteArray path;
		QList<QByteArray> headerLines;
		QByteArray body;
		// When it arrived, in milliseconds since the epoch.
		qint64 arrivedMs = 0;
		QByteArray header(const QByteArray &name) const;
	};

	// Replaces the normal answer for a path: status and body, after a delay, or a dropped connection.
	struct Override {
		int status = 200;
		QByteArray body;
		int delayMs = 0;
		bool dropConnection = false;
		// Writes only this many bytes of the answer, then resets the connection; -1 writes all.
		int cutAfterBytes = -1;
		QList<QByteArray> extraHeaders;
		int times = -1; // how many requests it applies to; -1 for all
		// Answers as usual, only after delayMs.
		bool passThrough = false;
		// Keeps the answer until release() is called for the path.
		bool hold = false;

		static Override delayed(int ms)
		{
			Override o;
			o.passThrough = true;
			o.delayMs = ms;
			return o;
		}

		// Answers as usual, once release() is called for the path.
		static Override held()
		{
			Override o;
			o.passThrough = true;
			o.hold = true;
			return o;
		}

		static Override reply(int status, const QByteArray &body = QByteArray())
		{
			Override o;
			o.status = status;
			o.body = body;
			return o;
		}
		static Override dropped()
		{
			Override o;
			o.dropConnection = true;
			return o;
		}
		Override after(int ms) const
		{
			Override o = *this;
			o.delayMs = ms;
			return o;
		}
		Override withHeader(const QByteArray &line) const
		{
			Override o = *this;
			o.extraHeaders.append(line);
			return o;
		}
		Override cutAfter(int bytes) const
		{
			Override o = *this;
			o.cutAfterBytes = bytes;
			return o;
		}
		Override heldBack() const
		{
			Override o = *this;
			o.hold = true;
			return o;
		}
		Override onlyFor(int count) const
		{
			Override o = *this;
			o.times = count;
			return o;
		}
	};

	LocalVelloraService();
	~LocalVelloraService() override;

	// Listens on 127.0.0.1; port 0 picks a free one.
	bool start(quint16 port = 0);
	// The same over TLS, with this certificate chain (leaf first) and EC private key, both PEM. False when
	// they do not parse or the port is taken.
	bool startTls(quint16 port, const QByteArray &certificateChainPem, const QByteArray &privateKeyPem);
	// Takes TCP connections and never answers a TLS hello (for tests of a client stuck in a handshake).
	bool startSilentTls(quint16 port = 0);
	quint16 port() const;
	// The name that baseUrl() gives, for clients that reach 127.0.0.1 by name (the name a TLS certificate
	// holds); 127.0.0.1 until set.
	void setPublicHostName(const QString &name);
	QString baseUrl() const;      // http://127.0.0.1:<port>, https:// once started over TLS
	QString oauthBaseUrl() const; // baseUrl() + "/oauth"

	// TCP connections accepted, and TLS handshakes completed, since start or the last reset: a client that
	// keeps its connections opens fewer than it sends requests.
	int connectionCount() const;
	int tlsHandshakeCount() const;
	void resetConnectionCounts();

	void setOverride(const QString &path, const Override &override);
	void clearOverrides();
	// Answers held for the path: requests that arrived and wait for release().
	int heldCount(const QString &path) const;
	// Sends the held answers for the path, oldest first.
	void release(const QString &path);
	// Sends only the oldest held answer for the path.
	void releaseOldest(const QString &path);
	QList<Request> requests() const;
	QList<Request> requestsTo(const QString &path) const;
	void clearRequests();

	// OAuth side.
	// How codes and tokens issued from now on are spelled. Real services use many alphabets; each
	// style here holds characters that a form or a URL treats specially.
	enum class SecretStyle {
		Hex,      // "at_" and 32 hexadecimal digits
		Base64,   // standard base64 with "+", "/" and "=" padding
		Reserved, // blanks, "+", "%41", "&", "=", "/" and a lone "%"
		NonAscii, // UTF-8 letters beyond ASCII, and "+"
	};
	void setSecretStyle(SecretStyle style);
	void setDenyAuthorization(bool deny);
	// A slow service: every read of the API (a GET outside the authorization server) is answered this many
	// milliseconds late, changes and grants at once; 0 answers every read at once again.
	void setSlowReads(int delayMs);
	// Access tokens issued from now on stop working after this long; 0 keeps them valid.
	void setAccessTokenLifetimeMs(int lifetimeMs);
	void setExpiresInSeconds(int seconds);
	// Makes every access token issued so far stop working.
	void expireAccessTokens();
	// A live pair, as if a login had happened: first the access token, then the refresh token.
	QPair<QString, QString> issueTokens();
	// Every code, access token and refresh token handed out.
	QStringList issuedSecrets() const;
	int tokenGrantCount(const QString &grantType) const;
	int refusedRefreshCount() const;

	// API side.
	void setEnveloped(bool enveloped);
	void setUserName(const QString &name);
	void setModerationEnabled(bool enabled);
	bool moderationEnabled() const;
	void addPendingMessage(const QJsonObject &message);
	void addDonation(const QJsonObject &donation);
	void setPendingMessages(const QJsonArray &messages);
	void setDonations(const QJsonArray &donations);
	QJsonArray pendingMessages() const;
	QJsonArray donations() const;
	int skipCount() const;
	void setUpdateDocument(const QJsonObject &document);
	// Reported to clients as the client identifier and scope the authorization server accepts.
	static QString clientId();
	static QString scope();

private:
	struct Answer {
		int status = 200;
		QByteArray body;
		QList<QByteArray> headers;
	};
	struct IssuedCode {
		QString challenge;
		QString redirectUri;
		bool used = false;
	};

	// One client connection: the bytes not yet read as a request, and whether its last request still
	// waits for its answer.
	struct Connection {
		QByteArray buffer;
		bool answering = false;
	};

	bool listen(quint16 port, ServiceListener::Mode mode, const QByteArray &certificateChainPem,
		    const QByteArray &privateKeyPem);
	void onNewConnection();
	void onReadyRead(QTcpSocket *socket);
	// Reads the connection's next whole request from its buffer and dispatches it, unless the last one is
	// still waiting for its answer.
	void serveNext(QTcpSocket *socket);
	// The connection's answer went out: its next request may be served.
	void answered(QTcpSocket *socket);
	void dispatch(QTcpSocket *socket, const Request &request);
	Answer route(const Request &request);
	Answer authorize(const Request &request);
	Answer token(const Request &request);
	Answer api(const Request &request);
	QString newSecret(const char *prefix);
	QString issueAccessToken();
	bool accessTokenLive(const QByteArray &authorization) const;
	QByteArray wrap(const QJsonValue &payload) const;
	// An OAuth-style error body: {"error": ..., "error_description": ...}.
	static QByteArray jsonError(const char *error, const QString &description = QString());
	// closeAfter: the answer says so and the connection is closed once it is written.
	static void writeAnswer(QTcpSocket *socket, const Answer &answer, int cutAfterBytes, bool closeAfter);

	QThread *thread;
	ServiceListener *server = nullptr;
	mutable QMutex mutex;
	quint16 port_ = 0;
	QString scheme = QStringLiteral("http");
	QString publicHostName = QStringLiteral("127.0.0.1");
	int connectionsAccepted = 0;
	int handshakesCompleted = 0;
	QList<Request> requests_;
	QHash<QString, Override> overrides;
	QHash<QTcpSocket *, Connection> connections;
	QHash<QString, QList<std::function<void()>>> heldAnswers;

	bool denyAuthorization = false;
	int slowReadsMs = 0;
	SecretStyle secretStyle = SecretStyle::Hex;
	int accessTokenLifetimeMs = 0;
	int expiresInSeconds = 3600;
	QHash<QString, IssuedCode> codes;
	QHash<QString, qint64> accessTokens; // token -> expiry in ms since epoch, 0 for none
	QSet<QString> liveRefreshTokens;
	QStringList secrets;
	QHash<QString, int> grants;
	int refusedRefreshes = 0;
	quint64 counter = 0;

	bool enveloped = true;
	QString userName = QStringLiteral("Streamer");
	bool moderation = false;
	QJsonArray pending;
	QJsonArray donationList;
	int skips = 0;
	QJsonObject updateDocument;
};

// Tests keep answers in their data tables.
Q_DECLARE_METATYPE(LocalVelloraService::Override)
