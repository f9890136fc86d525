// Measures what the dock costs where a streamer feels it: user-interface thread time per reply, memory
// per row, a whole poll cycle, event-loop stalls while requests hang, memory over many polls.
// Prints a table; asserts nothing.
//
//   vellora-bench [--quick]     reply handling, memory per row, poll cycles, event-loop stalls
//   vellora-bench --soak [--quick]  memory over 10,000 poll cycles, in a process of its own
#include "dock-probe.hpp"
#include "local-vellora-service.hpp"
#include "net/json-reply.hpp"
#include "net/transfer-runner.hpp"
#include "test-support.hpp"
#include "ui/vellora-dock.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QPixmapCache>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <vector>

namespace {

using Override = LocalVelloraService::Override;

double threadCpuMs()
{
	timespec now{};
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
	return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Resident memory, after handing freed heap pages back to the system so that only live memory counts.
double residentMiB()
{
	malloc_trim(0);
	QFile status(QStringLiteral("/proc/self/status"));
	if (!status.open(QIODevice::ReadOnly))
		return 0;
	for (const QByteArray &line : status.readAll().split('\n')) {
		if (line.startsWith("VmRSS:"))
			return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
	}
	return 0;
}

QJsonObject donation(int index, int generation)
{
	QJsonObject record{{"id", QStringLiteral("%1-%2").arg(generation).arg(index)},
			   {"nickname", QStringLiteral("Donor %1").arg(index)},
			   {"amount", 5.0 + index % 50},
			   {"currency", "PLN"},
			   {"payment_method", "blik"},
			   {"created_at", "2024-05-01T18:30:00Z"}};
	if (index % 2 == 0)
		record.insert(
			"message_content",
			QStringLiteral("Message number %1 from the chat, generation %2").arg(index).arg(generation));
	if (index % 3 == 0)
		record.insert("goal", QJsonObject{{"name", "Nowy mikrofon"}});
	return record;
}

QByteArray listReply(int count, int generation)
{
	QJsonArray array;
	for (int i = 0; i < count; ++i)
		array.append(donation(i, generation));
	return QJsonDocument(QJsonObject{{"data", array}}).toJson(QJsonDocument::Compact);
}

struct Stats {
	double median = 0;
	double p95 = 0;
};

Stats stats(std::vector<double> samples)
{
	std::sort(samples.begin(), samples.end());
	Stats s;
	s.median = samples[samples.size() / 2];
	s.p95 = samples[std::min(samples.size() - 1, static_cast<size_t>(samples.size() * 0.95))];
	return s;
}

// The reply handling as the user-interface thread runs it: parse, records, list rebuild.
double handleReply(VelloraDock &dock, const QByteArray &body, bool pending)
{
	QElapsedTimer clock;
	clock.start();
	const QList<DonationMessage> records = vellora::readEnvelopedList(body);
	QMetaObject::invokeMethod(&dock, pending ? "onPendingMessagesReceived" : "onDonationsReceived",
				  Q_ARG(QList<DonationMessage>, records));
	return clock.nsecsElapsed() / 1e6;
}

void row(const char *what, const QString &value)
{
	std::printf("| %-62s | %28s |\n", what, qPrintable(value));
}

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
	QElapsedTimer clock;
	clock.start();
	while (!done()) {
		if (clock.elapsed() > timeoutMs)
			return false;
		QEventLoop loop;
		QTimer::singleShot(1, &loop, &QEventLoop::quit);
		loop.exec();
	}
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	qputenv("QT_QPA_PLATFORM", "offscreen");
	QApplication app(argc, argv);
	qRegisterMetaType<QList<DonationMessage>>();
	const bool quick = app.arguments().contains(QStringLiteral("--quick"));
	const bool soak = app.arguments().contains(QStringLiteral("--soak"));
	// Qt keeps drawn style elements in a pixmap cache that fills up to its limit (10 MiB by default);
	// a smaller limit shows how much of the soak's growth is that cache.
	if (qEnvironmentVariableIsSet("VELLORA_BENCH_PIXMAP_CACHE_KB"))
		QPixmapCache::setCacheLimit(qEnvironmentVariableIntValue("VELLORA_BENCH_PIXMAP_CACHE_KB"));
	QTemporaryDir settings;
	testsupport::isolateSettings(settings.path());
	testsupport::ObsRuntime runtime;
	base_set_log_handler([](int, const char *, va_list, void *) {}, nullptr);

	LocalVelloraService service;
	service.start();
	testsupport::pointServiceAt(service.oauthBaseUrl(), service.baseUrl());

	std::printf("| %-62s | %28s |\n", "measurement", "result");
	std::printf("|%s|%s|\n", QByteArray(64, '-').constData(), QByteArray(30, '-').constData());

	if (!soak) {
		// Memory per row.
		{
			VelloraDock dock;
			dock.resize(360, 700);
			dock.show();
			QCoreApplication::processEvents();
			const QByteArray body = listReply(1000, 7);
			const QList<DonationMessage> records = vellora::readEnvelopedList(body);
			const double before = residentMiB();
			QMetaObject::invokeMethod(&dock, "onPendingMessagesReceived",
						  Q_ARG(QList<DonationMessage>, records));
			QCoreApplication::processEvents();
			const double after = residentMiB();
			row("memory per row, 1000 pending rows (KiB)",
			    QString::number((after - before) * 1024.0 / 1000, 'f', 1));
		}

		// Reply handling on the user-interface thread.
		for (const bool pending : {false, true}) {
			for (const int count : {10, 100, 1000}) {
				VelloraDock dock;
				dock.resize(360, 700);
				dock.show();
				const int rounds = quick ? 5 : (count == 1000 ? 15 : 41);
				std::vector<double> changed, same;
				handleReply(dock, listReply(count, 0), pending);
				for (int round = 1; round <= rounds; ++round) {
					changed.push_back(handleReply(dock, listReply(count, round), pending));
					QCoreApplication::processEvents();
					const QByteArray body = listReply(count, round);
					same.push_back(handleReply(dock, body, pending));
					QCoreApplication::processEvents();
				}
				const Stats c = stats(changed);
				const Stats s = stats(same);
				const QByteArray list = pending ? "pending" : "donations";
				row(QByteArray(list + " reply, " + QByteArray::number(count) +
					       " records, all changed (ms)")
					    .constData(),
				    QStringLiteral("median %1, p95 %2").arg(c.median, 0, 'f', 2).arg(c.p95, 0, 'f', 2));
				row(QByteArray(list + " reply, " + QByteArray::number(count) +
					       " records, unchanged (ms)")
					    .constData(),
				    QStringLiteral("median %1, p95 %2").arg(s.median, 0, 'f', 3).arg(s.p95, 0, 'f', 3));
			}
		}

		// One new donation on top of 100 shown: the common change.
		{
			VelloraDock dock;
			dock.resize(360, 700);
			dock.show();
			QJsonArray array;
			for (int i = 0; i < 100; ++i)
				array.append(donation(i, 0));
			handleReply(dock, QJsonDocument(QJsonObject{{"data", array}}).toJson(QJsonDocument::Compact),
				    false);
			std::vector<double> samples;
			for (int round = 1; round <= (quick ? 5 : 41); ++round) {
				array.prepend(donation(1000 + round, 0));
				array.removeLast();
				samples.push_back(handleReply(
					dock,
					QJsonDocument(QJsonObject{{"data", array}}).toJson(QJsonDocument::Compact),
					false));
				QCoreApplication::processEvents();
			}
			const Stats s = stats(samples);
			row("donations reply, 100 records, one new on top (ms)",
			    QStringLiteral("median %1, p95 %2").arg(s.median, 0, 'f', 2).arg(s.p95, 0, 'f', 2));
		}
	}

	// A whole poll cycle against the local service.
	const auto pair = service.issueTokens();
	{
		QDir().mkpath(QFileInfo(runtime.tokenFile()).path());
		QFile file(runtime.tokenFile());
		file.open(QIODevice::WriteOnly | QIODevice::Truncate);
		file.write(QJsonDocument(QJsonObject{{"access_token", pair.first}, {"refresh_token", pair.second}})
				   .toJson(QJsonDocument::Compact));
	}
	QJsonArray fifty, ten;
	for (int i = 0; i < 50; ++i)
		fifty.append(donation(i, 0));
	for (int i = 0; i < 10; ++i)
		ten.append(donation(100 + i, 0));
	service.setDonations(fifty);
	service.setPendingMessages(ten);
	service.setModerationEnabled(true);
	if (!soak) {

		VelloraDock dock;
		dock.resize(360, 700);
		dock.show();
		QListWidget *donations = testsupport::listIn(&dock, QStringLiteral("Ostatnie wpłaty"));
		QListWidget *pendingList = testsupport::listIn(&dock, QString::fromUtf8("Oczekujące na moderację"));
		dock.findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly)->stop();
		waitFor([&]() { return service.requestsTo("/v1/moderation").size() >= 1; }, 5000);
		waitFor([] { return false; }, 300);
		std::vector<double> cpu, changedCpu;
		for (int round = 0; round < (quick ? 5 : 41); ++round) {
			const bool change = round % 2 == 1;
			if (change) {
				QJsonArray next = fifty;
				next.prepend(donation(5000 + round, 0));
				next.removeLast();
				service.setDonations(next);
			}
			const int expected = service.requestsTo("/v1/donations").size() + 1;
			const double start = threadCpuMs();
			QMetaObject::invokeMethod(&dock, "pollData");
			waitFor([&]() { return service.requestsTo("/v1/donations").size() >= expected; }, 5000);
			waitFor([&]() { return donations->count() == 50 && pendingList->count() == 10; }, 5000);
			waitFor([] { return false; }, 30);
			(change ? changedCpu : cpu).push_back(threadCpuMs() - start);
		}
		const Stats s = stats(cpu);
		const Stats c = stats(changedCpu);
		row("poll cycle, 3 requests, 50+10 records, nothing new (CPU ms)",
		    QStringLiteral("median %1, p95 %2").arg(s.median, 0, 'f', 2).arg(s.p95, 0, 'f', 2));
		row("poll cycle, 3 requests, 50+10 records, one new (CPU ms)",
		    QStringLiteral("median %1, p95 %2").arg(c.median, 0, 'f', 2).arg(c.p95, 0, 'f', 2));

		// The longest event-loop stall while three requests hang for 10 s, next to the same measurement
		// with nothing in flight: what the machine itself adds.
		auto longestGap = [&](bool hang) {
			QElapsedTimer clock;
			qint64 last = 0, worst = 0;
			clock.start();
			QTimer tick;
			tick.setTimerType(Qt::PreciseTimer);
			QObject::connect(&tick, &QTimer::timeout, [&]() {
				const qint64 now = clock.nsecsElapsed();
				if (last)
					worst = std::max(worst, now - last);
				last = now;
			});
			tick.start(1);
			if (hang)
				QMetaObject::invokeMethod(&dock, "pollData");
			waitFor([] { return false; }, quick ? 2000 : 10500);
			tick.stop();
			return worst / 1e6;
		};
		row("longest event-loop gap, nothing in flight, 10 s (ms)", QString::number(longestGap(false), 'f', 2));
		for (const char *path : {"/v1/moderation", "/v1/moderation/moderate/pending-messages", "/v1/donations"})
			service.setOverride(QString::fromLatin1(path), Override::delayed(10000));
		row("longest event-loop gap, 3 requests hanging 10 s (ms)", QString::number(longestGap(true), 'f', 2));
		service.clearOverrides();
		waitFor([] { return false; }, 500);
	}

	// Memory over many poll cycles at full speed.
	if (soak) {
		VelloraDock dock;
		dock.resize(360, 700);
		dock.show();
		QListWidget *donations = testsupport::listIn(&dock, QStringLiteral("Ostatnie wpłaty"));
		dock.findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly)->stop();
		waitFor([] { return false; }, 300);
		const int cycles = quick ? 300 : 10000;
		double after100 = 0;
		QElapsedTimer clock;
		clock.start();
		for (int cycle = 1; cycle <= cycles; ++cycle) {
			if (cycle % 10 == 0) {
				QJsonArray next = fifty;
				next.prepend(donation(9000 + cycle, 0));
				next.removeLast();
				service.setDonations(next);
			}
			// The service's own record of requests is emptied every cycle: only the plugin's memory counts.
			service.clearRequests();
			QMetaObject::invokeMethod(&dock, "pollData");
			waitFor([&]() { return service.requestsTo("/v1/donations").size() >= 1; }, 5000);
			waitFor([&]() { return vellora::TransferRunner::inFlight() == 0 && donations->count() == 50; },
				5000);
			QCoreApplication::processEvents();
			if (cycle == 100)
				after100 = residentMiB();
		}
		const double end = residentMiB();
		row(QByteArray("resident memory after 100 / " + QByteArray::number(cycles) + " poll cycles (MiB)")
			    .constData(),
		    QStringLiteral("%1 / %2 (growth %3)")
			    .arg(after100, 0, 'f', 1)
			    .arg(end, 0, 'f', 1)
			    .arg(end - after100, 0, 'f', 2));
		row("time for those poll cycles (s)", QString::number(clock.elapsed() / 1000.0, 'f', 1));
	}
	return 0;
}
