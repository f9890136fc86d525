// vellora-obs-hotkey: presses OBS hotkeys by name through obs-websocket (protocol 5), as a stream deck or
// another remote-control client does: an outside program on the loopback, with no keyboard involved.
//
//   vellora-obs-hotkey [--port 4455] [--wait SECONDS] <hotkey name>...
//
// Connects to ws://127.0.0.1:PORT (retrying for up to --wait seconds while OBS starts), identifies without
// authentication, sends one TriggerHotkeyByName request per name in order and prints each answer. Exits
// with 0 when every request succeeded, 1 otherwise, 2 on a usage error.
#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStringList>
#include <QTcpSocket>
#include <QThread>

#include <cstdio>
#include <optional>

namespace {

// Every wait on the socket, whether reading, writing or connecting's handshake, gives up after
// this many milliseconds.
constexpr int ioTimeoutMs = 10000;

// Reads exactly n bytes, or fails after the time-out.
std::optional<QByteArray> readExactly(QTcpSocket &socket, qint64 n)
{
	// Loops because one read can return fewer bytes than asked; it never reads past n, so the next
	// frame's bytes stay in the socket.
	QByteArray data;
	while (data.size() < n) {
		if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(ioTimeoutMs))
			return std::nullopt;
		data += socket.read(n - data.size());
	}
	return data;
}

// RFC 6455 §5.2: a client's frames are masked; FIN set, one frame per message.
bool sendFrame(QTcpSocket &socket, quint8 opcode, const QByteArray &payload)
{
	QByteArray frame;
	// The first byte holds the FIN bit and the opcode; in the second, the top bit marks the
	// payload as masked.
	frame.append(char(0x80 | opcode));
	const qint64 size = payload.size();
	// Under 126 the length fits in 7 bits; up to 65535 it takes marker 126 and two big-endian
	// bytes; above that, 127 and eight bytes. Example: a 300-byte payload gives 0xFE, 0x01, 0x2C.
	if (size < 126) {
		frame.append(char(0x80 | size));
	} else if (size < 65536) {
		frame.append(char(0x80 | 126));
		frame.append(char(size >> 8));
		frame.append(char(size & 0xff));
	} else {
		frame.append(char(0x80 | 127));
		for (int shift = 56; shift >= 0; shift -= 8)
			frame.append(char((size >> shift) & 0xff));
	}
	// A fresh random mask for each frame; payload byte i is XORed with key byte i mod 4.
	const quint32 mask = QRandomGenerator::global()->generate();
	char key[4] = {char(mask >> 24), char(mask >> 16), char(mask >> 8), char(mask)};
	frame.append(key, 4);
	for (qint64 i = 0; i < size; ++i)
		frame.append(char(payload.at(i) ^ key[i % 4]));
	socket.write(frame);
	// True only means the frame was written within the time-out.
	return socket.waitForBytesWritten(ioTimeoutMs);
}

// The next text message from the server; pings are answered, fragments joined (RFC 6455 §5.4, §5.5).
std::optional<QByteArray> readMessage(QTcpSocket &socket)
{
	QByteArray message;
	for (;;) {
		const auto head = readExactly(socket, 2);
		if (!head)
			return std::nullopt;
		const bool fin = (quint8(head->at(0)) & 0x80) != 0;
		const quint8 opcode = quint8(head->at(0)) & 0x0f;
		const bool masked = (quint8(head->at(1)) & 0x80) != 0;
		quint64 size = quint8(head->at(1)) & 0x7f;
		// 126 and 127 mark a 2- or 8-byte extended length, read big-endian.
		if (size >= 126) {
			const auto extended = readExactly(socket, size == 126 ? 2 : 8);
			if (!extended)
				return std::nullopt;
			size = 0;
			for (const char byte : *extended)
				size = (size << 8) | quint8(byte);
		}
		// A frame over 16 MiB ends reading instead of being allocated.
		if (size > 16 * 1024 * 1024)
			return std::nullopt;
		QByteArray key;
		if (masked) {
			const auto read = readExactly(socket, 4);
			if (!read)
				return std::nullopt;
			key = *read;
		}
		auto payload = readExactly(socket, qint64(size));
		if (!payload)
			return std::nullopt;
		if (masked) {
			for (int i = 0; i < payload->size(); ++i)
				(*payload)[i] = char(payload->at(i) ^ key.at(i % 4));
		}
		// A close frame ends reading with no message and is not answered.
		if (opcode == 0x8)
			return std::nullopt;
		// A ping gets a pong with the same payload, and reading goes on without disturbing a
		// message being joined.
		if (opcode == 0x9) {
			sendFrame(socket, 0xA, *payload);
			continue;
		}
		if (opcode == 0xA)
			continue;
		message += *payload;
		if (fin)
			return message;
	}
}

// Skips messages with any other op, including non-JSON ones, which read as op -1, and returns the
// d object of the first match.
std::optional<QJsonObject> readOp(QTcpSocket &socket, int op)
{
	for (;;) {
		const auto message = readMessage(socket);
		if (!message)
			return std::nullopt;
		const QJsonObject object = QJsonDocument::fromJson(*message).object();
		if (object.value(QStringLiteral("op")).toInt(-1) == op)
			return object.value(QStringLiteral("d")).toObject();
	}
}

bool sendOp(QTcpSocket &socket, int op, const QJsonObject &data)
{
	const QJsonObject message{{QStringLiteral("op"), op}, {QStringLiteral("d"), data}};
	return sendFrame(socket, 0x1, QJsonDocument(message).toJson(QJsonDocument::Compact));
}

// RFC 6455 §4.1: the opening handshake, with obs-websocket's JSON subprotocol.
bool openWebSocket(QTcpSocket &socket, quint16 port)
{
	QByteArray nonce(16, '\0');
	for (char &byte : nonce)
		byte = char(QRandomGenerator::global()->bounded(256));
	const QByteArray key = nonce.toBase64();
	socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
		     "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
		     "\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: obswebsocket.json\r\n\r\n");
	if (!socket.waitForBytesWritten(ioTimeoutMs))
		return false;
	QByteArray head;
	// Reads one byte at a time so that no byte past the blank line, which may begin the first
	// frame, is consumed here.
	while (!head.contains("\r\n\r\n")) {
		if (head.size() > 16384)
			return false;
		const auto byte = readExactly(socket, 1);
		if (!byte)
			return false;
		head += *byte;
	}
	// The expected accept value is the base64 SHA-1 of the key joined with the fixed GUID of RFC
	// 6455.
	const QByteArray accept =
		QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
			.toBase64();
	return head.startsWith("HTTP/1.1 101") && head.contains(accept);
}

} // namespace

int main(int argc, char **argv)
{
	QCoreApplication app(argc, argv);
	QStringList args = app.arguments().mid(1);
	quint16 port = 4455;
	int waitSeconds = 30;
	// Options come before names. An option with no value stops parsing, and an unknown one clears
	// the arguments; both end in the usage message.
	while (!args.isEmpty() && args.first().startsWith(QStringLiteral("--"))) {
		const QString option = args.takeFirst();
		if (args.isEmpty())
			break;
		if (option == QStringLiteral("--port"))
			port = quint16(args.takeFirst().toUInt());
		else if (option == QStringLiteral("--wait"))
			waitSeconds = args.takeFirst().toInt();
		else
			args.clear();
	}
	if (args.isEmpty() || port == 0) {
		std::fprintf(stderr, "usage: vellora-obs-hotkey [--port 4455] [--wait SECONDS] <hotkey name>...\n");
		return 2;
	}

	QTcpSocket socket;
	QElapsedTimer waited;
	waited.start();
	// Each attempt waits up to 2 s, then 200 ms passes before the next, until --wait seconds have
	// gone by.
	for (;;) {
		socket.connectToHost(QStringLiteral("127.0.0.1"), port);
		if (socket.waitForConnected(2000))
			break;
		socket.abort();
		if (waited.elapsed() > waitSeconds * 1000LL) {
			std::fprintf(stderr, "obs-websocket: no server on port %u\n", unsigned(port));
			return 1;
		}
		QThread::msleep(200);
	}
	if (!openWebSocket(socket, port)) {
		std::fprintf(stderr, "obs-websocket: the handshake failed\n");
		return 1;
	}
	const auto hello = readOp(socket, 0);
	// An authentication field in the hello means a password is required, and this tool has none to
	// give.
	if (!hello || hello->contains(QStringLiteral("authentication"))) {
		std::fprintf(stderr, "obs-websocket: no Hello, or the server asks for a password\n");
		return 1;
	}
	// eventSubscriptions 0 keeps events from arriving between answers.
	if (!sendOp(socket, 1, {{QStringLiteral("rpcVersion"), 1}, {QStringLiteral("eventSubscriptions"), 0}}) ||
	    !readOp(socket, 2)) {
		std::fprintf(stderr, "obs-websocket: not identified\n");
		return 1;
	}

	int failed = 0;
	for (int i = 0; i < args.size(); ++i) {
		// Request ids are 1-based positions; answers carrying another id are skipped until the
		// matching one arrives.
		const QString id = QString::number(i + 1);
		const QJsonObject request{
			{QStringLiteral("requestType"), QStringLiteral("TriggerHotkeyByName")},
			{QStringLiteral("requestId"), id},
			{QStringLiteral("requestData"), QJsonObject{{QStringLiteral("hotkeyName"), args.at(i)}}}};
		std::optional<QJsonObject> response;
		if (sendOp(socket, 6, request)) {
			do {
				response = readOp(socket, 7);
			} while (response && response->value(QStringLiteral("requestId")).toString() != id);
		}
		const QJsonObject status =
			response ? response->value(QStringLiteral("requestStatus")).toObject() : QJsonObject{};
		// No answer, or no result field, counts as a failure.
		const bool ok = status.value(QStringLiteral("result")).toBool();
		std::printf("%s %s: %s\n", ok ? "triggered" : "FAILED", qPrintable(args.at(i)),
			    response ? QJsonDocument(status).toJson(QJsonDocument::Compact).constData() : "no answer");
		std::fflush(stdout);
		if (!ok)
			++failed;
	}
	// Sends a close frame carrying a two-byte status code; its outcome does not affect the exit
	// code.
	sendFrame(socket, 0x8, QByteArray("\x03\xe8", 2));
	socket.disconnectFromHost();
	return failed == 0 ? 0 : 1;
}
