// The blocking transport, and the abort of the transfers at unload: real libcurl over real sockets against
// the local service.
#include <QtTest>

#include "net/http-transport.hpp"
#include "net/kept-handle.hpp"
#include "net/transfer-runner.hpp"
#include "base/plugin-constants.hpp"
#include "local-vellora-service.hpp"
#include "test-main.hpp"
#include "test-support.hpp"

#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QTcpServer>
#include <QtConcurrent/QtConcurrentRun>

#include <curl/curl.h>

#include <atomic>
#include <memory>

using Override = LocalVelloraService::Override;

class TransportTest : public QObject {
	Q_OBJECT

private Q_SLOTS:
	void initTestCase();
	void cleanupTestCase();

	void headersGoOutInNameOrderWithTheAgent_data();
	void headersGoOutInNameOrderWithTheAgent();
	void methods_data();
	void methods();
	void errorStatusKeepsBodyAndLogsAtMost500Bytes();
	void redirectIsFollowedToTheFinalPage();
	void failures_data();
	void failures();
	void bodiesAreBounded_data();
	void bodiesAreBounded();
	void serverThatNeverAnswersTimesOutAfter30Seconds();
	void untrustedCertificateIsRefused();
	void stopCheckEndsATransferUnderWay();
	void transferToldToStopBeforeItStartsIsNeverSent();
	void unloadAbortsTransfersUntilTheNextLoad();
	void aPostIsNeverRepeatedOnAConnectionThatCloses();
	void aReaderThatThrowsStillEndsItsTransfer_data();
	void aReaderThatThrowsStillEndsItsTransfer();
	void anUnloadEndsOnlyItsOwnRunnersTransfers();
	void aWorkerThatOutlivesItsRunnerEndsOnItsOwn();

private:
	// Builds an address on the local service from its base URL and the given path.
	QString url(const char *path) const { return service.baseUrl() + QLatin1String(path); }
	// A single service serves the whole test case. Overrides set by one test stay in place for the
	// tests after it.
	LocalVelloraService service;
	// The executable's transfers, as the module's load makes them.
	std::unique_ptr<TransferRunner> transfers = std::make_unique<TransferRunner>();
};

void TransportTest::initTestCase()
{
	QVERIFY(service.start());
	// Every test that needs a plain success uses /echo. Its 4-byte body "fine" is the size that
	// methods() expects in the log.
	service.setOverride("/echo", Override::reply(200, "fine"));
}

void TransportTest::cleanupTestCase()
{
	// As the module's unload does, but with time for every transfer: none may be left for the exit.
	transfers->shutdown(60000);
	QCOMPARE(transfers->inFlight(), 0);
}

void TransportTest::headersGoOutInNameOrderWithTheAgent_data()
{
	QTest::addColumn<QStringList>("names");
	QTest::addColumn<QStringList>("expectedLines");
	QTest::addColumn<QString>("expectedAgent");
	// The default agent is "OBS-Vellora/" followed by the plugin version constant.
	const QString agent = QStringLiteral("OBS-Vellora/") + QLatin1String(kPluginVersion);
	QTest::newRow("no headers") << QStringList() << QStringList() << agent;
	QTest::newRow("inserted out of order")
		<< QStringList{"Content-Type", "Accept"}
		<< QStringList{"Accept: value of Accept", "Content-Type: value of Content-Type"} << agent;
	// A User-Agent entry in the map replaces the default agent. It is checked apart from the other
	// lines, so only X-Test counts among them.
	QTest::newRow("agent in the map wins") << QStringList{"User-Agent", "X-Test"}
					       << QStringList{"X-Test: value of X-Test"} << "value of User-Agent";
}

void TransportTest::headersGoOutInNameOrderWithTheAgent()
{
	QFETCH(QStringList, names);
	QFETCH(QStringList, expectedLines);
	QFETCH(QString, expectedAgent);
	HttpHeaders headers;
	for (const QString &name : names)
		headers.insert(name, QStringLiteral("value of %1").arg(name));
	// The service is cleared so that requests()[0] is this test's request.
	service.clearRequests();

	const HttpResponse response = performHttpRequest("GET", url("/echo"), QByteArray(), headers);
	QCOMPARE(response.statusCode, 200);
	QCOMPARE(response.body, QByteArray("fine"));
	QVERIFY(response.error.isEmpty());

	const auto requests = service.requests();
	QCOMPARE(requests.size(), 1);
	QCOMPARE(QString::fromUtf8(requests[0].header("User-Agent")), expectedAgent);
	// Only the map's own lines (the agent aside), in the order they reached the wire.
	QStringList own;
	for (const QByteArray &line : requests[0].headerLines) {
		const QString text = QString::fromUtf8(line);
		if (text.contains(QLatin1String("value of")) && !text.startsWith(QLatin1String("User-Agent")))
			own.append(text);
	}
	QCOMPARE(own, expectedLines);
}

void TransportTest::methods_data()
{
	QTest::addColumn<QString>("method");
	QTest::addColumn<QByteArray>("body");
	QTest::addColumn<QByteArray>("expectedRequestLine");
	QTest::addColumn<QByteArray>("expectedBody");
	QTest::addColumn<QString>("expectedDebugLine");
	// A GET sends no body and logs no body-size line.
	QTest::newRow("GET") << "GET" << QByteArray() << QByteArray("GET /echo HTTP/1.1") << QByteArray() << QString();
	QTest::newRow("POST") << "POST" << QByteArray("a=1&b=2") << QByteArray("POST /echo HTTP/1.1")
			      << QByteArray("a=1&b=2") << "Vellora HTTP: POST body size: 7 bytes";
	QTest::newRow("PATCH with empty body") << "PATCH" << QByteArray() << QByteArray("PATCH /echo HTTP/1.1")
					       << QByteArray() << "Vellora HTTP: PATCH body size: 0 bytes";
	// The method is matched case-sensitively. "post" is not recognised, so the request goes out as
	// a GET, its body is dropped and no size line is logged.
	QTest::newRow("lower-case post is a GET")
		<< "post" << QByteArray("ignored") << QByteArray("GET /echo HTTP/1.1") << QByteArray() << QString();
}

void TransportTest::methods()
{
	QFETCH(QString, method);
	QFETCH(QByteArray, body);
	QFETCH(QByteArray, expectedRequestLine);
	QFETCH(QByteArray, expectedBody);
	QFETCH(QString, expectedDebugLine);
	service.clearRequests();
	LogCapture log;

	const HttpResponse response = performHttpRequest(method, url("/echo"), body, {});
	QCOMPARE(response.statusCode, 200);

	const auto requests = service.requests();
	QCOMPARE(requests.size(), 1);
	QCOMPARE(requests[0].requestLine, expectedRequestLine);
	QCOMPARE(requests[0].body, expectedBody);
	// A PATCH with no body must still announce a length of zero.
	if (method == QLatin1String("PATCH"))
		QCOMPARE(requests[0].header("Content-Length"), QByteArray("0"));

	// The expected log is, in order: the method and URL, the body size for body-carrying methods,
	// then "Executing request...", then the status with the 4 bytes of "fine".
	QStringList expected{QStringLiteral("[vellora-obs-plugin] Vellora HTTP: %1 %2").arg(method, url("/echo"))};
	if (!expectedDebugLine.isEmpty())
		expected << QStringLiteral("[vellora-obs-plugin] ") + expectedDebugLine;
	expected << "[vellora-obs-plugin] Vellora HTTP: Executing request..."
		 << "[vellora-obs-plugin] Vellora HTTP: Response 200, body size: 4 bytes";
	QCOMPARE(log.lines(), expected);
}

void TransportTest::errorStatusKeepsBodyAndLogsAtMost500Bytes()
{
	// The body is 10 + 590 + 2 = 602 bytes. That is more than the 500 bytes the warning may carry,
	// and the 602 appears in full in the response log line.
	const QByteArray body = "{\"error\":\"" + QByteArray(590, 'x') + "\"}";
	service.setOverride("/missing", Override::reply(404, body));
	LogCapture log;

	const HttpResponse response = performHttpRequest("GET", url("/missing"), QByteArray(), {});
	QCOMPARE(response.statusCode, 404);
	QCOMPARE(response.body, body);
	QVERIFY(response.error.isEmpty());
	QCOMPARE(log.atLevel(LOG_WARNING), QStringList{"[vellora-obs-plugin] Vellora HTTP: Error response body: " +
						       QString::fromUtf8(body.left(500))});
	QVERIFY(log.contains("Vellora HTTP: Response 404, body size: 602 bytes"));
}

void TransportTest::redirectIsFollowedToTheFinalPage()
{
	// The relative Location is resolved against the same host, so the follow-up request goes to
	// /new on the service.
	service.setOverride("/old", Override::reply(302).withHeader("Location: /new"));
	service.setOverride("/new", Override::reply(200, "moved here"));
	const HttpResponse response = performHttpRequest("GET", url("/old"), QByteArray(), {});
	QCOMPARE(response.statusCode, 200);
	QCOMPARE(response.body, QByteArray("moved here"));

	// Never to another scheme: a request may carry a token, whose protection must not change on the way.
	service.setOverride("/secure", Override::reply(302).withHeader("Location: https://127.0.0.1:" +
								       QByteArray::number(service.port()) + "/new"));
	const int newBefore = service.requestsTo("/new").size();
	const int allBefore = service.requests().size();
	const HttpResponse refused = performHttpRequest("GET", url("/secure"), QByteArray(), {});
	QCOMPARE(refused.statusCode, -1);
	// The refused hop appears as a failed request carrying this libcurl message, not as the 302.
	QCOMPARE(refused.error, QStringLiteral("Unsupported protocol"));
	// Only the first hop reached the service.
	QCOMPARE(service.requestsTo("/new").size(), newBefore);
	// The count grows by one, for /secure only.
	QCOMPARE(service.requests().size(), allBefore + 1);
}

void TransportTest::failures_data()
{
	QTest::addColumn<bool>("useClosedPort");
	QTest::addColumn<int>("cutAfter");
	QTest::addColumn<QString>("expectedError");
	QTest::addColumn<int>("expectedCode");
	// The codes 7, 18 and 52 are libcurl's numeric codes for these three messages, and they are
	// repeated in the "(code N)" part of the error log line.
	QTest::newRow("connection refused") << true << -1 << "Couldn't connect to server" << 7;
	// The service closes after 80 bytes of a 200-byte answer.
	QTest::newRow("body cut short") << false << 80 << "Transferred a partial file" << 18;
	// A cut after 0 bytes closes the connection before anything is sent.
	QTest::newRow("reset before any answer") << false << 0 << "Server returned nothing (no headers, no data)" << 52;
}

void TransportTest::failures()
{
	QFETCH(bool, useClosedPort);
	QFETCH(int, cutAfter);
	QFETCH(QString, expectedError);
	QFETCH(int, expectedCode);

	QString target = url("/broken");
	if (useClosedPort) {
		// Listening on an ephemeral port and closing it yields a port that, for the moment, has no
		// listener, so the connect is refused.
		QTcpServer probe;
		QVERIFY(probe.listen(QHostAddress::LocalHost));
		target = QStringLiteral("http://127.0.0.1:%1/").arg(probe.serverPort());
		probe.close();
	} else {
		service.setOverride("/broken", Override::reply(200, QByteArray(200, 'b')).cutAfter(cutAfter));
	}
	LogCapture log;
	const HttpResponse response = performHttpRequest("GET", target, QByteArray(), {});
	QCOMPARE(response.statusCode, -1);
	QVERIFY(response.body.isEmpty());
	QCOMPARE(response.error, expectedError);
	QCOMPARE(log.atLevel(LOG_ERROR),
		 QStringList{QStringLiteral("[vellora-obs-plugin] Vellora HTTP: Request failed: "
					    "%1 (code %2)")
				     .arg(expectedError)
				     .arg(expectedCode)});
}

void TransportTest::bodiesAreBounded_data()
{
	QTest::addColumn<int>("size");
	QTest::addColumn<bool>("received");
	// 16 << 20 is 16,777,216 bytes: exactly the bound, so it is still received in full.
	QTest::newRow("16 MiB") << (16 << 20) << true;
	// One byte past the bound fails, with an empty body and the error below.
	QTest::newRow("one byte more") << (16 << 20) + 1 << false;
	QTest::newRow("64 MiB") << (64 << 20) << false;
}

void TransportTest::bodiesAreBounded()
{
	QFETCH(int, size);
	QFETCH(bool, received);
	service.setOverride("/big", Override::reply(200, QByteArray(size, 'x')));
	LogCapture log;
	const HttpResponse response = performHttpRequest("GET", url("/big"), QByteArray(), {});
	if (received) {
		QCOMPARE(response.statusCode, 200);
		QCOMPARE(response.body.size(), size);
		QVERIFY(log.atLevel(LOG_ERROR).isEmpty());
		return;
	}
	QCOMPARE(response.statusCode, -1);
	QVERIFY(response.body.isEmpty());
	QCOMPARE(response.error, QStringLiteral("Response body larger than 16 MiB"));
	QCOMPARE(log.atLevel(LOG_ERROR),
		 QStringList{"[vellora-obs-plugin] Vellora HTTP: Request failed: response body larger than 16 MiB"});
}

void TransportTest::serverThatNeverAnswersTimesOutAfter30Seconds()
{
	// A held request stays unanswered until release() is called.
	service.setOverride("/hang", Override::held());
	QElapsedTimer clock;
	clock.start();
	const HttpResponse response = performHttpRequest("GET", url("/hang"), QByteArray(), {});
	const qint64 elapsed = clock.elapsed();
	QCOMPARE(response.statusCode, -1);
	QVERIFY(response.body.isEmpty());
	QCOMPARE(response.error, QStringLiteral("Timeout was reached"));
	// libcurl never gives up early; how late it is depends on how busy the machine is.
	QVERIFY2(elapsed >= 29000 && elapsed < 90000, qPrintable(QString::number(elapsed)));
	// The held request is released so that its connection does not linger into later tests.
	service.release("/hang");
}

void TransportTest::untrustedCertificateIsRefused()
{
	QTemporaryDir dir;
	const QString key = dir.filePath("key.pem");
	const QString cert = dir.filePath("cert.pem");
	QCOMPARE(QProcess::execute("openssl",
				   {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
				    "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}),
		 0);
	QTcpServer probe;
	QVERIFY(probe.listen(QHostAddress::LocalHost));
	const quint16 port = probe.serverPort();
	probe.close();

	QProcess server;
	// A separate process serves TLS with the self-signed certificate. -www makes it answer any GET
	// with a page.
	server.start("openssl",
		     {"s_server", "-accept", QString::number(port), "-cert", cert, "-key", key, "-www", "-quiet"});
	QVERIFY(server.waitForStarted());
	// Wait until it accepts connections.
	QTRY_VERIFY_WITH_TIMEOUT(
		[port]() {
			QTcpSocket socket;
			socket.connectToHost(QHostAddress::LocalHost, port);
			return socket.waitForConnected(200);
		}(),
		10000);

	const HttpResponse response =
		performHttpRequest("GET", QStringLiteral("https://127.0.0.1:%1/").arg(port), QByteArray(), {});
	// The server is stopped before the checks, so a failing check does not leave it running.
	server.kill();
	server.waitForFinished();
	QCOMPARE(response.statusCode, -1);
	QVERIFY(response.body.isEmpty());
	// Only the word "certificate" in the message is checked, not the full text.
	QVERIFY2(response.error.contains(QLatin1String("certificate"), Qt::CaseInsensitive),
		 qPrintable(response.error));
}

namespace {

// This is the libcurl text for CURLE_ABORTED_BY_CALLBACK, which both a stop check and an unload
// produce here.
QString abortError()
{
	return QString::fromUtf8(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK));
}

// What a runner's reader saw on the worker.
struct ReadOutcome {
	// Guards the fields. The reader writes them on a worker thread while the test reads them on
	// the main thread.
	QMutex mutex;
	bool read = false;
	int statusCode = 0;
	QString error;
};

// The reader holds its own shared_ptr to the outcome, so the outcome stays valid however late the
// worker finishes.
TransferRunner::Reader recordInto(const std::shared_ptr<ReadOutcome> &outcome)
{
	return [outcome](HttpResponse &response) {
		QMutexLocker lock(&outcome->mutex);
		outcome->read = true;
		outcome->statusCode = response.statusCode;
		outcome->error = response.error;
	};
}

} // namespace

void TransportTest::stopCheckEndsATransferUnderWay()
{
	service.setOverride("/hang", Override::held());
	// Shared with the worker, which may outlive this function when a check fails.
	const auto stop = std::make_shared<std::atomic<bool>>(false);
	const QString address = url("/hang");
	// performHttpRequest blocks, so it runs on a pool thread while the main thread sets the stop
	// flag.
	QFuture<HttpResponse> transfer = QtConcurrent::run([address, stop]() {
		return performHttpRequest("GET", address, QByteArray(), {}, RedirectRule::KeepScheme,
					  [stop]() { return stop->load(); });
	});
	// Waiting until the service holds the request ensures the stop lands mid-transfer, not before
	// it starts.
	QTRY_COMPARE(service.heldCount("/hang"), 1);
	*stop = true;
	transfer.waitForFinished();
	const HttpResponse response = transfer.result();
	QCOMPARE(response.statusCode, -1);
	QVERIFY(response.body.isEmpty());
	QCOMPARE(response.error, abortError());
	service.release("/hang");
}

void TransportTest::transferToldToStopBeforeItStartsIsNeverSent()
{
	service.clearRequests();
	// A stop check that is true from the start must end the transfer before anything is sent.
	const HttpResponse response = performHttpRequest("GET", url("/echo"), QByteArray(), {},
							 RedirectRule::KeepScheme, []() { return true; });
	QCOMPARE(response.statusCode, -1);
	QCOMPARE(response.error, abortError());
	QVERIFY(service.requests().isEmpty());
}

void TransportTest::unloadAbortsTransfersUntilTheNextLoad()
{
	service.setOverride("/hang", Override::held());
	QObject receiver;
	// Only the reader sees this outcome: the unload drops the outcomes not yet delivered.
	auto hanging = std::make_shared<ReadOutcome>();
	// The handler does nothing. Only the reader records the outcome, because the handler's
	// delivery is dropped by the unload.
	transfers->start(&receiver, "GET", url("/hang"), QByteArray(), {}, TransferRunner::Handler([](auto &) {}),
			 RedirectRule::KeepScheme, recordInto(hanging));
	QTRY_COMPARE(service.heldCount("/hang"), 1);
	// A bound beyond libcurl's own 30 s limit: only the abort ends the transfer before it.
	transfers->shutdown(60000);
	// Right after shutdown returns, nothing is left in flight.
	QCOMPARE(transfers->inFlight(), 0);
	{
		QMutexLocker lock(&hanging->mutex);
		QVERIFY(hanging->read);
		QCOMPARE(hanging->statusCode, -1);
		QCOMPARE(hanging->error, abortError());
	}
	service.release("/hang");

	// Until the module loads again, a transfer fails without going out (and no reader runs: the outcome
	// comes to the handler).
	service.clearRequests();
	HttpResponse early;
	bool earlyDelivered = false;
	// After shutdown the same runner still delivers an outcome to the handler, but as an abort,
	// and no request reaches the service.
	transfers->start(&receiver, "GET", url("/echo"), QByteArray(), {},
			 [&early, &earlyDelivered](const HttpResponse &response) {
				 early = response;
				 earlyDelivered = true;
			 });
	QTRY_VERIFY(earlyDelivered);
	QCOMPARE(early.statusCode, -1);
	QCOMPARE(early.error, abortError());
	QVERIFY(service.requests().isEmpty());

	// The refused transfer must be counted out before the runner is replaced.
	QTRY_COMPARE(transfers->inFlight(), 0);
	// A fresh runner, as the next load makes, sends requests normally again and gets the 200.
	transfers = std::make_unique<TransferRunner>(); // the next load's
	HttpResponse loaded;
	bool loadedDelivered = false;
	transfers->start(&receiver, "GET", url("/echo"), QByteArray(), {},
			 [&loaded, &loadedDelivered](const HttpResponse &response) {
				 loaded = response;
				 loadedDelivered = true;
			 });
	QTRY_VERIFY(loadedDelivered);
	QCOMPARE(loaded.statusCode, 200);
	QTRY_COMPARE(transfers->inFlight(), 0);
}

void TransportTest::aPostIsNeverRepeatedOnAConnectionThatCloses()
{
	// A kept handle with a warm connection; the service then takes the POST and closes without a word (it
	// may have applied it: a refresh grant that rotated the token, say).
	KeptHandle kept(nullptr);
	service.clearRequests();
	// The first GET leaves a warm connection in the kept handle, so the POST reuses it.
	QCOMPARE(performHttpRequest("GET", url("/echo"), QByteArray(), {}, RedirectRule::KeepScheme, StopCheck(), &kept)
			 .statusCode,
		 200);
	// Only the next /grant request is taken and then dropped without an answer.
	service.setOverride("/grant", Override::dropped().onlyFor(1));
	const HttpResponse response = performHttpRequest("POST", url("/grant"), QByteArrayLiteral("spent=1"), {},
							 RedirectRule::KeepScheme, StopCheck(), &kept);
	QCOMPARE(response.statusCode, -1);
	// The service saw the POST exactly once, and the failure reached the caller as status -1.
	QCOMPARE(service.requestsTo("/grant").size(), 1);
}

void TransportTest::aReaderThatThrowsStillEndsItsTransfer_data()
{
	QTest::addColumn<bool>("standard");
	QTest::newRow("std::bad_alloc") << true;
	QTest::newRow("a throw of no standard type") << false;
}

void TransportTest::aReaderThatThrowsStillEndsItsTransfer()
{
	QFETCH(bool, standard);
	QObject receiver;
	QList<HttpResponse> outcomes;
	// Runs on the main thread and collects every outcome that the handler is given.
	const auto record = [&outcomes](const HttpResponse &response) {
		outcomes.append(response);
	};
	transfers->start(&receiver, "GET", url("/echo"), QByteArray(), {}, record, RedirectRule::KeepScheme,
			 [standard](HttpResponse &) {
				 if (standard)
					 throw std::bad_alloc();
				 throw 42;
			 });
	// The handler hears of it (the caller's own state, a poll's "on its way" say, is freed there), and the
	// transfer is counted out, so an unload does not wait for it.
	QTRY_COMPARE(outcomes.size(), 1);
	QCOMPARE(outcomes.first().statusCode, -1);
	// In both rows the handler gets status -1 and an error starting with "Transfer failed: ".
	QVERIFY2(outcomes.first().error.startsWith(QLatin1String("Transfer failed: ")),
		 qPrintable(outcomes.first().error));
	QTRY_COMPARE(transfers->inFlight(), 0);
	// And the runner goes on: the next transfer and its reader run as usual.
	auto next = std::make_shared<ReadOutcome>();
	transfers->start(&receiver, "GET", url("/echo"), QByteArray(), {}, record, RedirectRule::KeepScheme,
			 recordInto(next));
	QTRY_COMPARE(outcomes.size(), 2);
	QCOMPARE(outcomes.last().statusCode, 200);
	QMutexLocker lock(&next->mutex);
	QVERIFY(next->read);
}

void TransportTest::anUnloadEndsOnlyItsOwnRunnersTransfers()
{
	service.setOverride("/hang", Override::held());
	QObject receiver;
	// A second runner that the shutdown below does not own.
	TransferRunner other;
	HttpResponse outcome;
	bool delivered = false;
	other.start(&receiver, "GET", url("/hang"), QByteArray(), {},
		    [&outcome, &delivered](const HttpResponse &response) {
			    outcome = response;
			    delivered = true;
		    });
	QTRY_COMPARE(service.heldCount("/hang"), 1);
	// Only transfers' transfers are ended here, and it has none in flight.
	transfers->shutdown(kUnloadBoundMs);
	service.release("/hang");
	// The other runner's transfer was neither aborted nor dropped: the service's own answer arrives.
	QTRY_VERIFY(delivered);
	QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
	// The released request got the service's own answer, so the status is positive and there is no
	// error.
	QVERIFY(outcome.statusCode > 0);
	// The second runner is shut down and must have nothing in flight afterwards.
	other.shutdown(kUnloadBoundMs);
	QCOMPARE(other.inFlight(), 0);
	// A fresh runner replaces the one that was shut down, for the tests that follow.
	transfers = std::make_unique<TransferRunner>(); // the next load's
}

void TransportTest::aWorkerThatOutlivesItsRunnerEndsOnItsOwn()
{
	service.setOverride("/hang", Override::held());
	LogCapture log;
	QObject receiver;
	bool delivered = false;
	auto hanging = std::make_shared<ReadOutcome>();
	{
		// A local runner that is destroyed at the closing brace while its request is still held by
		// the service.
		TransferRunner gone;
		gone.start(
			&receiver, "GET", url("/hang"), QByteArray(), {},
			[&delivered](const HttpResponse &) { delivered = true; }, RedirectRule::KeepScheme,
			recordInto(hanging));
		QTRY_COMPARE(service.heldCount("/hang"), 1);
	} // gone with its transfer under way: aborted, and not waited for
	// The worker notices the abort at libcurl's next progress call and ends without its runner: its reader
	// does not start and its outcome goes nowhere.
	QTRY_VERIFY(log.contains("Operation was aborted by an application callback"));
	// A short grace period in which any late delivery or reader run would show up.
	QTest::qWait(200);
	QVERIFY(!delivered);
	{
		QMutexLocker lock(&hanging->mutex);
		QVERIFY(!hanging->read);
	}
	// The request is released so that the service's held connection goes away.
	service.release("/hang");
}

VELLORA_TEST_MAIN(TransportTest, QCoreApplication)
#include "test_transport.moc"
