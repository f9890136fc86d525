// Saves the tokens again and again, alternating between two logins, until it is killed, and says after
// each save which one it saved. The kill test starts it, kills it at a random moment and checks what the
// token file holds against what it said.
//
//   token-saver <module config dir>
#include "auth/token-store.hpp"
#include "test-support.hpp"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
	QCoreApplication app(argc, argv);
	if (argc < 2)
		return 2;
	testsupport::ObsRuntime runtime(QString::fromLocal8Bit(argv[1]));
	TokenStore store;
	QTextStream(stdout) << "saving" << Qt::endl;
	for (quint64 round = 0;; ++round) {
		const bool first = round % 2 == 0;
		store.setAccessToken(first ? QStringLiteral("access-A-") + QString(2000, QLatin1Char('a'))
					   : QStringLiteral("access-B-") + QString(3000, QLatin1Char('b')));
		store.setRefreshToken(first ? QStringLiteral("refresh-A") : QStringLiteral("refresh-B"));
		store.setExpiresAt(QDateTime::currentDateTime());
		// Tells the test which login the file must hold from now on (or the next one, being saved).
		if (store.save())
			QTextStream(stdout) << (first ? "saved A" : "saved B") << Qt::endl;
	}
}
