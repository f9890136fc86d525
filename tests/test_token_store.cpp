// The token file, in the module's real configuration folder as libobs computes it.
#include <QtTest>

#include "auth/token-store.hpp"
#include "test-main.hpp"
#include "test-support.hpp"

#include <atomic>
#include <csignal>
#include <thread>

#include <sys/inotify.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Creates any missing parent folders first, then truncates or creates the file. If the open fails,
// QVERIFY marks the test failed and returns from this helper only, so the caller carries on with
// no file written.
void writeFile(const QString &path, const QByteArray &content)
{
	QDir().mkpath(QFileInfo(path).path());
	QFile file(path);
	QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
	file.write(content);
}
} // namespace

// Every test starts without a token folder at all, because init() deletes it. The paths a
// TokenStore should use are taken from the single ObsRuntime built in initTestCase.
class TokenStoreTest : public QObject {
	Q_OBJECT

private Q_SLOTS:
	void initTestCase() { runtime = new ObsRuntime; }
	void cleanupTestCase() { delete runtime; }
	// Deletes the folder holding the token file, with any temporary leftovers in it. A test
	// therefore sees only what it writes itself.
	void init() { QDir(QFileInfo(runtime->tokenFile()).path()).removeRecursively(); }

	void savesCompactOwnerOnlyFileAndLoadsItBack();
	void invalidExpiryIsSavedEmptyAndLoadsInvalid();
	void load_data();
	void load();
	void failedWriteLeavesTheOldFileIntact();
	void temporaryFileIsOwnerOnlyFromItsCreation();
	void folderThatCannotBeSyncedAfterAGoodRenameIsASave();
	void clearDeletesTheFileAndAlwaysLogs();
	void fileThatCannotBeDeletedIsEmptied();

private:
	// Created in initTestCase and deleted in cleanupTestCase, and shared by every test in between.
	ObsRuntime *runtime = nullptr;
};

void TokenStoreTest::savesCompactOwnerOnlyFileAndLoadsItBack()
{
	TokenStore store;
	QCOMPARE(store.tokenFilePath(), runtime->tokenFile());
	store.setAccessToken("access-1");
	store.setRefreshToken("refresh-1");
	// The milliseconds show that they are dropped. The file keeps whole seconds, so the loaded
	// expiry is this one minus 789 ms.
	const QDateTime expiry(QDate(2026, 5, 1), QTime(12, 34, 56, 789));
	store.setExpiresAt(expiry);
	LogCapture log;
	store.save();

	// The expected bytes are exact: compact JSON with no whitespace and keys in name order. Any
	// change of formatting in save() fails this comparison.
	QCOMPARE(
		readFileBytes(runtime->tokenFile()),
		QByteArray(
			R"({"access_token":"access-1","expires_at":"2026-05-01T12:34:56","refresh_token":"refresh-1"})"));
	struct stat info {};
	QCOMPARE(stat(QFile::encodeName(runtime->tokenFile()).constData(), &info), 0);
	// The mask 0777 strips the file-type bits, leaving the permission bits, which must be read and
	// write for the owner only.
	QCOMPARE(info.st_mode & 0777, 0600u);
	QCOMPARE(log.lines(), QStringList{"[vellora-obs-plugin] Vellora: Tokens saved"});

	TokenStore loaded;
	loaded.load();
	QCOMPARE(loaded.accessToken(), QStringLiteral("access-1"));
	QCOMPARE(loaded.refreshToken(), QStringLiteral("refresh-1"));
	QCOMPARE(loaded.expiresAt(), expiry.addMSecs(-789));
}

void TokenStoreTest::invalidExpiryIsSavedEmptyAndLoadsInvalid()
{
	TokenStore store;
	store.setAccessToken("a");
	store.save();
	// Members that were never set still appear. The empty refresh token and the invalid expiry are
	// both written as empty strings.
	QCOMPARE(readFileBytes(runtime->tokenFile()),
		 QByteArray(R"({"access_token":"a","expires_at":"","refresh_token":""})"));
	TokenStore loaded;
	loaded.load();
	// An empty expires_at string reads back as an invalid QDateTime.
	QVERIFY(!loaded.expiresAt().isValid());
}

void TokenStoreTest::load_data()
{
	// access and refresh are the tokens the store must hold after load(). expiryKept says whether
	// the earlier expiry survives, and logged says whether "Tokens loaded" appears. Content that
	// is not a JSON object leaves all three values untouched and logs nothing.
	QTest::addColumn<QByteArray>("content"); // empty: no file at all
	QTest::addColumn<QString>("access");
	QTest::addColumn<QString>("refresh");
	QTest::addColumn<bool>("expiryKept");
	QTest::addColumn<bool>("logged");
	QTest::newRow("no file") << QByteArray() << "old-a"
				 << "old-r" << true << false;
	// Any object replaces both tokens, and a missing member becomes empty. A missing expires_at,
	// however, keeps the earlier expiry.
	QTest::newRow("empty object") << QByteArray("{}") << ""
				      << "" << true << true;
	QTest::newRow("array") << QByteArray("[]") << "old-a"
			       << "old-r" << true << false;
	QTest::newRow("not JSON") << QByteArray("tokens!") << "old-a"
				  << "old-r" << true << false;
	QTest::newRow("truncated") << QByteArray(R"({"access_token":"a","expi)") << "old-a"
				   << "old-r" << true << false;
	// Here the tokens are taken as "a" and "r", but the unreadable "soon" replaces the earlier
	// expiry, so the stored expiry no longer equals the earlier one.
	QTest::newRow("unparsable expiry")
		<< QByteArray(R"({"access_token":"a","expires_at":"soon","refresh_token":"r"})") << "a"
		<< "r" << false << true;
	// A number or a null where a token string belongs reads as an empty string.
	QTest::newRow("members of other types") << QByteArray(R"({"access_token":5,"refresh_token":null})") << ""
						<< "" << true << true;
}

void TokenStoreTest::load()
{
	QFETCH(QByteArray, content);
	QFETCH(QString, access);
	QFETCH(QString, refresh);
	QFETCH(bool, expiryKept);
	QFETCH(bool, logged);
	// An empty content column stands for the row with no file, so nothing is written for it.
	if (!content.isEmpty())
		writeFile(runtime->tokenFile(), content);
	// A save cut short by a crash left its temporary file behind.
	writeFile(runtime->tokenFile() + ".save-aB3dEf", R"({"access_token":"half)");

	TokenStore store;
	// The store starts with known values so that each row can tell what load() replaced from what
	// it kept.
	const QDateTime earlier(QDate(2030, 1, 1), QTime(0, 0));
	store.setAccessToken("old-a");
	store.setRefreshToken("old-r");
	store.setExpiresAt(earlier);
	LogCapture log;
	store.load();
	QCOMPARE(store.accessToken(), access);
	QCOMPARE(store.refreshToken(), refresh);
	QCOMPARE(store.expiresAt() == earlier, expiryKept);
	QCOMPARE(log.lines(), logged ? QStringList{"[vellora-obs-plugin] Vellora: Tokens loaded"} : QStringList());
	// The folder exists after first use, also when only loading; the leftover is gone.
	QVERIFY(QFileInfo(QFileInfo(runtime->tokenFile()).path()).isDir());
	// The leftover follows the temporary name pattern ("tokens.json.save-" and six characters),
	// and load() must remove it.
	QVERIFY(!QFile::exists(runtime->tokenFile() + ".save-aB3dEf"));
}

void TokenStoreTest::failedWriteLeavesTheOldFileIntact()
{
	const QByteArray original = R"({"access_token":"a","expires_at":"","refresh_token":"r"})";
	writeFile(runtime->tokenFile(), original);

	TokenStore store;
	// The 4096-character token makes the new file far larger than the 100-byte limit below. The
	// original file, at 56 bytes, fits under that limit.
	store.setAccessToken(QString(4096, QLatin1Char('x')));
	store.setRefreshToken("r2");
	// Files may not grow beyond 100 bytes now, whoever runs the test (root included): the write fails
	// as on a full disk.
	struct rlimit saved {};
	// The old limit is kept so it can be put back right after save(), and later tests can then
	// write files of any size again.
	getrlimit(RLIMIT_FSIZE, &saved);
	struct rlimit small = saved;
	small.rlim_cur = 100;
	// A write past RLIMIT_FSIZE raises SIGXFSZ, and its default action ends the process. With the
	// signal ignored, the write fails with EFBIG instead, and the store sees an ordinary error.
	auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
	setrlimit(RLIMIT_FSIZE, &small);
	LogCapture log;
	store.save();
	setrlimit(RLIMIT_FSIZE, &saved);
	std::signal(SIGXFSZ, previousHandler);

	QCOMPARE(readFileBytes(runtime->tokenFile()), original);
	QCOMPARE(log.lines(), QStringList{"[vellora-obs-plugin] Vellora: Failed to save token file"});
	// Only tokens.json remains, so the failed save also removed its temporary file.
	QCOMPARE(QDir(QFileInfo(runtime->tokenFile()).path()).entryList(QDir::Files), QStringList{"tokens.json"});
}

void TokenStoreTest::temporaryFileIsOwnerOnlyFromItsCreation()
{
	// With no umask to hide it, a file created readable and narrowed afterwards shows its first mode.
	const mode_t oldMask = umask(0);
	QList<unsigned> modes;
	// The hook receives the temporary file's path and records that file's mode as it stands at
	// that moment.
	onTokenSaveFileCreated([&modes](const QString &path) {
		struct stat info {};
		if (stat(QFile::encodeName(path).constData(), &info) == 0)
			modes.append(info.st_mode & 0777);
	});
	TokenStore store;
	store.setAccessToken("access");
	store.setRefreshToken("refresh");
	const bool saved = store.save();
	// The hook is removed and the umask restored before any check, so a failing QVERIFY cannot
	// leave them in place for later tests.
	onTokenSaveFileCreated(nullptr);
	umask(oldMask);
	QVERIFY(saved);
	// Exactly one temporary file was created, and it already had owner-only mode at that point.
	QCOMPARE(modes, QList<unsigned>{0600u});
}

void TokenStoreTest::folderThatCannotBeSyncedAfterAGoodRenameIsASave()
{
	TokenStore store;
	store.setAccessToken("access-2");
	store.setRefreshToken("refresh-2");
	const QString folder = QFileInfo(store.tokenFilePath()).path();
	writeFile(runtime->tokenFile(), R"({"access_token":"access-1","expires_at":"","refresh_token":"refresh-1"})");
	// Files can be made and renamed in the folder, but the folder itself cannot be opened to sync it, as
	// on a file system that does not sync folders.
	QVERIFY(QFile::setPermissions(folder, QFileDevice::WriteOwner | QFileDevice::ExeOwner));
	bool saved = false;
	LogCapture log;
	{
		FilePermissionsEnforced enforced;
		saved = store.save();
	}
	// Full owner rights are restored before the checks, so a failure does not leave a folder that
	// init() cannot delete.
	QVERIFY(QFile::setPermissions(folder,
				      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
	QVERIFY(saved);
	QCOMPARE(readFileBytes(runtime->tokenFile()),
		 QByteArray(R"({"access_token":"access-2","expires_at":"","refresh_token":"refresh-2"})"));
	// The rename succeeded, so the save counts. The folder sync that failed shows up only as a
	// single debug line.
	QCOMPARE(log.atLevel(LOG_WARNING), QStringList());
	QCOMPARE(log.atLevel(LOG_INFO), QStringList{"[vellora-obs-plugin] Vellora: Tokens saved"});
	QCOMPARE(log.atLevel(LOG_DEBUG).size(), 1);
	QVERIFY2(log.atLevel(LOG_DEBUG).first().startsWith("[vellora-obs-plugin] Vellora: Token folder not synced: "),
		 qPrintable(log.all()));
}

void TokenStoreTest::clearDeletesTheFileAndAlwaysLogs()
{
	TokenStore store;
	store.setAccessToken("a");
	store.setRefreshToken("r");
	store.setExpiresAt(QDateTime::currentDateTime());
	store.save();
	QVERIFY(QFile::exists(runtime->tokenFile()));

	// What a save cut short by a crash leaves behind goes too; the user's own files named alike stay (no
	// save, on any system, names its temporary file other than "tokens.json.save-" and six letters or digits).
	writeFile(runtime->tokenFile() + ".save-Xq3ZkP", R"({"access_token":"old")");
	// Each of these misses the pattern in one way: no ".save-" part, one character after it, or
	// seven characters after it.
	const QStringList usersOwn{"tokens.json.Xq3ZkP", "tokens.json.bak", "tokens.json.save-1",
				   "tokens.json.save-Xq3ZkP7"};
	for (const QString &name : usersOwn)
		writeFile(QFileInfo(runtime->tokenFile()).dir().filePath(name), "kept");
	// The second round clears when no file exists at all, and it must still log and still leave
	// the user's files alone.
	for (int round = 0; round < 2; ++round) {
		LogCapture log;
		store.clear();
		// Hidden files are listed too, so a leftover whose name starts with a dot would be caught.
		// The list must equal usersOwn exactly.
		QCOMPARE(QDir(QFileInfo(runtime->tokenFile()).path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
			 usersOwn);
		QVERIFY(!QFile::exists(runtime->tokenFile()));
		QVERIFY(store.accessToken().isEmpty() && store.refreshToken().isEmpty() &&
			!store.expiresAt().isValid());
		QCOMPARE(log.lines(), QStringList{"[vellora-obs-plugin] Vellora: Tokens cleared"});
	}
}

void TokenStoreTest::fileThatCannotBeDeletedIsEmptied()
{
	TokenStore store;
	store.setAccessToken("a");
	store.setRefreshToken("r");
	QVERIFY(store.save());
	const QString folder = QFileInfo(runtime->tokenFile()).path();
	// The file may be written, but the folder does not let it go.
	QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
	LogCapture log;
	{
		FilePermissionsEnforced enforced;
		store.clear();
	}
	QVERIFY(QFile::setPermissions(folder,
				      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
	QVERIFY(QFile::exists(runtime->tokenFile()));
	// The file survives but has been emptied.
	QCOMPARE(readFileBytes(runtime->tokenFile()), QByteArray());
	QCOMPARE(log.atLevel(LOG_WARNING),
		 QStringList{"[vellora-obs-plugin] Vellora: Failed to delete token file; emptied it instead"});
	// The next start finds no login.
	TokenStore next;
	// An empty file is not a JSON object, so load() leaves the fresh store's empty tokens as they
	// are.
	next.load();
	QVERIFY(next.accessToken().isEmpty() && next.refreshToken().isEmpty());
}

VELLORA_TEST_MAIN(TokenStoreTest, QCoreApplication)
#include "test_token_store.moc"
