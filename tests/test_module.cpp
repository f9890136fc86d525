// Module entry: exports, logging and the load/unload checklist, against real libobs.
#include <QtTest>

#include "plugin/frontend-hook.hpp"
#include "plugin/module-exports.hpp"
#include "base/plugin-constants.hpp"
#include "base/plugin-log.hpp"
#include "test-main.hpp"
#include "test-support.hpp"

#include <obs-module.h>

#include <thread>
#include <vector>

// Each test function below shares one ObsRuntime, which is created before the first test runs and
// deleted after the last one.
class ModuleTest : public QObject {
	Q_OBJECT

private Q_SLOTS:
	void initTestCase() { runtime = new ObsRuntime; }
	void cleanupTestCase() { delete runtime; }

	void logLine_data();
	void logLine();
	void logFromManyThreadsKeepsEveryLineWhole();
	void versionIsTheCompiledAgainstApi();
	void localeSetTwiceThenFreed();
	void loadThenUnloadWithoutFrontEndLeavesNothing();

private:
	// The runtime is owned by the test object and stays alive across all test functions;
	// localeSetTwiceThenFreed hands its module to the exports.
	ObsRuntime *runtime = nullptr;
};

// In each row, kind selects which plugin_log call logLine makes, and expected is the one whole
// line that call must produce: the bracketed prefix followed by the formatted text.
void ModuleTest::logLine_data()
{
	QTest::addColumn<int>("kind");
	QTest::addColumn<QString>("expected");
	QTest::newRow("no directives") << 0 << "[vellora-obs-plugin] Vellora: Tokens saved";
	QTest::newRow("empty format") << 1 << "[vellora-obs-plugin] ";
	// The argument contains directives of its own, and they must come out verbatim. Expanding them
	// a second time would read varargs that were never passed.
	QTest::newRow("percent in argument") << 2 << "[vellora-obs-plugin] Vellora: value 100%s %d";
	QTest::newRow("directives expanded once") << 3 << "[vellora-obs-plugin] Vellora: 42 of 7 (x)";
}

void ModuleTest::logLine()
{
	QFETCH(int, kind);
	QFETCH(QString, expected);
	LogCapture log;
	switch (kind) {
	case 0:
		plugin_log(LOG_INFO, "Vellora: Tokens saved");
		break;
	case 1:
		plugin_log(LOG_WARNING, "%s", "");
		break;
	case 2:
		plugin_log(LOG_INFO, "Vellora: value %s", "100%s %d");
		break;
	default:
		// Both kind 3 and any other value land here. The call mixes %d, %ld and %s to check that
		// each directive is expanded exactly once.
		plugin_log(LOG_DEBUG, "Vellora: %d of %ld (%s)", 42, 7L, "x");
		break;
	}
	// The empty-format case goes through "%s" so the compiler sees a literal; the prefix is the point.
	QCOMPARE(log.lines(), QStringList{expected});
}

// Eight threads each write 250 lines, so 2000 lines must be captured. A lost line breaks the
// count, and a torn or interleaved line fails the pattern.
void ModuleTest::logFromManyThreadsKeepsEveryLineWhole()
{
	LogCapture log;
	constexpr int threads = 8;
	constexpr int perThread = 250;
	std::vector<std::thread> workers;
	for (int t = 0; t < threads; ++t) {
		workers.emplace_back([t]() {
			for (int i = 0; i < perThread; ++i)
				plugin_log(LOG_INFO, "Vellora: thread %d line %d", t, i);
		});
	}
	for (auto &worker : workers)
		worker.join();

	const QStringList lines = log.lines();
	QCOMPARE(lines.size(), threads * perThread);
	// A single \d is enough for the thread number because t only runs from 0 to 7. The line
	// number, from 0 to 249, needs \d+.
	const QRegularExpression whole(QStringLiteral("^\\[vellora-obs-plugin\\] Vellora: thread \\d line \\d+$"));
	for (const QString &line : lines)
		QVERIFY2(whole.match(line).hasMatch(), qPrintable(line));
}

void ModuleTest::versionIsTheCompiledAgainstApi()
{
	QCOMPARE(obs_module_ver(), static_cast<uint32_t>(LIBOBS_API_VER));
}

void ModuleTest::localeSetTwiceThenFreed()
{
	// The module pointer is set before any locale call, so that the string lookups below read the
	// runtime's module.
	obs_module_set_pointer(runtime->module());
	const char *text = nullptr;

	obs_module_set_locale("pl-PL");
	QVERIFY(obs_module_get_string("Greeting", &text));
	QCOMPARE(QString::fromUtf8(text), QString::fromUtf8("Cześć"));

	// Switching locale a second time must replace the Polish table rather than keep it, since the
	// same key now has to give the English text.
	obs_module_set_locale("en-US");
	QVERIFY(obs_module_get_string("Greeting", &text));
	QCOMPARE(QString::fromUtf8(text), QStringLiteral("Hello"));

	obs_module_free_locale();
	// After the locale is freed, the lookup reports failure instead of returning the old text.
	QVERIFY(!obs_module_get_string("Greeting", &text));
}

void ModuleTest::loadThenUnloadWithoutFrontEndLeavesNothing()
{
	LogCapture log;
	QVERIFY(obs_module_load());
	obs_module_unload();

	// With no front end in the process, no dock is created, so no such line may appear.
	QVERIFY(log.matching("Vellora dock created").isEmpty());
	const QStringList lines = log.lines();
	const int loaded = lines.indexOf(QStringLiteral("[vellora-obs-plugin] plugin loaded successfully (version %1)")
						 .arg(QLatin1String(kPluginVersion)));
	const int unloaded = lines.indexOf("[vellora-obs-plugin] plugin unloaded");
	QVERIFY(loaded >= 0);
	// Requiring the unload line to come strictly after the load line checks the order of the two
	// calls as well as their presence.
	QVERIFY(unloaded > loaded);
	// With no front end in this process, libobs reports each call of the callback API it receives: the
	// callback was registered at load and removed again at unload.
	QCOMPARE(log.matching("obs_frontend_add_event_callback").size(), 1);
	QCOMPARE(log.matching("obs_frontend_remove_event_callback").size(), 1);
}

VELLORA_TEST_MAIN(ModuleTest, QCoreApplication)
#include "test_module.moc"
