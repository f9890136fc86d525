#include "auth/pkce.hpp"

#include <QCryptographicHash>
#include <QRandomGenerator>

const QString kStateAlphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
const QString kVerifierAlphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~");

QString randomString(const QString &alphabet, int length)
{
	QString result;
	result.reserve(length);
	const int size = static_cast<int>(alphabet.size());
	// RFC 7636 §7.1: the verifier (and the state with it) needs a cryptographic random source, which the
	// seeded process-wide generator is not.
	for (int i = 0; i < length; ++i)
		result.append(alphabet.at(QRandomGenerator::system()->bounded(size)));
	return result;
}

QString codeChallengeS256(const QString &codeVerifier)
{
	const QByteArray digest = QCryptographicHash::hash(codeVerifier.toUtf8(), QCryptographicHash::Sha256);
	return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}
