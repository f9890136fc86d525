// The local Vellora stand-in as a program of its own, for trying the dock without an account: it
// approves every authorization at once, holds a few donations and waiting messages, and adds new ones
// every few seconds.
#include "local-vellora-service.hpp"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <QTemporaryDir>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The scripts stop the service with SIGTERM: it then ends through the event loop, so that what it made (its
// temporary folder) goes with it. The handler only writes to a socket, which the loop watches.
int quitSockets[2] = {-1, -1};

// Runs as the signal handler, so it only writes one byte into the socket pair, whose other end
// wakes the loop, and discards the write's result. Each signal restarts the five-second alarm, so
// a second signal moves that deadline to five seconds after its own arrival.
void askToQuit(int)
{
	const char byte = 1;
	(void)!::write(quitSockets[0], &byte, 1);
	// Should the loop not get to it, the alarm's default action ends the process all the same.
	::alarm(5);
}

// If the socket pair cannot be made, no handler is installed. SIGTERM and SIGINT then keep their
// default action and end the process at once, without the loop's cleanup of the temporary folder.
void quitOnSignals(QCoreApplication &app)
{
	if (::socketpair(AF_UNIX, SOCK_STREAM, 0, quitSockets) != 0)
		return;
	// Watches the pair's second end. The notifier is a child of the application, so it lives as
	// long as the loop it quits.
	auto *notifier = new QSocketNotifier(quitSockets[1], QSocketNotifier::Read, &app);
	QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
	struct sigaction action = {};
	action.sa_handler = askToQuit;
	// No further signals are blocked while the handler runs. With SA_RESTART, a system call the
	// signal interrupts is restarted instead of failing with EINTR.
	sigemptyset(&action.sa_mask);
	action.sa_flags = SA_RESTART;
	::sigaction(SIGTERM, &action, nullptr);
	::sigaction(SIGINT, &action, nullptr);
}

// Builds a record that depends only on number, apart from created_at, which is the current time.
// For example, number 7 gives id demo-7, nicknames[1] (7 % 6 = 1) and amount 40.0 (5 × (1 + 7 %
// 10)). With a message it takes messages[3] (7 % 4 = 3), and it gets no goal, since 7 % 3 is 1.
QJsonObject sample(int number, bool withMessage)
{
	static const char *const nicknames[] = {"Kasia", "Bartek", "Zosia", "Marek", "Ola", "Tomek"};
	static const char *const messages[] = {"Pozdrawiam z Krakowa!", "Świetny stream, tak trzymaj!",
					       "Na kawę dla streamera", "Zagraj jeszcze raz tę mapę!"};
	QJsonObject record{
		{QStringLiteral("id"), QStringLiteral("demo-%1").arg(number)},
		{QStringLiteral("nickname"), QString::fromUtf8(nicknames[number % 6])},
		{QStringLiteral("amount"), 5.0 * (1 + number % 10)},
		{QStringLiteral("currency"), QStringLiteral("PLN")},
		{QStringLiteral("payment_method"), QStringLiteral("blik")},
		{QStringLiteral("created_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
	};
	if (withMessage)
		record.insert(QStringLiteral("message_content"), QString::fromUtf8(messages[number % 4]));
	// Every third number, 0 included, gets the same goal.
	if (number % 3 == 0)
		record.insert(QStringLiteral("goal"),
			      QJsonObject{{QStringLiteral("name"), QStringLiteral("Nowy mikrofon")}});
	return record;
}

} // namespace

int main(int argc, char **argv)
{
	QCoreApplication app(argc, argv);
	// Installed before the rest of the setup: a signal that comes meanwhile stays as a byte in the
	// socket pair and quits the loop as soon as the loop runs.
	quitOnSignals(app);
	QCommandLineParser parser;
	parser.setApplicationDescription(QStringLiteral("Local Vellora demo service"));
	parser.addHelpOption();
	QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (default 38090)."),
				      QStringLiteral("port"), QStringLiteral("38090"));
	QCommandLineOption intervalOption(QStringLiteral("interval"),
					  QStringLiteral("Seconds between new donations (default 8)."),
					  QStringLiteral("seconds"), QStringLiteral("8"));
	QCommandLineOption hangOption(QStringLiteral("hang"),
				      QStringLiteral("Answer no API request for a minute (for exit tests)."));
	QCommandLineOption recordsOption(QStringLiteral("records"),
					 QStringLiteral("Start with this many donations and waiting messages."),
					 QStringLiteral("count"), QStringLiteral("0"));
	QCommandLineOption hostileOption(
		QStringLiteral("hostile"),
		QStringLiteral("After this many seconds add a donation with a 10 MB message, a waiting message "
			       "with a 10 MB goal name and a donation whose goal name and currency are markup "
			       "naming a FIFO as a picture; after twice as many answer the donations list with a "
			       "64 MB body (for the tests)."),
		QStringLiteral("seconds"));
	QCommandLineOption loginOption(QStringLiteral("login-file"),
				       QStringLiteral("Write a live login there, as the plugin's tokens.json."),
				       QStringLiteral("path"));
	QCommandLineOption expiredOption(
		QStringLiteral("expired-login"),
		QStringLiteral("Make the login written by --login-file expire at once: its first request gets 401 and "
			       "sets off a refresh grant (for the tests)."));
	QCommandLineOption tokenDelayOption(
		QStringLiteral("token-delay"),
		QStringLiteral("Answer token grants this many milliseconds late (for the "
			       "tests); the refresh token is rotated when the grant arrives."),
		QStringLiteral("ms"));
	QCommandLineOption slowReadsOption(
		QStringLiteral("slow-reads"),
		QStringLiteral("Answer every read of the API this many milliseconds late, changes at once (for the "
			       "tests)."),
		QStringLiteral("ms"));
	QCommandLineOption slowFromOption(QStringLiteral("slow-from"),
					  QStringLiteral("Start the slow reads this many seconds after start."),
					  QStringLiteral("seconds"), QStringLiteral("0"));
	QCommandLineOption slowForOption(QStringLiteral("slow-for"),
					 QStringLiteral("End the slow reads after this many seconds."),
					 QStringLiteral("seconds"));
	QCommandLineOption slowWhenFileOption(
		QStringLiteral("slow-when-file"),
		QStringLiteral("Start the slow reads when this file appears, instead of after --slow-from."),
		QStringLiteral("path"));
	QCommandLineOption arrivalsOption(
		QStringLiteral("log-arrivals"),
		QStringLiteral("Print every request as it arrived: milliseconds since the epoch, method and path."));
	QCommandLineOption tlsCertOption(
		QStringLiteral("tls-cert"),
		QStringLiteral("Serve over TLS with this certificate chain (PEM, leaf first); needs --tls-key."),
		QStringLiteral("path"));
	QCommandLineOption tlsKeyOption(QStringLiteral("tls-key"),
					QStringLiteral("The EC private key (PEM) of --tls-cert."),
					QStringLiteral("path"));
	QCommandLineOption hostNameOption(
		QStringLiteral("host-name"),
		QStringLiteral("The name its clients reach 127.0.0.1 by, in the addresses it prints (default "
			       "127.0.0.1)."),
		QStringLiteral("name"));
	QCommandLineOption silentTlsOption(
		QStringLiteral("silent-tls"),
		QStringLiteral("Take connections and never answer a TLS handshake (for exit tests)."));
	QCommandLineOption hugePendingOption(
		QStringLiteral("huge-pending"),
		QStringLiteral("For --huge-for seconds answer the waiting list with one message that changes at every "
			       "answer followed by this many messages of the same content, then the usual list "
			       "again (for the benchmarks)."),
		QStringLiteral("count"));
	QCommandLineOption hugeForOption(QStringLiteral("huge-for"),
					 QStringLiteral("How long --huge-pending lasts (default 40)."),
					 QStringLiteral("seconds"), QStringLiteral("40"));
	QCommandLineOption hugeWhenFileOption(
		QStringLiteral("huge-when-file"),
		QStringLiteral("Start --huge-pending when this file appears, instead of at once."),
		QStringLiteral("path"));
	QCommandLineOption hugeSameIdsOption(
		QStringLiteral("huge-same-ids"),
		QStringLiteral("Give the messages of --huge-pending one id, not huge-1, huge-2 and so on."));
	parser.addOption(portOption);
	parser.addOption(hugePendingOption);
	parser.addOption(hugeForOption);
	parser.addOption(hugeWhenFileOption);
	parser.addOption(hugeSameIdsOption);
	parser.addOption(tlsCertOption);
	parser.addOption(tlsKeyOption);
	parser.addOption(hostNameOption);
	parser.addOption(silentTlsOption);
	parser.addOption(slowReadsOption);
	parser.addOption(slowFromOption);
	parser.addOption(slowForOption);
	parser.addOption(slowWhenFileOption);
	parser.addOption(arrivalsOption);
	parser.addOption(intervalOption);
	parser.addOption(hangOption);
	parser.addOption(recordsOption);
	parser.addOption(hostileOption);
	parser.addOption(loginOption);
	parser.addOption(expiredOption);
	parser.addOption(tokenDelayOption);
	// process prints the help and exits for --help, and exits with an error on an unknown option
	// or a missing value.
	parser.process(app);

	LocalVelloraService service;
	service.setUserName(QStringLiteral("DemoStreamer"));
	service.setModerationEnabled(true);
	service.setUpdateDocument(
		QJsonObject{{QStringLiteral("version"), QStringLiteral("1.1.0")},
			    {QStringLiteral("download_url"), QStringLiteral("https://example.com/vellora")}});
	// The seed uses numbers 1 to 6: donations 1 to 4, of which only 2 and 4 carry a message, then
	// waiting messages 5 and 6. next ends at 7.
	int next = 1;
	for (; next <= 4; ++next)
		service.addDonation(sample(next, next % 2 == 0));
	for (; next <= 6; ++next)
		service.addPendingMessage(sample(next, true));
	// Each round of --records takes two numbers, a donation and then a waiting message. With
	// --records 2: donation 7 with a message, waiting message 8, donation 9 without one, waiting
	// message 10, and next ends at 11. A value that does not parse gives 0, so nothing is added.
	const int records = parser.value(recordsOption).toInt();
	for (int i = 0; i < records; ++i, ++next) {
		service.addDonation(sample(next, i % 2 == 0));
		service.addPendingMessage(sample(++next, true));
	}

	// With --hang, each of these five paths gets a delayed override of 60000 ms, one minute.
	if (parser.isSet(hangOption)) {
		for (const char *path : {"/v1/me", "/v1/moderation", "/v1/donations", "/extensions/details/obs",
					 "/v1/moderation/moderate/pending-messages"})
			service.setOverride(QString::fromLatin1(path), LocalVelloraService::Override::delayed(60000));
	}
	if (parser.isSet(hostNameOption))
		service.setPublicHostName(parser.value(hostNameOption));
	const auto port = static_cast<quint16>(parser.value(portOption).toUInt());
	bool listening = false;
	// --silent-tls wins over the certificate options. Giving only one of --tls-cert and --tls-key
	// still takes the TLS branch, and the file with the empty name fails to open, so the program
	// ends with the message below.
	if (parser.isSet(silentTlsOption)) {
		listening = service.startSilentTls(port);
	} else if (parser.isSet(tlsCertOption) || parser.isSet(tlsKeyOption)) {
		QFile chain(parser.value(tlsCertOption));
		QFile key(parser.value(tlsKeyOption));
		if (!chain.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) {
			QTextStream(stderr) << "Cannot read the TLS certificate and key given\n";
			return 1;
		}
		listening = service.startTls(port, chain.readAll(), key.readAll());
	} else {
		listening = service.start(port);
	}
	// Exit status 1 when listening fails; the message repeats the port as it was given on the
	// command line.
	if (!listening) {
		QTextStream(stderr) << "Cannot listen on 127.0.0.1:" << parser.value(portOption) << "\n";
		return 1;
	}
	// The folder is made first, and the tokens are written as one compact JSON line with an empty
	// expires_at. Only then are the file's permissions narrowed to its owner. A file that cannot
	// be opened ends the program with status 1 and no message.
	if (parser.isSet(loginOption)) {
		const auto pair = service.issueTokens();
		QFile file(parser.value(loginOption));
		QDir().mkpath(QFileInfo(file).path());
		if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
			return 1;
		file.write(QJsonDocument(QJsonObject{{QStringLiteral("access_token"), pair.first},
						     {QStringLiteral("expires_at"), QString()},
						     {QStringLiteral("refresh_token"), pair.second}})
				   .toJson(QJsonDocument::Compact));
		file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
		// Expiring after the file is written leaves the file holding tokens the service issued but
		// now treats as expired.
		if (parser.isSet(expiredOption))
			service.expireAccessTokens();
	}
	if (parser.isSet(tokenDelayOption))
		service.setOverride(QStringLiteral("/oauth/token"),
				    LocalVelloraService::Override::delayed(parser.value(tokenDelayOption).toInt()));
	// Printed and flushed only after listening succeeded, so a script that waits for this line can
	// connect as soon as it reads it.
	QTextStream(stdout) << "Vellora demo service on " << service.baseUrl() << "\n" << Qt::flush;

	// A FIFO that a client reading markup would open as a picture, and wait on for a writer: the service
	// plays the writer, so that such a client only stalls for a moment, and says that it happened.
	QTemporaryDir fifoFolder;
	// This path is made a FIFO only with --hostile; without it the watch below is never started.
	const QString fifo = fifoFolder.filePath(QStringLiteral("picture"));
	QTimer fifoWatch;
	// Opening a FIFO for writing without blocking fails while no reader has it open. Each 50 ms
	// poll therefore succeeds only while a client is opening or holding it. That open lets the
	// reader's own open return, and the close then gives it end of file. The line is printed at
	// each poll that finds a reader.
	QObject::connect(&fifoWatch, &QTimer::timeout, [&fifo]() {
		const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
		if (fd < 0)
			return;
		::close(fd);
		QTextStream(stdout) << "hostile: the FIFO named in markup was opened\n" << Qt::flush;
	});
	if (parser.isSet(hostileOption)) {
		const int seconds = parser.value(hostileOption).toInt();
		// Exit status 1 if the temporary folder or the FIFO in it, with mode 0600, could not be
		// made.
		if (!fifoFolder.isValid() || ::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0) {
			QTextStream(stderr) << "Cannot make a FIFO in a temporary folder\n";
			return 1;
		}
		fifoWatch.start(50);
		// next is shared by reference with the ticker, so the three hostile records take the next
		// free numbers in turn.
		QTimer::singleShot(seconds * 1000, &app, [&service, &next, &fifo]() {
			const QString markup = QStringLiteral("<img src=\"%1\">").arg(fifo);
			QJsonObject marked = sample(next++, true);
			marked.insert(QStringLiteral("currency"), markup);
			marked.insert(QStringLiteral("goal"), QJsonObject{{QStringLiteral("name"), markup}});
			service.addDonation(marked);
			QTextStream(stdout) << "hostile: markup naming a FIFO as a picture\n" << Qt::flush;
			QJsonObject huge = sample(next++, false);
			huge.insert(QStringLiteral("message_content"), QString(10 * 1000 * 1000, QLatin1Char('m')));
			service.addDonation(huge);
			// A waiting message: in one body with the 10 MB message it would pass the plugin's 16 MiB cap.
			QJsonObject hugeGoal = sample(next++, true);
			hugeGoal.insert(
				QStringLiteral("goal"),
				QJsonObject{{QStringLiteral("name"), QString(10 * 1000 * 1000, QLatin1Char('g'))}});
			service.addPendingMessage(hugeGoal);
			QTextStream(stdout) << "hostile: a 10 MB message and a 10 MB goal name\n" << Qt::flush;
		});
		// At twice the delay, the donations list is answered with status 200 and 64 << 20 =
		// 67,108,864 spaces. With --hostile 0, both timers fire as soon as the loop runs.
		QTimer::singleShot(2 * seconds * 1000, &app, [&service]() {
			service.setOverride(QStringLiteral("/v1/donations"),
					    LocalVelloraService::Override::reply(200, QByteArray(64 << 20, ' ')));
			QTextStream(stdout) << "hostile: a 64 MB body\n" << Qt::flush;
		});
	}

	QTimer slowTrigger;
	if (parser.isSet(slowReadsOption)) {
		const int delayMs = parser.value(slowReadsOption).toInt();
		// -1 marks slow reads that never end. --slow-for counts from the moment the slow reads
		// start, not from the program's start.
		const int seconds = parser.isSet(slowForOption) ? parser.value(slowForOption).toInt() : -1;
		auto startSlow = [&app, &service, delayMs, seconds]() {
			service.setSlowReads(delayMs);
			QTextStream(stdout) << "slow: reads answered " << delayMs << " ms late from "
					    << QDateTime::currentMSecsSinceEpoch() << "\n"
					    << Qt::flush;
			if (seconds < 0)
				return;
			QTimer::singleShot(seconds * 1000, &app, [&service]() {
				service.setSlowReads(0);
				QTextStream(stdout) << "slow: reads answered at once again from "
						    << QDateTime::currentMSecsSinceEpoch() << "\n"
						    << Qt::flush;
			});
		};
		// --slow-when-file takes precedence over --slow-from. The file is looked for every 100 ms,
		// and the timer stops at its first sight, so the slow reads start once even if the file
		// stays.
		if (parser.isSet(slowWhenFileOption)) {
			const QString trigger = parser.value(slowWhenFileOption);
			QObject::connect(&slowTrigger, &QTimer::timeout, [&slowTrigger, trigger, startSlow]() {
				if (!QFileInfo::exists(trigger))
					return;
				slowTrigger.stop();
				startSlow();
			});
			slowTrigger.start(100);
		} else {
			// With the default --slow-from of 0, the slow reads start as soon as the event loop
			// runs.
			QTimer::singleShot(parser.value(slowFromOption).toInt() * 1000, &app, startSlow);
		}
	}

	// A huge waiting list whose first message changes at every answer, so that a client cannot take any
	// answer as the same as the one before. The list is built once; only its first message is replaced,
	// right after each read of the waiting list. The usual list is put aside and comes back as it was:
	// what the ticker adds meanwhile goes into the huge list and leaves with it.
	const QString pendingPath = QStringLiteral("/v1/moderation/moderate/pending-messages");
	QJsonArray hugeList;
	QJsonArray usualList;
	bool huge = false;
	int hugeAnswers = 0;
	// Each head takes the number of answers so far: its id is huge-head-N and its message_content
	// reads Answer N. The first huge list therefore starts with huge-head-0.
	const auto hugeHead = [&hugeAnswers]() {
		QJsonObject head = sample(hugeAnswers, true);
		head.insert(QStringLiteral("id"), QStringLiteral("huge-head-%1").arg(hugeAnswers));
		head.insert(QStringLiteral("message_content"), QStringLiteral("Answer %1").arg(hugeAnswers));
		return head;
	};
	QTimer hugeTrigger;
	if (parser.isSet(hugePendingOption)) {
		const int count = parser.value(hugePendingOption).toInt();
		const int seconds = parser.value(hugeForOption).toInt();
		const bool sameIds = parser.isSet(hugeSameIdsOption);
		// Captures the other locals of main by reference; all of them outlive the event loop this
		// runs in.
		auto startHuge = [&, count, seconds, sameIds]() {
			// Written as text and parsed once: Qt 5's QJsonArray copies its whole storage at each
			// append, which for 100,000 messages takes minutes and gigabytes.
			QJsonObject same = sample(7, true);
			same.insert(QStringLiteral("created_at"), QStringLiteral("2026-01-01T12:00:00Z"));
			// @ID@ marks where each copy's id is put in the text below.
			same.insert(QStringLiteral("id"), QStringLiteral("@ID@"));
			// About 130 bytes a message, so that 100,000 stay under the plugin's 16 MiB cap on a body.
			same.insert(QStringLiteral("nickname"), QStringLiteral("Ola"));
			same.insert(QStringLiteral("message_content"), QString::fromUtf8("Dzięki!"));
			same.remove(QStringLiteral("payment_method"));
			const QByteArray one = QJsonDocument(same).toJson(QJsonDocument::Compact);
			QByteArray text = "[" + QJsonDocument(hugeHead()).toJson(QJsonDocument::Compact);
			// Room for every copy plus eight bytes each for its comma and id digits, counted in 64
			// bits before the cast. With 130-byte records and 100,000 copies, that is 138 ×
			// 100,001 = 13,800,138 bytes.
			text.reserve(int(qint64(one.size() + 8) * (count + 1)));
			for (int i = 1; i <= count; ++i) {
				// replace works in place, so each copy starts from the untouched template.
				QByteArray record = one;
				text += ',' + record.replace("@ID@", sameIds ? QByteArray("huge")
									     : "huge-" + QByteArray::number(i));
			}
			text += ']';
			hugeList = QJsonDocument::fromJson(text).array();
			// The usual list is saved before the service's list is swapped, and huge is set only
			// afterwards, so pendingRead touches nothing before the huge list is in place.
			usualList = service.pendingMessages();
			service.setPendingMessages(hugeList);
			huge = true;
			QTextStream(stdout) << "huge: " << count << " waiting messages from "
					    << QDateTime::currentMSecsSinceEpoch() << "\n"
					    << Qt::flush;
			// --huge-for counts from the start of the huge list. When it ends, huge is cleared
			// first, so later reads leave the restored list alone.
			QTimer::singleShot(seconds * 1000, &app, [&]() {
				huge = false;
				hugeList = QJsonArray();
				service.setPendingMessages(usualList);
				QTextStream(stdout) << "huge: the usual waiting list again from "
						    << QDateTime::currentMSecsSinceEpoch() << " after " << hugeAnswers
						    << " huge answers\n"
						    << Qt::flush;
			});
		};
		if (parser.isSet(hugeWhenFileOption)) {
			const QString trigger = parser.value(hugeWhenFileOption);
			QObject::connect(&hugeTrigger, &QTimer::timeout, [&hugeTrigger, trigger, startHuge]() {
				if (!QFileInfo::exists(trigger))
					return;
				hugeTrigger.stop();
				startHuge();
			});
			hugeTrigger.start(100);
		} else {
			QTimer::singleShot(0, &app, startHuge);
		}
	}
	// Runs for each GET of the waiting list that the actions poll finds, so a new head reaches the
	// service up to 100 ms after the read. After the third such read, for example, the head's id
	// is huge-head-3.
	const auto pendingRead = [&]() {
		if (!huge)
			return;
		++hugeAnswers;
		hugeList.replace(0, hugeHead());
		service.setPendingMessages(hugeList);
	};

	// With --log-arrivals, whenever they change: the connections and TLS handshakes so far (a client that
	// keeps its connections opens few) and the first waiting messages (what "accept the first message" is
	// expected to take next).
	QTimer counts;
	// -1 and an empty text stand for nothing printed yet. The first tick always prints the counts,
	// but prints the waiting line only if the list is not empty.
	int connectionsShown = -1;
	int handshakesShown = -1;
	QString waitingShown;
	QObject::connect(&counts, &QTimer::timeout, [&]() {
		const int connections = service.connectionCount();
		const int handshakes = service.tlsHandshakeCount();
		if (connections != connectionsShown || handshakes != handshakesShown) {
			connectionsShown = connections;
			handshakesShown = handshakes;
			QTextStream(stdout) << "connections: " << QDateTime::currentMSecsSinceEpoch() << " "
					    << connections << " accepted, " << handshakes << " TLS handshakes\n"
					    << Qt::flush;
		}
		const QJsonArray pending = service.pendingMessages();
		QStringList first;
		for (int i = 0; i < pending.size() && i < 3; ++i)
			first << pending.at(i).toObject().value(QStringLiteral("id")).toString();
		const QString waiting = first.join(QLatin1Char(' '));
		if (waiting != waitingShown) {
			waitingShown = waiting;
			QTextStream(stdout) << "waiting first: " << waiting << "\n" << Qt::flush;
		}
	});
	if (parser.isSet(arrivalsOption))
		counts.start(100);

	// What the dock changes at the service (skip, moderation, accept, reject) and its token grants, as they
	// happen; with --log-arrivals every request, with the time it arrived.
	QTimer actions;
	// seen counts the requests already handled across ticks, so each tick goes on from where the
	// last one stopped.
	int seen = 0;
	const bool arrivals = parser.isSet(arrivalsOption);
	QObject::connect(&actions, &QTimer::timeout, [&service, &seen, arrivals, &pendingPath, &pendingRead]() {
		const QList<LocalVelloraService::Request> requests = service.requests();
		for (; seen < requests.size(); ++seen) {
			const LocalVelloraService::Request &request = requests.at(seen);
			if (request.method == "GET" && request.path == pendingPath.toUtf8())
				pendingRead();
			if (arrivals)
				QTextStream(stdout) << "arrived: " << request.arrivedMs << " " << request.method << " "
						    << request.path << "\n"
						    << Qt::flush;
			// GET requests never print here; changes do, followed by the body's action when it is
			// a string. A POST with the body {"action":"accept"} prints the method, the path and
			// accept. A body that is not a JSON object adds nothing.
			if (request.method != "GET" &&
			    (request.path.startsWith("/v1/") || request.path == "/oauth/token")) {
				// Accept and reject share a path: the body's action tells them apart.
				const QJsonValue action =
					QJsonDocument::fromJson(request.body).object().value(QStringLiteral("action"));
				QTextStream(stdout) << "request: " << request.method << " " << request.path
						    << (action.isString() ? " " + action.toString() : QString()) << "\n"
						    << Qt::flush;
			}
		}
	});
	actions.start(100);

	QTimer ticker;
	// Alternates by number: even numbers become waiting messages and odd ones donations, with a
	// message only when number % 4 is 1. Starting from next = 7: donation 7 without a message,
	// waiting message 8, then donation 9 with one.
	QObject::connect(&ticker, &QTimer::timeout, [&service, &next]() {
		const int number = next++;
		if (number % 2 == 0)
			service.addPendingMessage(sample(number, true));
		else
			service.addDonation(sample(number, number % 4 == 1));
	});
	// An interval that does not parse gives 0, and a QTimer of 0 fires whenever the event loop has
	// nothing else to do.
	ticker.start(parser.value(intervalOption).toInt() * 1000);
	// When the loop ends, the locals are destroyed on return, and with them the temporary folder
	// and its FIFO.
	return app.exec();
}
