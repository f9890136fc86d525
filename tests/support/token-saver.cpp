// Saves the tokens again and again, a new login each round (its number in both tokens), until it is
// killed, and says after each save which round it saved. The kill test starts it, kills it at a random
// moment and checks what the token file holds against what it said.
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
	ObsRuntime runtime(QString::fromLocal8Bit(argv[1]));
	TokenStore store;
	QTextStream(stdout) << "saving" << Qt::endl;
	for (quint64 round = 0;; ++round) {
		// Rounds of two lengths, so that a file cut short or mixed from two rounds shows.
		const int padding = round % 2 == 0 ? 2000 : 3000;
		store.setAccessToken(QStringLiteral("access-%1-").arg(round) + QString(padding, QLatin1Char('a')));
		store.setRefreshToken(QStringLiteral("refresh-%1").arg(round));
		store.setExpiresAt(QDateTime::currentDateTime());
		// From now on the file must hold this round (or the next one, being saved).
		if (store.save())
			QTextStream(stdout) << "saved " << round << Qt::endl;
	}
}
