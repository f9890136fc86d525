// What a streamer far from the service waits for and what the dock costs meanwhile: a logged-in dock on the
// offscreen platform talks to the local service through a delay proxy (tools/delay-proxy, a process of its
// own) for a stated stream time, its poll timer running as in OBS, and presses the hotkey's "accept the
// top message" now and then. Prints figures; asserts nothing.
//
//   vellora-far-bench [--seconds 120] [--one-way-ms 50] [--no-tcp-handshake] [--proxy <path>]
//
// (a) a click until its PATCH arrives at the service, (b) a click until its row leaves the waiting list,
// (c) a poll tick until its three answers are handled on the user-interface thread, (d) connections the
// proxy accepted per stream minute, (e) processor time per stream minute of the user-interface thread and
// of the other threads (the service's thread not counted; the proxy is another process).
#include "dock-probe.hpp"
#include "local-vellora-service.hpp"
#include "net/api-client.hpp"
#include "test-support.hpp"
#include "ui/vellora-dock.hpp"

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QListWidget>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <time.h>
#include <vector>

#include <unistd.h>

namespace {

QJsonObject record(const char *prefix, int index)
{
	QJsonObject result{{"id", QStringLiteral("%1-%2").arg(QLatin1String(prefix)).arg(index)},
			   {"nickname", QStringLiteral("Donor %1").arg(index)},
			   {"amount", 5.0 + index % 50},
			   {"currency", "PLN"},
			   {"payment_method", "blik"},
			   {"created_at", "2024-05-01T18:30:00Z"}};
	if (index % 2 == 0)
		result.insert("message_content", QStringLiteral("Message number %1 from the chat").arg(index));
	return result;
}

QJsonArray records(const char *prefix, int count)
{
	QJsonArray array;
	for (int i = 0; i < count; ++i)
		array.append(record(prefix, i));
	return array;
}

// Processor time (ms) of this process's threads now, and of the whole process (which keeps the time of
// threads that have ended).
struct CpuSample {
	double processMs = 0;
	std::map<int, std::pair<QString, double>> threads; // thread id -> name, ms
};

QByteArray readAll(const QString &path)
{
	QFile file(path);
	return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A thread's time on a processor: the scheduler's own count in nanoseconds, else utime and stime from
// its stat (fields 14 and 15, in clock ticks of 10 ms).
double threadCpuMs(const QString &task)
{
	const QByteArray schedstat = readAll(QStringLiteral("/proc/self/task/%1/schedstat").arg(task));
	if (!schedstat.isEmpty())
		return schedstat.split(' ').first().toDouble() / 1e6;
	const QByteArray stat = readAll(QStringLiteral("/proc/self/task/%1/stat").arg(task));
	// The fields after the name (which may hold blanks) start at the state, field 3.
	const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
	if (fields.size() < 13)
		return 0;
	return (fields.at(11).toDouble() + fields.at(12).toDouble()) * 1000.0 / sysconf(_SC_CLK_TCK);
}

CpuSample sampleCpu()
{
	CpuSample sample;
	timespec process{};
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &process);
	sample.processMs = process.tv_sec * 1e3 + process.tv_nsec / 1e6;
	const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
	for (const QString &task : tasks) {
		const QString name =
			QString::fromUtf8(readAll(QStringLiteral("/proc/self/task/%1/comm").arg(task)).trimmed());
		sample.threads[task.toInt()] = {name, threadCpuMs(task)};
	}
	return sample;
}

struct Summary {
	double median = 0;
	double max = 0;
	QString raw;
};

Summary summarize(std::vector<double> samples)
{
	Summary s;
	for (const double value : samples)
		s.raw += (s.raw.isEmpty() ? QString() : QStringLiteral(" ")) + QString::number(value, 'f', 0);
	if (samples.empty())
		return s;
	std::sort(samples.begin(), samples.end());
	s.median = samples[samples.size() / 2];
	s.max = samples.back();
	return s;
}

void row(const QString &what, const QString &value)
{
	std::printf("| %-66s | %30s |\n", qPrintable(what), qPrintable(value));
}

void rowSummary(const QString &what, const std::vector<double> &samples)
{
	const Summary s = summarize(samples);
	row(what, samples.empty() ? QStringLiteral("none")
				  : QStringLiteral("median %1, max %2").arg(s.median, 0, 'f', 0).arg(s.max, 0, 'f', 0));
	row(QStringLiteral("  raw (n = %1)").arg(samples.size()), s.raw);
}

void runFor(int ms)
{
	QEventLoop loop;
	QTimer::singleShot(ms, &loop, &QEventLoop::quit);
	loop.exec();
}

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
	QElapsedTimer clock;
	clock.start();
	while (!done()) {
		if (clock.elapsed() > timeoutMs)
			return false;
		runFor(5);
	}
	return true;
}

// The delay proxy as a child process: its port, and when it accepted each connection.
class ProxyProcess : public QObject {
public:
	ProxyProcess(const QString &program, quint16 targetPort, int oneWayMs, bool handshake,
		     const QElapsedTimer &clock)
	    : clock(clock)
	{
		QStringList arguments{QStringLiteral("--listen"),     QStringLiteral("0"),
				      QStringLiteral("--target"),     QString::number(targetPort),
				      QStringLiteral("--one-way-ms"), QString::number(oneWayMs)};
		if (handshake)
			arguments.append(QStringLiteral("--tcp-handshake"));
		process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
		connect(&process, &QProcess::readyReadStandardOutput, this, &ProxyProcess::readLines);
		process.start(program, arguments);
	}

	~ProxyProcess() override
	{
		// The end of its input ends it; a proxy that does not go is stopped.
		process.closeWriteChannel();
		if (!process.waitForFinished(5000)) {
			process.terminate();
			process.waitForFinished(5000);
		}
	}

	// 0 when it did not start.
	quint16 waitForPort()
	{
		waitFor([this]() { return port != 0 || process.state() == QProcess::NotRunning; }, 10000);
		return port;
	}

	void stop()
	{
		process.closeWriteChannel();
		process.waitForFinished(5000);
		readLines();
	}

	std::vector<qint64> acceptedAtMs;
	QString total;

private:
	void readLines()
	{
		while (process.canReadLine()) {
			const QString line = QString::fromUtf8(process.readLine().trimmed());
			if (line.startsWith(QLatin1String("listening on 127.0.0.1:")))
				port = static_cast<quint16>(
					line.section(QLatin1Char(':'), 1).section(QLatin1Char(','), 0, 0).toUInt());
			else if (line.contains(QLatin1String(" accepted at ")))
				acceptedAtMs.push_back(clock.elapsed());
			else if (line.startsWith(QLatin1String("total:")))
				total = line;
		}
	}

	const QElapsedTimer &clock;
	QProcess process;
	quint16 port = 0;
};

// Tells when the dock's poll timer fires: the filter sees the timer's event before the dock's poll runs.
class TickWatcher : public QObject {
public:
	TickWatcher(QTimer *timer, std::function<void()> onTick) : onTick(std::move(onTick))
	{
		timer->installEventFilter(this);
	}

protected:
	bool eventFilter(QObject *, QEvent *event) override
	{
		if (event->type() == QEvent::Timer)
			onTick();
		return false;
	}

private:
	std::function<void()> onTick;
};

struct Tick {
	qint64 startMs = 0;
	qint64 endMs = -1;
	bool status = false, pending = false, donations = false;
};

struct Click {
	QString id;
	qint64 atMs = 0;
	qint64 atEpochMs = 0;
	qint64 goneMs = -1;
};

bool listShows(QListWidget *list, const QString &id)
{
	for (int i = 0; i < list->count(); ++i) {
		if (list->item(i)->data(Qt::UserRole).value<DonationMessage>().id == id)
			return true;
	}
	return false;
}

} // namespace

int main(int argc, char **argv)
{
	qputenv("QT_QPA_PLATFORM", "offscreen");
	QApplication app(argc, argv);
	qRegisterMetaType<QList<DonationMessage>>();
	QCommandLineParser parser;
	const QCommandLineOption secondsOption(QStringLiteral("seconds"), QStringLiteral("Stream time measured."),
					       QStringLiteral("s"), QStringLiteral("120"));
	const QCommandLineOption delayOption(QStringLiteral("one-way-ms"), QStringLiteral("Proxy delay each way."),
					     QStringLiteral("ms"), QStringLiteral("50"));
	const QCommandLineOption noHandshakeOption(QStringLiteral("no-tcp-handshake"),
						   QStringLiteral("A new connection costs no round trip of its own."));
	const QCommandLineOption proxyOption(
		QStringLiteral("proxy"), QStringLiteral("The delay proxy program."), QStringLiteral("path"),
		app.applicationDirPath() + QStringLiteral("/../tools/vellora-delay-proxy"));
	parser.addOptions({secondsOption, delayOption, noHandshakeOption, proxyOption});
	parser.process(app);
	const int seconds = std::max(20, parser.value(secondsOption).toInt());
	const int oneWayMs = parser.value(delayOption).toInt();
	const bool handshake = !parser.isSet(noHandshakeOption);

	// OBS's own theme, as inside OBS.
	const QString themePath = qEnvironmentVariableIsSet("VELLORA_BENCH_THEME")
					  ? qEnvironmentVariable("VELLORA_BENCH_THEME")
					  : QStringLiteral("/usr/share/obs/obs-studio/themes/Yami.qss");
	QFile theme(themePath);
	if (!themePath.isEmpty() && theme.open(QIODevice::ReadOnly))
		app.setStyleSheet(QString::fromUtf8(theme.readAll()));
	QTemporaryDir settings;
	isolateSettings(settings.path());
	// libobs's start-up lines would mix with the table.
	base_set_log_handler([](int, const char *, va_list, void *) {}, nullptr);
	ObsRuntime runtime;

	LocalVelloraService service;
	if (!service.start()) {
		std::fprintf(stderr, "the local service did not start\n");
		return 1;
	}
	service.setPendingMessages(records("waiting", 100));
	service.setDonations(records("donation", 100));
	service.setModerationEnabled(true);

	QElapsedTimer clock;
	clock.start();
	ProxyProcess proxy(parser.value(proxyOption), service.port(), oneWayMs, handshake, clock);
	const quint16 proxyPort = proxy.waitForPort();
	if (proxyPort == 0) {
		std::fprintf(stderr, "the delay proxy %s did not start\n", qPrintable(parser.value(proxyOption)));
		return 1;
	}
	const QString proxyBase = QStringLiteral("http://127.0.0.1:%1").arg(proxyPort);
	pointServiceAt(proxyBase + QStringLiteral("/oauth"), proxyBase);
	storeLogin(service, runtime.tokenFile());

	std::printf("theme: %s; %d s of stream; %d ms each way (%d ms round trip)%s; 100 waiting messages, 100 "
		    "donations, moderation on\n",
		    app.styleSheet().isEmpty() ? "none" : qPrintable(themePath), seconds, oneWayMs, 2 * oneWayMs,
		    handshake ? ", a new connection's TCP handshake costs a round trip" : "");

	TransferRunner transfers;
	VelloraDock dock(transfers);
	dock.resize(360, 700);
	dock.show();
	QListWidget *pending = pendingList(&dock);
	QListWidget *donations = donationsList(&dock);
	auto *api = dock.findChild<ApiClient *>();
	if (!pending || !donations || !api || !pollTimer(&dock)) {
		std::fprintf(stderr, "the dock's parts were not found\n");
		return 1;
	}

	// The first poll brings both lists; the measured stream starts once they are shown.
	if (!waitFor([&]() { return pending->count() == 100 && donations->count() == 100; }, 30000)) {
		std::fprintf(stderr, "the dock did not show the lists (%d waiting, %d donations shown)\n",
			     pending->count(), donations->count());
		return 1;
	}
	// The window starts and ends half-way between two polls, so no poll's connections and requests fall
	// on both sides of an edge.
	runFor(2500);
	const qint64 startMs = clock.elapsed();
	const qint64 endMs = startMs + seconds * 1000LL;
	const qint64 startEpochMs = QDateTime::currentMSecsSinceEpoch();
	const CpuSample cpuBefore = sampleCpu();

	std::vector<Tick> ticks;
	std::vector<Click> clicks;
	int unfinishedTicks = 0;
	TickWatcher tickWatcher(pollTimer(&dock), [&]() {
		const qint64 now = clock.elapsed();
		if (now < startMs || now >= endMs)
			return;
		if (!ticks.empty() && ticks.back().endMs < 0)
			++unfinishedTicks;
		ticks.push_back(Tick{now});
	});
	// Connected after the dock's own slots, so these run when the dock has handled the answer.
	auto answered = [&](bool Tick::*part) {
		if (ticks.empty() || ticks.back().endMs >= 0)
			return;
		Tick &tick = ticks.back();
		tick.*part = true;
		if (tick.status && tick.pending && tick.donations)
			tick.endMs = clock.elapsed();
	};
	QObject::connect(api, &ApiClient::moderationStatusReceived, &dock, [&]() { answered(&Tick::status); });
	QObject::connect(api, &ApiClient::pendingMessagesReceived, &dock, [&]() { answered(&Tick::pending); });
	QObject::connect(api, &ApiClient::donationsReceived, &dock, [&]() { answered(&Tick::donations); });

	// A click's row is gone when the list no longer holds an item with its record: checked whenever the
	// list's items change, which is when a row can leave.
	auto checkGone = [&]() {
		for (Click &click : clicks) {
			if (click.goneMs < 0 && !listShows(pending, click.id))
				click.goneMs = clock.elapsed();
		}
	};
	QAbstractItemModel *model = pending->model();
	QObject::connect(model, &QAbstractItemModel::rowsRemoved, &dock, checkGone);
	QObject::connect(model, &QAbstractItemModel::modelReset, &dock, checkGone);
	QObject::connect(model, &QAbstractItemModel::dataChanged, &dock, checkGone);
	QObject::connect(api, &ApiClient::pendingMessagesReceived, &dock, checkGone);

	// Clicks 17 s apart, so they fall at different places between two polls (every 5 s), the last one
	// with time to finish before the end.
	for (qint64 at = 7000; at <= seconds * 1000LL - 8000; at += 17000) {
		QTimer::singleShot(static_cast<int>(startMs + at - clock.elapsed()), &dock, [&]() {
			if (pending->count() == 0)
				return;
			Click click;
			click.id = pending->item(0)->data(Qt::UserRole).value<DonationMessage>().id;
			click.atEpochMs = QDateTime::currentMSecsSinceEpoch();
			click.atMs = clock.elapsed();
			clicks.push_back(click);
			dock.runAction(VelloraDock::Action::AcceptFirstMessage);
		});
	}
	runFor(static_cast<int>(endMs - clock.elapsed()));
	const CpuSample cpuAfter = sampleCpu();
	const qint64 endEpochMs = QDateTime::currentMSecsSinceEpoch();
	pollTimer(&dock)->stop();
	waitUntilSettled(transfers);
	proxy.stop();

	const double measuredMinutes = seconds / 60.0;

	std::printf("| %-66s | %30s |\n", "measurement", "result");
	std::printf("|%s|%s|\n", QByteArray(68, '-').constData(), QByteArray(32, '-').constData());

	// (a) and (b).
	std::vector<double> toService, toGone;
	int noPatch = 0, notGone = 0;
	for (const Click &click : clicks) {
		const auto patches = service.requestsTo(QStringLiteral("/v1/moderation/moderate/") + click.id);
		if (patches.isEmpty())
			++noPatch;
		else
			toService.push_back(static_cast<double>(patches.first().arrivedMs - click.atEpochMs));
		if (click.goneMs < 0)
			++notGone;
		else
			toGone.push_back(static_cast<double>(click.goneMs - click.atMs));
	}
	rowSummary(QStringLiteral("click until its PATCH arrives at the service (ms)"), toService);
	rowSummary(QStringLiteral("click until its row leaves the waiting list (ms)"), toGone);
	row(QStringLiteral("clicks / without a PATCH / row never left"),
	    QStringLiteral("%1 / %2 / %3").arg(clicks.size()).arg(noPatch).arg(notGone));

	// (c): ticks that a click's own requests could have answered are apart.
	std::vector<double> quietTicks, clickTicks;
	for (const Tick &tick : ticks) {
		if (tick.endMs < 0)
			continue;
		const bool withClick = std::any_of(clicks.begin(), clicks.end(), [&](const Click &click) {
			const qint64 clickEnd = click.goneMs < 0 ? endMs : click.goneMs;
			return click.atMs <= tick.endMs && clickEnd >= tick.startMs;
		});
		(withClick ? clickTicks : quietTicks).push_back(static_cast<double>(tick.endMs - tick.startMs));
	}
	rowSummary(QStringLiteral("poll tick until its 3 answers are handled (ms)"), quietTicks);
	rowSummary(QStringLiteral("the same, ticks while a click was on its way (ms)"), clickTicks);
	row(QStringLiteral("ticks / unfinished at the next tick or the end"),
	    QStringLiteral("%1 / %2")
		    .arg(ticks.size())
		    .arg(unfinishedTicks + (!ticks.empty() && ticks.back().endMs < 0)));

	// (d).
	const auto accepted = std::count_if(proxy.acceptedAtMs.begin(), proxy.acceptedAtMs.end(),
					    [&](qint64 at) { return at >= startMs && at < endMs; });
	int requests = 0;
	std::map<QString, int> byPath;
	for (const auto &request : service.requests()) {
		if (request.arrivedMs < startEpochMs || request.arrivedMs >= endEpochMs)
			continue;
		++requests;
		const QString path = QString::fromUtf8(request.method + ' ' + request.path);
		++byPath[path.startsWith(QLatin1String("PATCH /v1/moderation/moderate/"))
				 ? QStringLiteral("PATCH /v1/moderation/moderate/<id>")
				 : path];
	}
	row(QStringLiteral("connections accepted by the proxy per stream minute"),
	    QString::number(accepted / measuredMinutes, 'f', 1));
	row(QStringLiteral("  raw: connections / requests at the service, %1 s").arg(seconds),
	    QStringLiteral("%1 / %2").arg(accepted).arg(requests));
	row(QStringLiteral("  the proxy's own count over the whole run"), proxy.total);
	for (const auto &[path, count] : byPath)
		row(QStringLiteral("  requests: %1").arg(path), QString::number(count));

	// (e): the process's time less the threads not counted, so threads that ended (the transfer pools'
	// threads end after 2 s idle) count with the others. libobs's own threads (its hotkey thread reads
	// the keyboard all the time) run in OBS with or without the dock: shown apart.
	const int mainThread = static_cast<int>(getpid());
	double mainMs = 0, serviceMs = 0, libobsMs = 0;
	std::map<QString, double> byName;
	for (const auto &[tid, entry] : cpuAfter.threads) {
		const auto before = cpuBefore.threads.find(tid);
		const double spent = entry.second - (before == cpuBefore.threads.end() ? 0 : before->second.second);
		if (tid == mainThread)
			mainMs = spent;
		else if (entry.first.startsWith(QLatin1String("local-vellora")))
			serviceMs += spent;
		else if (entry.first.startsWith(QLatin1String("libobs")) ||
			 entry.first.startsWith(QLatin1String("tiny_tubular")))
			libobsMs += spent;
		byName[entry.first] += spent;
	}
	const double otherMs = cpuAfter.processMs - cpuBefore.processMs - mainMs - serviceMs;
	row(QStringLiteral("processor time per stream minute, user-interface thread (ms)"),
	    QString::number(mainMs / measuredMinutes, 'f', 1));
	row(QStringLiteral("processor time per stream minute, other threads (ms)"),
	    QStringLiteral("%1 (%2 without libobs's)")
		    .arg(otherMs / measuredMinutes, 0, 'f', 1)
		    .arg((otherMs - libobsMs) / measuredMinutes, 0, 'f', 1));
	row(QStringLiteral("  not counted: the local service's thread (ms per minute)"),
	    QString::number(serviceMs / measuredMinutes, 'f', 1));
	QString names;
	for (const auto &[name, spent] : byName)
		names += QStringLiteral("%1%2 %3")
				 .arg(names.isEmpty() ? QString() : QStringLiteral(", "), name)
				 .arg(spent, 0, 'f', 1);
	row(QStringLiteral("  raw: threads alive at the end, ms over %1 s").arg(seconds), names);
	row(QStringLiteral("  raw: whole process, ms over %1 s").arg(seconds),
	    QString::number(cpuAfter.processMs - cpuBefore.processMs, 'f', 1));
	return 0;
}
