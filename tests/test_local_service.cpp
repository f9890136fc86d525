// The local service as an HTTP/1.1 server, seen from a raw socket: connections persist unless a side says
// "close", and carry one request after another, each answered in its turn, as a client that keeps its
// connections (and the tests that count them) expects of a real service.
#include <QtTest>

#include "local-vellora-service.hpp"
#include "test-main.hpp"

#include <QTcpSocket>

using Override = LocalVelloraService::Override;

namespace {

// Holds one parsed answer: the three-digit status, the head up to but not including the blank
// line, and exactly Content-Length bytes of body.
struct Answer {
	int status = 0;
	QByteArray head;
	QByteArray body;
};

// Reads one whole answer (head and Content-Length body) from the socket.
bool readAnswer(QTcpSocket &socket, QByteArray &pending, Answer &answer)
{
	// The caller's pending buffer survives between calls, so bytes of a later answer that arrive
	// together with this one wait there for the next call.
	for (;;) {
		const int headEnd = pending.indexOf("\r\n\r\n");
		if (headEnd >= 0) {
			const QByteArray head = pending.left(headEnd);
			int length = 0;
			for (const QByteArray &line : head.split('\n')) {
				// Splitting on '\n' leaves a trailing '\r' that trimmed() strips, and 15 is the
				// length of "content-length:". With no such header the length stays 0, so the
				// answer has no body.
				if (line.toLower().startsWith("content-length:"))
					length = line.mid(15).trimmed().toInt();
			}
			// The whole answer is the head, the 4 bytes of "\r\n\r\n" and the body. For example, a
			// 60-byte head with Content-Length 4 needs 68 pending bytes.
			if (pending.size() >= headEnd + 4 + length) {
				// In a status line such as "HTTP/1.1 200 OK", the code occupies offsets 9 to 11.
				answer.status = head.mid(9, 3).toInt();
				answer.head = head;
				answer.body = pending.mid(headEnd + 4, length);
				// Dropping only the consumed bytes leaves the next answer at the front of pending.
				pending.remove(0, headEnd + 4 + length);
				return true;
			}
		}
		// Gives up after 10 s without new data, or once the socket can no longer deliver any, and
		// reports an incomplete answer.
		if (!socket.waitForReadyRead(10000))
			return false;
		pending.append(socket.readAll());
	}
}

QByteArray get(const char *path, const QByteArray &extra = QByteArray(), const char *version = "HTTP/1.1")
{
	// Any extra headers must carry their own "\r\n", because the final "\r\n" ends the head. The
	// request has no body.
	return QByteArray("GET ") + path + ' ' + version + "\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

} // namespace

class LocalServiceTest : public QObject {
	Q_OBJECT

private Q_SLOTS:
	void requestsOfOneConnectionAreAnsweredInTurn_data();
	void requestsOfOneConnectionAreAnsweredInTurn();
	void heldAnswerHoldsTheNextRequestOfItsConnection();
};

void LocalServiceTest::requestsOfOneConnectionAreAnsweredInTurn_data()
{
	QTest::addColumn<QByteArray>("wire");
	QTest::addColumn<QByteArrayList>("expectedPaths");
	QTest::addColumn<QList<int>>("expectedStatuses");
	QTest::addColumn<bool>("staysOpen");
	// The 18 in Content-Length is the exact size of "grant_type=nothing". The service must consume
	// exactly that body so the GET that follows parses as a request of its own.
	const QByteArray token = "POST /oauth/token HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
				 "application/x-www-form-urlencoded\r\nContent-Length: 18\r\n\r\ngrant_type=nothing";
	QTest::newRow("two in one write")
		<< get("/extensions/details/obs") + get("/v1/me") << QByteArrayList{"/extensions/details/obs", "/v1/me"}
		<< QList<int>{200, 401} << true;
	QTest::newRow("a body, then a request")
		<< token + get("/extensions/details/obs") << QByteArrayList{"/oauth/token", "/extensions/details/obs"}
		<< QList<int>{401, 200} << true;
	QTest::newRow("close asked by the second")
		<< get("/v1/me") + get("/extensions/details/obs", "Connection: close\r\n")
		<< QByteArrayList{"/v1/me", "/extensions/details/obs"} << QList<int>{401, 200} << false;
	QTest::newRow("HTTP/1.0 without keep-alive")
		<< get("/extensions/details/obs", QByteArray(), "HTTP/1.0") << QByteArrayList{"/extensions/details/obs"}
		<< QList<int>{200} << false;
}

void LocalServiceTest::requestsOfOneConnectionAreAnsweredInTurn()
{
	QFETCH(QByteArray, wire);
	QFETCH(QByteArrayList, expectedPaths);
	QFETCH(QList<int>, expectedStatuses);
	QFETCH(bool, staysOpen);
	LocalVelloraService service;
	QVERIFY(service.start());
	QTcpSocket socket;
	socket.connectToHost(QHostAddress::LocalHost, service.port());
	QVERIFY(socket.waitForConnected(10000));
	// Each row's requests go out in one write, so the service has to split them itself.
	socket.write(wire);

	// Shared by every read on this socket, so an answer that arrived in the same read as the
	// previous one is kept.
	QByteArray pending;
	QList<int> statuses;
	Answer answer;
	for (int i = 0; i < expectedStatuses.size(); ++i) {
		QVERIFY(readAnswer(socket, pending, answer));
		statuses.append(answer.status);
	}
	QCOMPARE(statuses, expectedStatuses);
	// Only the last answer's head is checked for the close.
	QCOMPARE(answer.head.contains("\r\nConnection: close"), !staysOpen);
	if (staysOpen) {
		// The same connection takes a further request.
		socket.write(get("/extensions/details/obs"));
		QVERIFY(readAnswer(socket, pending, answer));
		QCOMPARE(answer.status, 200);
		expectedPaths.append("/extensions/details/obs");
	} else {
		// The close may already have been seen while reading. Otherwise the test waits for it.
		QVERIFY(socket.state() == QAbstractSocket::UnconnectedState || socket.waitForDisconnected(10000));
	}
	QByteArrayList paths;
	for (const LocalVelloraService::Request &request : service.requests())
		paths.append(request.path);
	QCOMPARE(paths, expectedPaths);
	// A count of one shows that every request, the extra one included, used this single socket.
	QCOMPARE(service.connectionCount(), 1);
	QCOMPARE(service.tlsHandshakeCount(), 0);
}

void LocalServiceTest::heldAnswerHoldsTheNextRequestOfItsConnection()
{
	LocalVelloraService service;
	QVERIFY(service.start());
	// heldBack() keeps the answer for /v1/me until release() is called for that path.
	service.setOverride(QStringLiteral("/v1/me"), Override::reply(200, "held").heldBack());
	QTcpSocket socket;
	socket.connectToHost(QHostAddress::LocalHost, service.port());
	QVERIFY(socket.waitForConnected(10000));
	socket.write(get("/v1/me") + get("/extensions/details/obs"));
	// QTRY keeps the event loop running until the service has taken the request and is holding it.
	QTRY_COMPARE(service.heldCount(QStringLiteral("/v1/me")), 1);
	// The second request waits unread behind the held answer.
	QCOMPARE(service.requests().size(), 1);

	service.release(QStringLiteral("/v1/me"));
	QByteArray pending;
	Answer first;
	Answer second;
	// The answers arrive in request order, the held one first.
	QVERIFY(readAnswer(socket, pending, first));
	QVERIFY(readAnswer(socket, pending, second));
	QCOMPARE(first.status, 200);
	QCOMPARE(first.body, QByteArray("held"));
	QCOMPARE(second.status, 200);
	QVERIFY(second.body.contains("version"));
	QCOMPARE(service.requests().size(), 2);
	QCOMPARE(service.requests().at(1).path, QByteArray("/extensions/details/obs"));
	QCOMPARE(service.connectionCount(), 1);
}

VELLORA_TEST_MAIN(LocalServiceTest, QCoreApplication)
#include "test_local_service.moc"
