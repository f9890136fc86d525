#pragma once

#include <QByteArray>
#include <QTcpServer>

// Accepts the local service's connections, as plain HTTP or behind TLS, and says when a connection is taken
// and when its TLS handshake is done, so that tests can count what a client opened and what it reused.
// Lives on the service's thread.
class ServiceListener : public QTcpServer {
	Q_OBJECT

public:
	enum class Mode {
		Plain,
		Tls,
		// Takes the TCP connection and never answers the client's TLS hello: a service stuck mid-handshake.
		SilentTls,
	};

	explicit ServiceListener(QObject *parent = nullptr);

	// The certificate chain (leaf first) and private key, in PEM, that TLS mode serves. False when either
	// does not parse.
	bool setTlsIdentity(const QByteArray &certificateChainPem, const QByteArray &privateKeyPem);
	void setMode(Mode mode) { mode_ = mode; }
	Mode mode() const { return mode_; }

Q_SIGNALS:
	void connectionAccepted();
	// Qt says nothing of whether a handshake resumed a session, and each of its server sockets has a TLS
	// context of its own, so a ticket from an earlier connection is never taken up: every handshake is a full one.
	void handshakeCompleted();

protected:
	void incomingConnection(qintptr socketDescriptor) override;

private:
	Mode mode_ = Mode::Plain;
	QByteArray certificateChainPem;
	QByteArray privateKeyPem;
};
