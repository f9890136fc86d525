#pragma once

#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

// Loopback listener for the browser's OAuth redirect (RFC 8252 §7.3): one GET per connection, one HTML
// page back, then code and state go to the login flow.
class OAuthServer : public QObject {
	Q_OBJECT

public:
	explicit OAuthServer(QObject *parent = nullptr);
	~OAuthServer() override;

	void start();
	void stop();
	quint16 port() const { return port_; }
	QString redirectUri() const;
	// The state of the login waiting for its callback. A callback with a code and another state gets the
	// error page (it is still handed on, to be refused).
	void expectState(const QString &state)
	{
		expectedState = state;
		spentState.clear();
	}
	// The login has taken its callback: a repeat of it (a browser that retried, having lost the first
	// answer) gets the success page again, as that login did succeed; any other state the error page.
	void stateSpent()
	{
		spentState = expectedState;
		expectedState.clear();
	}

Q_SIGNALS:
	void codeReceived(const QString &code, const QString &state);

private Q_SLOTS:
	void onNewConnection();

private:
	void handleRequest(QTcpSocket *socket, const QByteArray &request);

	QTcpServer *server;
	quint16 port_ = 0;
	QString expectedState;
	QString spentState;
};
