// The loopback redirect listener, spoken to over real sockets.
#include <QtTest>

#include "auth/oauth-server.hpp"
#include "test-main.hpp"
#include "test-support.hpp"

#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <vector>

namespace {
// head holds the status line and headers without the blank line that ends them. page is the body
// decoded as UTF-8. answered stays false when no header end was received, either because nothing
// came back or because the reply was cut short.
struct Reply {
	QByteArray head;
	QString page;
	bool answered = false;
};

Reply splitReply(const QByteArray &raw)
{
	Reply reply;
	const int end = raw.indexOf("\r\n\r\n");
	if (end < 0)
		return reply;
	reply.answered = true;
	reply.head = raw.left(end);
	// Adding 4 skips the four bytes of "\r\n\r\n". For example, with end at 40 the body starts at
	// byte 44.
	reply.page = QString::fromUtf8(raw.mid(end + 4));
	return reply;
}
} // namespace

class OAuthServerTest : public QObject {
	Q_OBJECT

private Q_SLOTS:
	void bindsTheFirstFreePort();
	void allPortsTakenLeavesItIdle();
	void requests_data();
	void requests();
	void codeIsHandedOnOnlyAfterTheBrowserGotItsPage();
	void nonGetRequestsAreClosedUnanswered_data();
	void nonGetRequestsAreClosedUnanswered();

private:
	// Sends the pieces with event-loop turns between them and collects what comes back until close.
	static QByteArray exchange(quint16 port, const QList<QByteArray> &pieces);
};

// The helper waits up to 3 s for the connection, polling every 5 ms. It writes each piece with a
// 30 ms pause so the server can see them as separate reads. It then reads until the server closes
// or 12 s pass. A server that closes without writing gives an empty result.
QByteArray OAuthServerTest::exchange(quint16 port, const QList<QByteArray> &pieces)
{
	QTcpSocket client;
	client.connectToHost(QHostAddress::LocalHost, port);
	QElapsedTimer clock;
	clock.start();
	while (client.state() != QAbstractSocket::ConnectedState && clock.elapsed() < 3000)
		QTest::qWait(5);
	for (const QByteArray &piece : pieces) {
		client.write(piece);
		client.flush();
		QTest::qWait(30);
	}
	QByteArray received;
	clock.restart();
	while (client.state() != QAbstractSocket::UnconnectedState && clock.elapsed() < 12000) {
		QTest::qWait(5);
		received += client.readAll();
	}
	// This last read picks up bytes that arrived together with the close, after the loop stopped
	// on the unconnected state.
	received += client.readAll();
	return received;
}

// With port 38080 held by the squatter, the server has to move on to 38081.
void OAuthServerTest::bindsTheFirstFreePort()
{
	QTcpServer squatter;
	// Another test's short-lived client connection may hold the port as its own end for a moment.
	if (!QTest::qWaitFor([&squatter]() { return squatter.listen(QHostAddress::LocalHost, 38080); }, 20000))
		VELLORA_SKIP_OR_FAIL_IN_CI("port 38080 is in use by another program");
	LogCapture log;
	OAuthServer server;
	server.start();
	// The second start must not bind again or log again; the log comparison below allows exactly
	// one listening line.
	server.start();
	QCOMPARE(server.port(), quint16(38081));
	QCOMPARE(server.redirectUri(), QStringLiteral("http://127.0.0.1:38081/callback"));
	QCOMPARE(log.lines(), QStringList{"[vellora-obs-plugin] Vellora: OAuth server listening on port 38081"});
	server.stop();
	QVERIFY(log.contains("Vellora: OAuth server stopped"));
}

// All five ports from 38080 to 38084 are held, so start finds no free port, leaves the port at 0
// and logs a single warning.
void OAuthServerTest::allPortsTakenLeavesItIdle()
{
	std::vector<std::unique_ptr<QTcpServer>> squatters;
	for (quint16 port = 38080; port <= 38084; ++port) {
		squatters.push_back(std::make_unique<QTcpServer>());
		QTcpServer *squatter = squatters.back().get();
		if (!QTest::qWaitFor([squatter, port]() { return squatter->listen(QHostAddress::LocalHost, port); },
				     20000))
			VELLORA_SKIP_OR_FAIL_IN_CI("a port of 38080..38084 is in use by another program");
	}
	LogCapture log;
	{
		// The server lives in its own block so that it is destroyed before the final line count is
		// taken.
		OAuthServer server;
		server.start();
		QCOMPARE(server.port(), quint16(0));
		QCOMPARE(log.atLevel(LOG_WARNING).size(), 1);
		QVERIFY(log.atLevel(LOG_WARNING)
				.first()
				.startsWith("[vellora-obs-plugin] Vellora: Failed to start OAuth server: "));
	}
	// Destroying a server that never listened logs nothing more.
	QCOMPARE(log.lines().size(), 1);
}

void OAuthServerTest::requests_data()
{
	// Each piece is written in order as a separate write. paragraph is the expected error text,
	// and empty means the success page. emitted holds the code and state expected from
	// codeReceived, and empty means no signal. expected is passed to expectState.
	QTest::addColumn<QList<QByteArray>>("pieces");
	QTest::addColumn<QString>("paragraph"); // empty: the success page
	QTest::addColumn<QStringList>("emitted");
	QTest::addColumn<QString>("expected"); // the state the login waits for
	const QByteArray tail = " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
	QTest::newRow("code and state") << QList<QByteArray>{"GET /callback?code=abc&state=xyz" + tail} << QString()
					<< QStringList{"abc", "xyz"} << QString("xyz");
	// Worked example: 4%2F0A%20b decodes to "4/0A b", and x%2By%3D decodes to "x+y=".
	QTest::newRow("values are decoded") << QList<QByteArray>{"GET /callback?code=4%2F0A%20b&state=x%2By%3D" + tail}
					    << QString() << QStringList{"4/0A b", "x+y="} << QString("x+y=");
	// The redirect's parameters are in the form format: "+" is a blank, each %hh is decoded once.
	QTest::newRow("form format") << QList<QByteArray>{"GET /callback?code=a%2Bb+c%2541%26%3D&state=s" + tail}
				     << QString() << QStringList{"a+b c%41&=", "s"} << QString("s");
	// The percent-decoded bytes are read as UTF-8, so these six escapes become three non-ASCII
	// characters.
	QTest::newRow("non-ASCII") << QList<QByteArray>{"GET /callback?code=%C5%BC%C3%B3%C5%82w&state=s" + tail}
				   << QString() << QStringList{QString::fromUtf8("\xC5\xBC\xC3\xB3\xC5\x82w"), "s"}
				   << QString("s");
	QTest::newRow("favicon") << QList<QByteArray>{"GET /favicon.ico" + tail} << "No code received" << QStringList()
				 << QString("xyz");
	QTest::newRow("access denied") << QList<QByteArray>{"GET /callback?error=access_denied&state=xyz" + tail}
				       << "access_denied" << QStringList() << QString("xyz");
	// A code that arrives without a state still gets the success page, but nothing is emitted.
	QTest::newRow("code without state")
		<< QList<QByteArray>{"GET /callback?code=abc" + tail} << QString() << QStringList() << QString("xyz");
	QTest::newRow("error is escaped")
		<< QList<QByteArray>{"GET /callback?error=%3Cimg%20src=x%20onerror=alert(1)%3E" + tail}
		<< "&lt;img src=x onerror=alert(1)&gt;" << QStringList() << QString("xyz");
	// The request line is cut mid-word across three writes, so the server has to buffer until the
	// line is complete.
	QTest::newRow("request split by the browser")
		<< QList<QByteArray>{"GET /callback?co", "de=abc&state=xyz HT", "TP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}
		<< QString() << QStringList{"abc", "xyz"} << QString("xyz");
	// A tab of an earlier login, or a callback whose state this login has spent already.
	QTest::newRow("state of another login") << QList<QByteArray>{"GET /callback?code=abc&state=other" + tail}
						<< "State mismatch" << QStringList{"abc", "other"} << QString("xyz");
	// With an empty expected state, even the matching state is a mismatch. As in the row above,
	// the code and state are still emitted while the page reports the mismatch.
	QTest::newRow("state spent") << QList<QByteArray>{"GET /callback?code=abc&state=xyz" + tail} << "State mismatch"
				     << QStringList{"abc", "xyz"} << QString();
}

void OAuthServerTest::requests()
{
	QFETCH(QList<QByteArray>, pieces);
	QFETCH(QString, paragraph);
	QFETCH(QStringList, emitted);
	QFETCH(QString, expected);
	OAuthServer server;
	server.start();
	// The expected state is set before any client connects, so the first request is already
	// checked against it.
	server.expectState(expected);
	QVERIFY(server.port() != 0);
	QSignalSpy received(&server, &OAuthServer::codeReceived);

	const Reply reply = splitReply(exchange(server.port(), pieces));
	QVERIFY(reply.answered);
	QVERIFY(reply.head.startsWith("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"));
	QVERIFY(reply.head.endsWith("\r\nConnection: close"));
	// Content-Length counts UTF-8 bytes, more than the page's characters.
	const QByteArray pageBytes = reply.page.toUtf8();
	QVERIFY(reply.head.contains("Content-Length: " + QByteArray::number(pageBytes.size()) + "\r\n"));
	// Every page contains Polish characters, so its byte count exceeds its character count. This
	// proves that a length counted in characters would not pass.
	QVERIFY(pageBytes.size() > reply.page.size());
	QVERIFY(reply.page.startsWith(QLatin1String("<!DOCTYPE html>\n")));

	if (paragraph.isEmpty()) {
		QVERIFY(reply.page.contains(QString::fromUtf8("<title>Vellora - Zalogowano</title>")));
		QVERIFY(reply.page.contains(QString::fromUtf8("<h1>Zalogowano pomyślnie!</h1>")));
		QVERIFY(reply.page.contains(QString::fromUtf8("<p>Możesz zamknąć to okno i wrócić do OBS.</p>")));
		QVERIFY(reply.page.contains(QLatin1String("<script>setTimeout(() => window.close(), 3000);</script>")));
	} else {
		QVERIFY(reply.page.contains(QString::fromUtf8("<title>Vellora - Błąd</title>")));
		QVERIFY(reply.page.contains(QString::fromUtf8("<h1>Błąd logowania</h1>")));
		QVERIFY2(reply.page.contains(QStringLiteral("<p>%1</p>").arg(paragraph)), qPrintable(reply.page));
		// Only the success page carries the auto-close script, so an error tab stays open.
		QVERIFY(!reply.page.contains(QLatin1String("<script>")));
	}

	if (emitted.isEmpty()) {
		QCOMPARE(received.count(), 0);
	} else {
		QCOMPARE(received.count(), 1);
		QCOMPARE(received.at(0).at(0).toString(), emitted.at(0));
		QCOMPARE(received.at(0).at(1).toString(), emitted.at(1));
	}
}

// The slot reads the client when codeReceived fires. closedFirst becomes true only if the full
// reply is already there and the socket is already unconnected, which means the server wrote its
// page and closed before emitting.
void OAuthServerTest::codeIsHandedOnOnlyAfterTheBrowserGotItsPage()
{
	OAuthServer server;
	server.start();
	QTcpSocket client;
	client.connectToHost(QHostAddress::LocalHost, server.port());
	QVERIFY(client.waitForConnected(3000));
	bool closedFirst = false;
	connect(&server, &OAuthServer::codeReceived, this, [&client, &closedFirst]() {
		// Only the browser's side runs here: everything was written and the server side closed.
		QByteArray raw;
		while (client.waitForReadyRead(1000))
			raw += client.readAll();
		raw += client.readAll();
		const Reply reply = splitReply(raw);
		closedFirst = reply.answered && reply.page.toUtf8().size() > 0 &&
			      client.state() == QAbstractSocket::UnconnectedState;
	});
	client.write("GET /callback?code=c&state=s HTTP/1.1\r\n\r\n");
	client.flush();
	// The check is retried for up to 5 s while events are processed, so the server can accept and
	// handle the request.
	QTRY_VERIFY_WITH_TIMEOUT(closedFirst, 5000);
}

void OAuthServerTest::nonGetRequestsAreClosedUnanswered_data()
{
	QTest::addColumn<QByteArray>("request");
	QTest::newRow("POST") << QByteArray("POST /callback?code=c&state=s HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
	// The explicit length of 9 keeps the embedded zero bytes, where the const char* constructor
	// would stop at the first one.
	QTest::newRow("garbage line") << QByteArray("\x16\x03\x01\x02\x00\x01\x00\r\n", 9);
	// This line is 9019 bytes long and has no line end.
	QTest::newRow("oversized line") << QByteArray("GET /callback?code=" + QByteArray(9000, 'a'));
}

void OAuthServerTest::nonGetRequestsAreClosedUnanswered()
{
	QFETCH(QByteArray, request);
	OAuthServer server;
	server.start();
	QSignalSpy received(&server, &OAuthServer::codeReceived);
	// An empty result means the server closed the connection without writing a single byte.
	QCOMPARE(exchange(server.port(), {request}), QByteArray());
	QCOMPARE(received.count(), 0);
}

VELLORA_TEST_MAIN(OAuthServerTest, QCoreApplication)
#include "test_oauth_server.moc"
