// A far service on this machine: a TCP proxy on 127.0.0.1 that delays every chunk each way by a fixed
// time, for measuring what a streamer 20 to 150 ms away from the service waits for. It is a byte pipe,
// so TLS passes through it untouched.
//
//   vellora-delay-proxy --listen <port> --target <port> --one-way-ms <ms> [--tcp-handshake]
//
// --listen 0 picks a free port. The first line says where it listens; then a line for each connection
// accepted and each closed; at SIGTERM, SIGINT or the end of its standard input (when that is a pipe or a
// terminal) a line with the total, and it exits.
#include "delay-proxy.hpp"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
	const char byte = 1;
	// Only what is safe in a signal handler: the event loop reads the pipe.
	[[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

bool stdinCanEnd()
{
	struct stat info {};
	return fstat(STDIN_FILENO, &info) == 0 && (S_ISFIFO(info.st_mode) || isatty(STDIN_FILENO));
}

} // namespace

int main(int argc, char **argv)
{
	QCoreApplication app(argc, argv);
	QCommandLineParser parser;
	parser.setApplicationDescription(QStringLiteral("A TCP proxy that delays every chunk each way."));
	parser.addHelpOption();
	const QCommandLineOption listenOption(QStringLiteral("listen"), QStringLiteral("Port on 127.0.0.1 (0: any)."),
					      QStringLiteral("port"), QStringLiteral("0"));
	const QCommandLineOption targetOption(QStringLiteral("target"), QStringLiteral("Port on 127.0.0.1 to reach."),
					      QStringLiteral("port"));
	const QCommandLineOption delayOption(QStringLiteral("one-way-ms"),
					     QStringLiteral("Delay of every chunk in each direction."),
					     QStringLiteral("ms"), QStringLiteral("0"));
	const QCommandLineOption handshakeOption(
		QStringLiteral("tcp-handshake"),
		QStringLiteral("Hold a new connection's first bytes for a TCP handshake's round trip too."));
	parser.addOptions({listenOption, targetOption, delayOption, handshakeOption});
	parser.process(app);

	bool portOk = false, targetOk = false, delayOk = false;
	const uint listenPort = parser.value(listenOption).toUInt(&portOk);
	const uint targetPort = parser.value(targetOption).toUInt(&targetOk);
	ProxyConnection::Delays delays;
	delays.oneWayMs = parser.value(delayOption).toInt(&delayOk);
	delays.handshake = parser.isSet(handshakeOption);
	if (!portOk || !targetOk || !delayOk || listenPort > 65535 || targetPort == 0 || targetPort > 65535 ||
	    delays.oneWayMs < 0) {
		std::fprintf(stderr, "usage: %s --listen <port> --target <port> --one-way-ms <ms> [--tcp-handshake]\n",
			     argv[0]);
		return 2;
	}

	DelayProxy proxy(static_cast<quint16>(targetPort), delays);
	if (!proxy.listen(static_cast<quint16>(listenPort))) {
		std::fprintf(stderr, "cannot listen on 127.0.0.1:%u\n", listenPort);
		return 1;
	}

	if (::pipe2(signalPipe, O_CLOEXEC) != 0)
		return 1;
	QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
	QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
	struct sigaction action {};
	action.sa_handler = onSignal;
	sigaction(SIGTERM, &action, nullptr);
	sigaction(SIGINT, &action, nullptr);

	// A parent that holds the other end of the pipe ends the proxy by closing it, also when it dies.
	QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
	input.setEnabled(stdinCanEnd());
	QObject::connect(&input, &QSocketNotifier::activated, &app, [&app, &input]() {
		char buffer[256];
		if (::read(STDIN_FILENO, buffer, sizeof(buffer)) <= 0) {
			input.setEnabled(false);
			app.quit();
		}
	});

	std::printf("listening on 127.0.0.1:%u, forwarding to 127.0.0.1:%u, %d ms each way%s\n", proxy.port(),
		    targetPort, delays.oneWayMs, delays.handshake ? ", TCP handshake held" : "");
	std::fflush(stdout);
	const int status = app.exec();
	std::printf("total: %d connections accepted in %.1f s, %d still open\n", proxy.accepted(),
		    proxy.runningMs() / 1000.0, proxy.open());
	std::fflush(stdout);
	return status;
}
