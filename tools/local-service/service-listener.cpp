#include "service-listener.hpp"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

ServiceListener::ServiceListener(QObject *parent) : QTcpServer(parent) {}

bool ServiceListener::setTlsIdentity(const QByteArray &chainPem, const QByteArray &keyPem)
{
	if (QSslCertificate::fromData(chainPem, QSsl::Pem).isEmpty() || QSslKey(keyPem, QSsl::Ec).isNull())
		return false;
	certificateChainPem = chainPem;
	privateKeyPem = keyPem;
	return true;
}

void ServiceListener::incomingConnection(qintptr socketDescriptor)
{
	emit connectionAccepted();
	if (mode_ == Mode::Plain) {
		QTcpServer::incomingConnection(socketDescriptor);
		return;
	}
	if (mode_ == Mode::SilentTls) {
		// Never handed to the service: nothing reads the client's hello, nothing is written back. The
		// socket is the listener's child and goes with it.
		auto *socket = new QTcpSocket(this);
		socket->setSocketDescriptor(socketDescriptor);
		connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
		return;
	}

	auto *socket = new QSslSocket(this);
	if (!socket->setSocketDescriptor(socketDescriptor)) {
		delete socket;
		return;
	}
	QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
	configuration.setLocalCertificateChain(QSslCertificate::fromData(certificateChainPem, QSsl::Pem));
	configuration.setPrivateKey(QSslKey(privateKeyPem, QSsl::Ec));
	// A server asks nothing of its clients' certificates.
	configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
	socket->setSslConfiguration(configuration);
	connect(socket, &QSslSocket::encrypted, this, &ServiceListener::handshakeCompleted);
	socket->startServerEncryption();
	// Handed over at once: the service reads nothing before the handshake is done, as readyRead only comes
	// with decrypted bytes.
	addPendingConnection(socket);
}
